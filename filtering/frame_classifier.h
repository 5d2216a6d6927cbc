// Decides for every captured frame whether it is kept, from what one decode
// of it found (capture/frame_facts.h): the master switch, the IP-address and
// port filters, BVLC, then the NPDU and APDU filters of BACnet.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "filtering/capture_settings.h"
#include "bacnet/frame_facts.h"
#include "bacnet/link_layer.h"

namespace talvik {

// Every outcome of one classification; each reported outcome has one message.
enum class Verdict : std::uint8_t {
  kDroppedSilently,
  kNetworkIdError,
  kSourceLengthError,
  kMacFiltered,
  kApduTypeFiltered,
  kSavedConfirmedRequest,
  kConfirmedServiceFiltered,
  kSavedUnconfirmedRequest,
  kUnconfirmedServiceFiltered,
  kComplexAckServiceFiltered,
  kObjectIdentifierError,
  kObjectTypeFiltered,
  kObjectInstanceFiltered,
  kSavedComplexAck,
  kSaved,
  // A network-layer message (NPDU control bit 7) instead of an APDU.
  kSavedNetworkMessage,
  kNetworkMessageFiltered,
  // A BVLC function that carries no NPDU (Result, table and foreign-device
  // management).
  kSavedBvlcMessage,
  kBvlcMessageFiltered,
  // Kept because it answers a kept Confirmed-Request (capture/answer_pairing.h);
  // the classifier alone never gives it.
  kSavedAnswer,
  // The device filter (capture/device_filter.h): neither station of the
  // frame announced a listed instance; while some listed device has not
  // announced itself yet, the frame may be its own, and the message says so.
  kDeviceAddressUnknown,
  kDeviceFiltered,
};
inline constexpr std::size_t kVerdictCount = static_cast<std::size_t>(Verdict::kDeviceFiltered) + 1;

// The message list text of a verdict; nullptr for a silent drop. Where the
// message names the network message or BVLC function, this is its pattern
// ("FYI. Packet saved, BVLC <function>"); Decision::message has the name.
const char* VerdictMessage(Verdict verdict);
// Whether the frame goes to the file; inline, as it is asked for every frame.
constexpr bool VerdictKeeps(Verdict verdict) {
  switch (verdict) {
    case Verdict::kSavedConfirmedRequest:
    case Verdict::kSavedUnconfirmedRequest:
    case Verdict::kSavedComplexAck:
    case Verdict::kSaved:
    case Verdict::kSavedNetworkMessage:
    case Verdict::kSavedBvlcMessage:
    case Verdict::kSavedAnswer:
      return true;
    default:
      return false;
  }
}

// A verdict with the exact text the message list shows for it (nullptr for
// a silent drop).
struct Decision {
  Verdict verdict = Verdict::kDroppedSilently;
  const char* message = nullptr;
};

// Pure decision on a decoded frame, with no report; the decode itself is
// filter-free (capture/frame_facts.h).
Decision Decide(const CaptureSettings& settings, const FrameFacts& facts);
// The NPDU part of that decision, for a frame whose NPDU was decoded.
Decision DecideNpdu(const CaptureSettings& settings, const FrameFacts& facts);
// Decodes, then decides.
Decision DecideFrame(const CaptureSettings& settings, std::span<const std::uint8_t> frame,
                     LinkLayer link = LinkLayer::kEthernet);
Decision DecideNpdu(const CaptureSettings& settings, std::span<const std::uint8_t> npdu);
inline Verdict ClassifyFrameOctets(const CaptureSettings& settings, std::span<const std::uint8_t> frame,
                                   LinkLayer link = LinkLayer::kEthernet) {
  return DecideFrame(settings, frame, link).verdict;
}
inline Verdict ClassifyNpduOctets(const CaptureSettings& settings, std::span<const std::uint8_t> npdu) {
  return DecideNpdu(settings, npdu).verdict;
}

// Why Decide drops a frame without a word, in a few words ("not IPv4 UDP",
// "port filter", ...); nullptr when Decide does not drop it silently.
const char* SilentDropReason(const CaptureSettings& settings, const FrameFacts& facts);

// The names the messages give: a network message type's
// ("Who-Is-Router-To-Network", "Reserved", "Proprietary") and a B/IP BVLC
// function's ("Original-Unicast-NPDU"; empty for a function without a name).
std::string_view NetworkMessageName(std::uint8_t type);
std::string_view BvlcFunctionName(std::uint8_t function);

// The port test of the BACnet/IP page: true when it is off or either port
// is the wanted one.
bool PortFilterAdmits(const CaptureSettings& settings, std::uint16_t source_port,
                      std::uint16_t destination_port);

}  // namespace talvik
