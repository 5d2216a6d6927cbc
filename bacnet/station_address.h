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
// MAC from SNET/SADR or DNET/DADR.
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

// The MAC in lower-case hex ("c0000210bac0"); "192.0.2.16:47808" or
// "net 5 mac 0a" or "MS/TP 5" for people.
std::string MacHex(const StationAddress& station);
std::string StationText(const StationAddress& station);

}  // namespace talvik
