// The recorded-capture reader and writer: reading a classic or pcapng file
// directly must hand over exactly what the capture library reads (records,
// end, where it stopped, from files and pipes alike), and pcapng files the
// library refuses what tshark reads from them; the writer must write exactly
// the octets of the library's dumper, and pcapng that tshark reads back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_files/capture_file_reader.h"
#include "capture_files/capture_record_writer.h"
#include "tests/support/classic_pcap.h"
#include "tests/support/pcapng_blocks.h"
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
  std::vector<int> record_link_types;
  CaptureReadEnd end = CaptureReadEnd::kNone;
  std::string end_text;
  std::uint64_t end_position = 0;
  bool direct = false;  // who read: not part of what was read

  bool operator==(const ReadResult& other) const {
    return link_type == other.link_type && snapshot == other.snapshot && precision == other.precision &&
           records == other.records && record_link_types == other.record_link_types && end == other.end &&
           end_text == other.end_text &&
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
    result.record_link_types.push_back(reader.record_link_type());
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

// ---- pcapng ----

using test::PcapngBlocks;

constexpr std::uint64_t kSecond = 1797170186;  // a time stamp of the recording
constexpr std::uint16_t kEthernet = 1;
constexpr std::uint16_t kLinuxSll = 113;

// The first `count` recorded frames as Enhanced Packet Blocks on interface
// `interface`, one second apart, in `units` per second.
void AddFrames(PcapngBlocks& blocks, const std::vector<Record>& recorded, std::size_t count, std::uint32_t interface,
               std::uint64_t units, std::size_t first = 0) {
  for (std::size_t i = first; i < first + count; ++i) {
    blocks.Enhanced(interface, (kSecond + i) * units + (i * 7919) % units, recorded[i % recorded.size()].data);
  }
}

struct PcapngCase {
  const char* name;
  Bytes file;
  CaptureReadEnd end;
};

// Files the capture library reads as well: direct reading must hand over
// the same. The damaged ones end alike after the same records.
std::vector<PcapngCase> PcapngCases() {
  const std::vector<Record> recorded = RecordedRecords(1);
  auto one_interface = [&](bool swapped, std::optional<std::uint8_t> resolution, std::uint64_t units,
                           std::optional<std::int64_t> offset = {}) {
    PcapngBlocks blocks(swapped);
    blocks.Section().Interface(kEthernet, 65535, resolution, offset);
    AddFrames(blocks, recorded, 6, 0, units);
    return blocks;
  };
  const Bytes plain = one_interface(false, {}, 1000000).bytes();

  PcapngBlocks two_resolutions;
  two_resolutions.Section().Interface(kEthernet, 65535, 6).Interface(kEthernet, 65535, 9);
  AddFrames(two_resolutions, recorded, 3, 0, 1000000);
  AddFrames(two_resolutions, recorded, 3, 1, 1000000000, 3);
  AddFrames(two_resolutions, recorded, 2, 0, 1000000, 6);

  PcapngBlocks two_sections;
  two_sections.Section().Interface(kEthernet, 65535, 9);
  AddFrames(two_sections, recorded, 3, 0, 1000000000);
  two_sections.Section("second").Interface(kEthernet, 65535);
  AddFrames(two_sections, recorded, 3, 0, 1000000, 3);

  PcapngBlocks unknown;
  unknown.Section().Other(4, Bytes(20, '\x01')).Interface(kEthernet, 65535).Other(0x0BAD, "something else");
  AddFrames(unknown, recorded, 2, 0, 1000000);
  unknown.Other(5, Bytes(24, '\x02')).Other(10, Bytes(400, '\x03'));  // statistics, decryption secrets
  unknown.Other(0x0BAD, Bytes(3 << 20, '\x04'));  // larger than a read block
  AddFrames(unknown, recorded, 2, 0, 1000000, 2);

  PcapngBlocks simple;
  simple.Section().Interface(kEthernet, 100);
  for (std::size_t i = 0; i < 4; ++i) simple.Simple(recorded[i].data);  // the longer ones cut to 100

  PcapngBlocks obsolete;
  obsolete.Section().Interface(kEthernet, 65535);
  for (std::uint16_t i = 0; i < 3; ++i) obsolete.Obsolete(0, (kSecond + i) * 1000000, recorded[i].data);

  PcapngBlocks cooked;
  cooked.Section().Interface(kLinuxSll, 262144);
  AddFrames(cooked, recorded, 3, 0, 1000000);

  PcapngBlocks large;
  large.Section().Interface(kEthernet, 65535);
  AddFrames(large, recorded, recorded.size() * 20, 0, 1000000);  // several read blocks

  PcapngBlocks empty;
  empty.Section().Interface(kEthernet, 0);

  // Damage after three good frames.
  auto damaged = [&](auto&& add_damage) {
    PcapngBlocks blocks;
    blocks.Section().Interface(kEthernet, 65535);
    AddFrames(blocks, recorded, 3, 0, 1000000);
    add_damage(blocks);
    return blocks.bytes();
  };
  const Bytes one_more = PcapngBlocks().Enhanced(0, kSecond * 1000000, recorded[3].data).bytes();
  Bytes bad_trailer = one_more;
  bad_trailer[bad_trailer.size() - 4] ^= 0x10;

  return {
      {"ThisByteOrder", plain, CaptureReadEnd::kClean},
      {"OtherByteOrder", one_interface(true, {}, 1000000).bytes(), CaptureReadEnd::kClean},
      {"Nanoseconds", one_interface(false, 9, 1000000000).bytes(), CaptureReadEnd::kClean},
      {"Milliseconds", one_interface(true, 3, 1000).bytes(), CaptureReadEnd::kClean},
      {"Picoseconds", one_interface(false, 12, 1000000000000).bytes(), CaptureReadEnd::kClean},
      {"BinaryFractions", one_interface(false, 0x94, 1 << 20).bytes(), CaptureReadEnd::kClean},
      {"TimeOffset", one_interface(false, {}, 1000000, -3600).bytes(), CaptureReadEnd::kClean},
      {"TwoInterfacesTwoResolutions", two_resolutions.bytes(), CaptureReadEnd::kClean},
      {"TwoSections", two_sections.bytes(), CaptureReadEnd::kClean},
      {"UnknownBlocksSkipped", unknown.bytes(), CaptureReadEnd::kClean},
      {"SimplePackets", simple.bytes(), CaptureReadEnd::kClean},
      {"ObsoletePackets", obsolete.bytes(), CaptureReadEnd::kClean},
      {"LinuxCooked", cooked.bytes(), CaptureReadEnd::kClean},
      {"LargerThanSeveralBlocks", large.bytes(), CaptureReadEnd::kClean},
      {"NoPackets", empty.bytes(), CaptureReadEnd::kClean},
      {"CutInsideAPacket", plain.substr(0, plain.size() - 10), CaptureReadEnd::kCut},
      {"CutInsideABlockHeader", damaged([&](PcapngBlocks& b) { b.Raw(one_more.substr(0, 5)); }),
       CaptureReadEnd::kCut},
      {"TrailerDisagrees", damaged([&](PcapngBlocks& b) { b.Raw(bad_trailer); }), CaptureReadEnd::kDamaged},
      {"CapturedLengthPastTheBlock",
       damaged([&](PcapngBlocks& b) { b.Enhanced(0, 0, recorded[3].data, recorded[3].data.size() + 100); }),
       CaptureReadEnd::kDamaged},
      {"SimplePacketShorterThanItsLength",
       damaged([&](PcapngBlocks& b) { b.Simple(recorded[3].data.substr(0, 40), 90); }), CaptureReadEnd::kDamaged},
      {"UndescribedInterface", damaged([&](PcapngBlocks& b) { b.Enhanced(2, 0, recorded[3].data); }),
       CaptureReadEnd::kDamaged},
      {"LengthNotAMultipleOfFour", damaged([&](PcapngBlocks& b) {
         Bytes header;
         b.Put32(header, 6);
         b.Put32(header, 13);
         b.Raw(header + Bytes(9, '\0'));
       }),
       CaptureReadEnd::kDamaged},
  };
}

TEST(CaptureFileReader, ReadsPcapngDirectlyAsTheLibraryReadsIt) {
  for (const PcapngCase& c : PcapngCases()) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::filesystem::path path = dir / "in.pcapng";
    test::WriteFileBytes(path, c.file);
    const ReadResult library = ReadFile(path, CaptureReadPath::kLibrary);
    const ReadResult direct = ReadFile(path, CaptureReadPath::kDirect);
    EXPECT_TRUE(direct.direct);
    EXPECT_EQ(direct.end, c.end) << direct.end_text;
    EXPECT_EQ(library.end, c.end) << library.end_text;
    EXPECT_EQ(direct.records.size(), library.records.size());
    if (c.end == CaptureReadEnd::kClean) {
      EXPECT_TRUE(direct == library) << "direct: " << direct.end_text << " at " << direct.end_position
                                     << "; library: " << library.end_text << " at " << library.end_position;
    } else {
      // Damage is told in Talvik's own words, at the block it starts.
      EXPECT_TRUE(direct.records == library.records);
    }
    const ReadResult piped = ReadThroughPipe(c.file, CaptureReadPath::kDirect);
    EXPECT_TRUE(piped == direct);
  }
}

// What tshark reads from a file: per frame its time stamp in nanoseconds,
// captured and wire length and the first protocol ("eth", "sll").
std::vector<std::string> TsharkFrames(const std::filesystem::path& path) {
  const std::string command = "tshark -r '" + path.string() +
                              "' -T fields -E separator=' ' -e frame.time_epoch -e frame.cap_len -e frame.len "
                              "-e frame.protocols 2>/dev/null";
  std::vector<std::string> lines;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Only the first protocol of "eth:ethertype:ip:...".
    const std::size_t protocols = text.rfind(' ');
    const std::size_t colon = text.find(':', protocols);
    if (colon != std::string::npos) text.resize(colon);
    lines.push_back(text);
  }
  pclose(pipe);
  return lines;
}

std::vector<std::string> FramesAsTsharkWouldSay(const ReadResult& result) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < result.records.size(); ++i) {
    const Record& record = result.records[i];
    const int link_type = result.record_link_types[i];
    char line[200];
    std::snprintf(line, sizeof line, "%u.%09u %u %u %s", record.seconds, record.fraction, record.caplen, record.len,
                  link_type == DLT_EN10MB ? "eth" : "sll");
    lines.push_back(line);
  }
  return lines;
}

bool HasTshark() { return std::system("tshark --version >/dev/null 2>&1") == 0; }

// What any merge of two captures gives: interfaces that differ in snapshot
// length or link type. The library refuses these; tshark reads them.
TEST(CaptureFileReader, ReadsMergedPcapngAsTsharkReadsIt) {
  if (!HasTshark()) GTEST_SKIP() << "tshark is not installed";
  const std::vector<Record> recorded = RecordedRecords(1);
  const Bytes sll("\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00\x00\x00\x08\x00", 16);

  PcapngBlocks snapshots;
  snapshots.Section().Interface(kEthernet, 65535).Interface(kEthernet, 1518, 9);
  AddFrames(snapshots, recorded, 3, 0, 1000000);
  AddFrames(snapshots, recorded, 3, 1, 1000000000, 3);

  PcapngBlocks link_types(true);
  link_types.Section().Interface(kEthernet, 262144).Interface(kLinuxSll, 262144);
  for (std::size_t i = 0; i < 6; ++i) {
    const Bytes& frame = recorded[i].data;
    if (i % 2 == 0) {
      link_types.Enhanced(0, (kSecond + i) * 1000000, frame);
    } else {
      link_types.Enhanced(1, (kSecond + i) * 1000000, sll + frame.substr(14));
    }
  }

  // The handle's snapshot length is the longest of the interfaces'.
  for (const auto& [name, file, types, snapshot] :
       {std::tuple{"SnapshotLengths", snapshots.bytes(), std::vector<int>{DLT_EN10MB}, 65535},
        std::tuple{"LinkTypes", link_types.bytes(), std::vector<int>{DLT_EN10MB, DLT_LINUX_SLL}, 262144}}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const std::filesystem::path path = dir / "merged.pcapng";
    test::WriteFileBytes(path, file);
    const ReadResult library = ReadFile(path, CaptureReadPath::kLibrary);
    EXPECT_EQ(library.end, CaptureReadEnd::kDamaged) << "the library reads it now: compare with it";
    EXPECT_LT(library.records.size(), 6u);

    const ReadResult direct = ReadFile(path, CaptureReadPath::kDirect);
    EXPECT_EQ(direct.end, CaptureReadEnd::kClean) << direct.end_text;
    EXPECT_EQ(direct.records.size(), 6u);
    EXPECT_EQ(FramesAsTsharkWouldSay(direct), TsharkFrames(path));
    CaptureFileReader reader;
    ASSERT_TRUE(reader.Open(open(path.c_str(), O_RDONLY | O_CLOEXEC)));
    EXPECT_EQ(reader.link_types(), types);
    EXPECT_EQ(pcap_snapshot(reader.handle()), snapshot);
  }
}

// Where reading stops tells the user which block to look at, and what it is.
TEST(CaptureFileReader, SaysWhichPcapngBlockIsDamaged) {
  const std::vector<Record> recorded = RecordedRecords(1);
  PcapngBlocks good;
  good.Section().Interface(kEthernet, 100);
  good.Enhanced(0, 0, Bytes(60, 'a'));
  const std::uint64_t bad_block_at = good.bytes().size();

  struct Damage {
    const char* name;
    Bytes block;
    CaptureReadEnd end;
    const char* text;
  };
  Bytes header;
  PcapngBlocks().Put32(header, 6);
  const Damage damages[] = {
      {"Oversized", PcapngBlocks().Enhanced(0, 0, Bytes(150, 'b')).bytes(), CaptureReadEnd::kOversized,
       "captured length 150 exceeds snapshot length 100"},
      {"PastTheBlock", PcapngBlocks().Enhanced(0, 0, Bytes(40, 'c'), 80).bytes(), CaptureReadEnd::kDamaged,
       "Enhanced Packet Block: captured length 80 runs past the block's end (40 octets left)"},
      {"NoInterface", PcapngBlocks().Enhanced(4, 0, Bytes(40, 'c')).bytes(), CaptureReadEnd::kDamaged,
       "Enhanced Packet Block: interface 4 is not described (the section describes 1)"},
      {"Cut", PcapngBlocks().Enhanced(0, 0, Bytes(40, 'c')).bytes().substr(0, 30), CaptureReadEnd::kCut,
       "Enhanced Packet Block: the input ends inside it; tried to read 72 bytes, only got 30"},
      {"TooShort", header + Bytes("\x08\0\0\0", 4), CaptureReadEnd::kDamaged,
       "Enhanced Packet Block: total length 8 is not a multiple of 4 of at least 12"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    test::TempDir dir;
    const std::filesystem::path path = dir / "in.pcapng";
    const Bytes after = damage.end == CaptureReadEnd::kCut ? "" : PcapngBlocks().Enhanced(0, 0, Bytes(60, 'd')).bytes();
    test::WriteFileBytes(path, good.bytes() + damage.block + after);
    const ReadResult result = ReadFile(path, CaptureReadPath::kDirect);
    EXPECT_EQ(result.records.size(), 1u);
    EXPECT_EQ(result.end, damage.end);
    EXPECT_EQ(result.end_text, damage.text);
    EXPECT_EQ(result.end_position, bad_block_at);
  }
}

// Blocks longer than the reader's buffers: pasted notes make a Section
// Header or an Interface Description hundreds of kilobytes long, and a
// packet may carry them too. Read as the library and tshark read them, from
// a file and from a pipe.
TEST(CaptureFileReader, ReadsLongPcapngBlocks) {
  const std::vector<Record> recorded = RecordedRecords(1);
  const Bytes notes(325000, 'n');  // a 325 KB Section Header Block
  PcapngBlocks blocks;
  blocks.Section(notes).Interface(kEthernet, 65535, 9, {}, notes);  // the resolution after the notes
  AddFrames(blocks, recorded, 2, 0, 1000000000);
  blocks.Enhanced(0, kSecond * 1000000000, recorded[2].data, {}, {}, Bytes(400000, 'c'));
  AddFrames(blocks, recorded, 2, 0, 1000000000, 3);
  test::TempDir dir;
  const std::filesystem::path path = dir / "notes.pcapng";
  test::WriteFileBytes(path, blocks.bytes());

  const ReadResult direct = ReadFile(path, CaptureReadPath::kDirect);
  EXPECT_EQ(direct.end, CaptureReadEnd::kClean) << direct.end_text;
  ASSERT_EQ(direct.records.size(), 5u);
  EXPECT_EQ(direct.records[2].data, recorded[2].data);
  EXPECT_TRUE(direct == ReadFile(path, CaptureReadPath::kLibrary));
  EXPECT_TRUE(direct == ReadThroughPipe(blocks.bytes(), CaptureReadPath::kDirect));
  if (HasTshark()) EXPECT_EQ(FramesAsTsharkWouldSay(direct), TsharkFrames(path));
}

// A length past the longest block, and more interfaces in one section than
// a capture has, are refused in words before anything of that size is
// held; interfaces up to the bound are read, also from a pipe.
TEST(CaptureFileReader, RefusesPcapngPastItsBounds) {
  const std::vector<Record> recorded = RecordedRecords(1);
  Bytes huge_header;
  PcapngBlocks().Put32(huge_header, 6);
  PcapngBlocks().Put32(huge_header, 20 * 1024 * 1024);
  Bytes skipped_header;
  PcapngBlocks().Put32(skipped_header, 0x0BAD);
  PcapngBlocks().Put32(skipped_header, 16 * 1024 * 1024 + 4);
  PcapngBlocks good;
  good.Section().Interface(kEthernet, 65535);
  AddFrames(good, recorded, 1, 0, 1000000);
  for (const auto& [name, block, text] :
       {std::tuple{"PacketBlock", huge_header,
                   "Enhanced Packet Block: total length 20971520 is more than the 16777216 octets a pcapng block may have"},
        std::tuple{"SkippedBlock", skipped_header,
                   "block: total length 16777220 is more than the 16777216 octets a pcapng block may have"}}) {
    SCOPED_TRACE(name);
    const ReadResult piped = ReadThroughPipe(good.bytes() + block + Bytes(64, '\0'), CaptureReadPath::kDirect);
    EXPECT_EQ(piped.records.size(), 1u);
    EXPECT_EQ(piped.end, CaptureReadEnd::kDamaged);
    EXPECT_EQ(piped.end_text, text);
    EXPECT_EQ(piped.end_position, good.bytes().size());
  }

  // The last interface of as many as a section may have reads; one more is refused.
  for (const std::size_t interfaces : {std::size_t{65536}, std::size_t{70000}}) {
    SCOPED_TRACE(interfaces);
    PcapngBlocks many;
    many.Section();
    for (std::size_t i = 0; i < interfaces; ++i) many.Interface(kEthernet, 65535);
    many.Enhanced(65535, 0, recorded[0].data);
    const ReadResult piped = ReadThroughPipe(many.bytes(), CaptureReadPath::kDirect);
    if (interfaces == 65536) {
      EXPECT_EQ(piped.end, CaptureReadEnd::kClean) << piped.end_text;
      EXPECT_EQ(piped.records.size(), 1u);
    } else {
      EXPECT_EQ(piped.end, CaptureReadEnd::kDamaged);
      EXPECT_EQ(piped.end_text, "Interface Description Block: the section describes more than 65536 interfaces");
      EXPECT_EQ(piped.end_position, 28u + 20u * 65536);
      EXPECT_TRUE(piped.records.empty());
    }
  }
  // Each section numbers its interfaces afresh: many sections of many
  // interfaces are no more than one.
  PcapngBlocks sections;
  for (int section = 0; section < 3; ++section) {
    sections.Section();
    for (int i = 0; i < 60000; ++i) sections.Interface(kEthernet, 65535);
    AddFrames(sections, recorded, 1, 59999, 1000000, static_cast<std::size_t>(section));
  }
  const ReadResult piped = ReadThroughPipe(sections.bytes(), CaptureReadPath::kDirect);
  EXPECT_EQ(piped.end, CaptureReadEnd::kClean) << piped.end_text;
  EXPECT_EQ(piped.records.size(), 3u);
}

// Every prefix of a small file is refused as cut before its first
// interface, and after it reads the whole blocks it holds and ends cut, or
// clean where a block ends.
TEST(CaptureFileReader, EveryPrefixOfAPcapngFileEndsCleanly) {
  const std::vector<Record> recorded = RecordedRecords(1);
  PcapngBlocks blocks(true);
  blocks.Section("made for the sweep");
  const std::size_t section_end = blocks.bytes().size();
  blocks.Interface(kEthernet, 65535, 9);
  std::vector<std::size_t> block_ends = {blocks.bytes().size()};
  blocks.Other(0x0BAD, "x");
  block_ends.push_back(blocks.bytes().size());
  std::vector<std::size_t> packet_ends;
  for (std::size_t i = 0; i < 3; ++i) {
    AddFrames(blocks, recorded, 1, 0, 1000000000, i);
    packet_ends.push_back(blocks.bytes().size());
    block_ends.push_back(blocks.bytes().size());
  }
  const Bytes whole = blocks.bytes();
  test::TempDir dir;
  const std::filesystem::path path = dir / "in.pcapng";
  for (std::size_t length = 1; length <= whole.size(); ++length) {
    test::WriteFileBytes(path, whole.substr(0, length));
    CaptureFileReader reader;
    if (!reader.Open(open(path.c_str(), O_RDONLY | O_CLOEXEC))) {
      // A whole Section Header alone describes no interface.
      EXPECT_EQ(reader.error(), length == section_end ? CaptureOpenError::kNotCapture : CaptureOpenError::kHeaderCut)
          << length << ": " << reader.error_text();
      continue;
    }
    const pcap_pkthdr* header = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t count = 0;
    while (reader.Next(header, data)) ++count;
    const auto whole_packets = std::upper_bound(packet_ends.begin(), packet_ends.end(), length) - packet_ends.begin();
    const bool at_block_end = std::find(block_ends.begin(), block_ends.end(), length) != block_ends.end();
    EXPECT_EQ(count, static_cast<std::size_t>(whole_packets)) << length;
    EXPECT_EQ(reader.end(), at_block_end ? CaptureReadEnd::kClean : CaptureReadEnd::kCut)
        << length << ": " << reader.end_text();
  }
}

// Records through the writer (blocks written by its worker, or by the
// caller as a live run writes them) and through the library's dumper, for
// one description of the file; the files must be the same octets.
void ExpectSameFileAsTheDumper(BlockWriting writing, pcap_t* described, const std::vector<pcap_pkthdr>& headers,
                               const std::vector<Bytes>& frames) {
  SCOPED_TRACE(writing == BlockWriting::kWorker ? "worker" : "caller");
  test::TempDir dir;
  const std::filesystem::path ours = dir / "ours.pcap";
  const std::filesystem::path library = dir / "library.pcap";

  CaptureRecordWriter writer(open(ours.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), writing);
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
  EXPECT_EQ(writer.records_written(), frames.size());
  EXPECT_EQ(writer.octets_written(), written.size());
}

// A record longer than the file's snapshot length is cut to it, its wire
// length kept, in both layouts: no reader finds more than the header allows.
TEST(CaptureRecordWriter, CutsARecordLongerThanTheSnapshotLength) {
  for (const CaptureOutputFormat format : {CaptureOutputFormat::kPcap, CaptureOutputFormat::kPcapng}) {
    test::TempDir dir;
    const std::filesystem::path path = dir / "cut";
    PcapHandle described(pcap_open_dead(DLT_EN10MB, 100));
    CaptureRecordWriter writer(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(writer.Begin(described.get(), format));
    const Bytes frame(150, 0xAB);
    pcap_pkthdr header{};
    header.caplen = header.len = 150;
    writer.Write(header, reinterpret_cast<const std::uint8_t*>(frame.data()));
    ASSERT_TRUE(writer.Close());
    const test::CaptureFile read = test::ReadCaptureFile(path);
    ASSERT_EQ(read.frames.size(), 1u);
    EXPECT_EQ(read.frames[0].data.size(), 100u);
    EXPECT_EQ(read.frames[0].wire_length, 150u);
  }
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
      PcapHandle described(pcap_open_dead_with_tstamp_precision(link_type, 65535, static_cast<u_int>(precision)));
      for (const BlockWriting writing : {BlockWriting::kWorker, BlockWriting::kCaller}) {
        ExpectSameFileAsTheDumper(writing, described.get(), headers, frames);
        // A file with a single small record never starts the worker.
        ExpectSameFileAsTheDumper(writing, described.get(), {headers[0]}, {frames[0]});
      }
    }
  }
}

TEST(CaptureRecordWriter, ReportsAFullDisk) {
  const std::vector<Record> recorded = RecordedRecords(1);
  PcapHandle described(pcap_open_dead(DLT_EN10MB, 65535));
  // One block written at the end; many written by the worker, or by the caller.
  for (const int rounds : {1, 40}) {
    for (const BlockWriting writing : {BlockWriting::kWorker, BlockWriting::kCaller}) {
      SCOPED_TRACE(testing::Message() << rounds << (writing == BlockWriting::kWorker ? " worker" : " caller"));
      const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      CaptureRecordWriter writer(fd, writing);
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
      EXPECT_EQ(writer.records_written(), 0u);
      EXPECT_FALSE(writer.Close());
    }
  }
}

// What a tool prints for a file: capinfos' or editcap's standard output.
std::string ToolOutput(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  if (pclose(pipe) != 0) out += "\n(failed)";
  return out;
}

// pcapng written with Ethernet and Linux cooked frames mixed, in both
// resolutions and over several blocks: tshark reads the same frames back,
// capinfos the comment, editcap converts it, and Talvik's reader reads it.
TEST(CaptureRecordWriter, WritesPcapngThatTsharkReadsBack) {
  if (!HasTshark()) GTEST_SKIP() << "tshark is not installed";
  const std::vector<Record> recorded = RecordedRecords(1);
  const Bytes sll("\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00\x00\x00\x08\x00", 16);
  for (const int precision : {PCAP_TSTAMP_PRECISION_MICRO, PCAP_TSTAMP_PRECISION_NANO}) {
    SCOPED_TRACE(precision);
    test::TempDir dir;
    const std::filesystem::path path = dir / "out.pcapng";
    PcapHandle described(pcap_open_dead_with_tstamp_precision(DLT_EN10MB, 65535, static_cast<u_int>(precision)));
    CaptureRecordWriter writer(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(writer.Begin(described.get(), CaptureOutputFormat::kPcapng,
                             {"made by the writer test\nsecond line", "writer test 1.0"}));
    ReadResult written;
    const std::uint32_t units = precision == PCAP_TSTAMP_PRECISION_NANO ? 1 : 1000;
    for (int round = 0; round < 10; ++round) {
      for (std::size_t i = 0; i < recorded.size(); ++i) {
        const bool cooked = i % 3 == 1;
        Record record = recorded[i];
        record.seconds += static_cast<std::uint32_t>(round);
        if (cooked) record.data = sll + record.data.substr(14);
        record.caplen = static_cast<std::uint32_t>(record.data.size());
        record.len = record.caplen;
        pcap_pkthdr header{};
        header.ts.tv_sec = record.seconds;
        header.ts.tv_usec = record.fraction * (units == 1 ? 1000 : 1) + (units == 1 ? i % 1000 : 0);
        header.caplen = header.len = record.caplen;
        ASSERT_TRUE(writer.SetLinkType(cooked ? DLT_LINUX_SLL : DLT_EN10MB));
        writer.Write(header, reinterpret_cast<const std::uint8_t*>(record.data.data()));
        // As read back: nanoseconds.
        record.fraction = static_cast<std::uint32_t>(header.ts.tv_usec) * units;
        written.records.push_back(record);
        written.record_link_types.push_back(cooked ? DLT_LINUX_SLL : DLT_EN10MB);
      }
    }
    ASSERT_TRUE(writer.Close());

    EXPECT_EQ(TsharkFrames(path), FramesAsTsharkWouldSay(written));
    const ReadResult read = ReadFile(path, CaptureReadPath::kDirect);
    EXPECT_EQ(read.end, CaptureReadEnd::kClean);
    EXPECT_TRUE(read.records == written.records);
    EXPECT_TRUE(read.record_link_types == written.record_link_types);
    const std::string info = ToolOutput("capinfos -k -t '" + path.string() + "'");
    EXPECT_NE(info.find("Capture comment:     made by the writer test"), std::string::npos) << info;
    EXPECT_NE(info.find("pcapng"), std::string::npos) << info;
    const std::string converted = ToolOutput("editcap '" + path.string() + "' '" + (dir / "copy.pcapng").string() +
                                             "' && capinfos -M -c '" + (dir / "copy.pcapng").string() + "'");
    EXPECT_NE(converted.find(std::to_string(written.records.size())), std::string::npos) << converted;
  }
}

// Classic pcap holds only the link type it was begun with.
TEST(CaptureRecordWriter, ClassicPcapRefusesASecondLinkType) {
  test::TempDir dir;
  PcapHandle described(pcap_open_dead(DLT_EN10MB, 65535));
  CaptureRecordWriter writer(open((dir / "out.pcap").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(writer.Begin(described.get()));
  EXPECT_TRUE(writer.SetLinkType(DLT_EN10MB));
  EXPECT_FALSE(writer.SetLinkType(DLT_LINUX_SLL));
  EXPECT_TRUE(writer.Close());
  EXPECT_EQ(test::ReadFileBytes(dir / "out.pcap").size(), kPcapFileHeaderBytes);
}

}  // namespace
}  // namespace talvik
