// The link layers Talvik can classify: which libpcap link types they are,
// where the EtherType and the network layer sit in a frame, and how long a
// snapshot must be so that no BACnet/IP (or MS/TP) frame is cut.
#pragma once

#include <pcap/pcap.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace talvik {

enum class LinkLayer : std::uint8_t {
  kEthernet,   // Ethernet II: two MAC addresses, then the EtherType
  kLinuxSll,   // Linux cooked capture v1: 16-octet header, protocol in its last 2 octets
  kLinuxSll2,  // Linux cooked capture v2: 20-octet header, protocol in its first 2 octets
  kRawIp,      // no link header: the frame starts with the IP header
  kMstp,       // BACnet MS/TP (link type 165): the whole frame, preamble through data CRC
};

// The layer a libpcap link type (DLT_ value) carries; nullopt for one the
// classifier cannot read (BSD loopback, 802.11, IPv6-only, ...).
std::optional<LinkLayer> LinkLayerOf(int link_type);

// Where the protocol (EtherType) field sits and how long the link header
// is; raw IP has neither (the IP version tells IPv4 from IPv6).
struct LinkFraming {
  std::size_t protocol_offset = 0;
  std::size_t header_length = 0;
  bool has_protocol_field = true;
};
// Inline, and a table rather than a switch: the decode asks for every frame.
inline constexpr LinkFraming kLinkFramings[] = {
    {12, 14, true},  // Ethernet
    {14, 16, true},  // Linux cooked v1
    {0, 20, true},   // Linux cooked v2
    {0, 0, false},   // raw IP
    {0, 8, false},   // MS/TP: no EtherType, an 8-octet header before the NPDU
};
constexpr LinkFraming FramingOf(LinkLayer layer) { return kLinkFramings[static_cast<std::size_t>(layer)]; }

// The largest Ethernet frame without a tag is 1518 octets; other link
// headers than Ethernet's 14 octets move that limit by their difference.
inline constexpr int kEthernetSnapshotLength = 1518;
int SnapshotLengthFor(LinkLayer layer);

// The snapshot length to open a live adapter with, before its link type is
// known: `any` delivers Linux cooked v2 frames, every other adapter is asked
// for Ethernet.
int LiveSnapshotLength(const std::string& device);

// After activation: switches the adapter to the link type the classifier
// reads best among those it offers (Ethernet, then Linux cooked v2, then
// v1, then raw IP) and returns it; nullopt when it offers none of them.
std::optional<LinkLayer> ChooseLiveLinkLayer(pcap_t* adapter);

// "LINUX_SLL2 (Linux cooked v2)", or "number 147" when libpcap has no name.
std::string LinkTypeWords(int link_type);

}  // namespace talvik
