// What talvik-capture says it saved is in the file, and what it could not do
// it says, with a non-zero exit status: concurrent runs, vanishing adapters
// and output files, signals, closed pipes, odd capture files and numbers.
// Live runs happen in a network namespace of the test's own.
#include <fcntl.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/support/classic_pcap.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_runner.h"
#include "tests/tools/tool_test_helpers.h"

namespace talvik::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::size_t CountMarked(const CaptureFile& file, std::uint16_t first_mark, int count) {
  std::size_t found = 0;
  for (int i = 0; i < count; ++i) {
    const Bytes payload = MarkedWhoIs(static_cast<std::uint16_t>(first_mark + i));
    for (const CapturedFrame& frame : file.frames) found += FrameCarries(frame, payload) ? 1 : 0;
  }
  return found;
}

void SendMarked(const std::string& address, std::uint16_t first_mark, int count) {
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(SendUdp(address, 47808, MarkedWhoIs(static_cast<std::uint16_t>(first_mark + i))));
  }
}

bool WaitForFileText(const fs::path& path, const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Contains(ReadFileBytes(path), text)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// ---- two runs, one file ---------------------------------------------------------

TEST(CaptureFaultsTest, ASecondCaptureIntoTheSameFileIsRefusedAndTheFirstKeepsItsFrames) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  RunningProgram first({"--device", "lo", "--output", "same.pcap"}, {dir.path()});
  ASSERT_TRUE(first.WaitForOutput("Monitoring network", 10s)) << first.StandardOutputSoFar();
  SendMarked("127.0.0.1", 0x5100, 3);

  const ProgramResult live = RunProgram({"--device", "lo", "--output", "same.pcap"}, {dir.path()});
  EXPECT_EQ(live.exit_code, 1) << live.err;
  EXPECT_TRUE(Contains(live.err, "talvik-capture: same.pcap is in use by another capture")) << live.err;
  const ProgramResult read =
      RunProgram({"--read", RecordedCapture().string(), "--output", "same.pcap", "--quiet"}, {dir.path()});
  EXPECT_EQ(read.exit_code, 1) << read.err;
  EXPECT_TRUE(Contains(read.err, "same.pcap is in use by another capture")) << read.err;

  std::this_thread::sleep_for(300ms);
  first.Signal(SIGTERM);
  const ProgramResult result = first.Wait(15s);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(CountMarked(ReadCaptureFile(dir / "same.pcap"), 0x5100, 3), 3u);
  EXPECT_TRUE(Contains(result.err, "3 Packets Saved")) << result.err;
}

// ---- the adapter goes away ---------------------------------------------------------

TEST(CaptureFaultsTest, AnAdapterThatDisappearsEndsTheRunAsAFailureKeepingItsFrames) {
  ENTER_OWN_NETWORK_OR_SKIP();
  ASSERT_TRUE(AddTestVeth("tvk0", "tvk1"));
  TempDir dir;
  RunningProgram program({"--device", "tvk0", "--output", "v.pcap"}, {dir.path()});
  ASSERT_TRUE(program.WaitForOutput("Monitoring network", 10s)) << program.StandardOutputSoFar();
  SendMarked(kTestVethPeerAddress, 0x5200, 3);
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(RunIp("link del tvk0"));

  const ProgramResult result = program.Wait(15s);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_TRUE(Contains(result.err, "talvik-capture: the capture stopped: cannot read from tvk0: ")) << result.err;
  EXPECT_TRUE(Contains(result.err, "v.pcap holds the 3 frames saved before it")) << result.err;
  EXPECT_FALSE(Contains(result.err, "Packets Saved")) << result.err;
  const CaptureFile file = ReadCaptureFile(dir / "v.pcap");
  EXPECT_EQ(file.frames.size(), 3u);
  EXPECT_EQ(CountMarked(file, 0x5200, 3), 3u);
}

// r_NNNNN_YYYYMMDDhhmmss.pcap in `dir`, in their order.
std::vector<fs::path> RingFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  const std::regex name(R"(r_\d{5}_\d{14}\.pcap)");
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (std::regex_match(entry.path().filename().string(), name)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Under a service that restarts on failure, an adapter that is gone at
// every start must not flush the ring: a run without a frame removes its own
// empty file and deletes no older one.
TEST(CaptureFaultsTest, ARingWhoseAdapterVanishesAtStartKeepsItsFiles) {
  ENTER_OWN_NETWORK_OR_SKIP();
  ASSERT_TRUE(AddTestVeth("tvk0", "tvk1"));
  TempDir dir;
  const std::vector<std::string> ring = {"--device", "tvk0", "--output", "r.pcap", "--rotate-size", "1",
                                         "--keep-files", "1"};
  RunningProgram first(ring, {dir.path()});
  ASSERT_TRUE(first.WaitForOutput("Monitoring network", 10s)) << first.StandardOutputSoFar();
  SendMarked(kTestVethPeerAddress, 0x5400, 3);
  std::this_thread::sleep_for(400ms);
  first.Signal(SIGTERM);
  ASSERT_EQ(first.Wait(15s).exit_code, 0);
  const std::vector<fs::path> before = RingFiles(dir.path());
  ASSERT_EQ(before.size(), 1u);
  const std::string data = ReadFileBytes(before[0]);

  for (int start = 0; start < 3; ++start) {
    RunningProgram again(ring, {dir.path()});
    ASSERT_TRUE(again.WaitForOutput("Monitoring network", 10s)) << again.StandardOutputSoFar();
    ASSERT_TRUE(RunIp("link del tvk0"));
    const ProgramResult result = again.Wait(15s);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "cannot read from tvk0: ")) << result.err;
    EXPECT_TRUE(Contains(result.err, "no frame was saved to r_NNNNN_YYYYMMDDhhmmss.pcap")) << result.err;
    EXPECT_EQ(RingFiles(dir.path()), before) << "start " << start;
    ASSERT_TRUE(AddTestVeth("tvk0", "tvk1"));
  }
  EXPECT_EQ(ReadFileBytes(before[0]), data);
  EXPECT_EQ(CountMarked(ReadCaptureFile(before[0]), 0x5400, 3), 3u);
}

// ---- signals and closed pipes ----------------------------------------------------------

TEST(CaptureFaultsTest, SighupEndsTheRunLikeStop) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  RunningProgram program({"--device", "lo", "--output", "hup.pcap"}, {dir.path()});
  ASSERT_TRUE(program.WaitForOutput("Monitoring network", 10s));
  SendMarked("127.0.0.1", 0x5300, 3);
  std::this_thread::sleep_for(300ms);
  program.Signal(SIGHUP);
  const ProgramResult result = program.Wait(15s);
  ASSERT_EQ(result.signal, 0) << "killed by SIGHUP";
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(Contains(result.err, "3 Packets Saved")) << result.err;
  EXPECT_EQ(CountMarked(ReadCaptureFile(dir / "hup.pcap"), 0x5300, 3), 3u);
}

struct ClosedPipeCase {
  std::string name;
  bool stdout_gone;
  bool stderr_gone;
};

class CaptureClosedPipeTest : public testing::TestWithParam<ClosedPipeCase> {};

// A reader that went away makes the program's own messages fail quietly;
// the capture goes on and ends whole.
TEST_P(CaptureClosedPipeTest, TheCaptureGoesOn) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  ProgramOptions options(dir.path());
  options.stdout_reader_gone = GetParam().stdout_gone;
  options.stderr_reader_gone = GetParam().stderr_gone;
  RunningProgram program({"--device", "lo", "--output", "piped.pcap"}, options);
  ASSERT_TRUE(WaitForFileText(dir / "Debuglog.txt", "Monitoring network", 10s));
  SendMarked("127.0.0.1", 0x5400, 3);
  std::this_thread::sleep_for(400ms);
  program.Signal(SIGTERM);
  const ProgramResult result = program.Wait(15s);
  ASSERT_EQ(result.signal, 0) << "killed by signal " << result.signal;
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(CountMarked(ReadCaptureFile(dir / "piped.pcap"), 0x5400, 3), 3u);
  EXPECT_TRUE(Contains(ReadFileBytes(dir / "Debuglog.txt"), "Stoped monitoring"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureClosedPipeTest,
                         testing::Values(ClosedPipeCase{"StandardOutput", true, false},
                                         ClosedPipeCase{"StandardError", false, true},
                                         ClosedPipeCase{"Both", true, true}),
                         [](const testing::TestParamInfo<ClosedPipeCase>& param_info) { return param_info.param.name; });

// -c N stops at exactly N kept frames however many the last drain brought.
TEST(CaptureFaultsTest, CountStopsAtExactlyNKeptFrames) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  RunningProgram program({"--device", "lo", "--output", "count.pcap", "-c", "5"}, {dir.path()});
  ASSERT_TRUE(program.WaitForOutput("Monitoring network", 10s));
  SendMarked("127.0.0.1", 0x5600, 50);
  const ProgramResult result = program.Wait(15s);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(Contains(result.err, "talvik-capture: 5 Packets Saved")) << result.err;
  const CaptureFile file = ReadCaptureFile(dir / "count.pcap");
  EXPECT_EQ(file.frames.size(), 5u);
  EXPECT_EQ(CountMarked(file, 0x5600, 5), 5u);
}

// ---- reading from a pipe that stalls ----------------------------------------------------

// A capture file's bytes: header and these frames.
std::string CaptureBytes(const fs::path& scratch, const std::vector<Bytes>& frames) {
  WriteCaptureFile(scratch, DLT_EN10MB, 65535, frames);
  return ReadFileBytes(scratch);
}

// A FIFO the test writes a capture into and then holds open, as a stalled
// writer would.
class StalledFifo {
 public:
  explicit StalledFifo(const fs::path& path) : path_(path) { made_ = mkfifo(path.c_str(), 0600) == 0; }
  ~StalledFifo() { Close(); }
  bool made() const { return made_; }
  // Opens the writing end (waits for the reader) and writes `bytes`.
  bool Feed(const std::string& bytes) {
    fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    return fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  fs::path path_;
  bool made_ = false;
  int fd_ = -1;
};

std::vector<fs::path> PartialFiles(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".partial") found.push_back(entry.path());
  }
  return found;
}

std::vector<Bytes> MarkedFrames(std::uint16_t first_mark, int count) {
  std::vector<Bytes> frames;
  for (int i = 0; i < count; ++i) frames.push_back(UdpFrame(MarkedWhoIs(static_cast<std::uint16_t>(first_mark + i))));
  return frames;
}

struct StopSignalCase {
  std::string name;
  int signal_number;
};

class CaptureStalledReadTest : public testing::TestWithParam<StopSignalCase> {};

// A stop signal ends a read that waits on a stalled FIFO at once; the
// frames kept before it are kept, and the run says it was stopped.
TEST_P(CaptureStalledReadTest, AStopEndsItAtOnceKeepingWhatWasKept) {
  TempDir dir;
  StalledFifo fifo(dir / "in.fifo");
  ASSERT_TRUE(fifo.made());
  RunningProgram program({"-r", "in.fifo", "-w", "out.pcap", "-q"}, {dir.path()});
  ASSERT_TRUE(fifo.Feed(CaptureBytes(dir / "scratch.pcap", MarkedFrames(0x5700, 3))));
  std::this_thread::sleep_for(700ms);
  program.Signal(GetParam().signal_number);
  const ProgramResult result = program.Wait(5s);
  fifo.Close();
  EXPECT_EQ(result.signal, 0) << "the stop did not end the read";
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_TRUE(Contains(result.err, "talvik-capture: stopped after 3 frames; out.pcap holds the 3 frames kept before "
                                   "the stop\n"))
      << result.err;
  EXPECT_EQ(CountMarked(ReadCaptureFile(dir / "out.pcap"), 0x5700, 3), 3u);
  EXPECT_TRUE(PartialFiles(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, CaptureStalledReadTest,
                         testing::Values(StopSignalCase{"Sigint", SIGINT}, StopSignalCase{"Sigterm", SIGTERM},
                                         StopSignalCase{"Sighup", SIGHUP}),
                         [](const auto& param_info) { return param_info.param.name; });

// A read killed outright leaves only its temporary file, never a file under
// the final name; while it ran, the name was in use. The next read into
// the same name removes the stale temporary file and says so.
TEST(CaptureFaultsTest, AKilledReadLeavesNoFileUnderTheFinalNameAndTheNextRunCleansUp) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  StalledFifo fifo(dir / "in.fifo");
  ASSERT_TRUE(fifo.made());
  RunningProgram killed({"-r", "in.fifo", "-w", "out.pcap", "-q"}, {dir.path()});
  ASSERT_TRUE(fifo.Feed(CaptureBytes(dir / "scratch.pcap", MarkedFrames(0x5800, 3))));
  std::this_thread::sleep_for(500ms);

  const ProgramResult live = RunProgram({"--device", "lo", "--output", "out.pcap", "--duration", "1"}, {dir.path()});
  EXPECT_EQ(live.exit_code, 1) << live.err;
  EXPECT_TRUE(Contains(live.err, "talvik-capture: out.pcap is in use by another capture")) << live.err;
  const ProgramResult second =
      RunProgram({"--read", RecordedCapture().string(), "--output", "out.pcap", "--quiet"}, {dir.path()});
  EXPECT_EQ(second.exit_code, 1) << second.err;
  EXPECT_TRUE(Contains(second.err, "out.pcap is in use by another capture")) << second.err;
  EXPECT_FALSE(fs::exists(dir / "out.pcap")) << "nothing under the final name while the read runs";

  killed.Signal(SIGKILL);
  killed.Wait(5s);
  fifo.Close();
  EXPECT_FALSE(fs::exists(dir / "out.pcap"));
  const std::vector<fs::path> stale = PartialFiles(dir.path());
  ASSERT_EQ(stale.size(), 1u);

  const ProgramResult next =
      RunProgram({"--read", RecordedCapture().string(), "--output", "out.pcap", "--quiet"}, {dir.path()});
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_TRUE(Contains(next.err, "talvik-capture: removed " + stale[0].filename().string() +
                                     ", the temporary file of an earlier run that was killed before it ended\n"))
      << next.err;
  EXPECT_TRUE(PartialFiles(dir.path()).empty());
  EXPECT_FALSE(ReadCaptureFile(dir / "out.pcap").frames.empty());
}

// ---- the output disappears during the run ----------------------------------------------

struct DeletedOutputCase {
  std::string name;
  std::function<void(const fs::path& folder)> remove;
};

class CaptureDeletedOutputTest : public testing::TestWithParam<DeletedOutputCase> {};

TEST_P(CaptureDeletedOutputTest, IsAFailureNamingThePath) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  fs::create_directory(dir / "out");
  RunningProgram program({"--device", "lo", "--output", "out/live.pcap"}, {dir.path()});
  ASSERT_TRUE(program.WaitForOutput("Monitoring network", 10s));
  SendMarked("127.0.0.1", 0x5500, 2);
  std::this_thread::sleep_for(300ms);
  GetParam().remove(dir / "out");
  SendMarked("127.0.0.1", 0x5510, 2);
  std::this_thread::sleep_for(300ms);
  program.Signal(SIGTERM);
  const ProgramResult result = program.Wait(15s);
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_TRUE(Contains(result.err, "out/live.pcap was deleted while it was being written")) << result.err;
  EXPECT_FALSE(Contains(result.err, "Packets Saved")) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureDeletedOutputTest,
    testing::Values(DeletedOutputCase{"FileUnlinked", [](const fs::path& folder) { fs::remove(folder / "live.pcap"); }},
                    DeletedOutputCase{"FolderRemoved", [](const fs::path& folder) { fs::remove_all(folder); }}),
    [](const testing::TestParamInfo<DeletedOutputCase>& param_info) { return param_info.param.name; });

// ---- start failures in terminal words ------------------------------------------------

TEST(CaptureFaultsTest, StartFailuresNameWhatFailedWhyAndWhatToDo) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  const ProgramResult adapter = RunProgram({"--device", "tvk-none0", "--output", "x.pcap"}, {dir.path()});
  EXPECT_EQ(adapter.exit_code, 1);
  EXPECT_TRUE(Contains(adapter.err, "talvik-capture: cannot capture on tvk-none0: ")) << adapter.err;
  EXPECT_TRUE(Contains(adapter.err, "talvik-capture --list shows the adapters")) << adapter.err;
  EXPECT_FALSE(Contains(adapter.err, "Start")) << adapter.err;

  const ProgramResult folder = RunProgram({"--device", "lo", "--output", "nofolder/x.pcap"}, {dir.path()});
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_TRUE(Contains(folder.err,
                       "talvik-capture: cannot create nofolder/x.pcap: the folder does not exist; choose another "
                       "file or folder with --output"))
      << folder.err;
  EXPECT_FALSE(Contains(folder.err, "Start")) << folder.err;
  EXPECT_FALSE(fs::exists(dir / "x.pcap"));
}

// ---- capture files of every kind and resolution -------------------------------------

constexpr std::uint32_t kNanosecondMagic = 0xA1B23C4D;

// The first frames of the recorded capture, written with nanosecond time
// stamps whose last three digits a microsecond file could not hold.
void WriteNanosecondCapture(const fs::path& path, std::size_t frames) {
  const CaptureFile recorded = ReadCaptureFile(RecordedCapture());
  pcap_t* dead = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, 65535, PCAP_TSTAMP_PRECISION_NANO);
  pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
  ASSERT_NE(dumper, nullptr);
  for (std::size_t i = 0; i < frames && i < recorded.frames.size(); ++i) {
    const CapturedFrame& frame = recorded.frames[i];
    pcap_pkthdr header{};
    header.ts.tv_sec = frame.ts_sec;
    header.ts.tv_usec = frame.ts_usec * 1000 + 789;
    header.caplen = static_cast<bpf_u_int32>(frame.data.size());
    header.len = frame.wire_length;
    pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.data.data());
  }
  pcap_dump_close(dumper);
  pcap_close(dead);
}

enum class InputPath { kFile, kStandardInput, kFifo };

class CaptureNanosecondTest : public testing::TestWithParam<InputPath> {};

TEST_P(CaptureNanosecondTest, KeepsTheInputsResolutionOnEveryInputPath) {
  TempDir dir;
  WriteNanosecondCapture(dir / "nano.pcap", 200);
  std::vector<std::string> arguments{"--read", "nano.pcap", "--output", "out.pcap", "--quiet"};
  ProgramOptions options(dir.path());
  std::optional<std::thread> feeder;
  if (GetParam() == InputPath::kStandardInput) {
    arguments[1] = "-";
    options.standard_input = dir / "nano.pcap";
  } else if (GetParam() == InputPath::kFifo) {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    arguments[1] = "fifo";
    feeder.emplace([&dir]() {
      const std::string bytes = ReadFileBytes(dir / "nano.pcap");
      const int fd = open((dir / "fifo").c_str(), O_WRONLY);
      if (fd < 0) return;
      [[maybe_unused]] const ssize_t written = write(fd, bytes.data(), bytes.size());
      close(fd);
    });
  }
  const ProgramResult result = RunProgram(arguments, options);
  if (feeder) feeder->join();
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const RawCapture input = ParseClassic(ReadFileBytes(dir / "nano.pcap"));
  const RawCapture output = ParseClassic(ReadFileBytes(dir / "out.pcap"));
  EXPECT_EQ(output.magic, kNanosecondMagic);
  ASSERT_FALSE(output.records.empty());
  // The kept records are input records in order, with their nanoseconds.
  std::size_t next = 0;
  for (const RawRecord& kept : output.records) {
    while (next < input.records.size() && input.records[next].data != kept.data) ++next;
    ASSERT_LT(next, input.records.size()) << "an output record that is not an input record";
    EXPECT_EQ(kept.seconds, input.records[next].seconds);
    EXPECT_EQ(kept.fraction, input.records[next].fraction);
    EXPECT_EQ(kept.fraction % 1000, 789u);
    ++next;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CaptureNanosecondTest,
                         testing::Values(InputPath::kFile, InputPath::kStandardInput, InputPath::kFifo),
                         [](const testing::TestParamInfo<InputPath>& param_info) {
                           switch (param_info.param) {
                             case InputPath::kFile: return std::string("File");
                             case InputPath::kStandardInput: return std::string("StandardInput");
                             case InputPath::kFifo: return std::string("Fifo");
                           }
                           return std::string();
                         });

// The "modified" pcap layout: the same records with 8 more octets in each
// record header (interface index, protocol, packet type).
std::string ModifiedLayoutOf(const std::string& classic) {
  std::string out = classic.substr(0, 24);
  const std::uint32_t magic = 0xA1B2CD34;
  std::memcpy(out.data(), &magic, 4);
  const std::string interface_two("\x02\0\0\0\0\0\0\0", 8);  // interface index 2, protocol, packet type
  for (const RawRecord& record : ParseClassic(classic).records) {
    out += ClassicRecord(record.seconds, record.fraction, record.caplen, record.length, record.data, interface_two);
  }
  return out;
}

TEST(CaptureFaultsTest, TheModifiedPcapLayoutReadsLikeTheClassicOne) {
  TempDir dir;
  const std::string classic = ReadFileBytes(RecordedCapture());
  WriteFileBytes(dir / "modified.pcap", ModifiedLayoutOf(classic));
  const ProgramResult modified =
      RunProgram({"--read", "modified.pcap", "--output", "from-modified.pcap", "--quiet"}, {dir.path()});
  ASSERT_EQ(modified.exit_code, 0) << modified.err;
  const ProgramResult plain =
      RunProgram({"--read", RecordedCapture().string(), "--output", "from-classic.pcap", "--quiet"}, {dir.path()});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(ParseSummary(modified.err).read, 1676u);
  EXPECT_EQ(ParseSummary(modified.err).per_message, ParseSummary(plain.err).per_message);
  // The same records (the library gives the modified layout's Ethernet
  // snapshot length 14 more octets, so the file headers differ).
  const std::string from_modified = ReadFileBytes(dir / "from-modified.pcap");
  const std::string from_classic = ReadFileBytes(dir / "from-classic.pcap");
  EXPECT_EQ(from_modified.size(), from_classic.size());
  EXPECT_TRUE(from_modified.substr(24) == from_classic.substr(24));
}

// A record longer than the file's snapshot length: the frames before it are
// kept, the run fails naming the record.
TEST(CaptureFaultsTest, ARecordLongerThanTheSnapshotLengthIsRefused) {
  TempDir dir;
  std::string bytes = ReadFileBytes(RecordedCapture()).substr(0, 24);
  const std::uint32_t snapshot = 100;
  std::memcpy(bytes.data() + 16, &snapshot, 4);
  const CaptureFile recorded = ReadCaptureFile(RecordedCapture());
  for (std::size_t i = 0; i < 6; ++i) {
    const CapturedFrame& frame = recorded.frames[i];
    // Record 5 keeps all its octets although the header allows 100.
    const std::size_t length = i == 4 ? std::max<std::size_t>(frame.data.size(), 150) : 60;
    std::string data(reinterpret_cast<const char*>(frame.data.data()), std::min(frame.data.size(), length));
    data.resize(length, '\0');
    const auto caplen = static_cast<std::uint32_t>(data.size());
    bytes += ClassicRecord(static_cast<std::uint32_t>(frame.ts_sec), static_cast<std::uint32_t>(frame.ts_usec), caplen,
                           caplen, data);
  }
  WriteFileBytes(dir / "long.pcap", bytes);
  WriteSettingsIni(dir / "settings.ini", {{"enable_filter_bacnetip_port", "0"}});
  const ProgramResult result = RunProgram({"--read", "long.pcap", "--output", "kept.pcap", "--quiet"}, {dir.path()});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  const std::string expected = "long.pcap: record 5: captured length " +
                               std::to_string(std::max<std::size_t>(recorded.frames[4].data.size(), 150)) +
                               " exceeds snapshot length 100";
  EXPECT_TRUE(Contains(result.err, expected)) << result.err;
  EXPECT_EQ(ParseSummary(result.err).read, 4u);
  EXPECT_LE(ReadCaptureFile(dir / "kept.pcap").frames.size(), 4u);
}

// What a shell command prints on standard output.
std::string CommandOutput(const std::string& command) {
  std::string text;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) != 0;) text.append(block, got);
  pclose(pipe);
  return text;
}

// Inputs of different snapshot lengths, read into one output: its header
// gives the largest, so every record is whole and within it, and Talvik,
// libpcap and tshark all read the output back.
TEST(CaptureFaultsTest, TheOutputsSnapshotLengthIsTheLargestOfItsInputs) {
  TempDir dir;
  // Simple-ACKs are kept by default; the long one carries 600 octets more.
  Bytes long_answer = {0x20, 0x01, 0x0F};
  long_answer.resize(long_answer.size() + 600, 0x55);
  const Bytes short_frame = BipFrame(LocalNpdu({0x20, 0x02, 0x0F}));
  const Bytes long_frame = BipFrame(LocalNpdu(long_answer));
  ASSERT_LE(short_frame.size(), 128u);
  WriteCaptureFile(dir / "short.pcap", DLT_EN10MB, 128, {short_frame});
  WriteCaptureFile(dir / "long.pcap", DLT_EN10MB, 65535, {long_frame});
  const bool tshark = std::system("tshark --version >/dev/null 2>&1") == 0;
  for (const std::string output : {"out.pcap", "out.pcapng"}) {
    const ProgramResult result = RunProgram({"-r", "short.pcap", "long.pcap", "-w", output, "-q"}, {dir.path()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const CaptureFile written = ReadCaptureFile(dir / output);
    EXPECT_EQ(written.snapshot_length, 65535) << output;
    ASSERT_EQ(written.frames.size(), 2u) << output;
    EXPECT_EQ(written.frames[1].data, long_frame) << output;
    const ProgramResult again = RunProgram({"-r", output, "-w", "again.pcap", "-q"}, {dir.path()});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    if (tshark) {
      const std::string lengths = CommandOutput("tshark -r '" + (dir / output).string() + "' -T fields -e frame.cap_len 2>/dev/null");
      EXPECT_EQ(lengths, std::to_string(short_frame.size()) + "\n" + std::to_string(long_frame.size()) + "\n")
          << output;
    }
  }
}

// ---- numbers and settings files ---------------------------------------------------------

struct BadSettingCase {
  std::string name;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> settings_ini;
  std::string named;
};

class CaptureBadSettingTest : public testing::TestWithParam<BadSettingCase> {};

TEST_P(CaptureBadSettingTest, IsRefusedNamingTheSettingAndValue) {
  TempDir dir;
  if (!GetParam().settings_ini.empty()) WriteSettingsIni(dir / "settings.ini", GetParam().settings_ini);
  std::vector<std::string> arguments{"--read", RecordedCapture().string(), "--output", "kept.pcap", "--quiet"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const ProgramResult result = RunProgram(arguments, {dir.path()});
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_TRUE(Contains(result.err, GetParam().named)) << result.err;
  EXPECT_FALSE(fs::exists(dir / "kept.pcap"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureBadSettingTest,
    testing::Values(
        BadSettingCase{"PortAboveRange", {"--set", "filter_bacnetip_port=70000"}, {},
                       "filter_bacnetip_port: 70000 is not a UDP port (1 to 65535)"},
        BadSettingCase{"PortNegative", {"--set", "filter_bacnetip_port=-1"}, {},
                       "filter_bacnetip_port: -1 is not a UDP port"},
        BadSettingCase{"PortInSettingsFile", {}, {{"filter_bacnetip_port", "70000"}},
                       "settings.ini: filter_bacnetip_port=70000 is not a UDP port (1 to 65535)"},
        BadSettingCase{"NegativePortInSettingsFile", {}, {{"filter_bacnetip_port", "-1"}},
                       "settings.ini: filter_bacnetip_port=-1 is not a UDP port"}),
    [](const testing::TestParamInfo<BadSettingCase>& param_info) { return param_info.param.name; });

struct OddSettingsFileCase {
  std::string name;
  std::function<void(const fs::path& settings)> make;
  std::string reason;
};

class CaptureOddSettingsFileTest : public testing::TestWithParam<OddSettingsFileCase> {};

// Left unread with a warning; the built-in settings are used, and the file
// stays as it is.
TEST_P(CaptureOddSettingsFileTest, IsLeftUnreadAndTheRunGoesOnWithTheBuiltInSettings) {
  TempDir dir;
  const fs::path settings = dir / "settings.ini";
  GetParam().make(settings);
  const auto type_before = fs::symlink_status(settings).type();
  RunningProgram program({"--read", RecordedCapture().string(), "--output", "kept.pcap", "--quiet"}, {dir.path()});
  const ProgramResult result = program.Wait(30s);
  ASSERT_EQ(result.signal, 0) << "hung on the settings file";
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(Contains(result.err, "talvik-capture: warning: settings.ini " + GetParam().reason)) << result.err;
  // The built-in settings keep this many of the recorded frames.
  fs::create_directory(dir / "plain");
  const ProgramResult reference =
      RunProgram({"--read", RecordedCapture().string(), "--output", "reference.pcap", "--quiet"}, {dir / "plain"});
  EXPECT_EQ(fs::symlink_status(settings).type(), type_before);
  EXPECT_EQ(ParseSummary(result.err).kept, ParseSummary(reference.err).kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureOddSettingsFileTest,
    testing::Values(
        OddSettingsFileCase{"Device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                            "is not a regular file"},
        OddSettingsFileCase{"Fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
                            "is not a regular file"},
        OddSettingsFileCase{"Huge",
                            [](const fs::path& p) {
                              WriteFileBytes(p, "[Talvik]\r\n" + std::string(2 * 1024 * 1024, ';') + "\r\n");
                            },
                            "is 2097164 bytes, too large for a settings file"}),
    [](const testing::TestParamInfo<OddSettingsFileCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace talvik::test
