// The device filter: which frames a list of device instances keeps once
// their I-Am frames taught their addresses (local, routed, forwarded), and
// what is dropped before that.
#include "filtering/device_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filtering/frame_step.h"
#include "tests/support/hostile_floods.h"
#include "tests/support/test_support.h"

namespace talvik::test {
namespace {

using Ip = std::array<std::uint8_t, 4>;
constexpr Ip kWorkstation{192, 168, 1, 10};
constexpr Ip kDevice1001{192, 168, 1, 20};
constexpr Ip kOther{192, 168, 1, 21};
constexpr Ip kRouter{192, 168, 1, 30};
constexpr Ip kBbmd{192, 168, 1, 40};
constexpr Ip kBroadcast{192, 168, 1, 255};
constexpr Ip kRemote{10, 0, 0, 60};  // device 7000, seen only through the BBMD

// I-Am: device object identifier, max APDU 1476, segmentation none, vendor 15.
Bytes IAm(std::uint32_t instance) {
  const std::uint32_t id = (8u << 22) | instance;
  return {0x10, 0x00, 0xC4, static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
          static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0x22, 0x05, 0xC4, 0x91, 0x03,
          0x21, 0x0F};
}
// ReadProperty of analog-input 1, present-value.
const Bytes kReadProperty = {0x00, 0x05, 0x01, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x19, 0x55};
const Bytes kSimpleAck = {0x20, 0x01, 0x0F};

Bytes Local(Ip from, Ip to, const Bytes& apdu) { return BipFrame(LocalNpdu(apdu), {.src_ip = from, .dst_ip = to}); }
// Through the router: from the routed station network 5 MAC `mac`, or to it.
Bytes FromRouted(std::uint8_t mac, Ip to, const Bytes& apdu) {
  return BipFrame(Npdu({.snet = 5, .sadr = {mac}}, apdu), {.src_ip = kRouter, .dst_ip = to});
}
Bytes ToRouted(Ip from, std::uint8_t mac, const Bytes& apdu) {
  return BipFrame(Npdu({.dnet = 5, .dadr = {mac}}, apdu), {.src_ip = from, .dst_ip = kRouter});
}
// A broadcast of the remote device, forwarded by the BBMD.
Bytes Forwarded(const Bytes& apdu) {
  return UdpFrame(ForwardedNpdu({10, 0, 0, 60, 0xBA, 0xC0}, LocalNpdu(apdu)), {.src_ip = kBbmd, .dst_ip = kBroadcast});
}

// Every service filter on with all its switches on: only the device filter narrows.
CaptureSettings DeviceSettings(const char* list) {
  CaptureSettings settings;
  settings.enable_filter_apdu_service_choice = 1;
  settings.enable_filter_apdu_service_choice_unconfirmed = 1;
  settings.enable_filter_bacnet_device = 1;
  settings.filter_bacnet_device_list = list;
  return settings;
}

struct Case {
  const char* name;
  const char* list;
  std::vector<Bytes> before;  // stepped first: the announcements
  Bytes frame;
  Verdict expected;
};

TEST(DeviceFilter, KeepsTheTrafficOfAnnouncedDevices) {
  const Case cases[] = {
      {"local device, request to it", "1001", {Local(kDevice1001, kBroadcast, IAm(1001))},
       Local(kWorkstation, kDevice1001, kReadProperty), Verdict::kSavedConfirmedRequest},
      {"local device, its answer", "1001", {Local(kDevice1001, kBroadcast, IAm(1001))},
       Local(kDevice1001, kWorkstation, kSimpleAck), Verdict::kSaved},
      {"its own I-Am", "1001", {}, Local(kDevice1001, kBroadcast, IAm(1001)), Verdict::kSavedUnconfirmedRequest},
      {"another device's traffic", "1001", {Local(kDevice1001, kBroadcast, IAm(1001))},
       Local(kWorkstation, kOther, kReadProperty), Verdict::kDeviceFiltered},
      {"an unlisted device's I-Am", "1001", {Local(kDevice1001, kBroadcast, IAm(1001))},
       Local(kOther, kBroadcast, IAm(1002)), Verdict::kDeviceFiltered},
      {"routed device, request to it (DNET/DADR)", "5010", {FromRouted(0x0A, kBroadcast, IAm(5010))},
       ToRouted(kWorkstation, 0x0A, kReadProperty), Verdict::kSavedConfirmedRequest},
      {"routed device, its answer (SNET/SADR)", "5010", {FromRouted(0x0A, kBroadcast, IAm(5010))},
       FromRouted(0x0A, kWorkstation, kSimpleAck), Verdict::kSaved},
      {"routed: another MAC behind the same router", "5010", {FromRouted(0x0A, kBroadcast, IAm(5010))},
       ToRouted(kWorkstation, 0x0B, kReadProperty), Verdict::kDeviceFiltered},
      {"routed: the router's own address is not the device", "5010", {FromRouted(0x0A, kBroadcast, IAm(5010))},
       Local(kWorkstation, kRouter, kReadProperty), Verdict::kDeviceFiltered},
      {"forwarded: the originator announced, a unicast to it", "7000", {Forwarded(IAm(7000))},
       Local(kWorkstation, kRemote, kReadProperty), Verdict::kSavedConfirmedRequest},
      {"forwarded: the originator counts as the source", "7000", {Local(kRemote, kWorkstation, IAm(7000))},
       Forwarded(kReadProperty), Verdict::kSavedConfirmedRequest},
      {"forwarded: the BBMD itself is not the device", "7000", {Forwarded(IAm(7000))},
       Local(kWorkstation, kBbmd, kReadProperty), Verdict::kDeviceFiltered},
      {"not announced yet", "1001", {}, Local(kWorkstation, kDevice1001, kReadProperty),
       Verdict::kDeviceAddressUnknown},
      {"a range: one device of it not announced yet", "1001-1002", {Local(kDevice1001, kBroadcast, IAm(1001))},
       Local(kWorkstation, kOther, kReadProperty), Verdict::kDeviceAddressUnknown},
      {"a range: the announced one is kept", "1000-1002", {Local(kDevice1001, kBroadcast, IAm(1001))},
       Local(kWorkstation, kDevice1001, kReadProperty), Verdict::kSavedConfirmedRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptureSettings settings = DeviceSettings(c.list);
    FrameStep step(settings, nullptr);
    std::int64_t now = 1'000'000;
    for (const Bytes& frame : c.before) step.Step(frame, now += 1000);
    step.Step(c.frame, now + 1000);
    EXPECT_EQ(step.last_verdict(), c.expected);
  }
}

// The other filters still apply; the device filter only narrows what they keep.
TEST(DeviceFilter, CombinesWithTheOtherFilters) {
  CaptureSettings settings = DeviceSettings("1001");
  settings.enable_filter_bacnetip_ip_address = 1;
  settings.filter_bacnetip_ip_address = kOther;
  FrameStep step(settings, nullptr);
  EXPECT_FALSE(step.Step(Local(kDevice1001, kBroadcast, IAm(1001)), 1));
  EXPECT_EQ(step.last_verdict(), Verdict::kDroppedSilently);
  EXPECT_FALSE(step.Step(Local(kWorkstation, kDevice1001, kReadProperty), 2));
  EXPECT_EQ(step.last_verdict(), Verdict::kDroppedSilently);
  // Learned although the IP filter dropped the I-Am: the device is known.
  EXPECT_EQ(step.device_filter().first_unknown(), std::nullopt);
  EXPECT_FALSE(step.Step(Local(kWorkstation, kOther, kReadProperty), 3));
  EXPECT_EQ(step.last_verdict(), Verdict::kDeviceFiltered);
  EXPECT_TRUE(step.Step(Local(kDevice1001, kOther, kReadProperty), 4));

  // Off: nothing is dropped for the device.
  settings.enable_filter_bacnet_device = 0;
  settings.enable_filter_bacnetip_ip_address = 0;
  step.Reset();
  EXPECT_TRUE(step.Step(Local(kWorkstation, kOther, kReadProperty), 5));
}

struct Recorder : MessageSink {
  std::vector<std::string> lines;
  void AddMessage(std::string_view text) override { lines.emplace_back(text); }
};

TEST(DeviceFilter, SaysWhichDeviceIsNotKnownYetAndForgetsAtANewRun) {
  const CaptureSettings settings = DeviceSettings("1001,2000-2001");
  Recorder messages;
  FrameStep step(settings, &messages);
  step.Step(Local(kWorkstation, kOther, kReadProperty), 1);
  step.Step(Local(kDevice1001, kBroadcast, IAm(1001)), 2);
  step.Step(Local(kWorkstation, kOther, kReadProperty), 3);
  step.Step(Local(kOther, kBroadcast, IAm(2000)), 4);
  step.Step(Local(kBbmd, kBroadcast, IAm(2001)), 5);
  step.Step(Local(kWorkstation, kRouter, kReadProperty), 6);
  ASSERT_EQ(messages.lines.size(), 6u);
  EXPECT_EQ(messages.lines[0], "FYI. Packet droped, device 1001 address not known yet (no I-Am from it so far)");
  EXPECT_EQ(messages.lines[2], "FYI. Packet droped, device 2000 address not known yet (no I-Am from it so far)");
  EXPECT_EQ(messages.lines[5], "FYI. Packet droped, filter bacnet device");
  EXPECT_EQ(step.counts().count(Verdict::kDeviceAddressUnknown), 2u);
  EXPECT_EQ(step.counts().count(Verdict::kDeviceFiltered), 1u);

  step.Reset();
  EXPECT_EQ(step.device_filter().stations_learned(), 0u);
  EXPECT_EQ(step.device_filter().first_unknown(), 1001u);
}

// Spoofed I-Am from more addresses than the table holds never blind the
// filter to a listed device: its newest announcement is learned, and a flood
// of one instance's claims pushes out that instance's addresses before the
// other devices'. At the real table's size and at a small one.
TEST(DeviceFilter, KeepsListedDevicesWhenSpoofedAnnouncementsFillTheTable) {
  const struct {
    const char* name;
    std::size_t capacity;
    IAmFlood flood;
  } cases[] = {
      {"70,000 claims of the listed instance", DeviceFilter::kMaxStations, {.count = 70000, .first_instance = 1001}},
      {"claims of every instance in the range", 64,
       {.count = 70, .first_instance = 2000, .consecutive = true, .seed = 7}},
      {"claims of the listed instance, small table", 64, {.count = 70, .first_instance = 1001, .seed = 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptureSettings settings = DeviceSettings("1001,1002,2000-2999");
    FrameStep step(settings, nullptr, LinkLayer::kEthernet, c.capacity);
    std::int64_t now = 1'000'000;
    // Device 1002 announced before the flood; 1001 after it.
    step.Step(Local(kOther, kBroadcast, IAm(1002)), now += 1000);
    for (const Bytes& frame : SpoofedIAmFrames(c.flood)) step.Step(frame, now += 10);
    const DeviceFilter& filter = step.device_filter();
    EXPECT_EQ(filter.stations_learned(), c.capacity);
    EXPECT_EQ(filter.stations_forgotten(), c.flood.count + 1 - c.capacity);
    EXPECT_EQ(step.counts().device_addresses_forgotten, filter.stations_forgotten());

    EXPECT_TRUE(step.Step(Local(kDevice1001, kBroadcast, IAm(1001)), now += 1000));
    EXPECT_TRUE(step.Step(Local(kWorkstation, kDevice1001, kReadProperty), now += 1000));
    EXPECT_EQ(step.last_verdict(), Verdict::kSavedConfirmedRequest);
    EXPECT_TRUE(step.Step(Local(kDevice1001, kWorkstation, kSimpleAck), now += 1000));
    EXPECT_EQ(step.last_verdict(), Verdict::kSaved);
    // 1002's only address survives a flood of another instance's claims.
    const bool one_instance = !c.flood.consecutive;
    EXPECT_EQ(step.Step(Local(kWorkstation, kOther, kReadProperty), now += 1000), one_instance);
    EXPECT_EQ(filter.stations_learned(), c.capacity);
  }
}

// An address belongs to the instance that announced from it last: when a
// listed device moves, whoever takes its old address is not kept.
TEST(DeviceFilter, ReleasesAnAddressAnotherDeviceAnnouncesFrom) {
  const CaptureSettings settings = DeviceSettings("1001,1003");
  FrameStep step(settings, nullptr);
  std::int64_t now = 1'000'000;
  auto kept = [&](const Bytes& frame) { return step.Step(frame, now += 1000); };
  EXPECT_TRUE(kept(Local(kDevice1001, kBroadcast, IAm(1001))));
  // It moves: announced from its new address, the old one still its own.
  EXPECT_TRUE(kept(Local(kOther, kBroadcast, IAm(1001))));
  EXPECT_TRUE(kept(Local(kWorkstation, kOther, kReadProperty)));
  EXPECT_TRUE(kept(Local(kWorkstation, kDevice1001, kReadProperty)));
  // An unlisted device takes the old address: released.
  EXPECT_FALSE(kept(Local(kDevice1001, kBroadcast, IAm(2002))));
  EXPECT_FALSE(kept(Local(kWorkstation, kDevice1001, kReadProperty)));
  EXPECT_EQ(step.last_verdict(), Verdict::kDeviceAddressUnknown);  // 1003 not heard yet
  EXPECT_TRUE(kept(Local(kWorkstation, kOther, kReadProperty)));
  // A listed device takes it: it is kept as that device's.
  EXPECT_TRUE(kept(Local(kDevice1001, kBroadcast, IAm(1003))));
  EXPECT_TRUE(kept(Local(kDevice1001, kWorkstation, kSimpleAck)));
  EXPECT_EQ(step.device_filter().stations_learned(), 2u);
  // A routed device's station is released alike.
  const CaptureSettings routed_settings = DeviceSettings("5010");
  FrameStep routed(routed_settings, nullptr);
  EXPECT_TRUE(routed.Step(FromRouted(0x0A, kBroadcast, IAm(5010)), 1));
  EXPECT_FALSE(routed.Step(FromRouted(0x0A, kBroadcast, IAm(5011)), 2));
  EXPECT_FALSE(routed.Step(ToRouted(kWorkstation, 0x0A, kReadProperty), 3));
  EXPECT_EQ(routed.device_filter().stations_learned(), 0u);
}

// The first listed instance not heard from, whatever order the I-Am come in.
TEST(DeviceFilter, FindsTheFirstDeviceNotHeardFrom) {
  const struct {
    const char* list;
    std::vector<std::uint32_t> heard;
    std::optional<std::uint32_t> first_unknown;
  } cases[] = {
      {"10-12,20", {}, 10},
      {"10-12,20", {10, 12}, 11},
      {"10-12,20", {12, 11, 10}, 20},
      {"10-12,20", {20, 10, 11, 12}, std::nullopt},
      {"60-70", {60, 61, 62, 63, 64, 66}, 65},  // across a 64-bit word
      {"0,4194303", {0}, 4194303},
      {"0,4194303", {4194303, 0}, std::nullopt},
      {"5,7", {6, 5}, 7},  // unlisted instances are not learned
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    const CaptureSettings settings = DeviceSettings(c.list);
    FrameStep step(settings, nullptr);
    std::uint8_t host = 0;
    for (const std::uint32_t instance : c.heard) {
      ++host;
      step.Step(Local({10, 1, 1, host}, kBroadcast, IAm(instance)), host);
    }
    EXPECT_EQ(step.device_filter().first_unknown(), c.first_unknown);
  }
  // The whole range, device after device.
  const CaptureSettings settings = DeviceSettings("0-4194302");
  FrameStep step(settings, nullptr);
  for (const Bytes& frame : SpoofedIAmFrames({.count = 80000, .consecutive = true})) step.Step(frame, 1);
  EXPECT_EQ(step.device_filter().first_unknown(), 80000u);
  EXPECT_EQ(step.device_filter().stations_learned(), 65536u);
}

TEST(DeviceList, ReadsInstancesAndRanges) {
  const struct {
    const char* text;
    const char* read;  // nullptr: refused
  } cases[] = {
      {"1001", "1001"},
      {"1001,2000-2010", "1001,2000-2010"},
      {" 2000-2010 , 1001 ", "1001,2000-2010"},
      {"5,3-4,1-2", "1-5"},
      {"0,4194303", "0,4194303"},
      {"7-7", "7"},
      {"", nullptr},
      {"1001,", nullptr},
      {"4194304", nullptr},
      {"10-5", nullptr},
      {"abc", nullptr},
      {"1-2-3", nullptr},
      {"-5", nullptr},
      {"0x10", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DeviceList list;
    std::string error;
    const bool read = ParseDeviceList(c.text, list, error);
    EXPECT_EQ(read, c.read != nullptr) << error;
    if (read && c.read != nullptr) {
      EXPECT_EQ(DeviceListText(list), c.read);
    } else if (!read) {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
}  // namespace talvik::test
