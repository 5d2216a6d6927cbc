#include "bacnet/station_address.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "bacnet/frame_facts.h"
#include "bacnet/ip_text.h"

namespace talvik {
namespace {

bool ReceiverIsBroadcast(const NpciAddress& dnet) { return dnet.length == 0 || dnet.network == 0xFFFF; }
bool DestinationPresent(const FrameFacts& facts) {
  return facts.destination_network.network != 0 || facts.destination_network.length != 0;
}


// Reports name thousands of stations: their texts are built in place.
void AppendNumber(std::string& text, unsigned number) {
  char digits[10];
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), number);
  text.append(digits, end);
}

}  // namespace

StationAddress SenderStation(const FrameFacts& facts) {
  if (facts.npci == NpciStatus::kOk && facts.routed_source()) return StationAddress::Routed(facts.source_network);
  if (facts.mstp) return StationAddress::Mstp(facts.mstp_source);
  return StationAddress::Local(facts.bip_sender());
}

std::optional<StationAddress> ReceiverStation(const FrameFacts& facts) {
  if (DestinationPresent(facts)) {
    if (ReceiverIsBroadcast(facts.destination_network)) return std::nullopt;
    return StationAddress::Routed(facts.destination_network);
  }
  if (facts.mstp) {
    if (facts.mstp_destination == mstp::kBroadcast) return std::nullopt;
    return StationAddress::Mstp(facts.mstp_destination);
  }
  if (facts.bvlc_function == bvlc::kOriginalBroadcastNpdu || facts.bvlc_function == bvlc::kDistributeBroadcastToNetwork ||
      facts.forwarded) {
    return std::nullopt;
  }
  return StationAddress::Local(facts.destination);
}

StationAddress StationAddress::Local(const BipAddress& bip) {
  StationAddress address;
  address.mac_length = 6;
  std::copy(bip.ip.begin(), bip.ip.end(), address.mac.begin());
  address.mac[4] = static_cast<std::uint8_t>(bip.port >> 8);
  address.mac[5] = static_cast<std::uint8_t>(bip.port & 0xFF);
  return address;
}

StationAddress StationAddress::Mstp(std::uint8_t mac) {
  StationAddress address;
  address.mac_length = 1;
  address.mac[0] = mac;
  return address;
}

StationAddress StationAddress::Routed(const NpciAddress& npci) {
  StationAddress address;
  address.routed = true;
  address.network = npci.network;
  // A long address keeps its prefix and digest: the identity stays exact.
  address.mac_length = npci.length;
  address.mac = npci.octets;
  return address;
}

std::string MacHex(const StationAddress& station) {
  constexpr char kHex[] = "0123456789abcdef";
  auto hex = [&](std::string& text, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      text += kHex[station.mac[i] >> 4];
      text += kHex[station.mac[i] & 0xF];
    }
  };
  std::string text;
  if (station.mac_length <= NpciAddress::kMaxKept) {
    hex(text, 0, station.mac_length);
    return text;
  }
  // Too long to show whole: its first octets, its length and the digest
  // that tells it from every other address with the same start.
  hex(text, 0, NpciAddress::kLongPrefix);
  text += "\u2026(" + std::to_string(station.mac_length) + " octets #";
  hex(text, NpciAddress::kLongPrefix, NpciAddress::kMaxKept);
  text += ')';
  return text;
}

std::string StationText(const StationAddress& station) {
  std::string text;
  if (station.routed) {
    text = "net ";
    AppendNumber(text, station.network);
    if (station.mac_length == 1) {
      // A 1-octet MAC is an MS/TP station (or the rare ARCNET one), numbered
      // in decimal, as MS/TP stations are numbered on their address switches.
      text += " mstp ";
      AppendNumber(text, station.mac[0]);
    } else if (station.mac_length > NpciAddress::kMaxKept) {
      // Too long to show whole: MacHex's short form, digest included.
      text += " mac ";
      text += MacHex(station);
    } else if (station.mac_length > 1) {
      constexpr char kHex[] = "0123456789abcdef";
      text += " mac ";
      for (std::size_t i = 0; i < station.mac_length; ++i) {
        if (i != 0) text += ':';
        text += kHex[station.mac[i] >> 4];
        text += kHex[station.mac[i] & 0xF];
      }
    }
    return text;
  }
  if (station.mac_length == 1) {
    text = "MS/TP ";
    AppendNumber(text, station.mac[0]);
    return text;
  }
  char ip[kIpTextMaxLength];
  text.append(ip, FormatIp(ip, station.mac.data()));
  text += ':';
  AppendNumber(text, static_cast<unsigned>(station.mac[4] << 8 | station.mac[5]));
  return text;
}

}  // namespace talvik
