// The sink without an adapter: names of rotated files, rotation that never
// splits a record, and a ring that keeps at most N files and deletes only
// files it made.
#include "capture_files/capture_sink.h"

#include <pcap/pcap.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "capture_files/pcap_handles.h"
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

// Whether this is the ring's list or its lock rather than a capture file.
bool RingBookkeeping(const fs::path& path) { return path.filename().string().find(".ring") != std::string::npos; }

// The files in `dir` besides the ring's list and lock.
std::size_t FilesIn(const fs::path& dir) {
  return static_cast<std::size_t>(std::count_if(fs::directory_iterator(dir), fs::directory_iterator(),
                                                [](const auto& entry) { return !RingBookkeeping(entry.path()); }));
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

// Frames of 100 octets, numbered by their time stamp.
void WriteFrames(CaptureSink& sink, int first, int count) {
  const Bytes frame(100, 0xAB);
  pcap_pkthdr header{};
  header.caplen = header.len = 100;
  for (int i = first; i < first + count; ++i) {
    header.ts.tv_sec = i;
    sink.Write(header, frame.data());
  }
}

SinkOptions RingOf(const fs::path& path, std::uint64_t keep) {
  SinkOptions options;
  options.path = path.string();
  options.rotate_size_bytes = 24 + 3 * (16 + 100);  // three records a file
  options.keep_files = keep;
  return options;
}

std::vector<std::int64_t> SecondsIn(const std::vector<SinkFile>& files) {
  std::vector<std::int64_t> seconds;
  for (const SinkFile& file : files) {
    for (const CapturedFrame& f : ReadCaptureFile(file.path).frames) seconds.push_back(f.ts_sec);
  }
  return seconds;
}

// Names the ring would take in the next seconds, already somebody's: the
// ring makes its files under free names and leaves these exactly as they were.
TEST(CaptureSinkTest, ARingNeverTakesOverANameThatIsTaken) {
  TempDir dir;
  const std::time_t now = std::time(nullptr);
  std::vector<fs::path> theirs;
  for (std::uint64_t number = 1; number <= 2; ++number) {
    for (std::time_t t = now - 1; t <= now + 5; ++t) {
      theirs.push_back(CaptureSink::RotatedName((dir / "r.pcap").string(), number, t));
      WriteFileBytes(theirs.back(), "the user's " + theirs.back().filename().string());
    }
  }
  PcapHandle dead(pcap_open_dead(DLT_EN10MB, 1518));
  CaptureSink sink;
  ASSERT_TRUE(sink.Open(dead.get(), RingOf(dir / "r.pcap", 1)));
  WriteFrames(sink, 0, 10);
  ASSERT_TRUE(sink.Close()) << sink.error_text();
  for (const fs::path& path : theirs) EXPECT_EQ(ReadFileBytes(path), "the user's " + path.filename().string());
  const std::vector<SinkFile> files = sink.files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(fs::path(files[0].path).filename().string(), std::regex(R"(r_00006_\d{14}\.pcap)")))
      << files[0].path;
  EXPECT_EQ(SecondsIn(files), (std::vector<std::int64_t>{9}));
  EXPECT_EQ(sink.files_deleted(), 3u);
}

// The next file cannot be made (no descriptor left): the ring keeps the
// file it has, whole, however few files it may keep.
TEST(CaptureSinkTest, AFailedRotationKeepsTheLastGoodFile) {
  TempDir dir;
  PcapHandle dead(pcap_open_dead(DLT_EN10MB, 1518));
  CaptureSink sink;
  // The sink's file takes the lowest free descriptor; with the limit there,
  // no file can be opened once it is closed.
  const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  close(probe);
  ASSERT_TRUE(sink.Open(dead.get(), RingOf(dir / "r.pcap", 1)));
  WriteFrames(sink, 0, 3);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  WriteFrames(sink, 3, 1);  // rotation due
  setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_TRUE(sink.failed());
  EXPECT_EQ(sink.failure(), SinkFailure::kOpen);
  sink.Close();
  EXPECT_EQ(sink.files_deleted(), 0u);
  const std::vector<SinkFile> files = sink.files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(fs::path(files[0].path).filename().string(), std::regex(R"(r_00001_\d{14}\.pcap)")));
  EXPECT_EQ(SecondsIn(files), (std::vector<std::int64_t>{0, 1, 2}));
}

// A restarted ring takes over the files its run before made, by the list
// beside them, as long as each is exactly as that run left it; numbering
// goes on, and the adopted files count for the ring.
TEST(CaptureSinkTest, ARestartedRingAdoptsTheFilesOfTheRunBefore) {
  TempDir dir;
  PcapHandle dead(pcap_open_dead(DLT_EN10MB, 1518));
  {
    CaptureSink first;
    ASSERT_TRUE(first.Open(dead.get(), RingOf(dir / "r.pcap", 5)));
    WriteFrames(first, 0, 9);  // files 1, 2 and 3
    ASSERT_TRUE(first.Close());
    EXPECT_EQ(first.files_adopted(), 0u);
  }
  std::vector<fs::path> before;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".pcap") before.push_back(entry.path());
  }
  std::sort(before.begin(), before.end());
  ASSERT_EQ(before.size(), 3u);
  // File 2 changed after that run: not the file it made any more.
  { std::ofstream(before[1], std::ios::app) << "appended"; }
  const std::string changed = ReadFileBytes(before[1]);

  CaptureSink second;
  ASSERT_TRUE(second.Open(dead.get(), RingOf(dir / "r.pcap", 2)));
  EXPECT_EQ(second.files_adopted(), 2u);
  // Files 1 and 3 and the new file 4: one too many, the oldest goes with
  // file 4's first frame, not before.
  EXPECT_TRUE(fs::exists(before[0]));
  WriteFrames(second, 100, 1);
  EXPECT_FALSE(fs::exists(before[0]));
  EXPECT_TRUE(fs::exists(before[2]));
  WriteFrames(second, 101, 3);  // files 4 and 5
  ASSERT_TRUE(second.Close());
  EXPECT_FALSE(fs::exists(before[2]));
  EXPECT_EQ(ReadFileBytes(before[1]), changed);
  EXPECT_EQ(second.files_deleted(), 2u);
  const std::vector<SinkFile> files = second.files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(std::regex_match(fs::path(files[0].path).filename().string(), std::regex(R"(r_00004_\d{14}\.pcap)")));
  EXPECT_TRUE(std::regex_match(fs::path(files[1].path).filename().string(), std::regex(R"(r_00005_\d{14}\.pcap)")));
  EXPECT_EQ(SecondsIn(files), (std::vector<std::int64_t>{100, 101, 102, 103}));

  // A third run adopts those two and not the changed file; while it runs,
  // a fourth into the same ring is refused and touches nothing.
  CaptureSink third;
  ASSERT_TRUE(third.Open(dead.get(), RingOf(dir / "r.pcap", 3)));
  EXPECT_EQ(third.files_adopted(), 2u);
  CaptureSink fourth;
  EXPECT_FALSE(fourth.Open(dead.get(), RingOf(dir / "r.pcap", 1)));
  EXPECT_TRUE(fourth.in_use());
  EXPECT_EQ(fourth.current_path(), (dir / "r.pcap").string());
  EXPECT_EQ(FilesIn(dir.path()), 4u) << "files 2, 4 and 5, and the third run's";
  third.Discard();
}

}  // namespace
}  // namespace talvik::test

namespace talvik {
namespace {

// The one free-space test of the sink's and the block writer's reserve: the
// octets to come and one block to spare must leave the reserve free.
TEST(FreeSpace, LeavesTheReserveWithOneBlockToSpare) {
  const FreeSpace space{/*free_bytes=*/10'000, /*file_system_bytes=*/1'000'000, /*block_bytes=*/1'000};
  struct Case {
    std::uint64_t bytes;
    std::uint64_t reserve;
    bool leaves;
  };
  for (const Case& c : {Case{0, 9'000, true}, Case{0, 9'001, false}, Case{4'000, 5'000, true},
                        Case{4'001, 5'000, false}, Case{9'000, 0, true}, Case{9'001, 0, false},
                        Case{std::uint64_t{1} << 40, 0, false}}) {
    EXPECT_EQ(space.Leaves(c.bytes, c.reserve), c.leaves) << c.bytes << " octets, reserve " << c.reserve;
  }
}

TEST(FreeSpace, IsReadFromAPathAndFromAnOpenFileAlike) {
  const test::TempDir dir;
  const std::optional<FreeSpace> by_path = ReadFreeSpace(dir.path().string());
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::optional<FreeSpace> by_fd = ReadFreeSpace(fd);
  close(fd);
  ASSERT_TRUE(by_path && by_fd);
  EXPECT_EQ(by_path->file_system_bytes, by_fd->file_system_bytes);
  EXPECT_EQ(by_path->block_bytes, by_fd->block_bytes);
  EXPECT_GT(by_path->file_system_bytes, 0u);
  EXPECT_FALSE(ReadFreeSpace((dir / "missing" / "file").string()));
  EXPECT_FALSE(ReadFreeSpace(-1));
}

}  // namespace
}  // namespace talvik
