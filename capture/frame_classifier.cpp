#include "capture/frame_classifier.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <array>

#include "capture/answer_pairing.h"
#include "capture/apdu_codes.h"
#include "capture/octet_reader.h"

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
constexpr std::uint8_t kBvlcTypeBip = 0x81;
// Forwarded-NPDU: the header goes on with the originating device's B/IP
// address (4 octets of IPv4 address, 2 of port), then the NPDU.
constexpr std::uint8_t kBvlcForwardedNpdu = 0x04;
constexpr std::size_t kForwardedHeaderLength = 10;
constexpr std::size_t kForwardedOriginOffset = 4;

// NPDU
constexpr std::uint8_t kBacnetProtocolVersion = 1;
constexpr std::uint8_t kControlNetworkMessage = 0x80;      // bit 7: a network message, no APDU
constexpr std::uint8_t kControlDestinationPresent = 0x20;  // bit 5: DNET, DLEN, DADR, hop count
constexpr std::uint8_t kControlReserved = 0x10;            // bit 4: frame is dropped
constexpr std::uint8_t kControlSourcePresent = 0x08;       // bit 3: SNET, SLEN, SADR
constexpr std::size_t kMacAddressLength = 4;

// APDU
using namespace apdu;
// Where the invoke ID and a segment's sequence number stand.
constexpr std::size_t kConfirmedInvokeIdOffset = 2;
constexpr std::size_t kConfirmedSequenceOffset = 3;
constexpr std::size_t kAnswerInvokeIdOffset = 1;
constexpr std::size_t kAnswerSequenceOffset = 2;
constexpr std::size_t kConfirmedServiceOffset = 3;
constexpr std::size_t kConfirmedServiceOffsetSegmented = 5;
constexpr std::size_t kUnconfirmedServiceOffset = 1;
constexpr std::size_t kComplexAckServiceOffset = 2;
constexpr std::size_t kComplexAckServiceOffsetSegmented = 4;

// BACnet tags
constexpr std::uint8_t kExtendedTagNumber = 15;
constexpr std::uint8_t kTagClassContext = 1;
constexpr std::uint8_t kTagClassApplication = 0;
constexpr std::uint8_t kApplicationTagObjectIdentifier = 12;
constexpr std::uint8_t kObjectIdentifierLength = 4;

enum class FieldResult { kOk, kTooShort, kNoNetworkNumber };

// DNET/SNET, the address length and the address (kept only up to 24 octets;
// a longer one is skipped). An address cut short keeps the octets that are
// there, the rest stay zero; the reads after it then fail or report as they
// would after any address that runs past the end.
FieldResult ReadNpciAddress(OctetReader& npdu, NpciAddress& address) {
  if (ReadNetworkNumber(address.network, npdu.current(),
                        static_cast<std::ptrdiff_t>(npdu.remaining())) == 0) {
    return FieldResult::kNoNetworkNumber;
  }
  npdu.Skip(2);
  if (!npdu.ReadU8(address.length)) return FieldResult::kTooShort;
  if (address.length >= 1 && address.length <= NpciAddress::kMaxKept) {
    std::copy_n(npdu.current(), std::min<std::size_t>(address.length, npdu.remaining()),
                address.octets.begin());
  }
  npdu.SkipClamped(address.length);
  return FieldResult::kOk;
}

// Version, control, DNET/DADR, SNET/SADR and the hop count; on kOk the
// reader stands at the APDU or the network message type.
struct Npci {
  std::uint8_t control = 0;
  NpciAddress destination;
  NpciAddress source;
};
enum class NpciResult { kOk, kDropped, kNetworkIdError, kSourceLengthError };

NpciResult ReadNpci(OctetReader& reader, Npci& npci) {
  std::uint8_t version = 0;
  if (!reader.ReadU8(version) || version != kBacnetProtocolVersion) return NpciResult::kDropped;
  if (!reader.ReadU8(npci.control) || (npci.control & kControlReserved)) return NpciResult::kDropped;
  if (npci.control & kControlDestinationPresent) {
    switch (ReadNpciAddress(reader, npci.destination)) {
      case FieldResult::kNoNetworkNumber: return NpciResult::kNetworkIdError;
      case FieldResult::kTooShort: return NpciResult::kDropped;
      case FieldResult::kOk: break;
    }
  }
  if (npci.control & kControlSourcePresent) {
    switch (ReadNpciAddress(reader, npci.source)) {
      case FieldResult::kNoNetworkNumber: return NpciResult::kNetworkIdError;
      case FieldResult::kTooShort: return NpciResult::kDropped;
      case FieldResult::kOk: break;
    }
    if (npci.source.length == 0) return NpciResult::kSourceLengthError;
  }
  if (npci.control & kControlDestinationPresent) reader.SkipClamped(1);  // hop count
  return NpciResult::kOk;
}

// The last two octets of a 4-octet MAC, most significant first.
bool MacMatches(const NpciAddress& address, std::int32_t wanted) {
  return address.length == kMacAddressLength &&
         address.octets[2] * 256 + address.octets[3] == wanted;
}

Verdict ClassifyComplexAck(const CaptureSettings& settings, OctetReader& apdu,
                           std::uint8_t first_octet) {
  const std::size_t service_offset = (first_octet & kSegmentedMessage)
                                         ? kComplexAckServiceOffsetSegmented
                                         : kComplexAckServiceOffset;
  std::uint8_t service = 0;
  if (!apdu.PeekU8(service_offset, service)) return Verdict::kDroppedSilently;
  if (!settings.ConfirmedServiceAllowed(service)) return Verdict::kComplexAckServiceFiltered;

  apdu.Skip(service_offset + 1);
  std::int32_t object_type = 0;
  std::int32_t instance = 0;
  if (DecodeObjectIdentifier(object_type, instance, apdu.current(),
                             static_cast<std::ptrdiff_t>(apdu.remaining())) == 0) {
    return Verdict::kObjectIdentifierError;
  }
  if (!settings.ObjectTypeAllowed(object_type)) return Verdict::kObjectTypeFiltered;
  if (!settings.ObjectInstanceAllowed(instance)) return Verdict::kObjectInstanceFiltered;
  return Verdict::kSavedComplexAck;
}

Verdict ClassifyApdu(const CaptureSettings& settings, OctetReader& apdu) {
  std::uint8_t first_octet = 0;
  if (!apdu.PeekU8(0, first_octet)) return Verdict::kDroppedSilently;
  const std::uint8_t type = first_octet >> 4;
  if (!settings.ApduTypeAllowed(type)) return Verdict::kApduTypeFiltered;

  std::uint8_t service = 0;
  switch (type) {
    case kConfirmedRequest: {
      const std::size_t offset = (first_octet & kSegmentedMessage)
                                     ? kConfirmedServiceOffsetSegmented
                                     : kConfirmedServiceOffset;
      if (!apdu.PeekU8(offset, service)) return Verdict::kDroppedSilently;
      return settings.ConfirmedServiceAllowed(service) ? Verdict::kSavedConfirmedRequest
                                                       : Verdict::kConfirmedServiceFiltered;
    }
    case kUnconfirmedRequest:
      if (!apdu.PeekU8(kUnconfirmedServiceOffset, service)) return Verdict::kDroppedSilently;
      return settings.UnconfirmedServiceAllowed(service) ? Verdict::kSavedUnconfirmedRequest
                                                         : Verdict::kUnconfirmedServiceFiltered;
    case kComplexAck:
      return ClassifyComplexAck(settings, apdu, first_octet);
    default:
      return Verdict::kSaved;
  }
}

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
};

// Network-layer message types 0x00 to 0x13; 0x80 and up are proprietary,
// the rest reserved.
constexpr std::array<const char*, 0x14> kNetworkMessageSaved = {
    "FYI. Packet saved, network message Who-Is-Router-To-Network",
    "FYI. Packet saved, network message I-Am-Router-To-Network",
    "FYI. Packet saved, network message I-Could-Be-Router",
    "FYI. Packet saved, network message Reject-Message-To-Network",
    "FYI. Packet saved, network message Router-Busy",
    "FYI. Packet saved, network message Router-Available",
    "FYI. Packet saved, network message Initialize-Routing-Table",
    "FYI. Packet saved, network message Initialize-Routing-Table-Ack",
    "FYI. Packet saved, network message Establish-Connection",
    "FYI. Packet saved, network message Disconnect",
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
constexpr std::uint8_t kFirstProprietaryNetworkMessage = 0x80;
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

Decision Said(Verdict verdict) { return {verdict, kVerdictMessages[static_cast<std::size_t>(verdict)]}; }

const BvlcMessage* BvlcMessageOf(std::uint8_t function) {
  if (function >= kBvlcMessages.size() || kBvlcMessages[function].saved == nullptr) return nullptr;
  return &kBvlcMessages[function];
}

// Kept with the APDU-type filter off, dropped with it on: there is no APDU
// whose type the filter could admit.
Decision DecideNetworkMessage(const CaptureSettings& settings, const OctetReader& npdu) {
  std::uint8_t type = 0;
  if (!npdu.PeekU8(0, type)) return {};
  if (settings.enable_filter_apdu_type != 0) return {Verdict::kNetworkMessageFiltered, kNetworkMessageDropped};
  const char* message = type < kNetworkMessageSaved.size()              ? kNetworkMessageSaved[type]
                        : type >= kFirstProprietaryNetworkMessage ? kNetworkMessageSavedProprietary
                                                                    : kNetworkMessageSavedReserved;
  return {Verdict::kSavedNetworkMessage, message};
}

// A BVLC function without an NPDU has no NPCI: the MAC and network tests
// see it as a local frame without addresses.
Decision DecideBvlcMessage(const CaptureSettings& settings, const BvlcMessage& message) {
  if (settings.enable_filter_npdu_mac != 0) return Said(Verdict::kMacFiltered);
  if (settings.enable_filter_npdu_network != 0 && settings.filter_npdu_network != 0) return {};
  if (settings.enable_filter_apdu_type != 0) return {Verdict::kBvlcMessageFiltered, message.dropped};
  return {Verdict::kSavedBvlcMessage, message.saved};
}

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

// An IPv4 UDP datagram: the IPv4 header (at least its 20 fixed octets are
// there), the UDP header's fields and what was captured after the checksum.
struct UdpDatagram {
  const std::uint8_t* ipv4 = nullptr;
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  std::uint16_t length = 0;
  std::span<const std::uint8_t> payload;
};

bool ReadUdpDatagram(std::span<const std::uint8_t> frame, LinkLayer link, UdpDatagram& datagram) {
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
  datagram.ipv4 = ipv4.current();
  // The UDP header follows the IPv4 header of H 32-bit words, options included.
  OctetReader udp(ipv4.rest());
  if (!udp.Skip(4u * (version_and_length & kIpv4HeaderLengthMask)) || !udp.ReadU16(datagram.source_port) ||
      !udp.ReadU16(datagram.destination_port) || !udp.ReadU16(datagram.length) || !udp.Skip(2)) {  // checksum
    return false;
  }
  datagram.payload = udp.rest();
  return true;
}

// BVLC: only B/IP's own type (0x81) is told apart by function; any other
// type, and functions not named here, are read as a 4-octet header before
// an NPDU.
struct BvlcHeader {
  bool bip = false;
  std::uint8_t function = 0;
  std::size_t length = kBvlcHeaderLength;
  const std::uint8_t* forwarded_origin = nullptr;  // Forwarded-NPDU only
};

// False when the datagram is too short for its BVLC header.
bool ReadBvlcHeader(const UdpDatagram& datagram, BvlcHeader& header) {
  if (datagram.length < kUdpHeaderLength + kBvlcHeaderLength) return false;
  OctetReader bvlc(datagram.payload);
  std::uint8_t type = 0;
  header.bip = bvlc.PeekU8(0, type) && type == kBvlcTypeBip && bvlc.PeekU8(1, header.function);
  if (header.bip && header.function == kBvlcForwardedNpdu) {
    header.length = kForwardedHeaderLength;
    if (datagram.length < kUdpHeaderLength + kForwardedHeaderLength) return false;
    if (bvlc.remaining() >= kForwardedHeaderLength) header.forwarded_origin = bvlc.current() + kForwardedOriginOffset;
  }
  return bvlc.remaining() >= header.length;
}

// The NPDU ends where the UDP length says, or where the capture was cut.
std::span<const std::uint8_t> NpduOf(const UdpDatagram& datagram, const BvlcHeader& header) {
  const std::span<const std::uint8_t> rest = datagram.payload.subspan(header.length);
  return rest.first(std::min<std::size_t>(datagram.length - kUdpHeaderLength - header.length, rest.size()));
}

}  // namespace

const char* VerdictMessage(Verdict verdict) {
  return kVerdictMessages[static_cast<std::size_t>(verdict)];
}

std::size_t ReadNetworkNumber(std::uint16_t& network, const std::uint8_t* octets,
                              std::ptrdiff_t available) {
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

std::size_t DecodeObjectIdentifier(std::int32_t& object_type, std::int32_t& instance,
                                   const std::uint8_t* octets, std::ptrdiff_t available) {
  if (available < 5) return 0;
  const TagHeader tag = DecodeTagHeader(octets, available);
  const bool context_zero = tag.tag_class == kTagClassContext && tag.tag_number == 0;
  const bool application_object_id = tag.tag_class == kTagClassApplication &&
                                     tag.tag_number == kApplicationTagObjectIdentifier;
  if (!context_zero && !application_object_id) return 0;
  if (tag.length_value_type != kObjectIdentifierLength) return 0;
  if (available < static_cast<std::ptrdiff_t>(tag.header_length + kObjectIdentifierLength)) return 0;

  // Ten bits of object type, then twenty-two bits of instance.
  const std::uint8_t* value = octets + tag.header_length;
  object_type = value[0] * 4 + (value[1] >> 6);
  instance = (value[1] & 0x3F) * 65536 + value[2] * 256 + value[3];
  return tag.header_length + kObjectIdentifierLength;
}

Decision DecideNpdu(const CaptureSettings& settings, std::span<const std::uint8_t> npdu) {
  OctetReader reader(npdu);
  Npci npci;
  switch (ReadNpci(reader, npci)) {
    case NpciResult::kDropped: return {};
    case NpciResult::kNetworkIdError: return Said(Verdict::kNetworkIdError);
    case NpciResult::kSourceLengthError: return Said(Verdict::kSourceLengthError);
    case NpciResult::kOk: break;
  }

  if (settings.enable_filter_npdu_mac != 0 &&
      !MacMatches(npci.source, settings.filter_npdu_mac) &&
      !MacMatches(npci.destination, settings.filter_npdu_mac)) {
    return Said(Verdict::kMacFiltered);
  }
  // Only the source network is compared; 0 when the frame names none.
  if (settings.enable_filter_npdu_network != 0 && npci.source.network != settings.filter_npdu_network) {
    return {};
  }
  if (npci.control & kControlNetworkMessage) return DecideNetworkMessage(settings, reader);
  return Said(ClassifyApdu(settings, reader));
}

bool PortFilterAdmits(const CaptureSettings& settings, std::uint16_t source_port,
                      std::uint16_t destination_port) {
  return settings.enable_filter_bacnetip_port == 0 || source_port == settings.filter_bacnetip_port ||
         destination_port == settings.filter_bacnetip_port;
}

Decision DecideFrame(const CaptureSettings& settings, std::span<const std::uint8_t> frame, LinkLayer link) {
  if (settings.enable_filter_bacnetip == 0) return {};
  UdpDatagram datagram;
  if (!ReadUdpDatagram(frame, link, datagram)) return {};

  // A frame that fails the IP-address test is still looked at up to its BVLC
  // header: a Forwarded-NPDU matches on its originating address too.
  const auto& wanted = settings.filter_bacnetip_ip_address;
  bool address_matches = true;
  if (settings.enable_filter_bacnetip_ip_address != 0) {
    address_matches = std::equal(wanted.begin(), wanted.end(), datagram.ipv4 + kIpv4DestinationOffset) ||
                      std::equal(wanted.begin(), wanted.end(), datagram.ipv4 + kIpv4SourceOffset);
  }
  if (!PortFilterAdmits(settings, datagram.source_port, datagram.destination_port)) return {};

  BvlcHeader bvlc;
  if (!ReadBvlcHeader(datagram, bvlc)) return {};
  if (bvlc.forwarded_origin != nullptr) {
    address_matches = address_matches || std::equal(wanted.begin(), wanted.end(), bvlc.forwarded_origin);
  }
  if (!address_matches) return {};
  if (bvlc.bip) {
    if (const BvlcMessage* message = BvlcMessageOf(bvlc.function)) return DecideBvlcMessage(settings, *message);
  }
  return DecideNpdu(settings, NpduOf(datagram, bvlc));
}

std::optional<ExchangeFields> ReadExchangeFields(std::span<const std::uint8_t> frame, LinkLayer link) {
  UdpDatagram datagram;
  BvlcHeader bvlc;
  if (!ReadUdpDatagram(frame, link, datagram) || !ReadBvlcHeader(datagram, bvlc)) return std::nullopt;
  if (bvlc.bip && BvlcMessageOf(bvlc.function) != nullptr) return std::nullopt;
  OctetReader apdu(NpduOf(datagram, bvlc));
  Npci npci;
  if (ReadNpci(apdu, npci) != NpciResult::kOk || (npci.control & kControlNetworkMessage)) return std::nullopt;

  ExchangeFields fields;
  std::uint8_t first_octet = 0;
  if (!apdu.PeekU8(0, first_octet)) return std::nullopt;
  fields.apdu_type = first_octet >> 4;
  fields.pdu_flags = first_octet & 0x0F;
  const bool segmented = (first_octet & kSegmentedMessage) != 0;
  bool have = false;
  switch (fields.apdu_type) {
    case kConfirmedRequest:
      have = apdu.PeekU8(kConfirmedInvokeIdOffset, fields.invoke_id) &&
             (!segmented || apdu.PeekU8(kConfirmedSequenceOffset, fields.sequence_number));
      break;
    case kUnconfirmedRequest:
      return std::nullopt;
    case kComplexAck:
    case kSegmentAck:
      have = apdu.PeekU8(kAnswerInvokeIdOffset, fields.invoke_id) &&
             ((!segmented && fields.apdu_type == kComplexAck) ||
              apdu.PeekU8(kAnswerSequenceOffset, fields.sequence_number));
      break;
    default:
      have = fields.apdu_type <= kLastType && apdu.PeekU8(kAnswerInvokeIdOffset, fields.invoke_id);
      break;
  }
  if (!have) return std::nullopt;
  std::copy_n(datagram.ipv4 + kIpv4SourceOffset, 4, fields.source_ip.begin());
  std::copy_n(datagram.ipv4 + kIpv4DestinationOffset, 4, fields.destination_ip.begin());
  fields.source_port = datagram.source_port;
  fields.destination_port = datagram.destination_port;
  fields.destination = npci.destination;
  fields.source = npci.source;
  return fields;
}

bool FrameClassifier::ClassifyFrame(const pcap_pkthdr& header, const std::uint8_t* frame) {
  const std::span<const std::uint8_t> octets{frame, header.caplen};
  const Decision decision = DecideFrame(settings_, octets, link_);
  if (pairing_ == nullptr) return Report(decision);
  return Report(pairing_->Pair(settings_, decision, octets, link_, header.ts));
}

bool FrameClassifier::Report(Decision decision) {
  last_ = decision.verdict;
  if (sink_ != nullptr && decision.message != nullptr) sink_->AddMessage(decision.message);
  return VerdictKeeps(decision.verdict);
}

}  // namespace talvik
