// Decides for every captured frame whether it is kept: Ethernet II, IPv4,
// UDP, BVLC, then the NPDU and APDU of BACnet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "capture/capture_settings.h"
#include "diag/message_sink.h"

struct pcap_pkthdr;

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
};
inline constexpr std::size_t kVerdictCount = static_cast<std::size_t>(Verdict::kSaved) + 1;

// The message list text of a verdict; nullptr for a silent drop.
const char* VerdictMessage(Verdict verdict);
bool VerdictKeeps(Verdict verdict);

// Pure decision on the captured octets, with no report.
Verdict ClassifyFrameOctets(const CaptureSettings& settings, std::span<const std::uint8_t> frame);
Verdict ClassifyNpduOctets(const CaptureSettings& settings, std::span<const std::uint8_t> npdu);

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
  FrameClassifier(const CaptureSettings& settings, MessageSink* sink)
      : settings_(settings), sink_(sink) {}

  // The capture header gives the captured length; nothing beyond it is read.
  bool ClassifyFrame(const pcap_pkthdr& header, const std::uint8_t* frame);
  bool ClassifyFrame(std::span<const std::uint8_t> frame) { return Report(ClassifyFrameOctets(settings_, frame)); }
  bool ClassifyNpdu(const std::uint8_t* npdu, std::size_t length) {
    return Report(ClassifyNpduOctets(settings_, {npdu, length}));
  }
  // The verdict of the last call, for callers that count outcomes.
  Verdict last_verdict() const { return last_; }

 private:
  bool Report(Verdict verdict);

  const CaptureSettings& settings_;
  MessageSink* sink_;
  Verdict last_ = Verdict::kDroppedSilently;
};

}  // namespace talvik
