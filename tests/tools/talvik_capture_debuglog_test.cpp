// talvik-capture writes its Debuglog.txt copy in blocks: the entries must
// still be every line the message list showed, in order and with the same
// texts, and the last block must reach the file however the run ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <span>
#include <sstream>
#include <thread>

#include "filtering/capture_settings.h"
#include "filtering/frame_step.h"
#include "config/settings_store.h"
#include "diag/logs.h"
#include "diag/message_list.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_runner.h"
#include "tests/tools/tool_test_helpers.h"

namespace talvik::test {
namespace {

using namespace std::chrono_literals;

// The texts of the entries of a Debuglog.txt, in file order; fails the test
// when the file is not a run of whole entries.
std::vector<std::string> DebugLogTexts(const std::string& bytes) {
  static const std::regex header(R"(\r\n\[\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\] )");
  std::vector<std::string> texts;
  std::size_t expected_start = 0;
  for (std::sregex_iterator it(bytes.begin(), bytes.end(), header), end; it != end; ++it) {
    const auto start = static_cast<std::size_t>(it->position());
    if (texts.empty()) {
      EXPECT_EQ(start, 0u) << "the file does not begin with an entry header";
    } else {
      texts.back() = bytes.substr(expected_start, start - expected_start);
    }
    expected_start = start + static_cast<std::size_t>(it->length());
    texts.emplace_back();
  }
  if (!texts.empty()) texts.back() = bytes.substr(expected_start);
  return texts;
}

// The texts of the numbered lines on standard output, checking the numbers
// run 1, 2, 3... as the window numbers them.
std::vector<std::string> StandardOutputTexts(const std::string& out) {
  static const std::regex numbered(R"(^ *(\d+)\. (.*)$)");
  std::vector<std::string> texts;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, numbered)) {
      ADD_FAILURE() << "not a numbered line: " << line;
      continue;
    }
    EXPECT_EQ(std::stoul(match[1]), texts.size() + 1) << line;
    texts.push_back(match[2]);
  }
  return texts;
}

// True when `part` appears in `whole` in the same order, not necessarily side by side.
bool IsSubsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t next = 0;
  for (const std::string& text : whole) {
    if (next < part.size() && text == part[next]) ++next;
  }
  return next == part.size();
}

// Enough frames of every kind for several blocks of Debuglog.txt: saved and
// dropped ones, each of a different message.
std::vector<Bytes> ManyFrames(std::size_t count) {
  const std::vector<Bytes> kinds = {
      BipFrame(LocalNpdu({0x10, 0x08})),                                            // Who-Is
      BipFrame(LocalNpdu({0x10, 0x00, 0xC4, 0x02, 0x00, 0x00, 0x4D, 0x22, 0x05, 0xC4})),  // I-Am
      BipFrame(LocalNpdu({0x00, 0x05, 0x01, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x4D, 0x19, 0x55})),  // ReadProperty
      BipFrame(LocalNpdu({0x20, 0x01, 0x0F})),                                      // Simple-ACK
      UdpFrame({0x01, 0x02, 0x03}, {.dst_port = 53}),                               // not BACnet
  };
  std::vector<Bytes> frames;
  for (std::size_t i = 0; i < count; ++i) frames.push_back(kinds[i % kinds.size()]);
  return frames;
}

TEST(CaptureProgramDebugLogTest, ReadWithMessagesLogsEveryLineOfStandardOutput) {
  TempDir dir;
  WriteCaptureFile(dir / "in.pcap", DLT_EN10MB, 65535, ManyFrames(6000));
  const ProgramResult result = RunProgram({"--read", "in.pcap", "--output", "out.pcap"}, {dir.path(), {}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<std::string> shown = StandardOutputTexts(result.out);
  ASSERT_GT(shown.size(), 1000u) << "too few lines to need more than one block";
  EXPECT_EQ(DebugLogTexts(ReadFileBytes(dir / "Debuglog.txt")), shown);
}

// The window's path on the same frames, entry by entry: the classifier
// reporting to the message list, each text copied to Debuglog.txt as it
// comes. talvik-capture's file, written in blocks, holds the same entries.
TEST(CaptureProgramDebugLogTest, ReadLogsWhatTheWindowsPathLogsOnTheSameFrames) {
  TempDir program_dir;
  const std::vector<Bytes> frames = ManyFrames(4000);
  WriteCaptureFile(program_dir / "in.pcap", DLT_EN10MB, 65535, frames);
  const ProgramResult result = RunProgram({"--read", "in.pcap", "--output", "out.pcap"}, {program_dir.path(), {}});
  ASSERT_EQ(result.exit_code, 0) << result.err;

  std::string window_log;
  {
    TempDir window_dir(/*enter=*/true);
    ResetLogPathsForTesting();
    ASSERT_FALSE(DebugLogBlockMode());
    CaptureSettings settings;
    LoadSettings(settings);  // no settings.ini here: the defaults, as for the program
    MessageList messages;
    FrameStep step(settings, &messages);
    for (const Bytes& frame : frames) step.Step(frame, 0);
    ResetLogPathsForTesting();
    window_log = ReadFileBytes(window_dir / "Debuglog.txt");
  }
  const std::vector<std::string> window_texts = DebugLogTexts(window_log);
  ASSERT_GT(window_texts.size(), 1000u);
  EXPECT_EQ(DebugLogTexts(ReadFileBytes(program_dir / "Debuglog.txt")), window_texts);
}

// A run that fails part-way (the input is cut off in a record) still logs
// every line it showed.
TEST(CaptureProgramDebugLogTest, ReadThatFailsLogsEveryLineItShowed) {
  TempDir dir;
  WriteCaptureFile(dir / "whole.pcap", DLT_EN10MB, 65535, ManyFrames(3000));
  const std::string whole = ReadFileBytes(dir / "whole.pcap");
  WriteFileBytes(dir / "in.pcap", whole.substr(0, whole.size() - 7));
  const ProgramResult result = RunProgram({"--read", "in.pcap", "--output", "out.pcap"}, {dir.path(), {}});
  ASSERT_EQ(result.exit_code, 1) << result.err;
  ASSERT_NE(result.err.find("cut off in the middle of a record"), std::string::npos) << result.err;
  const std::vector<std::string> shown = StandardOutputTexts(result.out);
  EXPECT_GT(shown.size(), 1000u);
  EXPECT_EQ(DebugLogTexts(ReadFileBytes(dir / "Debuglog.txt")), shown);
}

void SendWhoIsToBacnetPort(std::uint16_t mark) {
  const auto hi = static_cast<std::uint8_t>(mark >> 8);
  const auto lo = static_cast<std::uint8_t>(mark & 0xFF);
  ASSERT_TRUE(SendUdp("127.0.0.1", 47808, Bvlc(kBvlcOriginalUnicast, LocalNpdu({0x10, 0x08, 0x0A, hi, lo, 0x1A, hi, lo}))));
}

// Live, the run ends on SIGTERM: the lines of the last drain and of Stop
// reach Debuglog.txt too. The live run also logs lines of its own there
// (the capture filter), so the shown lines are looked for in order.
TEST(CaptureProgramDebugLogTest, LiveRunEndedBySigtermLogsEveryLineItShowed) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  RunningProgram program({"--device", "lo", "--output", "live.pcap"}, {dir.path(), {}});
  ASSERT_TRUE(program.WaitForOutput("Monitoring network", 10s)) << program.StandardOutputSoFar();
  for (std::uint16_t i = 0; i < 200; ++i) SendWhoIsToBacnetPort(static_cast<std::uint16_t>(0x4000 + i));
  std::this_thread::sleep_for(300ms);
  program.Signal(SIGTERM);
  const ProgramResult result = program.Wait(15s);
  ASSERT_EQ(result.signal, 0) << "did not end on SIGTERM";
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const std::vector<std::string> shown = StandardOutputTexts(result.out);
  ASSERT_GE(shown.size(), 203u) << result.out;  // connecting, monitoring, 200 frames, stopped
  EXPECT_EQ(shown.back(), "Stoped monitoring");
  const std::vector<std::string> logged = DebugLogTexts(ReadFileBytes(dir / "Debuglog.txt"));
  EXPECT_TRUE(IsSubsequence(shown, logged));
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "Stoped monitoring");
  // Nothing but the run's own diagnostic lines besides the shown ones.
  for (const std::string& text : logged) {
    if (std::find(shown.begin(), shown.end(), text) == shown.end()) {
      EXPECT_EQ(text.rfind("FYI. ", 0), 0u) << text;
    }
  }
}

// A live run that ends by its duration logs its last lines too.
TEST(CaptureProgramDebugLogTest, LiveRunEndedByItsDurationLogsEveryLineItShowed) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  const ProgramResult result =
      RunProgram({"--device", "lo", "--output", "live.pcap", "--duration", "0.5"}, {dir.path(), {}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<std::string> shown = StandardOutputTexts(result.out);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Stoped monitoring");
  const std::vector<std::string> logged = DebugLogTexts(ReadFileBytes(dir / "Debuglog.txt"));
  EXPECT_TRUE(IsSubsequence(shown, logged));
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "Stoped monitoring");
}

// A live run that cannot start (the output folder is missing) logs the line
// it showed and the reason.
TEST(CaptureProgramDebugLogTest, LiveRunThatFailsToStartLogsItsLines) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  const ProgramResult result =
      RunProgram({"--device", "lo", "--output", "no-folder/live.pcap"}, {dir.path(), {}});
  ASSERT_EQ(result.exit_code, 1) << result.err;
  const std::vector<std::string> shown = StandardOutputTexts(result.out);
  ASSERT_EQ(shown, std::vector<std::string>{"Connecting to Network device  lo"});
  const std::vector<std::string> logged = DebugLogTexts(ReadFileBytes(dir / "Debuglog.txt"));
  EXPECT_TRUE(IsSubsequence(shown, logged));
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back().rfind("Err. Could not open the output file [no-folder/live.pcap]", 0), 0u)
      << logged.back();
}

struct RingLogCase {
  std::string name;
  std::vector<std::string> options;
  bool frame_entries;
};

class CaptureRingDebugLogTest : public testing::TestWithParam<RingLogCase> {};

// A rotating run writes a line a frame to Debuglog.txt only when --debuglog
// asks; its start, stop and end entries are always there.
TEST_P(CaptureRingDebugLogTest, FrameEntriesOnlyWhenAsked) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  std::vector<std::string> args = {"--device", "lo", "--output", "ring.pcap", "--rotate-size", "1", "--keep-files", "3"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  RunningProgram program(args, {dir.path(), {}});
  ASSERT_TRUE(program.WaitForOutput("Monitoring network", 10s)) << program.StandardOutputSoFar();
  for (std::uint16_t i = 0; i < 50; ++i) SendWhoIsToBacnetPort(static_cast<std::uint16_t>(0x4400 + i));
  std::this_thread::sleep_for(300ms);
  program.Signal(SIGTERM);
  const ProgramResult result = program.Wait(15s);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<std::string> shown = StandardOutputTexts(result.out);
  ASSERT_GE(shown.size(), 53u) << "every line still goes to standard output";

  const std::vector<std::string> logged = DebugLogTexts(ReadFileBytes(dir / "Debuglog.txt"));
  std::size_t frame_entries = 0;
  for (const std::string& text : logged) frame_entries += text.rfind("FYI. Packet saved", 0) == 0 ? 1 : 0;
  EXPECT_EQ(frame_entries, GetParam().frame_entries ? 50u : 0u);
  for (const char* always : {"Connecting to Network device  lo", "Monitoring network", "Stoped monitoring",
                             "talvik-capture: 50 Packets Saved"}) {
    EXPECT_NE(std::find(logged.begin(), logged.end(), always), logged.end()) << always;
  }
  const auto start = std::find_if(logged.begin(), logged.end(), [](const std::string& text) {
    return text.rfind("talvik-capture: capturing on lo into ring.pcap", 0) == 0;
  });
  EXPECT_NE(start, logged.end()) << "the start line";
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureRingDebugLogTest,
                         testing::Values(RingLogCase{"Default", {}, false},
                                         RingLogCase{"Asked", {"--debuglog"}, true}),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace talvik::test
