// The classic pcap file layout as libpcap writes it: a 24-octet file header,
// then each record behind a 16-octet header (24 in the "modified" layout),
// in the writing machine's byte order.
#pragma once

#include <pcap/pcap.h>

#include <cstdint>

namespace talvik {

inline constexpr std::uint64_t kPcapFileHeaderBytes = 24;
inline constexpr std::uint64_t kPcapRecordHeaderBytes = 16;
inline constexpr std::uint64_t kPcapModifiedRecordHeaderBytes = 24;

// A record header in this machine's byte order. libpcap reads and writes
// the time stamp as two signed 32-bit numbers; so does Talvik.
struct PcapRecordHeader {
  std::int32_t seconds;
  std::int32_t fraction;  // micro- or nanoseconds
  std::uint32_t caplen;
  std::uint32_t len;

  // As libpcap's dumper writes it: the time stamp cut to 32 bits each.
  static PcapRecordHeader Of(const pcap_pkthdr& header) {
    return {static_cast<std::int32_t>(header.ts.tv_sec), static_cast<std::int32_t>(header.ts.tv_usec),
            header.caplen, header.len};
  }
};
static_assert(sizeof(PcapRecordHeader) == kPcapRecordHeaderBytes);

// Files hold LINKTYPE_ values, libpcap hands out DLT_ values; they differ
// only for raw IP among the link types Talvik reads (and a few others that
// it does not classify).
inline constexpr std::uint32_t kLinkTypeRaw = 101;
constexpr int DltOfLinkType(std::uint32_t link_type) {
  return link_type == kLinkTypeRaw ? DLT_RAW : static_cast<int>(link_type);
}
constexpr std::uint32_t LinkTypeOfDlt(int dlt) {
  return dlt == DLT_RAW ? kLinkTypeRaw : static_cast<std::uint32_t>(dlt);
}

}  // namespace talvik
