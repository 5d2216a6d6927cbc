// The sink without an adapter: names of rotated files, rotation that never
// splits a record, and a ring that keeps at most N files and deletes only
// files it made.
#include "capture/capture_sink.h"

#include <pcap/pcap.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "capture/pcap_handles.h"
#include "tests/support/test_support.h"

namespace talvik::test {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string path;
  std::string expected;  // for file 7 started at 2026-03-04 05:06:07 local time
};

TEST(CaptureSinkTest, RotatedNamesCarryNumberAndStartTime) {
  std::tm start{};
  start.tm_year = 2026 - 1900;
  start.tm_mon = 2;
  start.tm_mday = 4;
  start.tm_hour = 5;
  start.tm_min = 6;
  start.tm_sec = 7;
  start.tm_isdst = -1;
  const std::time_t when = std::mktime(&start);
  for (const NameCase& c : {NameCase{"log.pcap", "log_00007_20260304050607.pcap"},
                            NameCase{"/var/lib/talvik/eth0.pcap", "/var/lib/talvik/eth0_00007_20260304050607.pcap"},
                            NameCase{"dir.d/capture", "dir.d/capture_00007_20260304050607"},
                            NameCase{"a.b.pcap", "a.b_00007_20260304050607.pcap"},
                            NameCase{".hidden", ".hidden_00007_20260304050607"}}) {
    EXPECT_EQ(CaptureSink::RotatedName(c.path, 7, when), c.expected) << c.path;
  }
}

std::size_t FilesIn(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(CaptureSinkTest, ARingBySizeKeepsWholeRecordsAndAtMostNFilesOfItsOwn) {
  TempDir dir;
  WriteFileBytes(dir / "other.pcap", "someone else's");
  PcapHandle dead(pcap_open_dead(DLT_EN10MB, 1518));
  SinkOptions options;
  options.path = (dir / "r.pcap").string();
  options.rotate_size_bytes = 24 + 3 * (16 + 100);  // three records a file
  options.keep_files = 2;
  CaptureSink sink;
  ASSERT_TRUE(sink.Open(dead.get(), options));
  const Bytes frame(100, 0xAB);
  pcap_pkthdr header{};
  header.caplen = header.len = 100;
  for (int i = 0; i < 10; ++i) {
    header.ts.tv_sec = i;
    sink.Write(header, frame.data());
    ASSERT_FALSE(sink.failed()) << sink.error_text();
    EXPECT_LE(FilesIn(dir.path()), 3u) << "other.pcap and at most two of the ring";
  }
  ASSERT_TRUE(sink.Close());

  // Files 3 (frames 6 to 8) and 4 (frame 9) are left; 1 and 2 were deleted.
  EXPECT_EQ(sink.files_deleted(), 2u);
  const std::vector<SinkFile> files = sink.files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(std::regex_match(fs::path(files[0].path).filename().string(), std::regex(R"(r_00003_\d{14}\.pcap)")));
  EXPECT_TRUE(std::regex_match(fs::path(files[1].path).filename().string(), std::regex(R"(r_00004_\d{14}\.pcap)")));
  std::vector<std::int64_t> seconds;
  for (const SinkFile& file : files) {
    EXPECT_EQ(fs::file_size(file.path), file.bytes);
    EXPECT_LE(file.bytes, *options.rotate_size_bytes);
    for (const CapturedFrame& f : ReadCaptureFile(file.path).frames) seconds.push_back(f.ts_sec);
  }
  EXPECT_EQ(seconds, (std::vector<std::int64_t>{6, 7, 8, 9}));
  EXPECT_EQ(ReadFileBytes(dir / "other.pcap"), "someone else's");
  EXPECT_EQ(FilesIn(dir.path()), 3u);
}

}  // namespace
}  // namespace talvik::test
