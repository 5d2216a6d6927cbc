// What the filters decided for one frame: the verdict, whether it keeps the
// frame, and the message the message list shows for it.
#pragma once

#include <cstddef>
#include <cstdint>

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
  // Kept because it answers a kept Confirmed-Request (filtering/answer_pairing.h);
  // the classifier alone never gives it.
  kSavedAnswer,
  // The device filter (filtering/device_filter.h): neither station of the
  // frame announced a listed instance; while some listed device has not
  // announced itself yet, the frame may be its own, and the message says so.
  kDeviceAddressUnknown,
  kDeviceFiltered,
  // An MS/TP frame without an NPDU to decide by (a control frame such as
  // the Token, or a data frame whose data CRC is bad): the Message Type
  // page's MS/TP box decides.
  kSavedMstpFrame,
  kMstpFrameFiltered,
};
inline constexpr std::size_t kVerdictCount = static_cast<std::size_t>(Verdict::kMstpFrameFiltered) + 1;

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
    case Verdict::kSavedMstpFrame:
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

}  // namespace talvik
