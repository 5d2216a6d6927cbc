#include "filtering/frame_classifier.h"

#include <algorithm>
#include <array>

#include "bacnet/apdu_codes.h"

namespace talvik {
namespace {

using namespace apdu;

// The last two octets of a 4-octet MAC, most significant first.
constexpr std::size_t kMacAddressLength = 4;
bool MacMatches(const NpciAddress& address, std::int32_t wanted) {
  return address.length == kMacAddressLength && address.octets[2] * 256 + address.octets[3] == wanted;
}
// On an MS/TP link the frame's own source and destination are MACs too.
bool MstpMacMatches(const FrameFacts& facts, std::int32_t wanted) {
  return facts.mstp && (facts.mstp_source == wanted || facts.mstp_destination == wanted);
}
bool NpduMacMatches(const FrameFacts& facts, std::int32_t wanted) {
  return MacMatches(facts.source_network, wanted) || MacMatches(facts.destination_network, wanted) ||
         MstpMacMatches(facts, wanted);
}

// MS/TP frames without an NPDU to decide by, by frame type 0 to 7, then the
// extended types' kin: the proprietary ones and the rest.
constexpr std::array<const char*, 8> kMstpFrameSaved = {
    "FYI. Packet saved, MS/TP Token",
    "FYI. Packet saved, MS/TP Poll For Master",
    "FYI. Packet saved, MS/TP Reply To Poll For Master",
    "FYI. Packet saved, MS/TP Test Request",
    "FYI. Packet saved, MS/TP Test Response",
    "FYI. Packet saved, MS/TP data CRC bad",  // only a data frame with a bad CRC comes here
    "FYI. Packet saved, MS/TP data CRC bad",
    "FYI. Packet saved, MS/TP Reply Postponed",
};
constexpr const char* kMstpFrameSavedProprietary = "FYI. Packet saved, MS/TP proprietary frame";
constexpr const char* kMstpFrameSavedOther = "FYI. Packet saved, MS/TP frame of another type";
constexpr const char* kMstpFrameDropped = "FYI. Packet droped, MS/TP control frame";

constexpr std::array<const char*, kVerdictCount> kVerdictMessages = {
    nullptr,
    "Error, Can not extract network ID",
    "Error, npdu_slen <= 0",
    "FYI. Packet droped, filter npdu mac",
    "FYI. Packet droped, filter apdu type",
    "FYI. Packet saved, PDU Type = Confirmed Request",
    "FYI. Packet droped, filter apdu service choice/Confirmed",
    "FYI. Packet saved PDU TYPE = Unconfirmed Request PDU",
    "FYI. Packet droped, filter apdu service choice/Unconfirmed",
    "FYI. Packet droped, filter apdu service choice/ComplexACK-PDU",
    "Error. Can not extract the Object Identifier",
    "FYI. Packet droped, filter apdu object type",
    "FYI. Packet droped, filter apdu object iInstanceNumber",
    "FYI. Packet saved PDU TYPE = Complex PDU",
    "FYI. Packet saved",
    "FYI. Packet saved, network message <name>",
    "FYI. Packet droped, network message",
    "FYI. Packet saved, BVLC <function>",
    "FYI. Packet droped, BVLC <function>",
    "FYI. Packet saved, answer to a kept request",
    "FYI. Packet droped, device <instance> address not known yet",
    "FYI. Packet droped, filter bacnet device",
    "FYI. Packet saved, MS/TP <frame type>",
    "FYI. Packet droped, MS/TP control frame",
};

// Network-layer message types 0x00 to 0x13; 0x80 and up are proprietary,
// the rest reserved.
constexpr std::array<const char*, 0x14> kNetworkMessageSaved = {
    "FYI. Packet saved, network message Who-Is-Router-To-Network",
    "FYI. Packet saved, network message I-Am-Router-To-Network",
    "FYI. Packet saved, network message I-Could-Be-Router-To-Network",
    "FYI. Packet saved, network message Reject-Message-To-Network",
    "FYI. Packet saved, network message Router-Busy-To-Network",
    "FYI. Packet saved, network message Router-Available-To-Network",
    "FYI. Packet saved, network message Initialize-Routing-Table",
    "FYI. Packet saved, network message Initialize-Routing-Table-Ack",
    "FYI. Packet saved, network message Establish-Connection-To-Network",
    "FYI. Packet saved, network message Disconnect-Connection-To-Network",
    "FYI. Packet saved, network message Challenge-Request",
    "FYI. Packet saved, network message Security-Payload",
    "FYI. Packet saved, network message Security-Response",
    "FYI. Packet saved, network message Request-Key-Update",
    "FYI. Packet saved, network message Update-Key-Set",
    "FYI. Packet saved, network message Update-Distribution-Key",
    "FYI. Packet saved, network message Request-Master-Key",
    "FYI. Packet saved, network message Set-Master-Key",
    "FYI. Packet saved, network message What-Is-Network-Number",
    "FYI. Packet saved, network message Network-Number-Is",
};
constexpr const char* kNetworkMessageSavedProprietary = "FYI. Packet saved, network message Proprietary";
constexpr const char* kNetworkMessageSavedReserved = "FYI. Packet saved, network message Reserved";
constexpr const char* kNetworkMessageDropped = "FYI. Packet droped, network message";

// BVLC functions 0x00 to 0x08 that carry no NPDU; Forwarded-NPDU (0x04)
// does and has no entry.
struct BvlcMessage {
  const char* saved;
  const char* dropped;
};
constexpr std::array<BvlcMessage, 9> kBvlcMessages = {{
    {"FYI. Packet saved, BVLC Result", "FYI. Packet droped, BVLC Result"},
    {"FYI. Packet saved, BVLC Write-Broadcast-Distribution-Table",
     "FYI. Packet droped, BVLC Write-Broadcast-Distribution-Table"},
    {"FYI. Packet saved, BVLC Read-Broadcast-Distribution-Table",
     "FYI. Packet droped, BVLC Read-Broadcast-Distribution-Table"},
    {"FYI. Packet saved, BVLC Read-Broadcast-Distribution-Table-Ack",
     "FYI. Packet droped, BVLC Read-Broadcast-Distribution-Table-Ack"},
    {nullptr, nullptr},
    {"FYI. Packet saved, BVLC Register-Foreign-Device", "FYI. Packet droped, BVLC Register-Foreign-Device"},
    {"FYI. Packet saved, BVLC Read-Foreign-Device-Table", "FYI. Packet droped, BVLC Read-Foreign-Device-Table"},
    {"FYI. Packet saved, BVLC Read-Foreign-Device-Table-Ack",
     "FYI. Packet droped, BVLC Read-Foreign-Device-Table-Ack"},
    {"FYI. Packet saved, BVLC Delete-Foreign-Device-Table-Entry",
     "FYI. Packet droped, BVLC Delete-Foreign-Device-Table-Entry"},
}};

// The saved message of a network message or BVLC function ends in its name.
constexpr std::string_view kNetworkMessageSavedPrefix = "FYI. Packet saved, network message ";
constexpr std::string_view kBvlcSavedPrefix = "FYI. Packet saved, BVLC ";

// The B/IP functions that carry an NPDU, by function number.
constexpr std::array<std::string_view, 0x0C> kBvlcNpduFunctions = {
    "", "", "", "", "Forwarded-NPDU", "", "", "", "", "Distribute-Broadcast-To-Network",
    "Original-Unicast-NPDU", "Original-Broadcast-NPDU",
};

Decision Said(Verdict verdict) { return {verdict, kVerdictMessages[static_cast<std::size_t>(verdict)]}; }

const BvlcMessage* BvlcMessageOf(std::uint8_t function) {
  if (function >= kBvlcMessages.size() || kBvlcMessages[function].saved == nullptr) return nullptr;
  return &kBvlcMessages[function];
}

// There is no APDU whose type the filter could admit: the Message Type
// page's own box decides while the APDU-type filter is on.
Decision DecideNetworkMessage(const CaptureSettings& settings, const FrameFacts& facts) {
  if (!facts.has_network_message_type) return {};
  if (!settings.NetworkMessageAllowed()) return {Verdict::kNetworkMessageFiltered, kNetworkMessageDropped};
  const std::uint8_t type = facts.network_message_type;
  const char* message = type < kNetworkMessageSaved.size()                   ? kNetworkMessageSaved[type]
                        : type >= network_message::kFirstProprietary ? kNetworkMessageSavedProprietary
                                                                     : kNetworkMessageSavedReserved;
  return {Verdict::kSavedNetworkMessage, message};
}

// A BVLC function without an NPDU has no NPCI: the MAC and network tests
// see it as a local frame without addresses.
Decision DecideBvlcMessage(const CaptureSettings& settings, const BvlcMessage& message) {
  if (settings.enable_filter_npdu_mac != 0) return Said(Verdict::kMacFiltered);
  if (settings.enable_filter_npdu_network != 0 && settings.filter_npdu_network != 0) return {};
  if (!settings.BvlcMessageAllowed()) return {Verdict::kBvlcMessageFiltered, message.dropped};
  return {Verdict::kSavedBvlcMessage, message.saved};
}

// Confirmed services whose Complex-ACK names no object: AtomicReadFile (6),
// AtomicWriteFile (7), ConfirmedPrivateTransfer (18), VT-Open (21), VT-Data
// (23) and Authenticate (24). What their service data opens with is no
// object identifier, even where it reads like one.
constexpr std::array<std::uint8_t, 6> kAcksNamingNoObject = {6, 7, 18, 21, 23, 24};

bool AckNamesNoObject(std::uint8_t service_choice) {
  return std::find(kAcksNamingNoObject.begin(), kAcksNamingNoObject.end(), service_choice) !=
         kAcksNamingNoObject.end();
}

Verdict DecideComplexAck(const CaptureSettings& settings, const FrameFacts& facts) {
  if (!facts.has_service_choice) return Verdict::kDroppedSilently;
  if (!settings.ConfirmedServiceAllowed(facts.service_choice)) return Verdict::kComplexAckServiceFiltered;
  // The object filters speak only about answers that name an object; a
  // disabled object-type filter still lets no Complex-ACK through.
  if (AckNamesNoObject(facts.service_choice)) {
    return settings.enable_filter_apdu_object_type != 0 ? Verdict::kSavedComplexAck : Verdict::kObjectTypeFiltered;
  }
  // A segment after the first, and an answer that names its objects inside
  // a list (GetEventInformation, GetAlarmSummary, ...), open with no object
  // identifier: kept when no object filter could refuse it. The answer
  // pairing gives a later segment its first segment's decision instead.
  if (!facts.has_object_identifier) {
    return settings.AnyObjectAllowed() ? Verdict::kSavedComplexAck : Verdict::kObjectIdentifierError;
  }
  if (!settings.ObjectTypeAllowed(facts.object_type)) return Verdict::kObjectTypeFiltered;
  if (!settings.ObjectInstanceAllowed(facts.object_instance)) return Verdict::kObjectInstanceFiltered;
  return Verdict::kSavedComplexAck;
}

Verdict DecideApdu(const CaptureSettings& settings, const FrameFacts& facts) {
  if (!facts.apdu) return Verdict::kDroppedSilently;
  if (!settings.ApduTypeAllowed(facts.apdu_type)) return Verdict::kApduTypeFiltered;
  switch (facts.apdu_type) {
    case kConfirmedRequest:
      if (!facts.has_service_choice) return Verdict::kDroppedSilently;
      return settings.ConfirmedServiceAllowed(facts.service_choice) ? Verdict::kSavedConfirmedRequest
                                                                    : Verdict::kConfirmedServiceFiltered;
    case kUnconfirmedRequest:
      if (!facts.has_service_choice) return Verdict::kDroppedSilently;
      return settings.UnconfirmedServiceAllowed(facts.service_choice) ? Verdict::kSavedUnconfirmedRequest
                                                                      : Verdict::kUnconfirmedServiceFiltered;
    case kComplexAck:
      return DecideComplexAck(settings, facts);
    default:
      return Verdict::kSaved;
  }
}

bool AddressIs(const std::array<std::uint8_t, 4>& wanted, const BipAddress& address) {
  return wanted == address.ip;
}

}  // namespace

std::string_view NetworkMessageName(std::uint8_t type) {
  const char* saved = type < kNetworkMessageSaved.size()                   ? kNetworkMessageSaved[type]
                      : type >= network_message::kFirstProprietary ? kNetworkMessageSavedProprietary
                                                                   : kNetworkMessageSavedReserved;
  return std::string_view(saved).substr(kNetworkMessageSavedPrefix.size());
}

std::string_view BvlcFunctionName(std::uint8_t function) {
  if (const BvlcMessage* message = BvlcMessageOf(function)) {
    return std::string_view(message->saved).substr(kBvlcSavedPrefix.size());
  }
  return function < kBvlcNpduFunctions.size() ? kBvlcNpduFunctions[function] : std::string_view();
}

// Follows Decide step by step; only its silent exits have a reason here.
const char* SilentDropReason(const CaptureSettings& settings, const FrameFacts& facts) {
  if (Decide(settings, facts).verdict != Verdict::kDroppedSilently) return nullptr;
  if (settings.enable_filter_bacnetip == 0) return "the include switch is off";
  if (facts.mstp) {
    if (!facts.mstp_header_crc_good) return "MS/TP header CRC bad";
    if (MstpIsExtended(facts.mstp_frame_type)) return "MS/TP extended (COBS-encoded) frame, not decoded";
    if (facts.npci == NpciStatus::kNotReached) return "MS/TP data cut short";
    if (facts.npci == NpciStatus::kUnreadable) return "NPDU unreadable (version not 1, control bit 4, or cut short)";
    if (settings.enable_filter_npdu_network != 0) return "source-network filter";
    return "cut short before the field its filter needs";
  }
  if (!facts.udp) return "not IPv4 UDP";
  if (!PortFilterAdmits(settings, facts.source.port, facts.destination.port)) return "port filter";
  if (!facts.bvlc) return "no BVLC header";
  if (settings.enable_filter_bacnetip_ip_address != 0) {
    const auto& wanted = settings.filter_bacnetip_ip_address;
    if (!AddressIs(wanted, facts.destination) && !AddressIs(wanted, facts.source) &&
        !(facts.forwarded && AddressIs(wanted, facts.origin))) {
      return "IP-address filter";
    }
  }
  if (!facts.bvlc_without_npdu && (facts.npci == NpciStatus::kNotReached || facts.npci == NpciStatus::kUnreadable)) {
    return "NPDU unreadable (version not 1, control bit 4, or cut short)";
  }
  if (settings.enable_filter_npdu_network != 0) {
    const std::int32_t network = facts.bvlc_without_npdu ? 0 : facts.source_network.network;
    if (network != settings.filter_npdu_network) return "source-network filter";
  }
  return "cut short before the field its filter needs";
}

const char* VerdictMessage(Verdict verdict) {
  return kVerdictMessages[static_cast<std::size_t>(verdict)];
}

namespace {

// Inline into Decide: one call a frame, not two.
inline Decision DecideNpduFacts(const CaptureSettings& settings, const FrameFacts& facts) {
  switch (facts.npci) {
    case NpciStatus::kNotReached:
    case NpciStatus::kUnreadable: return {};
    case NpciStatus::kNoNetworkNumber: return Said(Verdict::kNetworkIdError);
    case NpciStatus::kZeroSourceLength: return Said(Verdict::kSourceLengthError);
    case NpciStatus::kOk: break;
  }
  if (settings.enable_filter_npdu_mac != 0 && !NpduMacMatches(facts, settings.filter_npdu_mac)) {
    return Said(Verdict::kMacFiltered);
  }
  // Only the source network is compared; 0 when the frame names none.
  if (settings.enable_filter_npdu_network != 0 && facts.source_network.network != settings.filter_npdu_network) {
    return {};
  }
  if (facts.network_message) return DecideNetworkMessage(settings, facts);
  return Said(DecideApdu(settings, facts));
}

// An MS/TP frame: a data frame's NPDU is decided as a B/IP one's; a frame
// without one (control frames, a data frame with a bad data CRC) is a local
// frame with only its MS/TP addresses, decided by its own box.
Decision DecideMstp(const CaptureSettings& settings, const FrameFacts& facts) {
  if (!facts.mstp_header_crc_good) return {};
  const bool data_frame = MstpCarriesNpdu(facts.mstp_frame_type);
  // A data frame the capture cut short is no bad one: its NPDU was not reached.
  if (data_frame && (facts.mstp_data_crc_good || !facts.mstp_data_whole)) return DecideNpduFacts(settings, facts);
  if (MstpIsExtended(facts.mstp_frame_type)) return {};  // COBS-encoded data, not decoded
  if (settings.enable_filter_npdu_mac != 0 && !MstpMacMatches(facts, settings.filter_npdu_mac)) {
    return Said(Verdict::kMacFiltered);
  }
  if (settings.enable_filter_npdu_network != 0 && settings.filter_npdu_network != 0) return {};
  if (!settings.MstpControlAllowed()) return {Verdict::kMstpFrameFiltered, kMstpFrameDropped};
  const std::uint8_t type = facts.mstp_frame_type;
  const char* message = type < kMstpFrameSaved.size()         ? kMstpFrameSaved[type]
                        : type >= mstp::kFirstProprietary ? kMstpFrameSavedProprietary
                                                           : kMstpFrameSavedOther;
  return {Verdict::kSavedMstpFrame, message};
}

}  // namespace

bool PortFilterAdmits(const CaptureSettings& settings, std::uint16_t source_port,
                      std::uint16_t destination_port) {
  return settings.enable_filter_bacnetip_port == 0 || source_port == settings.filter_bacnetip_port ||
         destination_port == settings.filter_bacnetip_port;
}

Decision Decide(const CaptureSettings& settings, const FrameFacts& facts) {
  if (settings.enable_filter_bacnetip == 0) return {};
  // The IP-address and port filters speak of B/IP only.
  if (facts.mstp) return DecideMstp(settings, facts);
  if (!facts.udp) return {};
  if (!PortFilterAdmits(settings, facts.source.port, facts.destination.port) || !facts.bvlc) return {};
  // A Forwarded-NPDU matches the IP-address filter on its originating address too.
  if (settings.enable_filter_bacnetip_ip_address != 0) {
    const auto& wanted = settings.filter_bacnetip_ip_address;
    const bool matches = AddressIs(wanted, facts.destination) || AddressIs(wanted, facts.source) ||
                         (facts.forwarded && AddressIs(wanted, facts.origin));
    if (!matches) return {};
  }
  if (facts.bvlc_without_npdu) return DecideBvlcMessage(settings, *BvlcMessageOf(facts.bvlc_function));
  return DecideNpduFacts(settings, facts);
}

Decision DecideFrame(const CaptureSettings& settings, std::span<const std::uint8_t> frame, LinkLayer link) {
  return Decide(settings, DecodeFrame(frame, link));
}

}  // namespace talvik
