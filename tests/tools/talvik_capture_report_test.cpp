// talvik-capture's network health report as a user gets it: from a recorded
// site with known faults (one file or the same traffic split over several)
// and live, where each finding is told the moment it is first raised.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis_report.h"
#include "filtering/frame_step.h"
#include "analysis/network_analysis.h"
#include "config/settings_store.h"
#include "tests/support/classic_pcap.h"
#include "tests/support/faulty_site.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_runner.h"
#include "tests/tools/tool_test_helpers.h"

namespace talvik::test {
namespace {

using namespace std::chrono_literals;

// The site's frames from `first` to `last` as a classic Ethernet pcap file.
void WriteFrames(const std::filesystem::path& path, const std::vector<SiteFrame>& frames, std::size_t first,
                 std::size_t last) {
  std::string bytes = ClassicFileHeader(0xA1B2C3D4, 1518, DLT_EN10MB);
  for (std::size_t i = first; i < last; ++i) {
    const std::string data(frames[i].frame.begin(), frames[i].frame.end());
    const auto size = static_cast<std::uint32_t>(data.size());
    bytes += ClassicRecord(static_cast<std::uint32_t>(frames[i].time_us / 1'000'000),
                           static_cast<std::uint32_t>(frames[i].time_us % 1'000'000), size, size, data);
  }
  WriteFileBytes(path, bytes);
}

// What the analysis makes of the frames in this process, with the
// program's defaults (no settings.ini: every filter as on a first start).
std::string ExpectedJson(const std::vector<SiteFrame>& frames) {
  CaptureSettings settings;
  LoadSettings(settings);
  NetworkAnalysis analysis;
  FrameStep step(settings, nullptr);
  step.AddObserver(&analysis);
  for (const SiteFrame& frame : frames) step.Step(frame.frame, frame.time_us);
  return ReportJson(analysis.Report());
}

TEST(CaptureReportTest, SeveralFilesAreOneStreamAndNoCaptureFileIsWritten) {
  TempDir dir;
  const std::vector<SiteFrame> frames = FaultySite(/*faults=*/true);
  WriteFrames(dir / "site.pcap", frames, 0, frames.size());
  // An hourly ring cut in three: transactions open across the cuts.
  const std::size_t third = frames.size() / 3;
  WriteFrames(dir / "a.pcap", frames, 0, third);
  WriteFrames(dir / "b.pcap", frames, third, 2 * third);
  WriteFrames(dir / "c.pcap", frames, 2 * third, frames.size());

  const ProgramResult whole = RunProgram({"-r", "site.pcap", "-q", "--report", "--report-json", "whole.json"}, {dir.path()});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const ProgramResult split =
      RunProgram({"--read", "a.pcap", "b.pcap", "--read", "c.pcap", "-q", "--report-json", "split.json"}, {dir.path()});
  ASSERT_EQ(split.exit_code, 0) << split.err;

  const std::string json = ReadFileBytes(dir / "whole.json");
  {
    TempDir inside(/*enter=*/true);
    EXPECT_EQ(json, ExpectedJson(frames));
  }
  EXPECT_EQ(ReadFileBytes(dir / "split.json"), json);
  EXPECT_FALSE(std::filesystem::exists(dir / "log.pcap")) << "an analysis alone writes no capture file";
  EXPECT_TRUE(Contains(split.err, std::to_string(frames.size()) + " frames read")) << split.err;
  EXPECT_TRUE(Contains(split.err, "a.pcap, b.pcap and c.pcap")) << split.err;

  // The text report: every faulty device named, worst findings first.
  for (const char* check : {"unanswered-requests", "slow-responses", "request-retries", "duplicate-instance",
                            "duplicate-network", "global-who-is", "bvlc-nak", "duplicate-bbmd", "low-hop-count"}) {
    EXPECT_TRUE(Contains(whole.out, check)) << check << "\n" << whole.out;
  }
  EXPECT_LT(whole.out.find("unanswered-requests"), whole.out.find("global-who-is")) << whole.out;
  EXPECT_TRUE(Contains(whole.out, "1002")) << whole.out;
}

// A named output is still written beside the report; a report that cannot
// be written fails the run after saying so.
TEST(CaptureReportTest, ReportBesideTheOutputAndAnUnwritableReportFails) {
  TempDir dir;
  const std::vector<SiteFrame> frames = FaultySite(/*faults=*/false);
  WriteFrames(dir / "site.pcap", frames, 0, frames.size());
  const ProgramResult kept = RunProgram({"-r", "site.pcap", "-q", "-w", "kept.pcap", "--report-json", "r.json"}, {dir.path()});
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  const Summary summary = ParseSummary(kept.err);
  ASSERT_TRUE(summary.found) << kept.err;
  EXPECT_EQ(summary.read, frames.size());
  EXPECT_GT(summary.kept, 0u);
  EXPECT_EQ(ReadCaptureFile(dir / "kept.pcap").frames.size(), summary.kept);
  EXPECT_TRUE(Contains(ReadFileBytes(dir / "r.json"), "\"findings\": []")) << ReadFileBytes(dir / "r.json");

  const ProgramResult refused =
      RunProgram({"-r", "site.pcap", "-q", "--report-json", "no/such/folder/r.json"}, {dir.path()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(Contains(refused.err, "cannot write the report no/such/folder/r.json")) << refused.err;
}

// --report-json to what is not a regular file: written in place, never
// replaced; "-" is standard output; a path that cannot be written is refused
// before any input is read (the input named here does not exist).
TEST(CaptureReportTest, ReportToDevicesPipesStandardOutputAndMissingFolders) {
  TempDir dir;
  const std::vector<SiteFrame> frames = FaultySite(/*faults=*/true);
  WriteFrames(dir / "site.pcap", frames, 0, frames.size());
  std::string expected;
  {
    TempDir inside(/*enter=*/true);
    expected = ExpectedJson(frames);
  }

  // /dev/null stays the device it is.
  const ProgramResult to_null = RunProgram({"-r", "site.pcap", "-q", "--report-json", "/dev/null"}, {dir.path()});
  EXPECT_EQ(to_null.exit_code, 0) << to_null.err;
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  // A FIFO with a reader gets the whole document; it stays a FIFO.
  const std::filesystem::path fifo = dir / "report.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadFileBytes(fifo); });
  const ProgramResult to_fifo = RunProgram({"-r", "site.pcap", "-q", "--report-json", "report.fifo"}, {dir.path()});
  reader.join();
  EXPECT_EQ(to_fifo.exit_code, 0) << to_fifo.err;
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));

  // "-": the document alone on standard output, the text report and the
  // message lines on standard error.
  const ProgramResult to_stdout = RunProgram({"-r", "site.pcap", "--report", "--report-json", "-"}, {dir.path()});
  EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
  EXPECT_EQ(to_stdout.out, expected);
  EXPECT_TRUE(Contains(to_stdout.err, "unanswered-requests")) << to_stdout.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "-"));

  struct Refusal {
    std::vector<std::string> arguments;
    int exit_code;
    std::string words;
  };
  std::filesystem::create_directory(dir / "folder");
  const std::vector<Refusal> refusals = {
      {{"-r", "absent.pcap", "--report-json", "no/such/folder/r.json"}, 1, "cannot write the report no/such/folder/r.json"},
      {{"-r", "absent.pcap", "--report-json", "folder"}, 2, "--report-json folder is a folder"},
      {{"-r", "absent.pcap", "-w", "-", "--report-json", "-"}, 2, "cannot both write to standard output"},
  };
  for (const Refusal& refusal : refusals) {
    const ProgramResult refused = RunProgram(refusal.arguments, {dir.path()});
    EXPECT_EQ(refused.exit_code, refusal.exit_code) << refused.err;
    EXPECT_TRUE(Contains(refused.err, refusal.words)) << refused.err;
    EXPECT_FALSE(Contains(refused.err, "absent.pcap")) << "refused before the input: " << refused.err;
  }
}

// A report with no capture file asked for is the run's output: no message
// line for each frame on the terminal or in Debuglog.txt. With a capture
// file the lines are there as in any run.
TEST(CaptureReportTest, AReportAloneHasNoPerFrameMessages) {
  TempDir dir;
  const std::vector<SiteFrame> frames = FaultySite(/*faults=*/false);
  WriteFrames(dir / "site.pcap", frames, 0, frames.size());
  const ProgramResult alone = RunProgram({"-r", "site.pcap", "--report"}, {dir.path()});
  ASSERT_EQ(alone.exit_code, 0) << alone.err;
  EXPECT_TRUE(Contains(alone.out, "BACnet network health:")) << alone.out;
  EXPECT_FALSE(Contains(alone.out, "Packet")) << alone.out;
  const std::filesystem::path log = dir / "Debuglog.txt";
  EXPECT_FALSE(std::filesystem::exists(log) && Contains(ReadFileBytes(log), "Packet")) << ReadFileBytes(log);

  const ProgramResult kept = RunProgram({"-r", "site.pcap", "--report", "-w", "kept.pcap"}, {dir.path()});
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_TRUE(Contains(kept.out, "FYI. Packet saved")) << kept.out;
  EXPECT_TRUE(Contains(ReadFileBytes(log), "FYI. Packet saved"));
}

// Files read newest first send the stream back in time: one warning says
// which file starts before which ends, on standard error and in Debuglog.txt,
// and the report's span of fifteen years reads in days.
TEST(CaptureReportTest, InputsOutOfTimeOrderAreToldOnce) {
  TempDir dir;
  const std::vector<SiteFrame> frames = FaultySite(/*faults=*/false);
  std::vector<SiteFrame> older = frames;
  constexpr std::int64_t kFifteenYearsUs = 15LL * 365 * 24 * 3600 * 1'000'000;
  for (SiteFrame& frame : older) frame.time_us -= kFifteenYearsUs;
  WriteFrames(dir / "new.pcap", frames, 0, frames.size());
  WriteFrames(dir / "old.pcap", older, 0, older.size());
  WriteFrames(dir / "old2.pcap", older, 0, older.size());

  const ProgramResult reversed =
      RunProgram({"--read", "new.pcap", "old.pcap", "old2.pcap", "-q", "--report"}, {dir.path()});
  ASSERT_EQ(reversed.exit_code, 0) << reversed.err;
  const std::string warning = "talvik-capture: warning: the inputs are not in time order: old.pcap starts at " +
                              ReportTimeText(older.front().time_us) + ", before new.pcap ends at " +
                              ReportTimeText(frames.back().time_us) + " (and 1 more input starts early)";
  EXPECT_TRUE(Contains(reversed.err, warning)) << reversed.err;
  std::size_t warnings = 0;
  for (std::size_t at = reversed.err.find("time order"); at != std::string::npos;
       at = reversed.err.find("time order", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << reversed.err;
  EXPECT_TRUE(Contains(ReadFileBytes(dir / "Debuglog.txt"), warning));
  EXPECT_TRUE(Contains(reversed.out, " days ")) << reversed.out;
  EXPECT_FALSE(Contains(reversed.out, "000 h")) << reversed.out;

  const ProgramResult in_order = RunProgram({"--read", "old.pcap", "new.pcap", "-q", "--report"}, {dir.path()});
  ASSERT_EQ(in_order.exit_code, 0) << in_order.err;
  EXPECT_FALSE(Contains(in_order.err, "time order")) << in_order.err;
}

// Live, a request nobody answers is told as a finding while the capture
// runs, and the status of the run ends with the report.
TEST(CaptureReportLiveTest, AFindingIsToldWhenItIsFirstRaised) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  RunningProgram program({"-i", "lo", "-w", "live.pcap", "--report", "--apdu-timeout", "0.5"}, {dir.path(), {}});
  ASSERT_TRUE(program.WaitForOutput("Monitoring network", 10s)) << program.StandardOutputSoFar();
  // A ReadProperty request to a device that is not there.
  const Bytes request = Bvlc(kBvlcOriginalUnicast, LocalNpdu({0x00, 0x05, 0x2A, 0x0C, 0x0C, 0x02, 0x00, 0x00, 0x01,
                                                              0x19, 0x4D}));
  ASSERT_TRUE(SendUdp("127.0.0.1", 47808, request));
  EXPECT_TRUE(program.WaitForError("finding: unanswered-requests 127.0.0.1:47808", 10s));
  program.Signal(SIGINT);
  const ProgramResult result = program.Wait(15s);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "unanswered-requests")) << "the report at the end\n" << result.out;
}

}  // namespace
}  // namespace talvik::test
