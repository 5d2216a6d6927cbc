// One decode of a captured frame: what its link, IPv4, UDP, BVLC, NPDU and
// APDU headers say, read once and without any filter. The classifier decides
// from it; the answer pairing and the network health analysis read it.
//
// Every field is read by a bounded reader: nothing past the captured octets
// or past the NPDU's length (the UDP length) is ever looked at. Each layer
// says how far it got, so a reader can tell a field that is absent from a
// frame too short to show it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bacnet/link_layer.h"
#include "bacnet/mstp_frame.h"

namespace talvik {

// DNET/DADR or SNET/SADR as the NPCI gives them: network 0 and length 0 when
// absent. An address of up to kMaxKept octets is kept whole in `octets`; a
// longer one (the NPCI allows 255) keeps its first kLongPrefix octets and
// then an 8-octet digest of all of them, so that distinct stations stay
// distinct wherever the address is compared or counted. `whole` views every
// captured octet of the address in the frame, as long as the frame is there.
struct NpciAddress {
  static constexpr std::size_t kMaxKept = 24;
  static constexpr std::size_t kDigestLength = 8;
  static constexpr std::size_t kLongPrefix = kMaxKept - kDigestLength;
  std::uint16_t network = 0;
  std::uint8_t length = 0;
  std::array<std::uint8_t, kMaxKept> octets{};
  std::span<const std::uint8_t> whole;

  bool long_form() const { return length > kMaxKept; }
  bool operator==(const NpciAddress& other) const {
    return network == other.network && length == other.length && octets == other.octets;
  }
};

// The octets an NPCI address keeps of `address` (its length octets of it):
// all of them up to NpciAddress::kMaxKept, else the prefix and the digest.
void KeepNpciOctets(NpciAddress& kept, std::span<const std::uint8_t> address);

// A B/IP address: IPv4 address in transmission order and UDP port.
struct BipAddress {
  std::array<std::uint8_t, 4> ip{};
  std::uint16_t port = 0;

  bool operator==(const BipAddress&) const = default;
};

// How far the NPCI could be read.
enum class NpciStatus : std::uint8_t {
  kNotReached,        // no NPDU: the frame ended before it, or its BVLC function carries none
  kUnreadable,        // version not 1, control bit 4 set, or cut inside DNET/SNET's length
  kNoNetworkNumber,   // DNET or SNET announced but fewer than 2 octets there
  kZeroSourceLength,  // SNET present with SLEN 0
  kOk,                // version, control, addresses and hop count read
};

// An application-tagged or context-tagged unsigned value, present or not.
struct OptionalNumber {
  bool present = false;
  std::uint32_t value = 0;
};

struct FrameFacts {
  // MS/TP (link type 165): `mstp` when the frame's 8 header octets were
  // captured. A data frame (types 5 and 6) whose data was captured whole has
  // its NPDU decoded below, as a B/IP one's is; `udp` stays false.
  bool mstp = false;
  bool mstp_header_crc_good = false;
  bool mstp_data_whole = false;     // the data and its CRC were captured
  bool mstp_data_crc_good = false;  // with the data whole; true for a frame without data
  std::uint8_t mstp_frame_type = 0;
  std::uint8_t mstp_destination = 0;
  std::uint8_t mstp_source = 0;
  std::uint16_t mstp_length = 0;
  // An MS/TP frame that carries no NPDU (Token, Poll For Master, Test
  // Request, Reply Postponed, ... and the proprietary types).
  bool mstp_control() const { return mstp && !MstpCarriesNpdu(mstp_frame_type); }

  // Link layer, IPv4, UDP: `udp` when the frame is an IPv4 UDP datagram whose
  // IPv4 header and 8-octet UDP header were captured.
  bool udp = false;
  BipAddress source;       // IPv4 source address and UDP source port
  BipAddress destination;  // IPv4 destination address and UDP destination port
  std::uint16_t udp_length = 0;

  // BVLC: `bvlc` when the datagram holds the whole header its function needs.
  bool bvlc = false;
  bool bip = false;  // BVLC type 0x81: the function below is B/IP's own
  std::uint8_t bvlc_function = 0;
  // Forwarded-NPDU: the originating device's B/IP address, when captured.
  bool forwarded = false;
  BipAddress origin;
  // A B/IP function that carries no NPDU (Result, the table and foreign-device
  // management functions).
  bool bvlc_without_npdu = false;
  // BVLC-Result: its 2-octet result code, when captured.
  OptionalNumber bvlc_result;

  // NPDU: its octets as far as the UDP length and the capture allow.
  std::span<const std::uint8_t> npdu;
  NpciStatus npci = NpciStatus::kNotReached;
  std::uint8_t npdu_control = 0;
  NpciAddress destination_network;  // DNET/DADR
  NpciAddress source_network;       // SNET/SADR
  OptionalNumber hop_count;         // with DNET only

  // Network-layer message (control bit 7): its type and the octets after it
  // (after the vendor ID for a proprietary type).
  bool network_message = false;      // control bit 7 set and the NPCI read
  bool has_network_message_type = false;
  std::uint8_t network_message_type = 0;
  std::span<const std::uint8_t> network_message_data;
  // Reject-Message-To-Network: reason and the network it is about.
  OptionalNumber reject_reason;
  OptionalNumber rejected_network;

  // APDU: `apdu` once its first octet was read (the NPCI was kOk and control
  // bit 7 clear).
  bool apdu = false;
  std::uint8_t apdu_type = 0;
  std::uint8_t pdu_flags = 0;  // the low four bits of the APDU's first octet
  bool has_invoke_id = false;
  std::uint8_t invoke_id = 0;
  bool has_sequence_number = false;  // segments and Segment-ACKs
  std::uint8_t sequence_number = 0;
  bool has_service_choice = false;
  std::uint8_t service_choice = 0;
  // Complex-ACK: the object identifier that opens its service data.
  bool has_object_identifier = false;
  std::int32_t object_type = 0;
  std::int32_t object_instance = 0;
  // Who-Is: its range limits, when both are given.
  bool who_is_has_range = false;
  std::uint32_t who_is_low = 0;
  std::uint32_t who_is_high = 0;
  // I-Am: device instance, max APDU length, segmentation and vendor ID.
  bool has_i_am = false;
  std::uint32_t i_am_instance = 0;
  std::uint32_t i_am_max_apdu = 0;
  std::uint8_t i_am_segmentation = 0;
  std::uint16_t i_am_vendor_id = 0;
  // Error: class and code.
  bool has_error = false;
  std::uint32_t error_class = 0;
  std::uint32_t error_code = 0;
  // Reject and Abort: the reason.
  bool has_reason = false;
  std::uint8_t reason = 0;

  // Whether the frame shows a transaction's invoke ID with the header fields
  // its type needs (every type but the Unconfirmed-Request).
  bool has_exchange() const;
  // The station that sent the NPDU: SNET/SADR when present, else the B/IP
  // sender (a Forwarded-NPDU's originator) or the MS/TP source.
  bool routed_source() const { return source_network.network != 0 || source_network.length != 0; }
  const BipAddress& bip_sender() const { return forwarded ? origin : source; }
};

// The BVLC type, functions and result codes of B/IP.
namespace bvlc {
inline constexpr std::uint8_t kTypeBip = 0x81;
inline constexpr std::uint8_t kResult = 0x00;
inline constexpr std::uint8_t kForwardedNpdu = 0x04;
inline constexpr std::uint8_t kDistributeBroadcastToNetwork = 0x09;
inline constexpr std::uint8_t kOriginalUnicastNpdu = 0x0A;
inline constexpr std::uint8_t kOriginalBroadcastNpdu = 0x0B;
inline constexpr std::uint16_t kResultSuccessful = 0x0000;
}  // namespace bvlc

// Network-layer message types the analysis looks at.
namespace network_message {
inline constexpr std::uint8_t kWhoIsRouterToNetwork = 0x00;
inline constexpr std::uint8_t kIAmRouterToNetwork = 0x01;
inline constexpr std::uint8_t kRejectMessageToNetwork = 0x03;
inline constexpr std::uint8_t kRouterBusyToNetwork = 0x04;
inline constexpr std::uint8_t kRouterAvailableToNetwork = 0x05;
inline constexpr std::uint8_t kFirstProprietary = 0x80;
}  // namespace network_message

// Decodes a whole frame of the given link layer.
FrameFacts DecodeFrame(std::span<const std::uint8_t> frame, LinkLayer link = LinkLayer::kEthernet);
// Decodes an NPDU alone (NPCI, then the APDU or network message) into `facts`.
void DecodeNpdu(std::span<const std::uint8_t> npdu, FrameFacts& facts);

// The network numbers a network message lists (I-Am-Router-To-Network,
// Router-Busy-To-Network, ...): 2 octets each, as many as are whole.
std::size_t NetworkNumberCount(const FrameFacts& facts);
std::uint16_t NetworkNumberAt(const FrameFacts& facts, std::size_t index);

// Reads a 16-bit big-endian network number: returns 2, or 0 (output
// untouched) when fewer than 2 octets are available.
std::size_t ReadNetworkNumber(std::uint16_t& network, const std::uint8_t* octets, std::ptrdiff_t available);

struct TagHeader {
  std::size_t header_length = 0;  // 0 when the octets are too short
  std::uint8_t tag_number = 0;
  std::uint8_t tag_class = 0;     // 1 context-specific, 0 application
  std::uint8_t length_value_type = 0;
};
TagHeader DecodeTagHeader(const std::uint8_t* octets, std::ptrdiff_t available);

// Returns the tag header length plus 4, or 0 when the octets do not open
// with a 4-octet object identifier (context tag 0 or application tag 12).
std::size_t DecodeObjectIdentifier(std::int32_t& object_type, std::int32_t& instance, const std::uint8_t* octets,
                                   std::ptrdiff_t available);

}  // namespace talvik
