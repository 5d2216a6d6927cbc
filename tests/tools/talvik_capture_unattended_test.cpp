// Unattended runs of talvik-capture: the file under its final name is readable
// while the run goes on, rotation by size or time keeps every frame once, the
// ring keeps at most N files and deletes only its own, the free-space reserve
// stops a run with whole files, and -w - streams into a reader.
// Live runs happen in a network namespace of the test's own.
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <regex>
#include <thread>

#include "tests/support/test_support.h"
#include "tests/tools/program_runner.h"
#include "tests/tools/tool_test_helpers.h"

namespace talvik::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool StillRunning(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

const std::vector<std::string> kOnLoopback = {"--device", "lo"};

std::vector<std::string> Args(std::initializer_list<std::string> more) {
  std::vector<std::string> args = kOnLoopback;
  args.insert(args.end(), more);
  return args;
}

// A kept datagram of `size` octets: a Who-Is carrying its number, padded.
Bytes Numbered(std::uint32_t number, std::size_t size) {
  Bytes payload(size, 0x5A);
  const Bytes head = {0x81, kBvlcOriginalUnicast, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size),
                      0x01, 0x00, 0x10, 0x08};
  std::copy(head.begin(), head.end(), payload.begin());
  for (std::size_t i = 0; i < 4; ++i) payload[head.size() + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
  return payload;
}

// A socket on the port the datagrams go to, so that lo carries no "port
// unreachable" answers; it is never read.
class PortHolder {
 public:
  PortHolder() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(47808);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~PortHolder() { close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

void SendNumbered(std::uint32_t first, std::uint32_t count, std::size_t size) {
  for (std::uint32_t i = 0; i < count; ++i) ASSERT_TRUE(SendUdp("127.0.0.1", 47808, Numbered(first + i, size)));
}

// The files of a rotated run, in their order (the number orders them).
std::vector<fs::path> RotatedFiles(const fs::path& dir, const std::string& base,
                                   const std::string& extension = "pcap") {
  std::vector<fs::path> files;
  const std::regex name(base + R"(_\d{5}_\d{14}\.)" + extension);
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (std::regex_match(entry.path().filename().string(), name)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The same frames in the same order (each capture stamps its own time).
bool SameFrames(const std::vector<CapturedFrame>& a, const std::vector<CapturedFrame>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return x.data == y.data; });
}

// ---- the file under its final name --------------------------------------------

TEST(CaptureUnattendedTest, TheFileIsReadableUnderItsFinalNameDuringTheRun) {
  ENTER_OWN_NETWORK_OR_SKIP();
  PortHolder port;
  ASSERT_TRUE(port.bound());
  TempDir dir;
  const mode_t previous = umask(022);
  RunningProgram program(Args({"--output", "live.pcap", "--set", "setting_packets_before_flush=1"}), {dir.path()});
  umask(previous);
  ASSERT_TRUE(program.WaitForOutput("Monitoring network", 10s)) << program.StandardOutputSoFar();
  SendNumbered(1, 3, 200);

  // Read while the run goes on: header and whole records up to the last
  // flush, which came before the third frame was written.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  CaptureFile mid_run;
  while (mid_run.frames.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    mid_run = ReadCaptureFile(dir / "live.pcap");
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(mid_run.frames.size(), 2u);
  EXPECT_EQ(mid_run.link_type, DLT_EN10MB);
  for (std::uint32_t i = 0; i < 2; ++i) EXPECT_EQ(mid_run.frames[i].data.size(), 42u + 200u);
  EXPECT_TRUE(StillRunning(program.pid()));
  struct stat info {};
  ASSERT_EQ(stat((dir / "live.pcap").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
      << "only live.pcap and Debuglog.txt, no temporary file";

  program.Signal(SIGTERM);
  const ProgramResult result = program.Wait(15s);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(Contains(result.err, "talvik-capture: capturing on lo into live.pcap; filters: BACnet/IP: port 47808")) << result.err;
  EXPECT_TRUE(Contains(result.err, "talvik-capture: wrote live.pcap: ")) << result.err;
  EXPECT_TRUE(Contains(result.err, "talvik-capture: 3 Packets Saved")) << result.err;
}

// ---- rotation -------------------------------------------------------------------

struct RotationCase {
  std::string name;
  std::vector<std::string> options;
  std::uint32_t bursts;
  std::uint32_t per_burst;
  std::size_t size;
  std::chrono::milliseconds pause;
  std::size_t min_files;
  std::uint64_t max_file_bytes;  // 0: no limit to check
  std::string extension = "pcap";  // "pcapng" writes pcapng
};

class CaptureRotationTest : public testing::TestWithParam<RotationCase> {};

// The rotated files together hold exactly the frames of an un-rotated run
// beside it, in the same order; each is a whole capture file.
TEST_P(CaptureRotationTest, LosesAndRepeatsNothing) {
  ENTER_OWN_NETWORK_OR_SKIP();
  PortHolder port;
  ASSERT_TRUE(port.bound());
  const RotationCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> rotated_args = Args({"--output", "rot." + c.extension});
  rotated_args.insert(rotated_args.end(), c.options.begin(), c.options.end());
  RunningProgram reference(Args({"--output", "whole.pcap"}), {dir.path()});
  RunningProgram rotated(rotated_args, {dir.path()});
  ASSERT_TRUE(reference.WaitForOutput("Monitoring network", 10s));
  ASSERT_TRUE(rotated.WaitForOutput("Monitoring network", 10s));
  std::this_thread::sleep_for(300ms);
  for (std::uint32_t b = 0; b < c.bursts; ++b) {
    SendNumbered(b * c.per_burst, c.per_burst, c.size);
    std::this_thread::sleep_for(c.pause);
  }
  std::this_thread::sleep_for(300ms);
  rotated.Signal(SIGTERM);
  reference.Signal(SIGTERM);
  const ProgramResult rotated_result = rotated.Wait(15s);
  const ProgramResult reference_result = reference.Wait(15s);
  ASSERT_EQ(rotated_result.exit_code, 0) << rotated_result.err;
  ASSERT_EQ(reference_result.exit_code, 0) << reference_result.err;

  const CaptureFile whole = ReadCaptureFile(dir / "whole.pcap");
  EXPECT_EQ(whole.frames.size(), c.bursts * c.per_burst);
  const std::vector<fs::path> files = RotatedFiles(dir.path(), "rot", c.extension);
  ASSERT_GE(files.size(), c.min_files);
  EXPECT_FALSE(fs::exists(dir / ("rot." + c.extension)));
  std::vector<CapturedFrame> joined;
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(Contains(files[i].filename().string(), "rot_0000" + std::to_string(i + 1) + "_")) << files[i];
    const CaptureFile part = ReadCaptureFile(files[i]);
    EXPECT_EQ(part.link_type, whole.link_type);
    if (c.max_file_bytes != 0) {
      EXPECT_LE(fs::file_size(files[i]), c.max_file_bytes) << files[i];
    }
    EXPECT_TRUE(Contains(rotated_result.err, "wrote " + files[i].string().substr(dir.path().string().size() + 1) +
                                                 ": ")) << rotated_result.err;
    joined.insert(joined.end(), part.frames.begin(), part.frames.end());
    if (c.extension == "pcapng") {
      // Each file says how it was made, as capinfos reads it.
      const std::string info = CommandOutput("capinfos -t -k '" + files[i].string() + "'");
      EXPECT_TRUE(Contains(info, "pcapng")) << info;
      EXPECT_TRUE(Contains(info, "on adapter lo, keeping the frames these filters pass")) << info;
    }
  }
  EXPECT_TRUE(SameFrames(joined, whole.frames)) << joined.size() << " frames in the rotated files, "
                                                << whole.frames.size() << " in one file";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureRotationTest,
    testing::Values(RotationCase{"BySize", {"--rotate-size", "1"}, 25, 100, 1000, 20ms, 3, 1'000'000},
                    RotationCase{"ByTime", {"--rotate-seconds", "1"}, 16, 5, 100, 250ms, 3, 0},
                    RotationCase{"BySizeIntoPcapng", {"--rotate-size", "1"}, 25, 100, 1000, 20ms, 3, 1'000'000,
                                 "pcapng"}),
    [](const auto& param_info) { return param_info.param.name; });

// ---- the ring -------------------------------------------------------------------

TEST(CaptureUnattendedTest, TheRingKeepsAtMostNFilesAndDeletesOnlyItsOwn) {
  ENTER_OWN_NETWORK_OR_SKIP();
  PortHolder port;
  ASSERT_TRUE(port.bound());
  TempDir dir;
  // Someone else's file with a name of the ring's form, and a file the user
  // puts in place of the ring's first one.
  WriteFileBytes(dir / "ring_00001_20000101000000.pcap", "not ours");
  RunningProgram program(Args({"--output", "ring.pcap", "--rotate-size", "1", "--keep-files", "2"}), {dir.path()});
  ASSERT_TRUE(program.WaitForOutput("Monitoring network", 10s));
  const std::vector<fs::path> first = RotatedFiles(dir.path(), "ring");
  ASSERT_EQ(first.size(), 2u);
  const fs::path ours = first[0].filename() == "ring_00001_20000101000000.pcap" ? first[1] : first[0];
  fs::rename(ours, dir / "moved.pcap");
  WriteFileBytes(ours, "the user's");

  std::size_t most = 0;
  for (int burst = 0; burst < 50; ++burst) {
    SendNumbered(static_cast<std::uint32_t>(burst * 100), 100, 1000);
    most = std::max(most, RotatedFiles(dir.path(), "ring").size());
  }
  std::this_thread::sleep_for(500ms);
  program.Signal(SIGTERM);
  const ProgramResult result = program.Wait(15s);
  ASSERT_EQ(result.exit_code, 0) << result.err;

  // The two foreign files and at most two of the ring's; while a rotation
  // runs, the next file is made before the oldest goes, so a look in that
  // moment may see a third.
  EXPECT_LE(most, 5u);
  const std::vector<fs::path> left = RotatedFiles(dir.path(), "ring");
  EXPECT_EQ(left.size(), 4u);
  EXPECT_EQ(ReadFileBytes(dir / "ring_00001_20000101000000.pcap"), "not ours");
  EXPECT_EQ(ReadFileBytes(ours), "the user's");
  EXPECT_TRUE(fs::exists(dir / "moved.pcap"));
  EXPECT_TRUE(Contains(result.err, "older files of the ring deleted")) << result.err;
  std::size_t ring_files = 0;
  for (const fs::path& file : left) {
    if (file == ours || file.filename() == "ring_00001_20000101000000.pcap") continue;
    ++ring_files;
    EXPECT_FALSE(ReadCaptureFile(file).frames.empty()) << file;
  }
  EXPECT_EQ(ring_files, 2u);
}

// ---- the free-space reserve -------------------------------------------------------

// A small tmpfs of the test's own.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const fs::path& where, const char* size) : path_(where) {
    fs::create_directories(path_);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, size) == 0;
    error_ = mounted_ ? "" : std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  std::uint64_t free_bytes() const {
    struct statvfs info {};
    statvfs(path_.c_str(), &info);
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  }

 private:
  fs::path path_;
  bool mounted_ = false;
  std::string error_;
};

struct ReserveCase {
  std::string name;
  std::vector<std::string> options;
  int exit_code;
  std::string told;
};

class CaptureReserveTest : public testing::TestWithParam<ReserveCase> {};

// On a 3 MB file system with a 1 MB reserve: a single file stops whole
// above the reserve; a ring deletes its oldest files and goes on.
TEST_P(CaptureReserveTest, KeepsTheFreeSpaceWithWholeFiles) {
  ENTER_OWN_NETWORK_OR_SKIP();
  PortHolder port;
  ASSERT_TRUE(port.bound());
  const ReserveCase& c = GetParam();
  TempDir dir;
  SmallFileSystem small(dir / "small", "size=3m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << small.error();
  std::vector<std::string> args = Args({"--output", "small/r.pcap", "--min-free", "1"});
  args.insert(args.end(), c.options.begin(), c.options.end());
  RunningProgram program(args, {dir.path()});
  ASSERT_TRUE(program.WaitForOutput("Monitoring network", 10s));
  for (int burst = 0; burst < 40 && StillRunning(program.pid()); ++burst) {
    SendNumbered(static_cast<std::uint32_t>(burst * 100), 100, 1000);
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(500ms);
  program.Signal(SIGTERM);
  const ProgramResult result = program.Wait(15s);
  EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
  EXPECT_TRUE(Contains(result.err, c.told)) << result.err;
  EXPECT_GE(small.free_bytes(), 1'000'000u);
  std::size_t frames = 0;
  for (const auto& entry : fs::directory_iterator(dir / "small")) {
    if (entry.path().filename().string().find(".ring") != std::string::npos) continue;  // the ring's list and lock
    frames += ReadCaptureFile(entry.path()).frames.size();  // fails the test on a torn record
  }
  EXPECT_GT(frames, 1000u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureReserveTest,
    testing::Values(ReserveCase{"OneFileStops", {}, 1,
                                "talvik-capture: the capture stopped: the free space on the file system of "
                                "small/r.pcap would fall below the reserve of 1.00 MB ("},
                    // Five files would not fit: the deletions are the reserve's, not --keep-files'.
                    ReserveCase{"RingMakesRoom", {"--rotate-size", "1", "--keep-files", "5"}, 0,
                                "older files of the ring deleted to keep the free-space reserve\n"}),
    [](const auto& param_info) { return param_info.param.name; });

// --read keeps the reserve as a live run does: it stops whole above it,
// keeping the frames written before, and says so.
TEST(CaptureUnattendedTest, ReadKeepsTheReserve) {
  TempDir dir;
  SmallFileSystem small(dir / "small", "size=3m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << small.error();
  std::vector<Bytes> frames;
  for (std::uint32_t i = 0; i < 1500; ++i) frames.push_back(UdpFrame(Numbered(i, 1000)));
  WriteCaptureFile(dir / "in.pcap", DLT_EN10MB, 65535, frames);  // 1.6 MB, all kept
  const ProgramResult result =
      RunProgram({"--read", "in.pcap", "--output", "small/out.pcap", "--quiet", "--min-free", "2"}, {dir.path()});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_TRUE(Contains(result.err, "talvik-capture: the capture stopped: the free space on the file system of "
                                   "small/out.pcap would fall below the reserve of 2.00 MB ("))
      << result.err;
  const CaptureFile out = ReadCaptureFile(dir / "small/out.pcap");  // fails the test on a torn record
  EXPECT_GT(out.frames.size(), 0u);
  EXPECT_LT(out.frames.size(), 1500u);
  EXPECT_TRUE(Contains(result.err, "small/out.pcap holds the " + std::to_string(out.frames.size()) +
                                       " frames kept before it\n"))
      << result.err;
  EXPECT_GE(small.free_bytes(), 2'000'000u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "small"), fs::directory_iterator()), 1) << "no temporary file";
}

// A ring restarted on a file system its run before filled up to the
// reserve: it takes over that run's files (numbering goes on) and deletes
// the oldest of them to make room, rather than refusing to start.
TEST(CaptureUnattendedTest, ARestartedRingAdoptsItsFilesAndMakesRoomWithThem) {
  ENTER_OWN_NETWORK_OR_SKIP();
  PortHolder port;
  ASSERT_TRUE(port.bound());
  TempDir dir;
  SmallFileSystem small(dir / "small", "size=3m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << small.error();
  const std::vector<std::string> ring = {"--output", "small/r.pcap", "--rotate-size", "1", "--keep-files", "5"};
  std::vector<std::string> first_args = Args({"--min-free", "0"});
  first_args.insert(first_args.end(), ring.begin(), ring.end());
  RunningProgram first(first_args, {dir.path()});
  ASSERT_TRUE(first.WaitForOutput("Monitoring network", 10s));
  for (int burst = 0; burst < 15; ++burst) {
    SendNumbered(static_cast<std::uint32_t>(burst * 100), 100, 1000);
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(500ms);
  first.Signal(SIGTERM);
  const ProgramResult first_result = first.Wait(15s);
  ASSERT_EQ(first_result.exit_code, 0) << first_result.err;
  const std::vector<fs::path> before = RotatedFiles(dir / "small", "r");
  ASSERT_EQ(before.size(), 2u) << first_result.err;
  ASSERT_LT(small.free_bytes(), 2'000'000u);

  std::vector<std::string> second_args = Args({"--min-free", "2", "--duration", "1"});
  second_args.insert(second_args.end(), ring.begin(), ring.end());
  const ProgramResult second = RunProgram(second_args, {dir.path()});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(Contains(second.err, ", keeping 5 files, 2 files of the run before adopted; free-space reserve 2.00 MB"))
      << second.err;
  EXPECT_TRUE(Contains(second.err, "1 older file of the ring deleted to keep the free-space reserve")) << second.err;
  EXPECT_FALSE(fs::exists(before[0]));
  EXPECT_TRUE(fs::exists(before[1]));
  // The run got no frame: its own empty file is gone again.
  const std::vector<fs::path> after = RotatedFiles(dir / "small", "r");
  EXPECT_EQ(after, std::vector<fs::path>{before[1]});
  EXPECT_FALSE(Contains(second.err, "r_00003_")) << second.err;
  EXPECT_FALSE(Contains(second.err, "wrote small/" + before[1].filename().string())) << "not written by this run";
  EXPECT_GE(small.free_bytes(), 2'000'000u);
}

// Files deleted from outside are not told as written, and what the summary
// counts as kept is what the file holds after a write error.
TEST(CaptureUnattendedTest, TheSummaryTellsWhatIsOnDisk) {
  ENTER_OWN_NETWORK_OR_SKIP();
  PortHolder port;
  ASSERT_TRUE(port.bound());
  TempDir dir;
  RunningProgram rotated(Args({"--output", "rot.pcap", "--rotate-size", "1"}), {dir.path()});
  ProgramOptions limited(dir.path(), 300'000);
  RunningProgram failing(Args({"--output", "limited.pcap"}), limited);
  ASSERT_TRUE(rotated.WaitForOutput("Monitoring network", 10s));
  ASSERT_TRUE(failing.WaitForOutput("Monitoring network", 10s));
  for (int burst = 0; burst < 15; ++burst) {
    SendNumbered(static_cast<std::uint32_t>(burst * 100), 100, 1000);
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(500ms);
  const std::vector<fs::path> files = RotatedFiles(dir.path(), "rot");
  ASSERT_GE(files.size(), 2u);
  fs::remove(files[0]);
  rotated.Signal(SIGTERM);
  failing.Signal(SIGTERM);
  const ProgramResult rotated_result = rotated.Wait(15s);
  const ProgramResult failing_result = failing.Wait(15s);
  EXPECT_EQ(rotated_result.exit_code, 0) << rotated_result.err;
  EXPECT_FALSE(Contains(rotated_result.err, "wrote " + files[0].filename().string())) << rotated_result.err;
  EXPECT_TRUE(Contains(rotated_result.err, "wrote " + files[1].filename().string())) << rotated_result.err;

  EXPECT_EQ(failing_result.exit_code, 1) << failing_result.err;
  std::smatch kept;
  ASSERT_TRUE(std::regex_search(failing_result.err, kept, std::regex(R"(frames seen, (\d+) kept, \d+ dropped, (\d+) not written)")))
      << failing_result.err;
  const std::size_t in_file = ReadCaptureFile(dir / "limited.pcap").frames.size();
  EXPECT_EQ(std::stoul(kept[1]), in_file) << failing_result.err;
  EXPECT_TRUE(Contains(failing_result.err, "the file holds the " + std::to_string(in_file) + " frames written before"))
      << failing_result.err;
}

TEST(CaptureUnattendedTest, AReserveLargerThanTheFileSystemIsRefusedCreatingNothing) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  SmallFileSystem small(dir / "small", "size=3m");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << small.error();
  const ProgramResult result =
      RunProgram({"--device", "lo", "--output", "small/r.pcap", "--min-free", "10"}, {dir.path()});
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_EQ(result.err,
            "talvik-capture: the free-space reserve of 10.00 MB (--min-free) is larger than the whole file system "
            "of small/r.pcap (3.15 MB); give a smaller --min-free\n");
  EXPECT_TRUE(fs::is_empty(dir / "small"));
}

// ---- standard output ---------------------------------------------------------------

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int end : ends) {
      if (end >= 0) close(end);
    }
  }
  void Close(int which) {
    close(ends[which]);
    ends[which] = -1;
  }
  int ends[2] = {-1, -1};
};

// A reader of the stream gets frames while the run goes on; when it closes
// the pipe the run ends as an ordinary end.
TEST(CaptureUnattendedTest, StandardOutputStreamsToAReaderThatMayLeave) {
  ENTER_OWN_NETWORK_OR_SKIP();
  PortHolder port;
  ASSERT_TRUE(port.bound());
  TempDir dir;
  Pipe stream;
  ProgramOptions options(dir.path());
  options.standard_output_fd = stream.ends[1];
  RunningProgram program(Args({"-w", "-"}), options);
  stream.Close(1);

  FILE* read_end = fdopen(stream.ends[0], "rb");
  ASSERT_NE(read_end, nullptr);
  stream.ends[0] = -1;  // the stream owns it now
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  // Reads the header, then three frames, while the test sends them.
  auto reader = std::async(std::launch::async, [&]() -> std::vector<Bytes> {
    std::vector<Bytes> frames;
    pcap_t* handle = pcap_fopen_offline(read_end, errbuf);
    if (handle == nullptr) return frames;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    while (frames.size() < 3 && pcap_next_ex(handle, &header, &data) == 1) {
      frames.emplace_back(data, data + header->caplen);
    }
    pcap_close(handle);  // closes the read end: the reader has gone
    return frames;
  });
  std::this_thread::sleep_for(1s);
  SendNumbered(1, 3, 100);
  if (reader.wait_for(10s) != std::future_status::ready) {
    program.Signal(SIGKILL);  // ends the reader's wait
    FAIL() << "no frames reached the reader while the run went on";
  }
  const std::vector<Bytes> frames = reader.get();
  ASSERT_EQ(frames.size(), 3u) << errbuf;
  EXPECT_TRUE(StillRunning(program.pid())) << "the frames came while the run went on";
  EXPECT_EQ(Bytes(frames[2].end() - 100, frames[2].end()), Numbered(3, 100));

  // The next frames find the pipe closed.
  SendNumbered(4, 3, 100);
  const ProgramResult result = program.Wait(15s);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(Contains(result.err, "talvik-capture: capturing on lo into standard output")) << result.err;
  EXPECT_TRUE(Contains(result.err, "  2. Monitoring network")) << "message lines go to standard error";
  EXPECT_TRUE(Contains(result.err, "talvik-capture: the reader of standard output closed the pipe; the capture ended"))
      << result.err;
  // The frames after the reader left never reached anyone.
  EXPECT_TRUE(Contains(result.err, "talvik-capture: 3 Packets Saved")) << result.err;
}

// A reader that quits is noticed without another frame to write: the run
// ends on its own, as when a write finds the pipe closed.
TEST(CaptureUnattendedTest, AReaderThatQuitsEndsTheRunWithoutAnotherFrame) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  Pipe stream;
  ProgramOptions options(dir.path());
  options.standard_output_fd = stream.ends[1];
  RunningProgram program(Args({"-w", "-"}), options);
  stream.Close(1);
  char header[24];
  std::size_t got = 0;
  while (got < sizeof header) {
    const ssize_t count = read(stream.ends[0], header + got, sizeof header - got);
    ASSERT_GT(count, 0);
    got += static_cast<std::size_t>(count);
  }
  stream.Close(0);
  const ProgramResult result = program.Wait(10s);
  EXPECT_EQ(result.signal, 0) << "still running with nobody reading";
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(Contains(result.err, "talvik-capture: the reader of standard output closed the pipe; the capture ended"))
      << result.err;
  EXPECT_TRUE(Contains(result.err, "talvik-capture: 0 Packets Saved")) << result.err;
}

// Ctrl-C while a slow reader holds up the write: the stop waits for the
// write, and every kept frame reaches the reader.
TEST(CaptureUnattendedTest, AStopWhileTheReaderIsSlowDeliversEveryFrame) {
  ENTER_OWN_NETWORK_OR_SKIP();
  PortHolder port;
  ASSERT_TRUE(port.bound());
  TempDir dir;
  Pipe stream;
  ProgramOptions options(dir.path());
  options.standard_output_fd = stream.ends[1];
  RunningProgram program(Args({"-w", "-", "--quiet"}), options);
  stream.Close(1);
  std::this_thread::sleep_for(1s);
  // Far more than the pipe and the program's buffer hold: its write waits.
  SendNumbered(1, 400, 1000);
  std::this_thread::sleep_for(1s);
  // The first signal cuts the waiting write short after what fitted; the
  // second finds the next write waiting with nothing written yet.
  program.Signal(SIGINT);
  std::this_thread::sleep_for(300ms);
  program.Signal(SIGINT);
  std::this_thread::sleep_for(300ms);
  FILE* read_end = fdopen(stream.ends[0], "rb");
  ASSERT_NE(read_end, nullptr);
  stream.ends[0] = -1;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = pcap_fopen_offline(read_end, errbuf);
  ASSERT_NE(handle, nullptr) << errbuf;
  std::uint32_t frames = 0;
  bool in_order = true;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  while (pcap_next_ex(handle, &header, &data) == 1) {
    ++frames;
    in_order = in_order && Bytes(data + header->caplen - 1000, data + header->caplen) == Numbered(frames, 1000);
  }
  pcap_close(handle);
  const ProgramResult result = program.Wait(15s);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(frames, 400u);
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(Contains(result.err, "talvik-capture: 400 Packets Saved")) << result.err;
}

struct TerminalCase {
  std::string name;
  std::vector<std::string> args;
  std::string pipe_example;
};

class CaptureTerminalTest : public testing::TestWithParam<TerminalCase> {};

// A live run and a read alike refuse "-w -" onto a terminal, each naming a
// pipe that suits it, and make no file.
TEST_P(CaptureTerminalTest, StandardOutputOnATerminalIsRefused) {
  const TerminalCase& c = GetParam();
  int controller = -1;
  int terminal = -1;
  ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
  TempDir dir;
  WriteCaptureFile(dir / "in.pcap", DLT_EN10MB, 65535, {UdpFrame(Numbered(0, 100))});
  ProgramOptions options(dir.path());
  options.standard_output_fd = terminal;
  RunningProgram program(c.args, options);
  const ProgramResult result = program.Wait(15s);
  close(terminal);
  close(controller);
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_EQ(result.err, "talvik-capture: not writing a capture file to a terminal; pipe it into a reader (" +
                            c.pipe_example + ") or name a file with --output\n");
  EXPECT_FALSE(fs::exists(dir / "log.pcap"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureTerminalTest,
    testing::Values(TerminalCase{"Live", {"--device", "lo", "-w", "-"}, "talvik-capture -w - | wireshark -k -i -"},
                    TerminalCase{"Read", {"--read", "in.pcap", "-w", "-"}, "talvik-capture -r IN -w - | tcpdump -r -"}),
    [](const auto& param_info) { return param_info.param.name; });

// ---- live feedback ----------------------------------------------------------------

struct StatusCase {
  std::string name;
  std::vector<std::string> options;
  bool lines_expected;
  std::string analysis_tail = {};  // what the analysis adds to a status line
};

class CaptureStatusTest : public testing::TestWithParam<StatusCase> {};

// Off a terminal the status line is off unless --status-seconds asks for it.
TEST_P(CaptureStatusTest, StatusLinesOnlyWhenAsked) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  std::vector<std::string> args = Args({"--output", "s.pcap", "--quiet", "--duration", "1.5"});
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const ProgramResult result = RunProgram(args, {dir.path()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::regex status(R"(talvik-capture: 0:00:0\d  seen \d+  kept \d+  dropped by kernel 0  s\.pcap 24 B)" +
                          GetParam().analysis_tail + "\n");
  const auto lines = std::distance(std::sregex_iterator(result.err.begin(), result.err.end(), status),
                                   std::sregex_iterator());
  if (GetParam().lines_expected) {
    EXPECT_GE(lines, 2) << result.err;
  } else {
    EXPECT_EQ(lines, 0) << result.err;
  }
  EXPECT_TRUE(Contains(result.err, "talvik-capture: 0 frames seen, 0 kept, 0 dropped; 0 dropped by the kernel "
                                   "before Talvik saw them; wall time 0:00:01\n"))
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureStatusTest,
                         testing::Values(StatusCase{"Asked", {"--status-seconds", "0.5"}, true},
                                         StatusCase{"AskedWithReport",
                                                    {"--status-seconds", "0.5", "--report"},
                                                    true,
                                                    "  devices 0  findings 0"},
                                         StatusCase{"NotAsked", {}, false}),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace talvik::test
