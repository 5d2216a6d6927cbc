// Who sends or receives an NPDU: a local B/IP station or a routed one. The
// network health analysis counts by it; the device filter keeps by it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <optional>
#include <string>

#include "bacnet/frame_facts.h"
#include "bacnet/ip_text.h"

namespace talvik {

// A station's identity. Local B/IP stations: `routed` false and `mac` the 4
// IPv4 octets and the 2 port octets. Local MS/TP stations: `routed` false and
// the one-octet MS/TP address as the MAC. Routed stations: the network and
// MAC from SNET/SADR or DNET/DADR; a MAC longer than `mac` holds (mac_length
// above NpciAddress::kMaxKept) keeps the NPCI's prefix and digest.
struct StationAddress {
  bool routed = false;
  std::uint16_t network = 0;
  std::uint8_t mac_length = 0;
  std::array<std::uint8_t, NpciAddress::kMaxKept> mac{};

  bool operator==(const StationAddress&) const = default;
  // The member-wise order, the MAC compared as a whole rather than octet by octet.
  std::strong_ordering operator<=>(const StationAddress& other) const {
    if (const auto order = std::tie(routed, network, mac_length) <=> std::tie(other.routed, other.network, other.mac_length);
        order != 0) {
      return order;
    }
    return std::memcmp(mac.data(), other.mac.data(), mac.size()) <=> 0;
  }

  static StationAddress Local(const BipAddress& bip);
  static StationAddress Routed(const NpciAddress& npci);
  static StationAddress Mstp(std::uint8_t mac);
};

// The station that sent the frame's NPDU: SNET/SADR when present, else its
// B/IP sender (a Forwarded-NPDU's originator) or its MS/TP source.
StationAddress SenderStation(const FrameFacts& facts);
// The station a unicast NPDU is for: DNET/DADR when present, else the UDP
// destination or the MS/TP destination; nullopt for a broadcast.
std::optional<StationAddress> ReceiverStation(const FrameFacts& facts);

// The MAC in lower-case hex ("c0000210bac0"; a long one as its first 16
// octets, "…(30 octets #" and its digest, ")"), for machines. For people: a
// local station by its B/IP address ("192.0.2.16:47808") or as an MS/TP
// station ("MS/TP 5"); a routed one by its network and MAC, a 1-octet MAC in
// decimal as an MS/TP station ("net 7001 mstp 33"), a longer one in hex
// octets ("net 7002 mac 0a:00:01"), none as the network alone ("net 5").
std::string MacHex(const StationAddress& station);
std::string StationText(const StationAddress& station);

}  // namespace talvik
