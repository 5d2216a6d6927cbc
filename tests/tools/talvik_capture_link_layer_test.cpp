// --read over captures of the other link layers the classifier reads (Linux
// cooked v1 and v2, raw IPv4): the frames are classified as their Ethernet
// twins would be and written unchanged, in the input's link type.
#include <linux/if_packet.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/test_support.h"
#include "tests/tools/program_runner.h"
#include "tests/tools/tool_test_helpers.h"

namespace talvik::test {
namespace {

struct LinkCase {
  std::string name;
  int link_type;
  int snapshot_length;
  Bytes (*convert)(const Bytes& ethernet_frame);
  std::vector<std::size_t> kept;  // indices into Frames()
};

// Ethernet frames as a site's traffic has them; each case converts them to
// its link layer.
std::vector<Bytes> Frames() {
  FrameFields tagged;
  tagged.vlan_tag = 0x0064;
  FrameFields tcp;
  tcp.protocol = 6;
  FrameFields other_port;
  other_port.dst_port = 47999;
  other_port.src_port = 47999;
  return {
      BipFrame(LocalNpdu({0x10, 0x08})),                                       // 0 Who-Is
      BipFrame(Npdu({.extra_control = 0x80}, {0x01, 0x00, 0x05})),            // 1 I-Am-Router-To-Network
      BipFrame(LocalNpdu({0x10, 0x08}), tagged),                              // 2 Who-Is behind an 802.1Q tag
      BipFrame(LocalNpdu({0x20, 0x01, 0x0F}), tcp),                           // 3 not UDP
      BipFrame(LocalNpdu({0x20, 0x01, 0x0F}), other_port),                    // 4 another port
      UdpFrame(ForwardedNpdu({10, 1, 2, 3, 0xBA, 0xC0}, LocalNpdu({0x10, 0x08}))),  // 5 forwarded Who-Is
      UdpFrame(Bvlc(0x05, {0x01, 0x2C})),                                     // 6 Register-Foreign-Device
      BipFrame(LocalNpdu({0x20, 0x01, 0x0F})),                                // 7 SimpleACK
  };
}

class ReadLinkLayerTest : public testing::TestWithParam<LinkCase> {};

TEST_P(ReadLinkLayerTest, ClassifiesByTheProtocolAndKeepsTheLinkType) {
  const LinkCase& c = GetParam();
  TempDir dir;
  std::vector<Bytes> frames;
  for (const Bytes& frame : Frames()) frames.push_back(c.convert(frame));
  WriteCaptureFile(dir / "input.pcap", c.link_type, c.snapshot_length, frames);
  WriteSettingsIni(dir / "settings.ini", {{"enable_filter_apdu_service_choice_unconfirmed", "1"}});

  const ProgramResult result =
      RunProgram({"--read", (dir / "input.pcap").string(), "--output", "kept.pcap"}, {dir.path(), {}});
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const CaptureFile input = ReadCaptureFile(dir / "input.pcap");
  const CaptureFile output = ReadCaptureFile(dir / "kept.pcap");
  EXPECT_EQ(input.link_type, c.link_type);
  EXPECT_EQ(output.link_type, c.link_type);
  EXPECT_EQ(output.snapshot_length, c.snapshot_length);
  EXPECT_EQ(KeptIndices(input, output), c.kept);

  const Summary summary = ParseSummary(result.err);
  ASSERT_TRUE(summary.found) << result.err;
  EXPECT_EQ(summary.read, frames.size());
  EXPECT_EQ(summary.kept, c.kept.size());
  EXPECT_NE(result.out.find(". FYI. Packet saved, network message I-Am-Router-To-Network\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(". FYI. Packet saved, BVLC Register-Foreign-Device\n"), std::string::npos) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    LinkLayers, ReadLinkLayerTest,
    testing::Values(LinkCase{"LinuxSll", DLT_LINUX_SLL, 1520, LinuxSllFrame, {0, 1, 2, 5, 6, 7}},
                    LinkCase{"LinuxSll2", DLT_LINUX_SLL2, 1524, LinuxSll2Frame, {0, 1, 2, 5, 6, 7}},
                    // Raw IP has no tags: the tagged frame's tag control octets
                    // stand where the IP version would.
                    LinkCase{"RawIp", DLT_RAW, 1504, RawIpFrame, {0, 1, 5, 6, 7}},
                    LinkCase{"Ipv4", DLT_IPV4, 65535, RawIpFrame, {0, 1, 5, 6, 7}}),
    [](const testing::TestParamInfo<LinkCase>& param_info) { return param_info.param.name; });

// Sends a whole Ethernet frame out of `device`, tags and all.
bool SendRawFrame(const std::string& device, const Bytes& frame) {
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(if_nametoindex(device.c_str()));
  to.sll_halen = 6;
  const bool sent = to.sll_ifindex != 0 && sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to),
                                                  sizeof to) == static_cast<ssize_t>(frame.size());
  close(fd);
  return sent;
}

// A live run keeps what --read keeps: BACnet/IP behind no tag, one tag, and
// two tags of each outer kind; the kernel's filter must let them all up.
TEST(LiveLinkLayerTest, FramesWithUpToTwoVlanTagsReachTheClassifier) {
  using namespace std::chrono_literals;
  ENTER_OWN_NETWORK_OR_SKIP();
  ASSERT_TRUE(AddTestVeth("tvk0", "tvk1"));
  struct Tagging {
    std::uint16_t mark;
    std::vector<std::array<std::uint16_t, 2>> tags;
  };
  const std::vector<Tagging> taggings = {
      {0x5900, {}},
      {0x5901, {{0x8100, 0x0064}}},
      {0x5902, {{0x88A8, 0x0010}, {0x8100, 0x0064}}},
      {0x5903, {{0x9100, 0x0010}, {0x8100, 0x0064}}},
      {0x5904, {{0x8100, 0x0010}, {0x8100, 0x0064}}},
  };
  TempDir dir;
  RunningProgram program({"--device", "tvk0", "--output", "vlan.pcap"}, {dir.path()});
  ASSERT_TRUE(program.WaitForOutput("Monitoring network", 10s)) << program.StandardOutputSoFar();
  for (const Tagging& tagging : taggings) {
    FrameFields fields;
    fields.vlan_tags = tagging.tags;
    ASSERT_TRUE(SendRawFrame("tvk1", UdpFrame(MarkedWhoIs(tagging.mark), fields)));
  }
  std::this_thread::sleep_for(300ms);
  program.Signal(SIGTERM);
  const ProgramResult result = program.Wait(15s);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const CaptureFile file = ReadCaptureFile(dir / "vlan.pcap");
  for (const Tagging& tagging : taggings) {
    std::size_t found = 0;
    for (const CapturedFrame& frame : file.frames) found += FrameCarries(frame, MarkedWhoIs(tagging.mark)) ? 1 : 0;
    EXPECT_EQ(found, 1u) << "the frame with " << tagging.tags.size() << " tags, mark " << std::hex << tagging.mark;
  }
}

}  // namespace
}  // namespace talvik::test
