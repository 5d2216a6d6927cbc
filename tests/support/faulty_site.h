// A generated site of BACnet/IP traffic with known faults, for the network
// analysis and every view of it (report, window, metrics). The same traffic
// can be made without the faults: then no check should find anything.
//
// Everything runs on 192.168.1.0/24, port 47808, over about 330 s:
// - a workstation (device 100) polls six servers with ReadProperty or
//   WriteProperty, 30 requests each, one every 10 s: devices 1001 to 1005
//   and a device 5010 on network 5 behind router 1;
// - every device announces itself with I-Am, both routers with
//   I-Am-Router-To-Network, a BBMD forwards a remote device's broadcast;
// - at the end one request is still open (sent 2 s before the last frame),
//   and one device answers an invoke ID nobody asked for.
//
// The faults (only with `faults`), with the figures a correct analysis finds:
// - device 1002 never answers every third request: 10 of 30 unanswered;
// - device 1003 answers after 1500 + 30 i ms (i = 0..29): median 1920 ms,
//   95th percentile 2340 ms, max 2370 ms, all 30 slower than 1000 ms;
// - device 1004 gets 6 requests sent a second time (3 s after the first),
//   then answers each in 20 ms;
// - device 1005 answers with 4 Rejects (unrecognized-service), 2 server
//   Aborts (segmentation-not-supported) and 6 Errors (5 property /
//   unknown-property, 1 object / unknown-object);
// - the workstation aborts one request to device 1001 (1 client Abort) and
//   sends 30 Who-Is without a range, one a second;
// - a second station (.25) announces instance 1001;
// - router 2 announces network 5 too, and sends 1 Router-Busy-To-Network;
// - router 1 sends 2 Reject-Message-To-Network (unknown-network, network 9);
// - a routed NPDU from network 5, MAC 07 arrives with hop count 3;
// - the BBMD answers a foreign device's registration with a NAK (0x0030);
// - a second BBMD forwards the remote device's broadcast too, 200 ms later.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/support/test_support.h"

namespace talvik::test {

struct SiteFrame {
  std::int64_t time_us = 0;  // since the epoch
  Bytes frame;               // Ethernet II
};

namespace site {
using Ip = std::array<std::uint8_t, 4>;
inline constexpr std::int64_t kStartUs = 1'700'000'000'000'000;  // 2023-11-14 22:13:20 UTC
inline constexpr std::uint16_t kPort = 47808;
inline constexpr Ip kWorkstation{192, 168, 1, 10};
inline constexpr Ip kDevice1001{192, 168, 1, 20};
inline constexpr Ip kDevice1002{192, 168, 1, 21};
inline constexpr Ip kDevice1003{192, 168, 1, 22};
inline constexpr Ip kDevice1004{192, 168, 1, 23};
inline constexpr Ip kDevice1005{192, 168, 1, 24};
inline constexpr Ip kSecondAnnouncer{192, 168, 1, 25};  // announces 1001 with faults, 1006 without
inline constexpr Ip kRouter1{192, 168, 1, 30};
inline constexpr Ip kRouter2{192, 168, 1, 31};           // announces network 5 with faults, 6 without
inline constexpr Ip kBbmd1{192, 168, 1, 40};
inline constexpr Ip kBbmd2{192, 168, 1, 41};
inline constexpr Ip kForeignDevice{192, 168, 1, 50};
inline constexpr Ip kBroadcast{192, 168, 1, 255};
inline constexpr Ip kRemoteDevice{10, 0, 0, 60};         // the originator of the forwarded broadcast
inline constexpr std::uint16_t kRoutedNetwork = 5;
inline constexpr std::uint8_t kRoutedDeviceMac = 0x0A;   // device 5010
inline constexpr std::uint8_t kLoopSenderMac = 0x07;     // the low hop count's sender on network 5
inline constexpr int kRequestsPerServer = 30;
}  // namespace site

// The site's frames in time order.
std::vector<SiteFrame> FaultySite(bool faults);

// The site as a classic pcap file (Ethernet, microsecond stamps), as a
// capture run reads it.
void WriteFaultySite(const std::filesystem::path& path, bool faults);

}  // namespace talvik::test
