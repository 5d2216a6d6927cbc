#include "tests/support/faulty_site.h"

#include <algorithm>
#include <string>

#include "tests/support/classic_pcap.h"

namespace talvik::test {
namespace {

using site::Ip;

constexpr std::uint8_t kReadProperty = 12;
constexpr std::uint8_t kWriteProperty = 15;
constexpr std::uint8_t kDeviceObjectType = 8;
constexpr std::uint8_t kBvlcResult = 0x00;
constexpr std::uint8_t kBvlcRegisterForeignDevice = 0x05;

// APDUs, octet by octet.
Bytes ReadPropertyRequest(std::uint8_t invoke) {
  return {0x00, 0x05, invoke, kReadProperty, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x19, 0x55};
}
Bytes WritePropertyRequest(std::uint8_t invoke) {
  return {0x00, 0x05, invoke, kWriteProperty, 0x0C, 0x00, 0x80, 0x00, 0x01, 0x19, 0x55, 0x3E, 0x44,
          0x42, 0x20, 0x00, 0x00, 0x3F};
}
Bytes ReadPropertyAck(std::uint8_t invoke) {
  return {0x30, invoke, kReadProperty, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x19, 0x55, 0x3E, 0x44,
          0x41, 0xA8, 0x00, 0x00, 0x3F};
}
Bytes SimpleAck(std::uint8_t invoke, std::uint8_t service) { return {0x20, invoke, service}; }
Bytes ErrorPdu(std::uint8_t invoke, std::uint8_t error_class, std::uint8_t code) {
  return {0x50, invoke, kReadProperty, 0x91, error_class, 0x91, code};
}
Bytes RejectPdu(std::uint8_t invoke, std::uint8_t reason) { return {0x60, invoke, reason}; }
Bytes AbortPdu(std::uint8_t invoke, bool server, std::uint8_t reason) {
  return {static_cast<std::uint8_t>(0x70 | (server ? 0x01 : 0x00)), invoke, reason};
}
Bytes IAm(std::uint32_t instance, std::uint16_t vendor) {
  const std::uint32_t object = (std::uint32_t{kDeviceObjectType} << 22) | instance;
  return {0x10,
          0x00,
          0xC4,
          static_cast<std::uint8_t>(object >> 24),
          static_cast<std::uint8_t>(object >> 16),
          static_cast<std::uint8_t>(object >> 8),
          static_cast<std::uint8_t>(object),
          0x22,
          0x05,
          0xC4,
          0x91,
          0x03,
          0x22,
          static_cast<std::uint8_t>(vendor >> 8),
          static_cast<std::uint8_t>(vendor)};
}
Bytes GlobalWhoIs() { return {0x10, 0x08}; }
Bytes RangedWhoIs() { return {0x10, 0x08, 0x09, 0x01, 0x19, 0x02}; }

// Network-layer messages: control bit 7, the type, its data.
Bytes NetworkMessage(std::uint8_t type, const Bytes& data) {
  NpduFields fields;
  fields.extra_control = 0x80;
  return Npdu(fields, Concat({{type}, data}));
}

Bytes Unicast(const Bytes& npdu) { return Bvlc(kBvlcOriginalUnicast, npdu); }
Bytes Broadcast(const Bytes& npdu) { return Bvlc(kBvlcOriginalBroadcast, npdu); }

class SiteBuilder {
 public:
  explicit SiteBuilder(bool faults) : faults_(faults) {}

  void Add(double seconds, Ip from, Ip to, const Bytes& udp_payload) {
    FrameFields fields;
    fields.src_ip = from;
    fields.dst_ip = to;
    frames_.push_back({site::kStartUs + static_cast<std::int64_t>(seconds * 1e6 + 0.5), UdpFrame(udp_payload, fields)});
  }

  std::vector<SiteFrame> Build() {
    Announcements();
    Polling();
    Discovery();
    RoutingAndBbmd();
    std::stable_sort(frames_.begin(), frames_.end(),
                     [](const SiteFrame& a, const SiteFrame& b) { return a.time_us < b.time_us; });
    return std::move(frames_);
  }

 private:
  void Announcements() {
    struct Device {
      Ip ip;
      std::uint32_t instance;
    };
    const Device devices[] = {{site::kWorkstation, 100},  {site::kDevice1001, 1001}, {site::kDevice1002, 1002},
                              {site::kDevice1003, 1003},  {site::kDevice1004, 1004}, {site::kDevice1005, 1005},
                              {site::kSecondAnnouncer, faults_ ? 1001u : 1006u}};
    double t = 0;
    for (const Device& device : devices) {
      Add(t, device.ip, site::kBroadcast, Broadcast(LocalNpdu(IAm(device.instance, 260))));
      t += 0.1;
    }
    NpduFields routed;
    routed.snet = site::kRoutedNetwork;
    routed.sadr = {site::kRoutedDeviceMac};
    Add(t, site::kRouter1, site::kBroadcast, Broadcast(Npdu(routed, IAm(5010, 8))));
    Add(1.0, site::kRouter1, site::kBroadcast,
        Broadcast(NetworkMessage(0x01, {0x00, static_cast<std::uint8_t>(site::kRoutedNetwork)})));
    Add(1.1, site::kRouter2, site::kBroadcast,
        Broadcast(NetworkMessage(0x01, {0x00, static_cast<std::uint8_t>(faults_ ? site::kRoutedNetwork : 6)})));
  }

  // Six servers, 30 requests each, one every 10 s, 0.5 s apart.
  void Polling() {
    const Ip servers[] = {site::kDevice1001, site::kDevice1002, site::kDevice1003,
                          site::kDevice1004, site::kDevice1005, site::kRouter1};
    for (int i = 0; i < site::kRequestsPerServer; ++i) {
      for (int k = 0; k < 6; ++k) {
        const double t = 5 + 10.0 * i + 0.5 * k;
        const auto invoke = static_cast<std::uint8_t>(i * 6 + k);
        const Ip server = servers[k];
        if (k == 5) {
          Routed(t, invoke);
          continue;
        }
        Add(t, site::kWorkstation, server, Unicast(LocalNpdu(ReadPropertyRequest(invoke))));
        const Bytes answer = Unicast(LocalNpdu(ReadPropertyAck(invoke)));
        switch (k) {
          case 1:
            if (!(faults_ && i % 3 == 0)) Add(t + 0.015, server, site::kWorkstation, answer);
            break;
          case 2:
            Add(t + (faults_ ? 1.5 + 0.03 * i : 0.03), server, site::kWorkstation, answer);
            break;
          case 3:
            if (faults_ && i % 5 == 0) {
              Add(t + 3, site::kWorkstation, server, Unicast(LocalNpdu(ReadPropertyRequest(invoke))));
              Add(t + 3.02, server, site::kWorkstation, answer);
            } else {
              Add(t + 0.02, server, site::kWorkstation, answer);
            }
            break;
          case 4:
            Add(t + 0.015, server, site::kWorkstation, faults_ ? Device1005Answer(i, invoke) : answer);
            break;
          default:
            Add(t + 0.015, server, site::kWorkstation, answer);
            break;
        }
      }
    }
    // One more request to 1001: answered, or aborted by the workstation.
    Add(75.25, site::kWorkstation, site::kDevice1001, Unicast(LocalNpdu(ReadPropertyRequest(200))));
    Add(75.3, faults_ ? site::kWorkstation : site::kDevice1001, faults_ ? site::kDevice1001 : site::kWorkstation,
        Unicast(LocalNpdu(faults_ ? AbortPdu(200, false, 0) : ReadPropertyAck(200))));
    // An answer to nobody's request, and a request still open at the end.
    Add(200.3, site::kDevice1005, site::kWorkstation, Unicast(LocalNpdu(SimpleAck(250, kWriteProperty))));
    Add(330, site::kWorkstation, site::kDevice1001, Unicast(LocalNpdu(ReadPropertyRequest(201))));
    Add(332, site::kWorkstation, site::kBroadcast, Broadcast(LocalNpdu(RangedWhoIs())));
  }

  Bytes Device1005Answer(int i, std::uint8_t invoke) const {
    constexpr std::uint8_t kUnrecognizedService = 9;
    constexpr std::uint8_t kSegmentationNotSupported = 4;
    constexpr std::uint8_t kObjectClass = 1, kPropertyClass = 2, kUnknownObject = 31, kUnknownProperty = 32;
    if (i < 4) return Unicast(LocalNpdu(RejectPdu(invoke, kUnrecognizedService)));
    if (i < 6) return Unicast(LocalNpdu(AbortPdu(invoke, true, kSegmentationNotSupported)));
    if (i < 11) return Unicast(LocalNpdu(ErrorPdu(invoke, kPropertyClass, kUnknownProperty)));
    if (i == 11) return Unicast(LocalNpdu(ErrorPdu(invoke, kObjectClass, kUnknownObject)));
    return Unicast(LocalNpdu(ReadPropertyAck(invoke)));
  }

  // WriteProperty to device 5010 on network 5 through router 1, and its Simple-ACK.
  void Routed(double t, std::uint8_t invoke) {
    NpduFields to_device;
    to_device.dnet = site::kRoutedNetwork;
    to_device.dadr = {site::kRoutedDeviceMac};
    Add(t, site::kWorkstation, site::kRouter1, Unicast(Npdu(to_device, WritePropertyRequest(invoke))));
    NpduFields from_device;
    from_device.snet = site::kRoutedNetwork;
    from_device.sadr = {site::kRoutedDeviceMac};
    Add(t + 0.025, site::kRouter1, site::kWorkstation, Unicast(Npdu(from_device, SimpleAck(invoke, kWriteProperty))));
  }

  void Discovery() {
    for (double t : {2.0, 300.0, 320.0}) {
      Add(t, site::kWorkstation, site::kBroadcast, Broadcast(LocalNpdu(GlobalWhoIs())));
    }
    if (faults_) {
      for (int i = 0; i < 30; ++i) {
        Add(100 + i, site::kWorkstation, site::kBroadcast, Broadcast(LocalNpdu(GlobalWhoIs())));
      }
    }
  }

  void RoutingAndBbmd() {
    if (faults_) {
      for (double t : {50.0, 51.0}) {
        constexpr std::uint8_t kUnknownNetwork = 1;
        Add(t, site::kRouter1, site::kWorkstation, Unicast(NetworkMessage(0x03, {kUnknownNetwork, 0x00, 0x09})));
      }
      Add(60, site::kRouter2, site::kBroadcast,
          Broadcast(NetworkMessage(0x04, {0x00, static_cast<std::uint8_t>(site::kRoutedNetwork)})));
    }
    // A broadcast from network 5 relayed by router 1 with whatever hop count is left.
    NpduFields relayed;
    relayed.dnet = 0xFFFF;
    relayed.snet = site::kRoutedNetwork;
    relayed.sadr = {site::kLoopSenderMac};
    relayed.hop_count = faults_ ? 3 : 250;
    Add(70, site::kRouter1, site::kBroadcast, Broadcast(Npdu(relayed, RangedWhoIs())));

    // A foreign device registers with the BBMD.
    Add(79.99, site::kForeignDevice, site::kBbmd1, Bvlc(kBvlcRegisterForeignDevice, {0x00, 0x3C}));
    Add(80, site::kBbmd1, site::kForeignDevice, Bvlc(kBvlcResult, {0x00, static_cast<std::uint8_t>(faults_ ? 0x30 : 0x00)}));

    // A remote device's I-Am, forwarded onto this subnet.
    const std::array<std::uint8_t, 6> origin{site::kRemoteDevice[0], site::kRemoteDevice[1], site::kRemoteDevice[2],
                                             site::kRemoteDevice[3], 0xBA, 0xC0};
    const Bytes forwarded = ForwardedNpdu(origin, LocalNpdu(IAm(7000, 260)));
    Add(90, site::kBbmd1, site::kBroadcast, forwarded);
    if (faults_) Add(90.2, site::kBbmd2, site::kBroadcast, forwarded);
  }

  bool faults_;
  std::vector<SiteFrame> frames_;
};

}  // namespace

std::vector<SiteFrame> FaultySite(bool faults) { return SiteBuilder(faults).Build(); }

void WriteFaultySite(const std::filesystem::path& path, bool faults) {
  constexpr std::uint32_t kMagicMicroseconds = 0xA1B2C3D4;
  constexpr std::uint32_t kEthernet = 1;
  std::string file = ClassicFileHeader(kMagicMicroseconds, 65535, kEthernet);
  for (const SiteFrame& frame : FaultySite(faults)) {
    const auto length = static_cast<std::uint32_t>(frame.frame.size());
    file += ClassicRecord(static_cast<std::uint32_t>(frame.time_us / 1'000'000),
                          static_cast<std::uint32_t>(frame.time_us % 1'000'000), length, length,
                          std::string(frame.frame.begin(), frame.frame.end()));
  }
  WriteFileBytes(path, file);
}

}  // namespace talvik::test
