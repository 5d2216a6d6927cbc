/*
 * Turns one decoded frame and its verdict into a single tcpdump-style text line, and buffers such
 * lines for a stream. AppendFrameLine takes one of three paths by what the decode found: MS/TP,
 * not UDP, or B/IP with its BVLC. Each path appends the addresses, then the PDU through AppendPdu
 * and AppendApdu, and the decision words come last. Every helper only appends to a caller-owned
 * string and never clears it, so many lines can share one buffer. FrameLinePrinter is the observer
 * built on this: lines gather in its buffer and reach the stream when a block fills, at Flush and
 * at destruction.
 */
#include "filtering/frame_line.h"

#include <charconv>
#include <span>
#include <string_view>

#include "bacnet/apdu_codes.h"
#include "bacnet/bacnet_names.h"
#include "bacnet/ip_text.h"
#include "filtering/filter_switches.h"

namespace talvik {
namespace {

using namespace apdu;

void Append(std::string& out, std::string_view text) { out.append(text); }

// 24 characters hold the 20 digits of the largest 64-bit value, so to_chars always has room and
// its error code is not checked.
void AppendNumber(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// `value` in `width` decimal digits, zeros in front.
void AppendPadded(std::string& out, std::uint64_t value, int width) {
  char digits[24];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

void AppendHexOctet(std::string& out, std::uint8_t octet) {
  constexpr char kHex[] = "0123456789abcdef";
  out.push_back(kHex[octet >> 4]);
  out.push_back(kHex[octet & 0x0F]);
}

// "HH:MM:SS.uuuuuu" in local time; the clock part is worked out once a second.
void AppendTime(std::string& out, std::int64_t capture_time_us) {
  // The formatted clock of the last second is kept per thread, so frames within one second call
  // localtime_r once and threads never share the cache.
  thread_local std::int64_t cached_second = -1;
  thread_local char clock[8];
  std::int64_t second = capture_time_us / 1000000;
  std::int64_t micros = capture_time_us % 1000000;
  // Division rounds toward zero, so a negative remainder borrows a second to land in 0..999999: -1
  // µs becomes second -1 and micros 999999.
  if (micros < 0) {
    micros += 1000000;
    --second;
  }
  if (second != cached_second) {
    const std::time_t when = static_cast<std::time_t>(second);
    std::tm local{};
    localtime_r(&when, &local);
    std::string text;
    AppendPadded(text, static_cast<std::uint64_t>(local.tm_hour), 2);
    text.push_back(':');
    AppendPadded(text, static_cast<std::uint64_t>(local.tm_min), 2);
    text.push_back(':');
    AppendPadded(text, static_cast<std::uint64_t>(local.tm_sec), 2);
    // "HH:MM:SS" is exactly eight characters and fills clock with no terminator, which is why it
    // is appended by size below.
    text.copy(clock, sizeof clock);
    cached_second = second;
  }
  out.append(clock, sizeof clock);
  out.push_back('.');
  AppendPadded(out, static_cast<std::uint64_t>(micros), 6);
}

void AppendBip(std::string& out, const BipAddress& address) {
  AppendIp(out, address.ip);
  out.push_back(':');
  AppendNumber(out, address.port);
}

// " SNET 5 SADR 0a:00:12:34"; nothing when the NPCI names no network.
void AppendNpciAddress(std::string& out, const char* net, const char* adr, const NpciAddress& address) {
  // Network 0 with address length 0 means the NPCI named no address at all.
  if (address.network == 0 && address.length == 0) return;
  out.push_back(' ');
  Append(out, net);
  out.push_back(' ');
  AppendNumber(out, address.network);
  if (address.length == 0) return;  // a broadcast on that network
  out.push_back(' ');
  Append(out, adr);
  out.push_back(' ');
  // Every octet the frame holds, whatever the length; a long address cut
  // short by the capture ends in an ellipsis.
  const std::span<const std::uint8_t> octets =
      address.whole.empty() ? std::span<const std::uint8_t>(address.octets).first(
                                  std::min<std::size_t>(address.length, NpciAddress::kMaxKept))
                            : address.whole;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i != 0) out.push_back(':');
    AppendHexOctet(out, octets[i]);
  }
  // An address longer than what is held ends in an ellipsis, e.g. a six-octet address with three
  // octets captured prints "0a:00:12…".
  if (octets.size() < address.length) Append(out, "\u2026");
}

// The switch table's BACnet name for a number, or the number itself.
void AppendSwitchName(std::string& out, const FilterSwitchGroup& group, const char* what, std::int32_t number) {
  // Only an entry whose number matches exactly supplies the name; otherwise the generic word and
  // number are printed, e.g. "service 200".
  const FilterSwitch* entry = group.SwitchOf(number);
  if (entry != nullptr && entry->number == number) {
    Append(out, entry->bacnet_name);
    return;
  }
  Append(out, what);
  out.push_back(' ');
  AppendNumber(out, static_cast<std::uint32_t>(number));
}

void AppendService(std::string& out, const FrameFacts& facts) {
  if (!facts.has_service_choice) return;
  out.push_back(' ');
  AppendSwitchName(out, kConfirmedServiceSwitches, "service", facts.service_choice);
}

void AppendInvoke(std::string& out, const FrameFacts& facts) {
  if (!facts.has_invoke_id) return;
  Append(out, " invoke ");
  AppendNumber(out, facts.invoke_id);
}

void AppendSegment(std::string& out, const FrameFacts& facts) {
  // Printed only for a segmented message that also carries a sequence number, e.g. " segment 3
  // (more follow)".
  if ((facts.pdu_flags & kSegmentedMessage) == 0 || !facts.has_sequence_number) return;
  Append(out, " segment ");
  AppendNumber(out, facts.sequence_number);
  if ((facts.pdu_flags & kMoreFollows) != 0) Append(out, " (more follow)");
}

void AppendObject(std::string& out, const FrameFacts& facts) {
  if (!facts.has_object_identifier) return;
  out.push_back(' ');
  AppendSwitchName(out, kObjectTypeSwitches, "object-type", facts.object_type);
  out.push_back(',');
  AppendNumber(out, static_cast<std::uint32_t>(facts.object_instance));
}

void AppendApdu(std::string& out, const FrameFacts& facts) {
  switch (facts.apdu_type) {
    case kConfirmedRequest:
      Append(out, "Confirmed-Request");
      AppendService(out, facts);
      AppendInvoke(out, facts);
      AppendSegment(out, facts);
      return;
    case kUnconfirmedRequest:
      Append(out, "Unconfirmed-Request");
      // Unconfirmed services are looked up in their own switch table rather than the confirmed one
      // AppendService uses.
      if (facts.has_service_choice) {
        out.push_back(' ');
        AppendSwitchName(out, kUnconfirmedServiceSwitches, "service", facts.service_choice);
      }
      // The I-Am and Who-Is range parts are each added only when their own flag is set.
      if (facts.has_i_am) {
        Append(out, " device,");
        AppendNumber(out, facts.i_am_instance);
        Append(out, " vendor ");
        AppendNumber(out, facts.i_am_vendor_id);
      }
      if (facts.who_is_has_range) {
        Append(out, " devices ");
        AppendNumber(out, facts.who_is_low);
        out.push_back('-');
        AppendNumber(out, facts.who_is_high);
      }
      return;
    case kSimpleAck:
      Append(out, "Simple-ACK");
      AppendService(out, facts);
      AppendInvoke(out, facts);
      return;
    case kComplexAck:
      Append(out, "Complex-ACK");
      AppendService(out, facts);
      AppendInvoke(out, facts);
      AppendSegment(out, facts);
      AppendObject(out, facts);
      return;
    // The sequence number is shown whenever the decode found one, without the segmented-message
    // test AppendSegment applies.
    case kSegmentAck:
      Append(out, "Segment-ACK");
      AppendInvoke(out, facts);
      if (facts.has_sequence_number) {
        Append(out, " sequence ");
        AppendNumber(out, facts.sequence_number);
      }
      return;
    case kError:
      Append(out, "Error");
      AppendService(out, facts);
      AppendInvoke(out, facts);
      if (facts.has_error) {
        out.push_back(' ');
        Append(out, ErrorClassName(facts.error_class));
        out.push_back('/');
        Append(out, ErrorCodeName(facts.error_code));
      }
      return;
    // Reject and Abort share one layout; the APDU type picks only the name and which reason table
    // is used.
    case kReject:
    case kAbort:
      Append(out, facts.apdu_type == kReject ? "Reject" : "Abort");
      AppendInvoke(out, facts);
      if (facts.has_reason) {
        out.push_back(' ');
        Append(out, facts.apdu_type == kReject ? RejectReasonName(facts.reason) : AbortReasonName(facts.reason));
      }
      return;
    // An APDU type without a case prints as its number.
    default:
      Append(out, "APDU type ");
      AppendNumber(out, facts.apdu_type);
      return;
  }
}

// What the frame carries after its BVLC header.
void AppendPdu(std::string& out, const FrameFacts& facts) {
  // A BVLC function without an NPDU ends the line after its name, adding only the BVLC-Result code
  // when one was read, and without the ", " that precedes an NPDU's part.
  if (facts.bvlc_without_npdu) {
    if (facts.bvlc_result.present) {
      out.push_back(' ');
      Append(out, BvlcResultName(facts.bvlc_result.value));
    }
    return;
  }
  out.push_back(',');
  out.push_back(' ');
  // The NPCI status is checked first; when it is not kOk the network-message and APDU flags are
  // not consulted.
  if (facts.npci != NpciStatus::kOk) {
    Append(out, "NPDU unreadable");
  } else if (facts.network_message) {
    Append(out, "network message ");
    if (facts.has_network_message_type) {
      Append(out, NetworkMessageName(facts.network_message_type));
    } else {
      Append(out, "without its type");
    }
  } else if (facts.apdu) {
    AppendApdu(out, facts);
  } else {
    Append(out, "no APDU");
  }
}

// "MS/TP 5 SNET 2 SADR 0a > 12 Data Expecting Reply, Confirmed-Request ...":
// the frame's MS/TP addresses, the NPCI's beside them, the frame type and
// for a data frame what its NPDU carries.
void AppendMstp(std::string& out, const FrameFacts& facts) {
  Append(out, "MS/TP ");
  AppendNumber(out, facts.mstp_source);
  AppendNpciAddress(out, "SNET", "SADR", facts.source_network);
  Append(out, " > ");
  AppendNumber(out, facts.mstp_destination);
  AppendNpciAddress(out, "DNET", "DADR", facts.destination_network);
  out.push_back(' ');
  const std::string_view type = MstpFrameTypeName(facts.mstp_frame_type);
  // An empty name means the frame type has none, so its number is printed instead, e.g. "frame
  // type 200".
  if (type.empty()) {
    Append(out, "frame type ");
    AppendNumber(out, facts.mstp_frame_type);
  } else {
    Append(out, type);
  }
  // A bad header CRC hides everything after it; the data CRC is judged only when all the data was
  // captured, and only with both good is the NPDU of a frame type that carries one described.
  if (!facts.mstp_header_crc_good) {
    Append(out, ", header CRC bad");
  } else if (facts.mstp_data_whole && !facts.mstp_data_crc_good) {
    Append(out, ", data CRC bad");
  } else if (MstpCarriesNpdu(facts.mstp_frame_type)) {
    AppendPdu(out, facts);
  }
}

// The decision in words: "kept", or "dropped: ..." with the filter or the
// fault that dropped it.
const char* DecisionWords(Verdict verdict) {
  // The saved verdicts and any other verdict without a case fall to the default, which says only
  // "kept" or "dropped" according to VerdictKeeps.
  switch (verdict) {
    case Verdict::kNetworkIdError: return "dropped: a network number is cut short";
    case Verdict::kSourceLengthError: return "dropped: SNET with a source address length of 0";
    case Verdict::kMacFiltered: return "dropped: NPDU MAC filter";
    case Verdict::kApduTypeFiltered: return "dropped: APDU-type filter";
    case Verdict::kConfirmedServiceFiltered:
    case Verdict::kComplexAckServiceFiltered: return "dropped: confirmed-service filter";
    case Verdict::kUnconfirmedServiceFiltered: return "dropped: unconfirmed-service filter";
    case Verdict::kObjectIdentifierError: return "dropped: no object identifier where the Complex-ACK needs one";
    case Verdict::kObjectTypeFiltered: return "dropped: object-type filter";
    case Verdict::kObjectInstanceFiltered: return "dropped: object-instance filter";
    case Verdict::kNetworkMessageFiltered: return "dropped: network-message switch of the APDU-type filter";
    case Verdict::kBvlcMessageFiltered: return "dropped: BVLC-message switch of the APDU-type filter";
    case Verdict::kMstpFrameFiltered: return "dropped: MS/TP control-frame switch of the APDU-type filter";
    case Verdict::kSavedAnswer: return "kept: answers a kept request";
    case Verdict::kDeviceAddressUnknown: return "dropped: device filter (a listed device's address not known yet)";
    case Verdict::kDeviceFiltered: return "dropped: device filter";
    case Verdict::kDroppedSilently: return "dropped";
    default: return VerdictKeeps(verdict) ? "kept" : "dropped";
  }
}

}  // namespace

void AppendFrameLine(std::string& out, const CaptureSettings& settings, const FrameFacts& facts,
                     std::int64_t capture_time_us, Verdict verdict) {
  AppendTime(out, capture_time_us);
  out.push_back(' ');
  // MS/TP is tested before UDP, so an MS/TP frame never takes the IP path.
  if (facts.mstp) {
    AppendMstp(out, facts);
  } else if (!facts.udp) {
    Append(out, "not an IPv4 UDP datagram");
  } else {
    AppendBip(out, facts.source);
    AppendNpciAddress(out, "SNET", "SADR", facts.source_network);
    Append(out, " > ");
    AppendBip(out, facts.destination);
    AppendNpciAddress(out, "DNET", "DADR", facts.destination_network);
    Append(out, ": ");
    if (!facts.bvlc) {
      Append(out, "no BVLC header");
    } else if (!facts.bip) {
      Append(out, "BVLC of another type");
      AppendPdu(out, facts);
    } else {
      const std::string_view function = BvlcFunctionName(facts.bvlc_function);
      // A function without a name is shown as its two hex digits after "0x".
      if (function.empty()) {
        Append(out, "BVLC function 0x");
        AppendHexOctet(out, facts.bvlc_function);
      } else {
        Append(out, function);
      }
      // A forwarded NPDU also names the B/IP address it originally came from.
      if (facts.forwarded) {
        Append(out, " from ");
        AppendBip(out, facts.origin);
      }
      AppendPdu(out, facts);
    }
  }
  Append(out, "; ");
  Append(out, DecisionWords(verdict));
  // Only a silent drop gets a reason, recomputed by SilentDropReason from the settings and facts;
  // when that gives nullptr the line ends at "dropped".
  if (verdict == Verdict::kDroppedSilently) {
    if (const char* reason = SilentDropReason(settings, facts)) {
      Append(out, ": ");
      Append(out, reason);
    }
  }
}

FrameLinePrinter::FrameLinePrinter(const CaptureSettings& settings, std::FILE* stream)
    : settings_(settings), stream_(stream) {
  // Room for a full block plus slack for the line that crosses the threshold, so the buffer rarely
  // has to grow.
  buffer_.reserve(kBlockBytes + 512);
}

// Flushing here means lines still gathered reach the stream when the printer goes away.
FrameLinePrinter::~FrameLinePrinter() { Flush(); }

void FrameLinePrinter::OnFrame(const FrameFacts& facts, std::int64_t capture_time_us, Verdict verdict) {
  AppendFrameLine(buffer_, settings_, facts, capture_time_us, verdict);
  buffer_.push_back('\n');
  // Lines from many frames go out in one fwrite once the buffer reaches kBlockBytes (1 << 16 =
  // 65536 bytes).
  if (buffer_.size() >= kBlockBytes) {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stream_);
    buffer_.clear();
  }
}

void FrameLinePrinter::Flush() {
  // fflush runs even when nothing is gathered, so anything written earlier through the stream is
  // pushed out as well.
  if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), stream_);
  buffer_.clear();
  std::fflush(stream_);
}

}  // namespace talvik
