#include "bacnet/frame_facts.h"

#include <algorithm>
#include <array>

#include "bacnet/apdu_codes.h"
#include "bacnet/octet_reader.h"

namespace talvik {
namespace {

// Link layer
constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint8_t kIpVersion4 = 4;
// 802.1Q and 802.1ad tags: the tag protocol identifier stands where the
// EtherType would, then 2 octets of tag control, then the real EtherType.
constexpr std::array<std::uint16_t, 3> kVlanTagProtocols = {0x8100, 0x88A8, 0x9100};
constexpr std::size_t kVlanTagControlLength = 2;
constexpr int kMaxVlanTags = 2;

// IPv4
constexpr std::size_t kIpv4ProtocolOffset = 9;
constexpr std::size_t kIpv4SourceOffset = 12;
constexpr std::size_t kIpv4DestinationOffset = 16;
constexpr std::size_t kIpv4MinimumHeader = 20;
constexpr std::uint8_t kIpv4HeaderLengthMask = 0x0F;
constexpr std::uint8_t kIpProtocolUdp = 17;

// UDP header, then the BVLC header: type, function, 2-octet length.
constexpr std::size_t kUdpHeaderLength = 8;
constexpr std::size_t kBvlcHeaderLength = 4;
// Forwarded-NPDU: the header goes on with the originating device's B/IP
// address (4 octets of IPv4 address, 2 of port), then the NPDU.
constexpr std::size_t kForwardedHeaderLength = 10;
// The B/IP functions 0x00 to 0x08 carry no NPDU, except Forwarded-NPDU.
constexpr std::uint8_t kLastFunctionWithoutNpdu = 0x08;

// NPDU
constexpr std::uint8_t kBacnetProtocolVersion = 1;
constexpr std::uint8_t kControlNetworkMessage = 0x80;      // bit 7: a network message, no APDU
constexpr std::uint8_t kControlDestinationPresent = 0x20;  // bit 5: DNET, DLEN, DADR, hop count
constexpr std::uint8_t kControlReserved = 0x10;            // bit 4: not a valid NPDU
constexpr std::uint8_t kControlSourcePresent = 0x08;       // bit 3: SNET, SLEN, SADR
constexpr std::size_t kProprietaryVendorIdLength = 2;

// APDU header layouts: where the invoke ID, a segment's sequence number and
// the service choice stand, by type and SEG.
using namespace apdu;
constexpr std::size_t kConfirmedInvokeIdOffset = 2;
constexpr std::size_t kConfirmedSequenceOffset = 3;
constexpr std::size_t kConfirmedServiceOffset = 3;
constexpr std::size_t kConfirmedServiceOffsetSegmented = 5;
constexpr std::size_t kUnconfirmedServiceOffset = 1;
constexpr std::size_t kAnswerInvokeIdOffset = 1;
constexpr std::size_t kAnswerSequenceOffset = 2;
constexpr std::size_t kAnswerServiceOffset = 2;  // Simple-ACK and Error
constexpr std::size_t kComplexAckServiceOffset = 2;
constexpr std::size_t kComplexAckServiceOffsetSegmented = 4;
constexpr std::size_t kReasonOffset = 2;  // Reject and Abort

// BACnet tags
constexpr std::uint8_t kExtendedTagNumber = 15;
constexpr std::uint8_t kTagClassContext = 1;
constexpr std::uint8_t kTagClassApplication = 0;
constexpr std::uint8_t kApplicationTagUnsigned = 2;
constexpr std::uint8_t kApplicationTagEnumerated = 9;
constexpr std::uint8_t kApplicationTagObjectIdentifier = 12;
constexpr std::uint8_t kObjectIdentifierLength = 4;
constexpr std::uint8_t kOpeningTag = 6;  // length/value/type of a context opening tag
constexpr std::uint8_t kExtendedLength = 5;
constexpr std::size_t kMaxNumberLength = 4;

bool IsVlanTag(std::uint16_t ether_type) {
  return std::find(kVlanTagProtocols.begin(), kVlanTagProtocols.end(), ether_type) != kVlanTagProtocols.end();
}

// Leaves `frame` at the network layer and gives its EtherType, read through
// up to two VLAN tags; false when the frame is too short for that.
bool ReadLinkHeader(OctetReader& frame, LinkLayer link, std::uint16_t& ether_type) {
  const LinkFraming framing = FramingOf(link);
  if (!framing.has_protocol_field) {
    // Raw IP: the version nibble tells IPv4 from the rest.
    std::uint8_t first = 0;
    if (!frame.PeekU8(0, first)) return false;
    ether_type = (first >> 4) == kIpVersion4 ? kEtherTypeIpv4 : 0;
    return true;
  }
  OctetReader protocol(frame.rest());
  if (!protocol.Skip(framing.protocol_offset) || !protocol.ReadU16(ether_type) ||
      !frame.Skip(framing.header_length)) {
    return false;
  }
  for (int tags = 0; tags < kMaxVlanTags && IsVlanTag(ether_type); ++tags) {
    if (!frame.Skip(kVlanTagControlLength) || !frame.ReadU16(ether_type)) return false;
  }
  return true;
}

void CopyIpv4Address(const std::uint8_t* from, BipAddress& to) { std::copy_n(from, 4, to.ip.begin()); }

// An IPv4 UDP datagram: the IPv4 header (at least its 20 fixed octets), the
// UDP header's fields; gives what was captured after the UDP checksum.
bool ReadUdpDatagram(std::span<const std::uint8_t> frame, LinkLayer link, FrameFacts& facts,
                     std::span<const std::uint8_t>& payload) {
  OctetReader link_layer(frame);
  std::uint16_t ether_type = 0;
  if (!ReadLinkHeader(link_layer, link, ether_type) || ether_type != kEtherTypeIpv4) return false;

  OctetReader ipv4(link_layer.rest());
  std::uint8_t version_and_length = 0;
  std::uint8_t protocol = 0;
  if (!ipv4.PeekU8(0, version_and_length) || !ipv4.PeekU8(kIpv4ProtocolOffset, protocol) ||
      protocol != kIpProtocolUdp || ipv4.remaining() < kIpv4MinimumHeader) {
    return false;
  }
  CopyIpv4Address(ipv4.current() + kIpv4SourceOffset, facts.source);
  CopyIpv4Address(ipv4.current() + kIpv4DestinationOffset, facts.destination);
  // The UDP header follows the IPv4 header of H 32-bit words, options included.
  OctetReader udp(ipv4.rest());
  if (!udp.Skip(4u * (version_and_length & kIpv4HeaderLengthMask)) || !udp.ReadU16(facts.source.port) ||
      !udp.ReadU16(facts.destination.port) || !udp.ReadU16(facts.udp_length) || !udp.Skip(2)) {  // checksum
    return false;
  }
  payload = udp.rest();
  return true;
}

// BVLC: type, function, length; a Forwarded-NPDU goes on with its
// originator's B/IP address. Gives the NPDU, which ends where the UDP length
// says or where the capture was cut. False when the datagram is too short
// for the header its function needs.
bool ReadBvlc(std::span<const std::uint8_t> payload, FrameFacts& facts, std::span<const std::uint8_t>& npdu) {
  if (facts.udp_length < kUdpHeaderLength + kBvlcHeaderLength) return false;
  OctetReader bvlc(payload);
  std::uint8_t type = 0;
  facts.bip = bvlc.PeekU8(0, type) && type == bvlc::kTypeBip && bvlc.PeekU8(1, facts.bvlc_function);
  std::size_t header_length = kBvlcHeaderLength;
  if (facts.bip && facts.bvlc_function == bvlc::kForwardedNpdu) {
    header_length = kForwardedHeaderLength;
    if (facts.udp_length < kUdpHeaderLength + kForwardedHeaderLength) return false;
  }
  if (!bvlc.Skip(kBvlcHeaderLength)) return false;
  if (header_length == kForwardedHeaderLength) {
    facts.forwarded = bvlc.remaining() >= kForwardedHeaderLength - kBvlcHeaderLength;
    if (!facts.forwarded) return false;
    CopyIpv4Address(bvlc.current(), facts.origin);
    bvlc.Skip(4);
    bvlc.ReadU16(facts.origin.port);
  }
  facts.bvlc_without_npdu = facts.bip && facts.bvlc_function <= kLastFunctionWithoutNpdu &&
                            facts.bvlc_function != bvlc::kForwardedNpdu;
  if (facts.bip && facts.bvlc_function == bvlc::kResult) {
    std::uint16_t code = 0;
    facts.bvlc_result.present = bvlc.ReadU16(code);
    facts.bvlc_result.value = code;
    return true;
  }
  const std::size_t npdu_length = facts.udp_length - kUdpHeaderLength - header_length;
  npdu = bvlc.rest().first(std::min(npdu_length, bvlc.remaining()));
  return true;
}

enum class AddressResult { kOk, kTooShort, kNoNetworkNumber };

}  // namespace

void KeepNpciOctets(NpciAddress& kept, std::span<const std::uint8_t> address) {
  kept.whole = address;
  if (!kept.long_form()) {
    std::copy(address.begin(), address.end(), kept.octets.begin());
    return;
  }
  std::copy_n(address.begin(), std::min(address.size(), NpciAddress::kLongPrefix), kept.octets.begin());
  // FNV-1a over every octet, the length first: addresses that share the
  // prefix still differ here.
  std::uint64_t digest = (14695981039346656037ull ^ kept.length) * 1099511628211ull;
  for (const std::uint8_t octet : address) digest = (digest ^ octet) * 1099511628211ull;
  for (std::size_t i = 0; i < NpciAddress::kDigestLength; ++i) {
    kept.octets[NpciAddress::kLongPrefix + i] = static_cast<std::uint8_t>(digest >> (56 - 8 * i));
  }
}

namespace {

// DNET/SNET, the address length and the address. An address cut short keeps
// the octets that are there, the rest stay zero; the reads after it then
// fail as they would after any address that runs past the end.
AddressResult ReadNpciAddress(OctetReader& npdu, NpciAddress& address) {
  if (!npdu.ReadU16(address.network)) return AddressResult::kNoNetworkNumber;
  if (!npdu.ReadU8(address.length)) return AddressResult::kTooShort;
  KeepNpciOctets(address, {npdu.current(), std::min<std::size_t>(address.length, npdu.remaining())});
  npdu.SkipClamped(address.length);
  return AddressResult::kOk;
}

NpciStatus StatusOf(AddressResult result) {
  return result == AddressResult::kNoNetworkNumber ? NpciStatus::kNoNetworkNumber : NpciStatus::kUnreadable;
}

// Version, control, DNET/DADR, SNET/SADR and the hop count; on kOk the
// reader stands at the APDU or the network message type.
NpciStatus ReadNpci(OctetReader& reader, FrameFacts& facts) {
  std::uint8_t version = 0;
  if (!reader.ReadU8(version) || version != kBacnetProtocolVersion) return NpciStatus::kUnreadable;
  if (!reader.ReadU8(facts.npdu_control) || (facts.npdu_control & kControlReserved)) {
    return NpciStatus::kUnreadable;
  }
  if (facts.npdu_control & kControlDestinationPresent) {
    const AddressResult result = ReadNpciAddress(reader, facts.destination_network);
    if (result != AddressResult::kOk) return StatusOf(result);
  }
  if (facts.npdu_control & kControlSourcePresent) {
    const AddressResult result = ReadNpciAddress(reader, facts.source_network);
    if (result != AddressResult::kOk) return StatusOf(result);
    if (facts.source_network.length == 0) return NpciStatus::kZeroSourceLength;
  }
  if (facts.npdu_control & kControlDestinationPresent) {
    std::uint8_t hops = 0;
    facts.hop_count.present = reader.ReadU8(hops);
    facts.hop_count.value = hops;
  }
  return NpciStatus::kOk;
}

// Type, then for a proprietary type its vendor ID, then the message's own
// octets; Reject-Message-To-Network's reason and network are read here.
void ReadNetworkMessage(OctetReader& reader, FrameFacts& facts) {
  facts.has_network_message_type = reader.ReadU8(facts.network_message_type);
  if (!facts.has_network_message_type) return;
  if (facts.network_message_type >= network_message::kFirstProprietary) {
    reader.SkipClamped(kProprietaryVendorIdLength);
  }
  facts.network_message_data = reader.rest();
  if (facts.network_message_type == network_message::kRejectMessageToNetwork) {
    std::uint8_t reason = 0;
    std::uint16_t network = 0;
    facts.reject_reason.present = reader.ReadU8(reason);
    facts.reject_reason.value = reason;
    facts.rejected_network.present = reader.ReadU16(network);
    facts.rejected_network.value = network;
  }
}

// An unsigned or enumerated value of 1 to 4 octets after its tag header
// (the one-octet extended length form included); false when the tag is not
// the one wanted or the octets are short.
bool ReadTaggedNumber(OctetReader& reader, std::uint8_t tag_class, std::uint8_t tag_number, std::uint32_t& value) {
  const TagHeader tag = DecodeTagHeader(reader.current(), static_cast<std::ptrdiff_t>(reader.remaining()));
  if (tag.header_length == 0 || tag.tag_class != tag_class || tag.tag_number != tag_number) return false;
  reader.Skip(tag.header_length);
  std::size_t length = tag.length_value_type;
  if (length == kExtendedLength) {
    std::uint8_t extended = 0;
    if (!reader.ReadU8(extended)) return false;
    length = extended;
  }
  if (length == 0 || length > kMaxNumberLength || length > reader.remaining()) return false;
  value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t octet = 0;
    reader.ReadU8(octet);
    value = (value << 8) | octet;
  }
  return true;
}

bool ReadApplicationNumber(OctetReader& reader, std::uint8_t tag_number, std::uint32_t& value) {
  return ReadTaggedNumber(reader, kTagClassApplication, tag_number, value);
}

bool ReadContextNumber(OctetReader& reader, std::uint8_t tag_number, std::uint32_t& value) {
  return ReadTaggedNumber(reader, kTagClassContext, tag_number, value);
}

// I-Am: device identifier, max APDU length accepted, segmentation supported, vendor ID.
void ReadIAm(OctetReader service, FrameFacts& facts) {
  std::int32_t object_type = 0;
  std::int32_t instance = 0;
  const std::size_t used =
      DecodeObjectIdentifier(object_type, instance, service.current(), static_cast<std::ptrdiff_t>(service.remaining()));
  std::uint32_t max_apdu = 0;
  std::uint32_t segmentation = 0;
  std::uint32_t vendor = 0;
  if (used == 0 || !service.Skip(used) || !ReadApplicationNumber(service, kApplicationTagUnsigned, max_apdu) ||
      !ReadApplicationNumber(service, kApplicationTagEnumerated, segmentation) ||
      !ReadApplicationNumber(service, kApplicationTagUnsigned, vendor)) {
    return;
  }
  facts.has_i_am = true;
  facts.i_am_instance = static_cast<std::uint32_t>(instance);
  facts.i_am_max_apdu = max_apdu;
  facts.i_am_segmentation = static_cast<std::uint8_t>(segmentation);
  facts.i_am_vendor_id = static_cast<std::uint16_t>(vendor);
}

// Who-Is: [0] low limit and [1] high limit, both or neither.
void ReadWhoIs(OctetReader service, FrameFacts& facts) {
  facts.who_is_has_range = ReadContextNumber(service, 0, facts.who_is_low) &&
                           ReadContextNumber(service, 1, facts.who_is_high);
}

// Error: error class and error code, enumerated; some services wrap them in
// an opening context tag [0] first.
void ReadError(OctetReader service, FrameFacts& facts) {
  const TagHeader tag = DecodeTagHeader(service.current(), static_cast<std::ptrdiff_t>(service.remaining()));
  if (tag.header_length != 0 && tag.tag_class == kTagClassContext && tag.length_value_type == kOpeningTag) {
    service.Skip(tag.header_length);
  }
  facts.has_error = ReadApplicationNumber(service, kApplicationTagEnumerated, facts.error_class) &&
                    ReadApplicationNumber(service, kApplicationTagEnumerated, facts.error_code);
}

// The APDU header by type; the service data of the PDUs the analysis reads.
void ReadApdu(OctetReader apdu, FrameFacts& facts) {
  std::uint8_t first_octet = 0;
  if (!apdu.PeekU8(0, first_octet)) return;
  facts.apdu = true;
  facts.apdu_type = first_octet >> 4;
  facts.pdu_flags = first_octet & 0x0F;
  const bool segmented = (first_octet & kSegmentedMessage) != 0;
  auto peek = [&apdu](std::size_t offset, bool& present, std::uint8_t& value) {
    present = apdu.PeekU8(offset, value);
  };
  switch (facts.apdu_type) {
    case kConfirmedRequest:
      peek(kConfirmedInvokeIdOffset, facts.has_invoke_id, facts.invoke_id);
      if (segmented) peek(kConfirmedSequenceOffset, facts.has_sequence_number, facts.sequence_number);
      peek(segmented ? kConfirmedServiceOffsetSegmented : kConfirmedServiceOffset, facts.has_service_choice,
           facts.service_choice);
      break;
    case kUnconfirmedRequest:
      peek(kUnconfirmedServiceOffset, facts.has_service_choice, facts.service_choice);
      if (facts.has_service_choice) {
        OctetReader service(apdu.rest());
        service.Skip(kUnconfirmedServiceOffset + 1);
        if (facts.service_choice == apdu::kServiceIAm) ReadIAm(service, facts);
        if (facts.service_choice == apdu::kServiceWhoIs) ReadWhoIs(service, facts);
      }
      break;
    case kSimpleAck:
      peek(kAnswerInvokeIdOffset, facts.has_invoke_id, facts.invoke_id);
      peek(kAnswerServiceOffset, facts.has_service_choice, facts.service_choice);
      break;
    case kComplexAck: {
      peek(kAnswerInvokeIdOffset, facts.has_invoke_id, facts.invoke_id);
      if (segmented) peek(kAnswerSequenceOffset, facts.has_sequence_number, facts.sequence_number);
      const std::size_t service_offset = segmented ? kComplexAckServiceOffsetSegmented : kComplexAckServiceOffset;
      peek(service_offset, facts.has_service_choice, facts.service_choice);
      // Only the first segment opens the service data; a later one goes on
      // where the previous stopped, whatever its octets look like.
      const bool later_segment = segmented && (!facts.has_sequence_number || facts.sequence_number != 0);
      if (facts.has_service_choice && !later_segment) {
        OctetReader service(apdu.rest());
        service.Skip(service_offset + 1);
        facts.has_object_identifier =
            DecodeObjectIdentifier(facts.object_type, facts.object_instance, service.current(),
                                   static_cast<std::ptrdiff_t>(service.remaining())) != 0;
      }
      break;
    }
    case kSegmentAck:
      peek(kAnswerInvokeIdOffset, facts.has_invoke_id, facts.invoke_id);
      peek(kAnswerSequenceOffset, facts.has_sequence_number, facts.sequence_number);
      break;
    case kError:
      peek(kAnswerInvokeIdOffset, facts.has_invoke_id, facts.invoke_id);
      peek(kAnswerServiceOffset, facts.has_service_choice, facts.service_choice);
      if (facts.has_service_choice) {
        OctetReader service(apdu.rest());
        service.Skip(kAnswerServiceOffset + 1);
        ReadError(service, facts);
      }
      break;
    case kReject:
    case kAbort:
      peek(kAnswerInvokeIdOffset, facts.has_invoke_id, facts.invoke_id);
      peek(kReasonOffset, facts.has_reason, facts.reason);
      break;
    default:
      break;
  }
}

}  // namespace

bool FrameFacts::has_exchange() const {
  if (!apdu || !has_invoke_id) return false;
  switch (apdu_type) {
    case kConfirmedRequest:
      return (pdu_flags & kSegmentedMessage) == 0 || has_sequence_number;
    case kComplexAck:
      return (pdu_flags & kSegmentedMessage) == 0 || has_sequence_number;
    case kSegmentAck:
      return has_sequence_number;
    case kSimpleAck:
    case kError:
    case kReject:
    case kAbort:
      return true;
    default:
      return false;
  }
}

void DecodeNpdu(std::span<const std::uint8_t> npdu, FrameFacts& facts) {
  facts.npdu = npdu;
  OctetReader reader(npdu);
  facts.npci = ReadNpci(reader, facts);
  if (facts.npci != NpciStatus::kOk) return;
  if (facts.npdu_control & kControlNetworkMessage) {
    facts.network_message = true;
    ReadNetworkMessage(reader, facts);
    return;
  }
  ReadApdu(reader, facts);
}

namespace {

// The MS/TP header; a data frame's NPDU once its data is whole and its CRC
// good (what a cut or corrupted frame holds is no NPDU one could trust; the
// frame itself is still kept and shown).
void ReadMstp(std::span<const std::uint8_t> octets, FrameFacts& facts) {
  const MstpFrame frame = ReadMstpFrame(octets);
  facts.mstp = frame.header;
  if (!frame.header) return;
  facts.mstp_header_crc_good = frame.preamble_good && frame.header_crc_good;
  facts.mstp_data_whole = frame.data_whole;
  facts.mstp_data_crc_good = frame.data_crc_good;
  facts.mstp_frame_type = frame.frame_type;
  facts.mstp_destination = frame.destination;
  facts.mstp_source = frame.source;
  facts.mstp_length = frame.length;
  if (facts.mstp_header_crc_good && MstpCarriesNpdu(frame.frame_type) && frame.data_whole && frame.data_crc_good) {
    DecodeNpdu(frame.data, facts);
  }
}

}  // namespace

FrameFacts DecodeFrame(std::span<const std::uint8_t> frame, LinkLayer link) {
  FrameFacts facts;
  if (link == LinkLayer::kMstp) {
    ReadMstp(frame, facts);
    return facts;
  }
  std::span<const std::uint8_t> payload;
  facts.udp = ReadUdpDatagram(frame, link, facts, payload);
  if (!facts.udp) return facts;
  std::span<const std::uint8_t> npdu;
  facts.bvlc = ReadBvlc(payload, facts, npdu);
  if (!facts.bvlc || facts.bvlc_without_npdu) return facts;
  DecodeNpdu(npdu, facts);
  return facts;
}

std::size_t NetworkNumberCount(const FrameFacts& facts) { return facts.network_message_data.size() / 2; }

std::uint16_t NetworkNumberAt(const FrameFacts& facts, std::size_t index) {
  const std::span<const std::uint8_t> data = facts.network_message_data;
  return static_cast<std::uint16_t>((data[2 * index] << 8) | data[2 * index + 1]);
}

std::size_t ReadNetworkNumber(std::uint16_t& network, const std::uint8_t* octets, std::ptrdiff_t available) {
  if (available < 2) return 0;
  network = static_cast<std::uint16_t>((octets[0] << 8) | octets[1]);
  return 2;
}

TagHeader DecodeTagHeader(const std::uint8_t* octets, std::ptrdiff_t available) {
  TagHeader tag;
  if (available < 1) return tag;
  const std::uint8_t first = octets[0];
  tag.tag_number = first >> 4;
  tag.tag_class = (first >> 3) & 0x01;
  tag.length_value_type = first & 0x07;
  tag.header_length = 1;
  if (tag.tag_number == kExtendedTagNumber) {
    if (available < 2) return TagHeader{};
    tag.tag_number = octets[1];
    tag.header_length = 2;
  }
  return tag;
}

std::size_t DecodeObjectIdentifier(std::int32_t& object_type, std::int32_t& instance, const std::uint8_t* octets,
                                   std::ptrdiff_t available) {
  if (available < 5) return 0;
  const TagHeader tag = DecodeTagHeader(octets, available);
  const bool context_zero = tag.tag_class == kTagClassContext && tag.tag_number == 0;
  const bool application_object_id =
      tag.tag_class == kTagClassApplication && tag.tag_number == kApplicationTagObjectIdentifier;
  if (!context_zero && !application_object_id) return 0;
  if (tag.length_value_type != kObjectIdentifierLength) return 0;
  if (available < static_cast<std::ptrdiff_t>(tag.header_length + kObjectIdentifierLength)) return 0;

  // Ten bits of object type, then twenty-two bits of instance.
  const std::uint8_t* value = octets + tag.header_length;
  object_type = value[0] * 4 + (value[1] >> 6);
  instance = (value[1] & 0x3F) * 65536 + value[2] * 256 + value[3];
  return tag.header_length + kObjectIdentifierLength;
}

}  // namespace talvik
