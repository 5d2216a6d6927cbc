// Decides for every captured frame whether it is kept: the link layer
// (Ethernet II, Linux cooked or raw IP, VLAN tags read through), IPv4, UDP,
// BVLC, then the NPDU and APDU of BACnet.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "capture/capture_settings.h"
#include "capture/link_layer.h"
#include "diag/message_sink.h"

struct pcap_pkthdr;

namespace talvik {

class AnswerPairing;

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
};
inline constexpr std::size_t kVerdictCount = static_cast<std::size_t>(Verdict::kSavedAnswer) + 1;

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

// Pure decision on the captured octets, with no report.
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

// The port test of the BACnet/IP page: true when it is off or either port
// is the wanted one.
bool PortFilterAdmits(const CaptureSettings& settings, std::uint16_t source_port,
                      std::uint16_t destination_port);

// DNET/DADR or SNET/SADR as the NPCI gives them: network 0 and length 0 when
// absent. Only addresses of up to 24 octets are kept; the octets of a longer
// one stay zero.
struct NpciAddress {
  static constexpr std::size_t kMaxKept = 24;
  std::uint16_t network = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, kMaxKept> octets{};
};

// What a frame of a confirmed exchange shows of its transaction, read by the
// classifier's own decoders without any filter.
struct ExchangeFields {
  std::array<std::uint8_t, 4> source_ip{};
  std::array<std::uint8_t, 4> destination_ip{};
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  NpciAddress destination;  // DNET/DADR
  NpciAddress source;       // SNET/SADR
  std::uint8_t apdu_type = 0;
  std::uint8_t pdu_flags = 0;  // the low four bits of the APDU's first octet
  std::uint8_t invoke_id = 0;
  std::uint8_t sequence_number = 0;  // segments and Segment-ACKs only
};
// nullopt unless the frame is a BACnet/IP APDU that carries an invoke ID
// (every type but the Unconfirmed-Request) with its header complete.
std::optional<ExchangeFields> ReadExchangeFields(std::span<const std::uint8_t> frame,
                                                 LinkLayer link = LinkLayer::kEthernet);

// Reads a 16-bit big-endian network number: returns 2, or 0 (output
// untouched) when fewer than 2 octets are available.
std::size_t ReadNetworkNumber(std::uint16_t& network, const std::uint8_t* octets,
                              std::ptrdiff_t available);

struct TagHeader {
  std::size_t header_length = 0;  // 0 when the octets are too short
  std::uint8_t tag_number = 0;
  std::uint8_t tag_class = 0;     // 1 context-specific, 0 application
  std::uint8_t length_value_type = 0;
};
TagHeader DecodeTagHeader(const std::uint8_t* octets, std::ptrdiff_t available);

// Returns the tag header length plus 4, or 0 when the octets do not open
// with a 4-octet object identifier (context tag 0 or application tag 12).
std::size_t DecodeObjectIdentifier(std::int32_t& object_type, std::int32_t& instance,
                                   const std::uint8_t* octets, std::ptrdiff_t available);

// The classifier as the monitoring run uses it: decides and reports the
// decision's message to the sink.
class FrameClassifier {
 public:
  FrameClassifier(const CaptureSettings& settings, MessageSink* sink, LinkLayer link = LinkLayer::kEthernet)
      : settings_(settings), sink_(sink), link_(link) {}

  // The link layer of the frames to come (a live adapter's is known only
  // once it is open).
  void set_link_layer(LinkLayer link) { link_ = link; }
  LinkLayer link_layer() const { return link_; }
  // The run's pairing of answers with kept requests, applied after each
  // decision on a frame with a capture header; nullptr for none.
  void set_pairing(AnswerPairing* pairing) { pairing_ = pairing; }

  // The capture header gives the captured length; nothing beyond it is read.
  bool ClassifyFrame(const pcap_pkthdr& header, const std::uint8_t* frame);
  bool ClassifyFrame(std::span<const std::uint8_t> frame) { return Report(DecideFrame(settings_, frame, link_)); }
  bool ClassifyNpdu(const std::uint8_t* npdu, std::size_t length) {
    return Report(DecideNpdu(settings_, {npdu, length}));
  }
  // The verdict of the last call, for callers that count outcomes.
  Verdict last_verdict() const { return last_; }

 private:
  bool Report(Decision decision);

  const CaptureSettings& settings_;
  MessageSink* sink_;
  LinkLayer link_;
  AnswerPairing* pairing_ = nullptr;
  Verdict last_ = Verdict::kDroppedSilently;
};

}  // namespace talvik
