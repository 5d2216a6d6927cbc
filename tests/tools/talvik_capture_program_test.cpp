// talvik-capture as a user runs it: usage, the adapter list, a live run on
// the loopback adapter, and every kind of bad input for --read.
#include <pcap/pcap.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/support/test_support.h"
#include "tests/tools/program_runner.h"
#include "tests/tools/tool_test_helpers.h"

namespace talvik::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> PartialFiles(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (Contains(entry.path().filename().string(), ".partial")) found.push_back(entry.path().string());
  }
  return found;
}

// ---- usage ------------------------------------------------------------------

TEST(CaptureProgramTest, HelpShowsTheUsage) {
  TempDir dir;
  const ProgramResult result = RunProgram({"--help"}, {dir.path(), {}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(Contains(result.out, "talvik-capture -r FILE")) << result.out;
  // Kernel drops do not change the status: the words for 0 say so.
  EXPECT_TRUE(Contains(result.out, "Exit status:\n  0  the run ended as asked and every frame it kept is in the output; frames\n"
                                   "     the kernel dropped before Talvik saw them are counted in the summary, not\n"
                                   "     in the status\n"))
      << result.out;
}

struct UsageCase {
  std::vector<std::string> arguments;
  std::string named;
};

class CaptureProgramUsageTest : public testing::TestWithParam<UsageCase> {};

TEST_P(CaptureProgramUsageTest, IsABadUsageNamingTheProblem) {
  TempDir dir;
  const ProgramResult result = RunProgram(GetParam().arguments, {dir.path(), {}});
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_TRUE(Contains(result.err, GetParam().named)) << result.err;
  // One line, ending with where to read more.
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_TRUE(Contains(result.err, "See talvik-capture --help\n")) << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "log.pcap"));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.ini"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureProgramUsageTest,
    testing::Values(
        UsageCase{{"--frobnicate"}, "--frobnicate"}, UsageCase{{"--count", "none"}, "none"},
        UsageCase{{"--list", "--device", "lo"}, "--list"},
        UsageCase{{"--read", "site.pcap", "--set", "no_such_field=1"}, "no_such_field"},
        UsageCase{{"--read", "site.pcap", "--set", "filter_npdu_network=north"}, "north"},
        UsageCase{{"--read", "site.pcap", "--set", "filter_bacnetip_ip_address=10.0.0"},
                  "10.0.0"},
        UsageCase{{"--device", "lo", "--set", "enable_filter_npdu_mac=on"}, "on"}));

// ---- --list -----------------------------------------------------------------

TEST(CaptureProgramTest, ListShowsTheLoopbackAdapter) {
  TempDir dir;
  const ProgramResult result = RunProgram({"--list"}, {dir.path(), {}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(Contains(result.out, "IP Address")) << result.out;
  bool found = false;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (Contains(line, "127.0.0.1") && line.size() >= 3 && line.substr(line.size() - 3) == " lo") found = true;
  }
  EXPECT_TRUE(found) << result.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.ini"));
}

// ---- live run on lo -----------------------------------------------------------

bool LoopbackCapturePermitted() {
  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_t* handle = pcap_create("lo", errbuf);
  if (handle == nullptr) return false;
  const bool ok = pcap_activate(handle) >= 0;
  pcap_close(handle);
  return ok;
}

// A live run on lo ends on SIGTERM like Stop, also while the adapter is quiet.
TEST(CaptureProgramLiveTest, SavesWhatArrivesAndStopsOnSigtermLikeStop) {
  if (!LoopbackCapturePermitted()) GTEST_SKIP() << "live capture on lo is not permitted here (needs root or cap_net_raw)";
  TempDir dir;
  RunningProgram program({"--device", "lo", "--output", "live.pcap"}, {dir.path(), {}});
  ASSERT_TRUE(program.WaitForOutput("Monitoring network", 10s)) << program.StandardOutputSoFar();

  std::vector<test::Bytes> sent;
  for (int i = 0; i < 5; ++i) {
    sent.push_back(MarkedWhoIs(static_cast<std::uint16_t>(0x7000 + (getpid() & 0xFFF) + i)));
    ASSERT_TRUE(SendUdp("127.0.0.1", 47808, sent.back()));
  }
  // Another port: the port filter keeps it out.
  ASSERT_TRUE(SendUdp("127.0.0.1", 47999, MarkedWhoIs(0x6FFF)));
  // At least one drain tick after the frames, then a quiet moment before the signal.
  std::this_thread::sleep_for(1200ms);
  program.Signal(SIGTERM);
  const ProgramResult result = program.Wait(15s);
  ASSERT_EQ(result.signal, 0) << "did not end on SIGTERM";
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const CaptureFile file = ReadCaptureFile(dir / "live.pcap");
  EXPECT_EQ(file.link_type, DLT_EN10MB);
  EXPECT_EQ(file.snapshot_length, 1518);
  for (const test::Bytes& payload : sent) {
    EXPECT_TRUE(std::any_of(file.frames.begin(), file.frames.end(),
                            [&](const CapturedFrame& frame) { return FrameCarries(frame, payload); }));
  }
  for (const CapturedFrame& frame : file.frames) EXPECT_FALSE(FrameCarries(frame, MarkedWhoIs(0x6FFF)));

  EXPECT_EQ(result.out.rfind("  1. Connecting to Network device  lo\n  2. Monitoring network\n", 0), 0u) << result.out;
  EXPECT_TRUE(Contains(result.out, ". FYI. Packet saved PDU TYPE = Unconfirmed Request PDU\n")) << result.out;
  EXPECT_TRUE(Contains(result.out, ". Stoped monitoring\n")) << result.out;
  EXPECT_TRUE(Contains(result.err, std::to_string(file.frames.size()) + " Packets Saved")) << result.err;
  EXPECT_TRUE(Contains(ReadFileBytes(dir / "Debuglog.txt"), "Monitoring network"));
  EXPECT_TRUE(PartialFiles(dir.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.ini"));
}

// `any` delivers Linux cooked v2 frames: they are classified and written in
// that link type, with a snapshot length 6 octets longer than Ethernet's.
TEST(CaptureProgramLiveTest, CapturesOnAnyInLinuxCookedV2) {
  if (!LoopbackCapturePermitted()) GTEST_SKIP() << "live capture is not permitted here (needs root or cap_net_raw)";
  TempDir dir;
  RunningProgram program({"--device", "any", "--output", "any.pcap", "--set", "enable_filter_apdu_service_choice_unconfirmed=1"},
                         {dir.path(), {}});
  ASSERT_TRUE(program.WaitForOutput("Monitoring network", 10s)) << program.StandardOutputSoFar();
  std::vector<test::Bytes> sent;
  for (int i = 0; i < 3; ++i) {
    sent.push_back(MarkedWhoIs(static_cast<std::uint16_t>(0x5000 + (getpid() & 0xFFF) + i)));
    ASSERT_TRUE(SendUdp("127.0.0.1", 47808, sent.back()));
  }
  std::this_thread::sleep_for(1200ms);
  program.Signal(SIGTERM);
  const ProgramResult result = program.Wait(15s);
  ASSERT_EQ(result.signal, 0) << "did not end on SIGTERM";
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const CaptureFile file = ReadCaptureFile(dir / "any.pcap");
  EXPECT_EQ(file.link_type, DLT_LINUX_SLL2);
  EXPECT_EQ(file.snapshot_length, 1518 - 14 + 20);
  for (const test::Bytes& payload : sent) {
    const auto frame = std::find_if(file.frames.begin(), file.frames.end(),
                                    [&](const CapturedFrame& f) { return FrameCarries(f, payload); });
    ASSERT_NE(frame, file.frames.end());
    // SLL2: the IPv4 protocol first, the IPv4 header after 20 octets.
    ASSERT_GT(frame->data.size(), 20u);
    EXPECT_EQ(frame->data[0], 0x08);
    EXPECT_EQ(frame->data[1], 0x00);
    EXPECT_EQ(frame->data[20] >> 4, 4);
  }
  EXPECT_EQ(result.out.rfind("  1. Connecting to Network device  any\n  2. Monitoring network\n", 0), 0u) << result.out;
  EXPECT_TRUE(Contains(result.out, ". FYI. Packet saved PDU TYPE = Unconfirmed Request PDU\n")) << result.out;
}

TEST(CaptureProgramLiveTest, EndsByItselfAfterTheDuration) {
  if (!LoopbackCapturePermitted()) GTEST_SKIP() << "live capture on lo is not permitted here (needs root or cap_net_raw)";
  TempDir dir;
  // The adapter named in settings.ini, as the window would use it.
  WriteSettingsIni(dir / "settings.ini", {{"DeviceName", "lo"}});
  const std::string settings = ReadFileBytes(dir / "settings.ini");
  RunningProgram program({"--duration", "1.2", "--quiet"}, {dir.path(), {}});
  const ProgramResult result = program.Wait(15s);
  ASSERT_EQ(result.signal, 0) << "did not end after its duration";
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(Contains(result.err, "Packets Saved")) << result.err;
  EXPECT_EQ(ReadCaptureFile(dir / "log.pcap").link_type, DLT_EN10MB);
  EXPECT_EQ(ReadFileBytes(dir / "settings.ini"), settings);
}

TEST(CaptureProgramLiveTest, AnAdapterThatCannotBeOpenedFailsAndLeavesNoFile) {
  TempDir dir;
  const ProgramResult result = RunProgram({"--device", "no-such-adapter0", "--output", "x.pcap"}, {dir.path(), {}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Contains(result.err, "no-such-adapter0")) << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "x.pcap"));
  EXPECT_TRUE(PartialFiles(dir.path()).empty());
}

TEST(CaptureProgramLiveTest, NoAdapterChosenIsReported) {
  TempDir dir;
  const ProgramResult result = RunProgram({}, {dir.path(), {}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Contains(result.err, "talvik-capture: no network adapter chosen: give one with --device NAME"))
      << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "log.pcap"));
}

// ---- --read: bad input --------------------------------------------------------

std::string CaptureBytes() { return ReadFileBytes(RecordedCapture()); }

// Offset of record `index` (0-based) in a classic little-endian pcap file.
std::size_t RecordOffset(const std::string& bytes, std::size_t index) {
  std::size_t offset = 24;
  for (std::size_t i = 0; i < index; ++i) {
    std::uint32_t caplen = 0;
    std::memcpy(&caplen, bytes.data() + offset + 8, 4);
    offset += 16 + caplen;
  }
  return offset;
}

// A capture of a link type the classifier cannot read, holding a B/IP frame.
void WriteUnclassifiableCapture(const std::filesystem::path& path, int link_type) {
  WriteCaptureFile(path, link_type, 65535, {BipFrame(LocalNpdu({0x10, 0x08}))});
}

struct BadInput {
  std::string name;
  std::function<void(const std::filesystem::path& input)> make;
  std::string reason;
};

class CaptureProgramBadInputTest : public testing::TestWithParam<BadInput> {};

TEST_P(CaptureProgramBadInputTest, FailsWithOneLineNamingFileAndReason) {
  TempDir dir;
  const std::filesystem::path input = dir / "input.pcap";
  GetParam().make(input);
  WriteFileBytes(dir / "kept.pcap", "earlier result");
  const ProgramResult result = RunProgram({"--read", input.string(), "--output", "kept.pcap"}, {dir.path(), {}});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_TRUE(Contains(result.err, input.string() + ": " + GetParam().reason)) << result.err;
  EXPECT_FALSE(Contains(result.err, "written to")) << result.err;
  EXPECT_EQ(ReadFileBytes(dir / "kept.pcap"), "earlier result") << "a failed run must not replace the output";
  EXPECT_TRUE(PartialFiles(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureProgramBadInputTest,
    testing::Values(
        BadInput{"Missing", [](const std::filesystem::path&) {}, "cannot open: no such file"},
        BadInput{"Folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
                 "is a folder"},
        BadInput{"Empty", [](const std::filesystem::path& p) { WriteFileBytes(p, ""); }, "the file is empty"},
        BadInput{"Text", [](const std::filesystem::path& p) { WriteFileBytes(p, "frame,time\n1,0.0\n"); },
                 "not a pcap or pcapng capture file"},
        BadInput{"HeaderCut",
                 [](const std::filesystem::path& p) { WriteFileBytes(p, CaptureBytes().substr(0, 10)); },
                 "cut off inside its file header"},
        // No frame can be read: the earlier output stays as it was.
        BadInput{"FirstRecordCut",
                 [](const std::filesystem::path& p) { WriteFileBytes(p, CaptureBytes().substr(0, 24 + 16 + 10)); },
                 "the capture is cut off in the middle of a record after frame 0 (byte 24"},
        BadInput{"FirstRecordOversized",
                 [](const std::filesystem::path& p) {
                   std::string bytes = CaptureBytes().substr(0, RecordOffset(CaptureBytes(), 1));
                   const std::uint32_t snapshot = 20;  // the record holds more than that
                   std::memcpy(bytes.data() + 16, &snapshot, 4);
                   WriteFileBytes(p, bytes);
                 },
                 "record 1: captured length 62 exceeds snapshot length 20"},
        BadInput{"BsdLoopback", [](const std::filesystem::path& p) { WriteUnclassifiableCapture(p, DLT_NULL); },
                 "link type NULL (BSD loopback) cannot be classified"},
        BadInput{"Ipv6Only", [](const std::filesystem::path& p) { WriteUnclassifiableCapture(p, DLT_IPV6); },
                 "link type IPV6 (Raw IPv6) cannot be classified"}),
    [](const testing::TestParamInfo<BadInput>& param_info) { return param_info.param.name; });

// A cut inside a record keeps the frames before the cut and reports the cut.
struct CutCase {
  std::string name;
  std::size_t whole_records;
  std::size_t extra_bytes;  // of the next record
};

class CaptureProgramCutTest : public testing::TestWithParam<CutCase> {};

TEST_P(CaptureProgramCutTest, KeepsTheFramesBeforeTheCutAndFails) {
  TempDir dir;
  const std::string bytes = CaptureBytes();
  const std::size_t cut = RecordOffset(bytes, GetParam().whole_records) + GetParam().extra_bytes;
  WriteFileBytes(dir / "cut.pcap", bytes.substr(0, cut));

  const ProgramResult result = RunProgram({"--read", "cut.pcap", "--output", "kept.pcap", "--quiet"}, {dir.path(), {}});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  const std::string where = "after frame " + std::to_string(GetParam().whole_records) + " (byte " +
                            std::to_string(RecordOffset(bytes, GetParam().whole_records));
  EXPECT_TRUE(Contains(result.err, "cut.pcap: the capture is cut off in the middle of a record " + where))
      << result.err;
  const Summary summary = ParseSummary(result.err);
  EXPECT_EQ(summary.read, GetParam().whole_records);

  // Exactly the frames a whole-file run keeps among the records before the cut.
  ASSERT_EQ(RunProgram({"--read", RecordedCapture().string(), "--output", "all.pcap", "--quiet"}, {dir.path(), {}})
                .exit_code,
            0);
  const CaptureFile input = ReadCaptureFile(RecordedCapture());
  std::vector<std::size_t> expected = KeptIndices(input, ReadCaptureFile(dir / "all.pcap"));
  std::erase_if(expected, [&](std::size_t i) { return i >= GetParam().whole_records; });
  EXPECT_EQ(KeptIndices(input, ReadCaptureFile(dir / "kept.pcap")), expected);
  EXPECT_EQ(summary.kept, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureProgramCutTest,
                         testing::Values(CutCase{"InRecordHeader", 100, 6}, CutCase{"InFrameData", 1000, 30},
                                         CutCase{"InLastRecord", 1675, 20}),
                         [](const testing::TestParamInfo<CutCase>& param_info) { return param_info.param.name; });

TEST(CaptureProgramTest, OutputThatCannotBeCreatedFails) {
  TempDir dir;
  const ProgramResult result =
      RunProgram({"--read", RecordedCapture().string(), "--output", "no-folder/kept.pcap"}, {dir.path(), {}});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(Contains(result.err, "cannot create no-folder/kept.pcap")) << result.err;
  EXPECT_FALSE(Contains(result.err, "written to")) << result.err;
}

TEST(CaptureProgramTest, WriteFailureLeavesNoOutput) {
  TempDir dir;
  WriteFileBytes(dir / "kept.pcap", "earlier result");
  // The file system refuses writes past 20000 bytes (EFBIG), like a full disk.
  const ProgramResult result =
      RunProgram({"--read", RecordedCapture().string(), "--output", "kept.pcap", "--quiet"}, {dir.path(), 20000});
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_TRUE(Contains(result.err, "cannot write kept.pcap")) << result.err;
  EXPECT_FALSE(Contains(result.err, "written to")) << result.err;
  EXPECT_EQ(ReadFileBytes(dir / "kept.pcap"), "earlier result");
  EXPECT_TRUE(PartialFiles(dir.path()).empty());
}

TEST(CaptureProgramTest, PcapngInputGivesTheSameFrames) {
  if (!std::filesystem::exists("/usr/bin/editcap")) GTEST_SKIP() << "editcap (wireshark-common) is not installed";
  TempDir dir;
  const std::string command = "/usr/bin/editcap -F pcapng '" + RecordedCapture().string() + "' '" +
                              (dir / "peers.pcapng").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const ProgramResult from_ng = RunProgram({"--read", "peers.pcapng", "--output", "ng.pcap", "--quiet"}, {dir.path(), {}});
  ASSERT_EQ(from_ng.exit_code, 0) << from_ng.err;
  const ProgramResult from_pcap =
      RunProgram({"--read", RecordedCapture().string(), "--output", "classic.pcap", "--quiet"}, {dir.path(), {}});
  ASSERT_EQ(from_pcap.exit_code, 0) << from_pcap.err;
  const CaptureFile input = ReadCaptureFile(RecordedCapture());
  const CaptureFile ng = ReadCaptureFile(dir / "ng.pcap");
  EXPECT_EQ(ng.link_type, DLT_EN10MB);
  EXPECT_EQ(KeptIndices(input, ng), KeptIndices(input, ReadCaptureFile(dir / "classic.pcap")));
  EXPECT_EQ(ParseSummary(from_ng.err).per_message, ParseSummary(from_pcap.err).per_message);

  // A pcapng file cut inside a block.
  const std::string ng_bytes = ReadFileBytes(dir / "peers.pcapng");
  WriteFileBytes(dir / "cut.pcapng", ng_bytes.substr(0, ng_bytes.size() / 2));
  const ProgramResult cut = RunProgram({"--read", "cut.pcapng", "--output", "cut.pcap", "--quiet"}, {dir.path(), {}});
  EXPECT_EQ(cut.exit_code, 1);
  EXPECT_TRUE(Contains(cut.err, "cut.pcapng: the capture is cut off in the middle of a record")) << cut.err;
  EXPECT_GT(ParseSummary(cut.err).read, 0u);
}

// The first protocol tshark sees in each frame of a file ("eth", "sll").
std::vector<std::string> TsharkFirstProtocols(const std::filesystem::path& path) {
  std::vector<std::string> protocols;
  const std::string command = "tshark -r '" + path.string() + "' -T fields -e frame.protocols 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return protocols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    protocols.push_back(text.substr(0, text.find_first_of(":\n")));
  }
  pclose(pipe);
  return protocols;
}

bool HasWiresharkTools() {
  return std::filesystem::exists("/usr/bin/mergecap") && std::filesystem::exists("/usr/bin/tshark") &&
         std::filesystem::exists("/usr/bin/capinfos");
}

// Every frame of the recording, as an Ethernet capture and as a Linux
// cooked one, both 1 s apart from the same second, merged by mergecap.
struct MergedInput {
  std::uint64_t ethernet_kept = 0;
  std::uint64_t cooked_kept = 0;
};
MergedInput WriteMergedInput(const TempDir& dir) {
  std::vector<Bytes> ethernet;
  std::vector<Bytes> cooked;
  for (const CapturedFrame& frame : ReadCaptureFile(RecordedCapture()).frames) {
    ethernet.push_back(frame.data);
    cooked.push_back(LinuxSllFrame(frame.data));
  }
  WriteCaptureFile(dir / "eth.pcap", DLT_EN10MB, 65535, ethernet);
  WriteCaptureFile(dir / "sll.pcap", DLT_LINUX_SLL, 65535, cooked);
  const std::string merge = "mergecap -w '" + (dir / "merged.pcapng").string() + "' '" + (dir / "eth.pcap").string() +
                            "' '" + (dir / "sll.pcap").string() + "'";
  EXPECT_EQ(std::system(merge.c_str()), 0);
  MergedInput input;
  input.ethernet_kept = ParseSummary(RunProgram({"-r", "eth.pcap", "-w", "eth-kept.pcap", "-q"}, {dir.path(), {}}).err).kept;
  input.cooked_kept = ParseSummary(RunProgram({"-r", "sll.pcap", "-w", "sll-kept.pcap", "-q"}, {dir.path(), {}}).err).kept;
  return input;
}

// A merge of an Ethernet and a Linux cooked capture: a classic output is
// refused in one line before anything is written; pcapng holds both, says
// how it was made, and tshark reads every frame with its own link type.
TEST(CaptureProgramTest, MergedLinkTypesGoToPcapng) {
  if (!HasWiresharkTools()) GTEST_SKIP() << "mergecap, tshark and capinfos (wireshark) are not installed";
  TempDir dir;
  const MergedInput input = WriteMergedInput(dir);
  ASSERT_GT(input.cooked_kept, 0u);

  const ProgramResult classic = RunProgram({"-r", "merged.pcapng", "-w", "kept.pcap", "-q"}, {dir.path(), {}});
  EXPECT_EQ(classic.exit_code, 1);
  EXPECT_EQ(std::count(classic.err.begin(), classic.err.end(), '\n'), 1) << classic.err;
  EXPECT_TRUE(Contains(classic.err, "merged.pcapng: its interfaces have 2 link types (EN10MB")) << classic.err;
  EXPECT_TRUE(Contains(classic.err, "write pcapng with --pcapng")) << classic.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "kept.pcap"));
  EXPECT_TRUE(PartialFiles(dir.path()).empty());

  // By the name, and by the option under any name.
  for (const std::vector<std::string>& output : {std::vector<std::string>{"-w", "kept.pcapng"},
                                                 std::vector<std::string>{"-w", "kept.out", "--pcapng"}}) {
    SCOPED_TRACE(output[1]);
    std::vector<std::string> arguments = {"-r", "merged.pcapng", "-q", "--service", "readProperty"};
    arguments.insert(arguments.end(), output.begin(), output.end());
    const ProgramResult run = RunProgram(arguments, {dir.path(), {}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::filesystem::path written = dir / output[1];
    const std::vector<std::string> protocols = TsharkFirstProtocols(written);
    EXPECT_EQ(protocols.size(), ParseSummary(run.err).kept);
    const auto cooked = std::count(protocols.begin(), protocols.end(), "sll");
    EXPECT_GT(cooked, 0);
    EXPECT_EQ(static_cast<std::size_t>(cooked) * 2, protocols.size());  // the same frames kept of each
    const std::string info = CommandOutput("capinfos -k -t '" + written.string() + "'");
    EXPECT_TRUE(Contains(info, "pcapng")) << info;
    EXPECT_TRUE(Contains(info, std::string("Written by talvik-capture ") + TALVIK_VERSION + " from merged.pcapng"))
        << info;
    EXPECT_TRUE(Contains(info, "confirmed requests: readProperty only")) << info;
  }

  // Without filters every frame of both kinds is kept as each capture alone keeps it.
  const ProgramResult all = RunProgram({"-r", "merged.pcapng", "-w", "all.pcapng", "-q"}, {dir.path(), {}});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  const std::vector<std::string> protocols = TsharkFirstProtocols(dir / "all.pcapng");
  EXPECT_EQ(static_cast<std::uint64_t>(std::count(protocols.begin(), protocols.end(), "eth")), input.ethernet_kept);
  EXPECT_EQ(static_cast<std::uint64_t>(std::count(protocols.begin(), protocols.end(), "sll")), input.cooked_kept);
}

// Interfaces that differ only in snapshot length, as any merge of two
// captures made with different ones: the capture library refuses the file;
// Talvik reads it whole, into classic pcap too.
TEST(CaptureProgramTest, MergedSnapshotLengthsAreRead) {
  if (!HasWiresharkTools()) GTEST_SKIP() << "mergecap, tshark and capinfos (wireshark) are not installed";
  TempDir dir;
  std::vector<Bytes> frames;
  std::size_t longest = 0;
  for (const CapturedFrame& frame : ReadCaptureFile(RecordedCapture()).frames) {
    frames.push_back(frame.data);
    longest = std::max(longest, frame.data.size());
  }
  WriteCaptureFile(dir / "a.pcap", DLT_EN10MB, 65535, frames);
  WriteCaptureFile(dir / "b.pcap", DLT_EN10MB, static_cast<int>(longest), frames);
  const std::string merge = "mergecap -w '" + (dir / "merged.pcapng").string() + "' '" + (dir / "a.pcap").string() +
                            "' '" + (dir / "b.pcap").string() + "'";
  ASSERT_EQ(std::system(merge.c_str()), 0);
  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_t* library = pcap_open_offline((dir / "merged.pcapng").c_str(), errbuf);
  if (library != nullptr) {
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int status = 0;
    while ((status = pcap_next_ex(library, &header, &data)) == 1) {
    }
    EXPECT_EQ(status, PCAP_ERROR) << "the library reads the whole file now";
    pcap_close(library);
  }

  const ProgramResult run = RunProgram({"-r", "merged.pcapng", "-w", "kept.pcap", "-q"}, {dir.path(), {}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const ProgramResult one = RunProgram({"-r", "a.pcap", "-w", "a-kept.pcap", "-q"}, {dir.path(), {}});
  EXPECT_EQ(ParseSummary(run.err).read, 2 * frames.size());
  EXPECT_EQ(ParseSummary(run.err).kept, 2 * ParseSummary(one.err).kept);
  EXPECT_EQ(TsharkFirstProtocols(dir / "kept.pcap").size(), ParseSummary(run.err).kept);
}

TEST(CaptureProgramTest, ReadingIntoTheInputFileItselfReplacesItWhole) {
  TempDir dir;
  std::filesystem::copy_file(RecordedCapture(), dir / "site.pcap");
  const ProgramResult result = RunProgram({"--read", "site.pcap", "--output", "site.pcap", "--quiet"}, {dir.path(), {}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const Summary summary = ParseSummary(result.err);
  EXPECT_EQ(summary.read, 1676u);
  EXPECT_EQ(ReadCaptureFile(dir / "site.pcap").frames.size(), summary.kept);
}

}  // namespace
}  // namespace talvik::test

namespace talvik::test {
namespace {

// --show-settings says the filters in force in words and the warnings, then
// exits without capturing; settings.ini is read, never written.
TEST(CaptureProgramTest, ShowSettingsSaysTheFiltersInForce) {
  TempDir dir;
  WriteSettingsIni(dir / "settings.ini", {{"enable_filter_apdu_service_choice", "0"}});
  const std::string before = ReadFileBytes(dir / "settings.ini");
  const ProgramResult result =
      RunProgram({"--show-settings", "--service", "writeProperty", "--ip", "10.0.0.7"}, {dir.path()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("IP address: 10.0.0.7 (source or destination)\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("APDU types: confirmed-request, complex-ack only\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("confirmed requests: writeProperty only\n"), std::string::npos) << result.out;
  // Complex-ACKs are asked for, and the partial settings.ini leaves the
  // object-type filter off.
  EXPECT_EQ(result.err,
            "talvik-capture: warning: Warning. The object-type filter is off: every Complex-ACK is dropped.\n");
  EXPECT_EQ(ReadFileBytes(dir / "settings.ini"), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "log.pcap"));

  // Another settings file, named on the command line.
  WriteSettingsIni(dir / "site.ini", {{"enable_filter_bacnetip_port", "0"}});
  const ProgramResult other = RunProgram({"--show-settings", "--settings", "site.ini"}, {dir.path()});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_NE(other.out.find("UDP port: any\n"), std::string::npos) << other.out;
  const ProgramResult missing = RunProgram({"--show-settings", "--settings", "none.ini"}, {dir.path()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("--settings none.ini: no such file"), std::string::npos) << missing.err;
}

TEST(CaptureProgramTest, VersionNamesTheProgramAndTheCaptureLibrary) {
  TempDir dir;
  const ProgramResult result = RunProgram({"-V"}, {dir.path()});
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out.rfind(std::string("talvik-capture ") + TALVIK_VERSION + "\nlibpcap version ", 0), 0u)
      << result.out;
}

// -i takes the ID that -D shows, as tcpdump's -i takes its -D numbers.
TEST(CaptureProgramTest, AnAdapterIsChosenByItsListId) {
  ENTER_OWN_NETWORK_OR_SKIP();
  TempDir dir;
  const ProgramResult list = RunProgram({"-D"}, {dir.path()});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  std::string lo_id;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string id, ip;
    fields >> id >> ip;
    if (line.size() > 3 && line.substr(line.size() - 3) == " lo") lo_id = id;
  }
  ASSERT_FALSE(lo_id.empty()) << list.out;
  const ProgramResult run = RunProgram({"-i", lo_id, "--duration", "0.3", "-w", "by-id.pcap"}, {dir.path()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.rfind("  1. Connecting to Network device  lo\n", 0), 0u) << run.out;
}

}  // namespace
}  // namespace talvik::test

namespace talvik::test {
namespace {

// -r IN -w - writes the filtered capture to standard output and every
// message to standard error, as tcpdump -r IN -w - does.
TEST(CaptureProgramTest, ReadIntoStandardOutput) {
  TempDir dir;
  const ProgramResult piped = RunProgram({"-r", RecordedCapture().string(), "-w", "-"}, {dir.path()});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_NE(piped.err.find("kept frames written to standard output"), std::string::npos) << piped.err;
  EXPECT_NE(piped.err.find("FYI. Packet saved"), std::string::npos) << "the message lines go to standard error";
  WriteFileBytes(dir / "from-stdout.pcap", piped.out);
  ASSERT_EQ(RunProgram({"-r", RecordedCapture().string(), "-w", "file.pcap", "-q"}, {dir.path()}).exit_code, 0);
  EXPECT_EQ(ReadFileBytes(dir / "from-stdout.pcap"), ReadFileBytes(dir / "file.pcap"));
  EXPECT_FALSE(std::filesystem::exists(dir / "-"));
}

}  // namespace
}  // namespace talvik::test
