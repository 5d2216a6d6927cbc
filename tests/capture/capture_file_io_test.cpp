// The recorded-capture reader and writer: reading a classic file directly
// must hand over exactly what the capture library reads (records, end,
// where it stopped, from files and pipes alike), and the writer must write
// exactly the octets of the library's dumper.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_file_reader.h"
#include "capture/capture_record_writer.h"
#include "tests/support/classic_pcap.h"
#include "tests/support/test_support.h"

namespace talvik {
namespace {

using Bytes = std::string;

struct Record {
  std::uint32_t seconds = 0;
  std::uint32_t fraction = 0;
  std::uint32_t caplen = 0;  // as written in the record header
  std::uint32_t len = 0;
  Bytes data;                // may be shorter than caplen (a cut file)

  bool operator==(const Record& other) const = default;
};

Bytes FileHeader(std::uint32_t magic, std::uint32_t snaplen, std::uint32_t linktype, std::uint16_t minor = 4) {
  return test::ClassicFileHeader(magic, snaplen, linktype, minor);
}

Bytes RecordBytes(const Record& record) {
  return test::ClassicRecord(record.seconds, record.fraction, record.caplen, record.len, record.data);
}

Record Whole(std::uint32_t seconds, std::uint32_t fraction, Bytes data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  return {seconds, fraction, length, length, std::move(data)};
}

// The frames of the recorded capture as records, repeated `times` over.
std::vector<Record> RecordedRecords(int times) {
  const test::CaptureFile recorded = test::ReadCaptureFile(test::RecordedCapture());
  std::vector<Record> records;
  for (int round = 0; round < times; ++round) {
    for (const test::CapturedFrame& frame : recorded.frames) {
      Record record = Whole(static_cast<std::uint32_t>(frame.ts_sec) + static_cast<std::uint32_t>(round),
                            static_cast<std::uint32_t>(frame.ts_usec),
                            Bytes(frame.data.begin(), frame.data.end()));
      record.len = frame.wire_length;
      records.push_back(std::move(record));
    }
  }
  return records;
}

Bytes ClassicFile(const Bytes& header, const std::vector<Record>& records) {
  Bytes out = header;
  for (const Record& record : records) out += RecordBytes(record);
  return out;
}

// Everything a reader handed over, and how it ended.
struct ReadResult {
  int link_type = -1;
  int snapshot = -1;
  int precision = -1;
  std::vector<Record> records;
  CaptureReadEnd end = CaptureReadEnd::kNone;
  std::string end_text;
  std::uint64_t end_position = 0;
  bool direct = false;  // who read: not part of what was read

  bool operator==(const ReadResult& other) const {
    return link_type == other.link_type && snapshot == other.snapshot && precision == other.precision &&
           records == other.records && end == other.end && end_text == other.end_text &&
           end_position == other.end_position;
  }
};

ReadResult ReadAll(int fd, CaptureReadPath path) {
  CaptureFileReader reader;
  ReadResult result;
  if (!reader.Open(fd, path)) {
    ADD_FAILURE() << "not opened: " << reader.error_text();
    return result;
  }
  result.link_type = pcap_datalink(reader.handle());
  result.snapshot = pcap_snapshot(reader.handle());
  result.precision = reader.precision();
  result.direct = reader.direct();
  const pcap_pkthdr* header = nullptr;
  const std::uint8_t* data = nullptr;
  while (reader.Next(header, data)) {
    result.records.push_back({static_cast<std::uint32_t>(header->ts.tv_sec),
                              static_cast<std::uint32_t>(header->ts.tv_usec), header->caplen, header->len,
                              Bytes(reinterpret_cast<const char*>(data), header->caplen)});
  }
  result.end = reader.end();
  result.end_text = reader.end_text();
  result.end_position = reader.end_position();
  return result;
}

ReadResult ReadFile(const std::filesystem::path& path, CaptureReadPath how) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  return ReadAll(fd, how);
}

// The same bytes through a pipe, in small pieces, as `cat file |` gives them.
ReadResult ReadThroughPipe(const Bytes& bytes, CaptureReadPath how) {
  // A reader that stops early closes the pipe: the writer then gets EPIPE
  // rather than a signal that ends the test.
  std::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
  std::thread writer([&bytes, fd = ends[1]] {
    for (std::size_t written = 0; written < bytes.size();) {
      const ssize_t count = write(fd, bytes.data() + written, std::min<std::size_t>(bytes.size() - written, 7000));
      if (count <= 0) break;
      written += static_cast<std::size_t>(count);
    }
    close(fd);
  });
  ReadResult result = ReadAll(ends[0], how);
  writer.join();
  return result;
}

struct ReadCase {
  const char* name;
  Bytes file;
  bool read_directly;
  CaptureReadEnd end;
};

std::vector<ReadCase> ReadCases() {
  const std::vector<Record> recorded = RecordedRecords(1);
  // About 4.5 MiB: records straddle the reader's blocks and the read-ahead runs.
  const std::vector<Record> large = RecordedRecords(32);
  const Bytes micro = FileHeader(0xA1B2C3D4, 65535, 1);
  const Bytes nano = FileHeader(0xA1B23C4D, 65535, 1);
  const Bytes large_file = ClassicFile(micro, large);

  std::vector<Record> nano_records = recorded;
  for (Record& record : nano_records) record.fraction = record.fraction * 1000 + 789;
  // Time stamps past 2038 and with the top bit set read back as the library reads them.
  std::vector<Record> late = {Whole(0x80000001, 999999, recorded[0].data), Whole(0xFFFFFFFF, 1, recorded[1].data)};

  Record oversized = Whole(7, 0, Bytes(150, '\x11'));
  Record huge = Whole(8, 0, Bytes(10, '\x22'));
  huge.caplen = 300000;
  Record cut_data = recorded[3];
  cut_data.data.resize(cut_data.data.size() / 2);

  const Bytes small_snapshot = FileHeader(0xA1B2C3D4, 100, 1);
  const std::vector<Record> first = {recorded[0], recorded[1], recorded[2]};
  std::vector<Record> with_oversized = first;
  with_oversized.push_back(oversized);
  with_oversized.push_back(recorded[4]);
  std::vector<Record> with_huge = first;
  with_huge.push_back(huge);
  std::vector<Record> with_cut = first;
  with_cut.push_back(cut_data);

  const Bytes sll = FileHeader(0xA1B2C3D4, 65535, 113);
  const Bytes sll2 = FileHeader(0xA1B2C3D4, 65535, 276);
  const Bytes raw = FileHeader(0xA1B2C3D4, 65535, 101);
  const Bytes ipv4 = FileHeader(0xA1B2C3D4, 65535, 228);

  return {
      {"Recorded", ClassicFile(micro, recorded), true, CaptureReadEnd::kClean},
      {"LargerThanSeveralBlocks", large_file, true, CaptureReadEnd::kClean},
      {"LargeAndCutInAHeader", large_file.substr(0, large_file.size() - RecordBytes(large.back()).size() + 9), true,
       CaptureReadEnd::kCut},
      {"Nanoseconds", ClassicFile(nano, nano_records), true, CaptureReadEnd::kClean},
      {"LateTimeStamps", ClassicFile(micro, late), true, CaptureReadEnd::kClean},
      {"NoSnapshotLength", ClassicFile(FileHeader(0xA1B2C3D4, 0, 1), first), true, CaptureReadEnd::kClean},
      {"OnlyTheHeader", micro, true, CaptureReadEnd::kClean},
      {"CutInsideARecord", ClassicFile(micro, with_cut), true, CaptureReadEnd::kCut},
      {"CutInsideARecordHeader", ClassicFile(micro, first) + RecordBytes(recorded[3]).substr(0, 11), true,
       CaptureReadEnd::kCut},
      {"RecordLongerThanTheSnapshot", ClassicFile(small_snapshot, with_oversized), true, CaptureReadEnd::kOversized},
      {"RecordLongerThanTheSnapshotAndCut",
       ClassicFile(small_snapshot, first) + RecordBytes(oversized).substr(0, 120), true, CaptureReadEnd::kCut},
      {"RecordLongerThanAnyReaderTakes", ClassicFile(micro, with_huge), true, CaptureReadEnd::kDamaged},
      {"LinuxCooked", ClassicFile(sll, first), true, CaptureReadEnd::kClean},
      {"LinuxCookedV2", ClassicFile(sll2, first), true, CaptureReadEnd::kClean},
      {"RawIp", ClassicFile(raw, first), true, CaptureReadEnd::kClean},
      {"Ipv4Only", ClassicFile(ipv4, first), true, CaptureReadEnd::kClean},
      // Layouts left to the library.
      {"OlderVersion", ClassicFile(FileHeader(0xA1B2C3D4, 65535, 1, 3), first), false, CaptureReadEnd::kClean},
      {"OtherLinkType", ClassicFile(FileHeader(0xA1B2C3D4, 65535, 105), first), false, CaptureReadEnd::kClean},
      {"SnapshotAboveTheLongestRecord", ClassicFile(FileHeader(0xA1B2C3D4, 300000, 1), first), false,
       CaptureReadEnd::kClean},
  };
}

TEST(CaptureFileReader, ReadsDirectlyWhatTheLibraryReads) {
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::filesystem::path path = dir / "in.pcap";
    test::WriteFileBytes(path, c.file);

    const ReadResult library = ReadFile(path, CaptureReadPath::kLibrary);
    const ReadResult direct = ReadFile(path, CaptureReadPath::kDirect);
    EXPECT_FALSE(library.direct);
    EXPECT_EQ(direct.direct, c.read_directly);
    EXPECT_EQ(direct.end, c.end) << direct.end_text;
    EXPECT_EQ(direct.records.size(), library.records.size());
    EXPECT_TRUE(direct == library) << "direct: " << direct.end_text << " at " << direct.end_position
                                   << "; library: " << library.end_text << " at " << library.end_position;

    // A pipe cannot be rewound: both ways still read it whole.
    const ReadResult piped = ReadThroughPipe(c.file, CaptureReadPath::kDirect);
    const ReadResult piped_library = ReadThroughPipe(c.file, CaptureReadPath::kLibrary);
    EXPECT_TRUE(piped == direct);
    EXPECT_TRUE(piped_library == library);
  }
}

// Where reading stops tells the user which octet to look at.
TEST(CaptureFileReader, SaysWhereTheDamageStarts) {
  const std::vector<Record> recorded = RecordedRecords(1);
  const Bytes header = FileHeader(0xA1B2C3D4, 100, 1);
  const std::vector<Record> first = {Whole(1, 0, Bytes(60, 'a')), Whole(2, 0, Bytes(70, 'b'))};
  const std::uint64_t bad_record_at = 24 + (16 + 60) + (16 + 70);
  std::vector<Record> oversized = first;
  oversized.push_back(Whole(3, 0, Bytes(150, 'c')));

  test::TempDir dir;
  const std::filesystem::path path = dir / "in.pcap";
  test::WriteFileBytes(path, ClassicFile(header, oversized));
  const ReadResult result = ReadFile(path, CaptureReadPath::kDirect);
  EXPECT_EQ(result.records.size(), 2u);
  EXPECT_EQ(result.end, CaptureReadEnd::kOversized);
  EXPECT_EQ(result.end_text, "captured length 150 exceeds snapshot length 100");
  EXPECT_EQ(result.end_position, bad_record_at);

  test::WriteFileBytes(path, ClassicFile(header, first) + Bytes(5, '\0'));
  const ReadResult cut = ReadFile(path, CaptureReadPath::kDirect);
  EXPECT_EQ(cut.end, CaptureReadEnd::kCut);
  EXPECT_EQ(cut.end_position, bad_record_at);
}

// Records through the writer and through the library's dumper, for one
// description of the file; the two files must be the same octets.
void ExpectSameFileAsTheDumper(pcap_t* described, const std::vector<pcap_pkthdr>& headers,
                               const std::vector<Bytes>& frames) {
  test::TempDir dir;
  const std::filesystem::path ours = dir / "ours.pcap";
  const std::filesystem::path library = dir / "library.pcap";

  CaptureRecordWriter writer(open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(writer.Begin(described));
  pcap_dumper_t* dumper = pcap_dump_open(described, library.c_str());
  ASSERT_NE(dumper, nullptr);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    writer.Write(headers[i], reinterpret_cast<const std::uint8_t*>(frames[i].data()));
    pcap_dump(reinterpret_cast<u_char*>(dumper), &headers[i], reinterpret_cast<const u_char*>(frames[i].data()));
  }
  EXPECT_TRUE(writer.Close());
  pcap_dump_close(dumper);
  const Bytes written = test::ReadFileBytes(ours);
  EXPECT_EQ(written.size(), test::ReadFileBytes(library).size());
  EXPECT_TRUE(written == test::ReadFileBytes(library));
}

TEST(CaptureRecordWriter, WritesWhatTheLibrarysDumperWrites) {
  const std::vector<Record> recorded = RecordedRecords(1);
  std::vector<pcap_pkthdr> headers;
  std::vector<Bytes> frames;
  // Enough for several blocks, so the worker writes most of them.
  for (int round = 0; round < 40; ++round) {
    for (const Record& record : recorded) {
      pcap_pkthdr header{};
      header.ts.tv_sec = record.seconds + round;
      header.ts.tv_usec = record.fraction;
      header.caplen = record.caplen;
      header.len = record.len;
      headers.push_back(header);
      frames.push_back(record.data);
    }
  }
  // Time stamps outside 32 bits are cut as the dumper cuts them.
  headers[5].ts.tv_sec = -3;
  headers[6].ts.tv_sec = 0x1'2345'6789;
  headers[7].ts.tv_usec = 999'999'999;

  for (const int precision : {PCAP_TSTAMP_PRECISION_MICRO, PCAP_TSTAMP_PRECISION_NANO}) {
    for (const int link_type : {DLT_EN10MB, DLT_LINUX_SLL2, DLT_RAW}) {
      SCOPED_TRACE(testing::Message() << "precision " << precision << ", link type " << link_type);
      PcapHandle described(pcap_open_dead_with_tstamp_precision(link_type, 1518, static_cast<u_int>(precision)));
      ExpectSameFileAsTheDumper(described.get(), headers, frames);
      // A file with a single small record never starts the worker.
      ExpectSameFileAsTheDumper(described.get(), {headers[0]}, {frames[0]});
    }
  }
}

TEST(CaptureRecordWriter, ReportsAFullDisk) {
  const std::vector<Record> recorded = RecordedRecords(1);
  PcapHandle described(pcap_open_dead(DLT_EN10MB, 65535));
  for (const int rounds : {1, 40}) {  // one block written at the end; many written by the worker
    SCOPED_TRACE(rounds);
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CaptureRecordWriter writer(fd);
    ASSERT_TRUE(writer.Begin(described.get()));
    for (int round = 0; round < rounds; ++round) {
      for (const Record& record : recorded) {
        pcap_pkthdr header{};
        header.caplen = header.len = record.caplen;
        writer.Write(header, reinterpret_cast<const std::uint8_t*>(record.data.data()));
      }
    }
    EXPECT_FALSE(writer.Flush());
    EXPECT_TRUE(writer.failed());
    EXPECT_EQ(writer.error_number(), ENOSPC);
    EXPECT_FALSE(writer.Close());
  }
}

}  // namespace
}  // namespace talvik
