// --bacnet-device on a --read of files: the addresses come from the I-Am
// frames of every input (a first pass), so a device's frames before its
// I-Am are kept too; read from a pipe, the file is read once, as live.
#include <gtest/gtest.h>

#include <pcap/pcap.h>

#include <vector>

#include "tests/support/faulty_site.h"
#include "tests/support/hostile_floods.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_runner.h"
#include "tests/tools/tool_test_helpers.h"

namespace talvik::test {
namespace {

constexpr std::size_t kIpSource = 14 + 12;
constexpr std::size_t kIpDestination = 14 + 16;
constexpr std::size_t kApdu = 14 + 20 + 8 + 4 + 2;  // a local NPDU's APDU

bool From(const Bytes& frame, const site::Ip& ip) { return std::equal(ip.begin(), ip.end(), frame.begin() + kIpSource); }
bool To(const Bytes& frame, const site::Ip& ip) {
  return std::equal(ip.begin(), ip.end(), frame.begin() + kIpDestination);
}
bool IsIAm(const Bytes& frame) { return frame.size() > kApdu + 1 && frame[kApdu] == 0x10 && frame[kApdu + 1] == 0x00; }

TEST(ReadCaptureDeviceFilterTest, LearnsTheAddressesFromTheWholeFileFirst) {
  // The site's traffic with device 1003's I-Am moved to the very end: every
  // request to it comes before the frame that tells its address.
  std::vector<Bytes> frames;
  std::vector<Bytes> announcements;
  for (SiteFrame& frame : FaultySite(/*faults=*/true)) {
    (From(frame.frame, site::kDevice1003) && IsIAm(frame.frame) ? announcements : frames).push_back(frame.frame);
  }
  ASSERT_EQ(announcements.size(), 1u);
  frames.insert(frames.end(), announcements.begin(), announcements.end());
  std::vector<std::size_t> of_1003;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (From(frames[i], site::kDevice1003) || To(frames[i], site::kDevice1003)) of_1003.push_back(i);
  }
  ASSERT_GT(of_1003.size(), 30u);

  TempDir dir;
  WriteCaptureFile(dir / "site.pcap", DLT_EN10MB, 65535, frames);
  const CaptureFile input = ReadCaptureFile(dir / "site.pcap");

  // Without the device filter, for the counts below.
  const ProgramResult all = RunProgram({"-r", "site.pcap", "-w", "all.pcap", "-q"}, {dir.path()});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  const std::uint64_t kept_without = ParseSummary(all.err).kept;
  const std::string unknown = "FYI. Packet droped, device <instance> address not known yet";
  const std::string filtered = "FYI. Packet droped, filter bacnet device";

  // A regular file: every frame from or to device 1003, and nothing else.
  const ProgramResult file = RunProgram({"-r", "site.pcap", "--bacnet-device", "1003", "-w", "file.pcap", "-q"},
                                        {dir.path()});
  ASSERT_EQ(file.exit_code, 0) << file.err;
  EXPECT_EQ(KeptIndices(input, ReadCaptureFile(dir / "file.pcap")), of_1003);
  Summary file_summary = ParseSummary(file.err);
  EXPECT_EQ(file_summary.per_message[unknown], 0u);
  EXPECT_EQ(file_summary.per_message[filtered], kept_without - of_1003.size());

  // Several regular files: the first pass learns over all of them in order,
  // so the I-Am in the second file keeps the first file's frames of 1003.
  WriteCaptureFile(dir / "before.pcap", DLT_EN10MB, 65535,
                   std::vector<Bytes>(frames.begin(), frames.end() - 1));
  WriteCaptureFile(dir / "i-am.pcap", DLT_EN10MB, 65535, announcements);
  const ProgramResult two = RunProgram(
      {"-r", "before.pcap", "i-am.pcap", "--bacnet-device", "1003", "-w", "two.pcap", "-q"}, {dir.path()});
  ASSERT_EQ(two.exit_code, 0) << two.err;
  // The same frames as from the one file (their stamps restart in the second file).
  auto contents = [](const CaptureFile& capture) {
    std::vector<Bytes> data;
    for (const CapturedFrame& frame : capture.frames) data.push_back(frame.data);
    return data;
  };
  EXPECT_EQ(contents(ReadCaptureFile(dir / "two.pcap")), contents(ReadCaptureFile(dir / "file.pcap")));
  EXPECT_EQ(ParseSummary(two.err).per_message[unknown], 0u);

  // A pipe: one pass, so only the I-Am itself; every frame before it that
  // the other filters keep was dropped as a frame of a device whose address
  // is not known yet.
  ProgramOptions piped(dir.path());
  piped.standard_input = dir / "site.pcap";
  const ProgramResult pipe = RunProgram({"-r", "-", "--bacnet-device", "1003", "-w", "pipe.pcap"}, piped);
  ASSERT_EQ(pipe.exit_code, 0) << pipe.err;
  EXPECT_EQ(KeptIndices(input, ReadCaptureFile(dir / "pipe.pcap")), std::vector<std::size_t>{frames.size() - 1});
  Summary pipe_summary = ParseSummary(pipe.err);
  EXPECT_EQ(pipe_summary.per_message[unknown], kept_without - 1);
  EXPECT_EQ(pipe_summary.per_message[filtered], 0u);
  EXPECT_TRUE(Contains(pipe.out, "FYI. Packet droped, device 1003 address not known yet (no I-Am from it so far)"))
      << pipe.out.substr(0, 400);

  // -v says the decision after the device filter: a line says "kept" for
  // exactly the frames written.
  const ProgramResult verbose =
      RunProgram({"-r", "site.pcap", "--bacnet-device", "1003", "-w", "verbose.pcap", "-v"}, {dir.path()});
  ASSERT_EQ(verbose.exit_code, 0) << verbose.err;
  std::size_t kept_lines = 0;
  std::size_t device_lines = 0;
  for (std::size_t at = 0, end = 0; at < verbose.out.size(); at = end + 1) {
    end = verbose.out.find('\n', at);
    if (end == std::string::npos) end = verbose.out.size();
    const std::string line = verbose.out.substr(at, end - at);
    kept_lines += Contains(line, "; kept") ? 1 : 0;
    device_lines += Contains(line, "; dropped: device filter") ? 1 : 0;
  }
  EXPECT_EQ(kept_lines, of_1003.size());
  EXPECT_EQ(device_lines, kept_without - of_1003.size());

  // --show-settings names the filter in words; a bad list is refused.
  const ProgramResult shown = RunProgram({"--show-settings", "--bacnet-device", "2000-2010,1001"}, {dir.path()});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_TRUE(Contains(shown.out + shown.err,
                       "BACnet devices: only the traffic from or to devices 1001, 2000-2010, at the addresses their "
                       "I-Am announces"))
      << shown.out;
  const ProgramResult refused = RunProgram({"-r", "site.pcap", "--bacnet-device", "1001,9-3"}, {dir.path()});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_TRUE(Contains(refused.err, "--bacnet-device: the range \"9-3\" runs backwards")) << refused.err;
}

// 70,000 spoofed I-Am of the listed device from distinct addresses, more
// than the filter's table holds, then the real device: its I-Am, a request
// to it and its answer are kept, and the full table is said on standard
// error, in Debuglog.txt and in the report's capacity finding.
TEST(ReadCaptureDeviceFilterTest, KeepsTheDeviceWhenSpoofedAnnouncementsFillTheTable) {
  std::vector<Bytes> frames = SpoofedIAmFrames({.count = 70000, .first_instance = 1001, .seed = 11});
  const site::Ip workstation{192, 0, 2, 200};
  const site::Ip device{192, 0, 2, 201};
  const Bytes read_property = {0x00, 0x05, 0x01, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x19, 0x55};
  const Bytes simple_ack = {0x20, 0x01, 0x0F};
  frames.push_back(BipFrame(LocalNpdu(IAmApdu(1001)), {.src_ip = device, .dst_ip = {192, 0, 2, 255}}));
  frames.push_back(BipFrame(LocalNpdu(read_property), {.src_ip = workstation, .dst_ip = device}));
  frames.push_back(BipFrame(LocalNpdu(simple_ack), {.src_ip = device, .dst_ip = workstation}));
  TempDir dir;
  WriteCaptureFile(dir / "flood.pcap", DLT_EN10MB, 65535, frames);

  const ProgramResult run = RunProgram(
      {"-r", "flood.pcap", "--bacnet-device", "1001", "-w", "kept.pcap", "-q", "--report"}, {dir.path()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Every spoofed I-Am claims the listed instance, so it is kept as well.
  const CaptureFile kept = ReadCaptureFile(dir / "kept.pcap");
  ASSERT_EQ(kept.frames.size(), frames.size());
  for (std::size_t i = frames.size() - 3; i < frames.size(); ++i) EXPECT_EQ(kept.frames[i].data, frames[i]);
  EXPECT_TRUE(Contains(run.err, "the device filter forgot")) << run.err;
  // The report's lines wrap; the capacity finding counts the forgotten addresses.
  EXPECT_TRUE(Contains(run.out, "the device filter forgot).")) << run.out;
  EXPECT_TRUE(Contains(ReadFileBytes(dir / "Debuglog.txt"),
                       "Warn. the device filter's table of learned addresses is full (65536 stations)"));
}

}  // namespace
}  // namespace talvik::test
