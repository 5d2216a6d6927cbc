// Classic pcap files built and taken apart octet by octet, in this machine's
// byte order, for the layouts and the damage that libpcap never writes.
// Header-only and free of the test framework, so fuzz seed makers use it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace talvik::test {

inline void Put16(std::string& out, std::uint16_t value) { out.append(reinterpret_cast<const char*>(&value), 2); }
inline void Put32(std::string& out, std::uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

// The 24-octet file header: magic, version 2.`minor`, zone and accuracy 0.
inline std::string ClassicFileHeader(std::uint32_t magic, std::uint32_t snaplen, std::uint32_t linktype,
                                     std::uint16_t minor = 4) {
  std::string out;
  Put32(out, magic);
  Put16(out, 2);
  Put16(out, minor);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, snaplen);
  Put32(out, linktype);
  return out;
}

// One record: the 16-octet header, `extra_header` (the "modified" layout's
// 8 further octets), then `data`, which may differ from `caplen` (a cut or
// an oversized record).
inline std::string ClassicRecord(std::uint32_t seconds, std::uint32_t fraction, std::uint32_t caplen,
                                 std::uint32_t len, const std::string& data, const std::string& extra_header = "") {
  std::string out;
  Put32(out, seconds);
  Put32(out, fraction);
  Put32(out, caplen);
  Put32(out, len);
  return out + extra_header + data;
}

// The records of a classic file as its octets hold them, read without the
// capture library.
struct RawRecord {
  std::uint32_t seconds, fraction, caplen, length;
  std::string data;
};
struct RawCapture {
  std::uint32_t magic = 0;
  std::vector<RawRecord> records;
};

inline RawCapture ParseClassic(const std::string& bytes, std::size_t record_header = 16) {
  RawCapture capture;
  if (bytes.size() < 24) return capture;
  std::memcpy(&capture.magic, bytes.data(), 4);
  for (std::size_t offset = 24; offset + record_header <= bytes.size();) {
    RawRecord record{};
    std::memcpy(&record.seconds, bytes.data() + offset, 4);
    std::memcpy(&record.fraction, bytes.data() + offset + 4, 4);
    std::memcpy(&record.caplen, bytes.data() + offset + 8, 4);
    std::memcpy(&record.length, bytes.data() + offset + 12, 4);
    record.data = bytes.substr(offset + record_header, record.caplen);
    offset += record_header + record.caplen;
    capture.records.push_back(record);
  }
  return capture;
}

}  // namespace talvik::test
