/*
 * Pins the frame classifier's decisions by stepping whole captured frames through FrameStep.
 * Cases() builds a table in which each frame comes with a tweak to fresh CaptureSettings, the one
 * sink message expected (or none), the keep result and the link layer. DecisionsAndMessages steps
 * each case once. EveryTruncationIsRefusedCleanly feeds every prefix of the same frames to
 * ClassifyFrameOctets and accepts only the full verdict or a refusal. The closing tests call
 * ReadNetworkNumber, DecodeTagHeader and DecodeObjectIdentifier directly on short octet arrays,
 * checking both what they return and what they leave untouched on short input.
 */
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filtering/filter_switches.h"
#include "filtering/frame_classifier.h"
#include "filtering/frame_step.h"
#include "tests/support/test_support.h"

namespace talvik {
namespace {

using test::Bytes;
using test::BipFrame;
using test::LocalNpdu;
using test::Npdu;
using test::NpduFields;

// APDUs as peers send them.
const Bytes kReadPropertyRequest{0x00, 0x05, 0x01, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x19, 0x55};
// Segmented request: service choice at octet 5 (readProperty), octet 3 is the window size.
const Bytes kSegmentedReadRequest{0x08, 0x05, 0x02, 0x00, 0x04, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x01};
// This has the same segmented header, but octet 4 holds 0x0C (read-property) and octet 5 holds
// 0x0F (write-property). With write-property switched off the frame must be dropped, which happens
// only if the service choice is taken from octet 5.
const Bytes kSegmentedWriteRequest{0x08, 0x05, 0x02, 0x00, 0x0C, 0x0F, 0x0C, 0x00, 0x00, 0x00, 0x01};
// The high nibble of the first octet is the PDU type. For an unconfirmed request the second octet
// is the service choice: 0x10, 0x08 is type 1, service 8 (Who-Is).
const Bytes kWhoIs{0x10, 0x08};
// Application tag 12 with length 4 (0xC4) is followed by the object identifier 0x02000005. Its top
// ten bits give type 8 (device) and its low 22 bits instance 5.
const Bytes kIAm{0x10, 0x00, 0xC4, 0x02, 0x00, 0x00, 0x05};
// These five PDU types (2, 4, 5, 6, 7) are saved under the construction settings with the plain
// saved message. The APDU-type filter can drop them.
const Bytes kSimpleAck{0x20, 0x01, 0x0F};
const Bytes kSegmentAck{0x40, 0x01, 0x00, 0x04};
// Error PDU, type 5: invoke id 1, service 12, then error class and code as enumerated values.
const Bytes kErrorPdu{0x50, 0x01, 0x0C, 0x91, 0x01, 0x91, 0x20};
const Bytes kReject{0x60, 0x01, 0x02};
const Bytes kAbort{0x70, 0x01, 0x04};
// ComplexACK readProperty of analog-input 7 (context tag 0, length 4).
const Bytes kReadPropertyAckAi7{0x30, 0x01, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x07, 0x19, 0x55, 0x3E, 0x44, 0, 0, 0, 0, 0x3F};
// ComplexACK readProperty of analog-output 3001.
const Bytes kReadPropertyAckAo3001{0x30, 0x01, 0x0C, 0x0C, 0x00, 0x40, 0x0B, 0xB9, 0x19, 0x55};
// ComplexACK whose service data opens with an opening tag (readPropertyMultiple list).
const Bytes kAckOpeningTag{0x30, 0x01, 0x0E, 0x0E, 0x0C, 0x00, 0x00, 0x00, 0x07};
// Segmented ComplexACK, first segment: service choice at octet 4.
const Bytes kSegmentedAck{0x38, 0x01, 0x00, 0x04, 0x0C, 0xC4, 0x00, 0x00, 0x00, 0x07};

// Services and object types that had no switch before every one got its own.
// ReinitializeDevice (20) of a warm start.
const Bytes kReinitializeRequest{0x00, 0x05, 0x02, 0x14, 0x09, 0x01};
// A proprietary confirmed service choice.
const Bytes kConfirmedService200{0x00, 0x05, 0x03, 0xC8};
// WriteGroup (10) and You-Are (14).
const Bytes kWriteGroup{0x10, 0x0A, 0x09, 0x01};
// You-Are is unconfirmed service 14 (0x0E).
const Bytes kYouAre{0x10, 0x0E};
// ComplexACK readProperty of network-port 1 (object type 56) and of proprietary type 600.
const Bytes kReadPropertyAckNetworkPort{0x30, 0x01, 0x0C, 0x0C, 0x0E, 0x00, 0x00, 0x01, 0x19, 0x55};
// Object identifier 0x96000001: 0x96 shifted two bits left gives type 600, instance 1. The
// network-port identifier above, 0x0E000001, gives type 56 the same way.
const Bytes kReadPropertyAckType600{0x30, 0x01, 0x0C, 0x0C, 0x96, 0x00, 0x00, 0x01, 0x19, 0x55};
// ComplexACK createObject (10) of analog-value 9.
const Bytes kCreateObjectAck{0x30, 0x01, 0x0A, 0xC4, 0x00, 0x80, 0x00, 0x09};

// ComplexACKs that name no object: AtomicReadFile (a boolean, then the data)
// and AtomicWriteFile (a 4-octet start position under context tag 0, which
// reads like an object identifier of analog-input 16).
const Bytes kAtomicReadFileAck{0x30, 0x01, 0x06, 0x10, 0x0E, 0x31, 0x00, 0x62, 0x41, 0x42, 0x0F};
const Bytes kAtomicWriteFileAck{0x30, 0x01, 0x07, 0x0C, 0x00, 0x00, 0x00, 0x10};

// These are compared character for character with what the classifier sends to the sink, so each
// must match its spelling exactly.
const char* const kSaved = "FYI. Packet saved";
const char* const kSavedConfirmed = "FYI. Packet saved, PDU Type = Confirmed Request";
const char* const kSavedUnconfirmed = "FYI. Packet saved PDU TYPE = Unconfirmed Request PDU";
const char* const kSavedComplex = "FYI. Packet saved PDU TYPE = Complex PDU";
const char* const kDropConfirmed = "FYI. Packet droped, filter apdu service choice/Confirmed";
const char* const kDropUnconfirmed = "FYI. Packet droped, filter apdu service choice/Unconfirmed";
const char* const kDropComplex = "FYI. Packet droped, filter apdu service choice/ComplexACK-PDU";
const char* const kDropType = "FYI. Packet droped, filter apdu type";
const char* const kDropMac = "FYI. Packet droped, filter npdu mac";
const char* const kDropObjectType = "FYI. Packet droped, filter apdu object type";
const char* const kDropInstance = "FYI. Packet droped, filter apdu object iInstanceNumber";
// These are the decode errors of the NPCI and of the object identifier; every case expecting one
// also expects the frame to be dropped.
const char* const kNoNetworkId = "Error, Can not extract network ID";
const char* const kNoSlen = "Error, npdu_slen <= 0";
const char* const kNoObjectId = "Error. Can not extract the Object Identifier";
// Setting Case.message to this means the sink must stay empty.
const char* const kSilent = nullptr;
const char* const kDropNetworkMessage = "FYI. Packet droped, network message";

using Tweak = std::function<void(CaptureSettings&)>;
// Construction values: both service groups' enables are 0, so every confirmed, unconfirmed and
// ComplexACK service is dropped while the other APDU types pass.
void Defaults(CaptureSettings&) {}
// Enables both service groups. With every switch constructed at 1, every service is then admitted.
void ServicesOn(CaptureSettings& s) {
  s.enable_filter_apdu_service_choice = 1;
  s.enable_filter_apdu_service_choice_unconfirmed = 1;
}
// A ComplexACK must also pass the object-type filter, whose enable is 0 by construction. With
// ServicesOn alone such an ACK is dropped for its object type.
void AckFiltersOn(CaptureSettings& s) {
  ServicesOn(s);
  s.enable_filter_apdu_object_type = 1;
}
// Enables the APDU-type filter with every type's switch still at 1.
void TypeFilterOn(CaptureSettings& s) { s.enable_filter_apdu_type = 1; }

// Keeps every message in order, so a test can demand exactly one.
struct RecordingSink : MessageSink {
  void AddMessage(std::string_view text) override { messages.emplace_back(text); }
  std::vector<std::string> messages;
};

// One frame and its expected outcome. `link` defaults to Ethernet, so only the link-layer cases
// name it.
struct Case {
  std::string name;
  Bytes frame;
  Tweak tweak;
  const char* message;  // nullptr: dropped without a word
  bool keep;
  LinkLayer link = LinkLayer::kEthernet;
};

// Network-layer message types with their names.
struct NamedType {
  std::uint8_t type;
  const char* name;
};
// Covers every defined message type from 0x00 to 0x13, the edges 0x14 and 0x7F of the reserved
// range, and 0x80 and 0xFF of the proprietary range. Each name must appear in the saved message.
const NamedType kNetworkMessages[] = {
    {0x00, "Who-Is-Router-To-Network"},
    {0x01, "I-Am-Router-To-Network"},
    {0x02, "I-Could-Be-Router-To-Network"},
    {0x03, "Reject-Message-To-Network"},
    {0x04, "Router-Busy-To-Network"},
    {0x05, "Router-Available-To-Network"},
    {0x06, "Initialize-Routing-Table"},
    {0x07, "Initialize-Routing-Table-Ack"},
    {0x08, "Establish-Connection-To-Network"},
    {0x09, "Disconnect-Connection-To-Network"},
    {0x0A, "Challenge-Request"},
    {0x0B, "Security-Payload"},
    {0x0C, "Security-Response"},
    {0x0D, "Request-Key-Update"},
    {0x0E, "Update-Key-Set"},
    {0x0F, "Update-Distribution-Key"},
    {0x10, "Request-Master-Key"},
    {0x11, "Set-Master-Key"},
    {0x12, "What-Is-Network-Number"},
    {0x13, "Network-Number-Is"},
    {0x14, "Reserved"},
    {0x7F, "Reserved"},
    {0x80, "Proprietary"},
    {0xFF, "Proprietary"},
};
// BVLC functions that carry no NPDU, each with a payload as a BBMD or
// foreign device sends it.
struct BvlcFunction {
  std::uint8_t function;
  const char* name;
  Bytes payload;
};
// Functions 0x04 and 0x09 and higher are left out here; the written-out cases send them with an
// NPDU.
const BvlcFunction kBvlcWithoutNpdu[] = {
    {0x00, "Result", {0x00, 0x30}},  // NAK of a registration
    {0x01, "Write-Broadcast-Distribution-Table", {192, 168, 1, 1, 0xBA, 0xC0, 255, 255, 255, 255}},
    {0x02, "Read-Broadcast-Distribution-Table", {}},
    {0x03, "Read-Broadcast-Distribution-Table-Ack", {192, 168, 1, 1, 0xBA, 0xC0, 255, 255, 255, 0}},
    {0x05, "Register-Foreign-Device", {0x01, 0x2C}},  // time to live 300 s
    {0x06, "Read-Foreign-Device-Table", {}},
    {0x07, "Read-Foreign-Device-Table-Ack", {10, 0, 0, 7, 0xBA, 0xC0, 0x01, 0x2C, 0x00, 0x5A}},
    {0x08, "Delete-Foreign-Device-Table-Entry", {10, 0, 0, 7, 0xBA, 0xC0}},
};

// Strings that outlive the cases which point at them.
const char* Keep(const std::string& text) {
  // Each text lives in its own heap string, so the pointer handed out stays valid when the vector
  // grows and moves its unique_ptrs. Nothing is ever removed, so every call to Cases() adds to the
  // store.
  static std::vector<std::unique_ptr<std::string>> texts;
  texts.push_back(std::make_unique<std::string>(text));
  return texts.back()->c_str();
}

// Builds the whole table afresh on each call. Both frame tests walk it, giving each case its own
// fresh settings.
std::vector<Case> Cases() {
  test::FrameFields other_ports;
  // Neither port is 47808, so with the port filter at its constructed 1 these frames are dropped
  // without a word.
  other_ports.src_port = 40000;
  other_ports.dst_port = 5000;
  test::FrameFields with_options;
  // Eight option octets raise the IPv4 header to 28, so the UDP header has to be found through the
  // header length field, not at a fixed 20.
  with_options.ip_options = {0x94, 0x04, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00};  // router alert + NOPs
  test::FrameFields vlan;
  // One 802.1Q tag, VLAN 100; the frame must still be read as BACnet/IP.
  vlan.vlan_tag = 0x0064;
  test::FrameFields qinq;  // 802.1ad service tag, then the customer's 802.1Q tag
  // An 802.1ad outer tag 0x88A8 over an 802.1Q inner tag: the classifier reads through both.
  qinq.vlan_tags = {{0x88A8, 0x0010}, {0x8100, 0x0064}};
  test::FrameFields old_qinq;  // the pre-standard 0x9100 outer tag
  // The pre-standard 0x9100 outer tag is read through as well.
  old_qinq.vlan_tags = {{0x9100, 0x0010}, {0x8100, 0x0064}};
  test::FrameFields three_tags;
  // Three tags are more than the classifier reads through, so this case expects a silent drop.
  three_tags.vlan_tags = {{0x88A8, 0x0010}, {0x8100, 0x0064}, {0x8100, 0x0065}};
  test::FrameFields tagged_arp;
  tagged_arp.vlan_tag = 0x0064;
  // ARP behind a VLAN tag: the EtherType after the tag decides, not the tag's own.
  tagged_arp.ether_type = 0x0806;
  test::FrameFields tcp;
  // IP protocol 6 is TCP.
  tcp.protocol = 6;
  test::FrameFields arp;
  arp.ether_type = 0x0806;

  // Routed from network 5 with a 4-octet SADR ending 0x12, 0x34. The MAC filter 0x1234 keeps it
  // below, and 0x1235 drops it.
  const Bytes routed_from_mac4 = Npdu({.snet = 5, .sadr = {0x0A, 0x00, 0x12, 0x34}}, kIAm);
  // Cases written out one by one, each pairing a frame with a tweak of fresh settings, its single
  // expected message and whether it is kept.
  std::vector<Case> cases = {
      {"confirmed request, service filter off", BipFrame(LocalNpdu(kReadPropertyRequest)), Defaults, kDropConfirmed, false},
      {"confirmed request, service filter on", BipFrame(LocalNpdu(kReadPropertyRequest)), ServicesOn, kSavedConfirmed, true},
      {"segmented request takes octet 5", BipFrame(LocalNpdu(kSegmentedReadRequest)),
       [](CaptureSettings& s) { ServicesOn(s); s.filter_apdu_service_choice_write_property = 0; }, kSavedConfirmed, true},
      {"segmented request refused on octet 5", BipFrame(LocalNpdu(kSegmentedWriteRequest)),
       [](CaptureSettings& s) { ServicesOn(s); s.filter_apdu_service_choice_write_property = 0; }, kDropConfirmed, false},
      {"unconfirmed who-is, filter off", BipFrame(LocalNpdu(kWhoIs)), Defaults, kDropUnconfirmed, false},
      {"unconfirmed who-is, filter on", BipFrame(LocalNpdu(kWhoIs)), ServicesOn, kSavedUnconfirmed, true},
      {"unconfirmed who-is switched off", BipFrame(LocalNpdu(kWhoIs)),
       [](CaptureSettings& s) { ServicesOn(s); s.filter_apdu_service_choice_who_is = 0; }, kDropUnconfirmed, false},
      {"complex ack, service filter off", BipFrame(LocalNpdu(kReadPropertyAckAi7)), Defaults, kDropComplex, false},
      {"complex ack, object type filter off", BipFrame(LocalNpdu(kReadPropertyAckAi7)), ServicesOn, kDropObjectType, false},
      {"complex ack kept", BipFrame(LocalNpdu(kReadPropertyAckAi7)), AckFiltersOn, kSavedComplex, true},
      {"complex ack, object type switched off", BipFrame(LocalNpdu(kReadPropertyAckAi7)),
       [](CaptureSettings& s) { AckFiltersOn(s); s.filter_apdu_object_type_analog_input = 0; }, kDropObjectType, false},
      {"complex ack, other instance", BipFrame(LocalNpdu(kReadPropertyAckAo3001)),
       [](CaptureSettings& s) { AckFiltersOn(s); s.enable_filter_apdu_object_instance = 1; s.filter_apdu_object_instance = 7; }, kDropInstance, false},
      {"complex ack, its instance", BipFrame(LocalNpdu(kReadPropertyAckAo3001)),
       [](CaptureSettings& s) { AckFiltersOn(s); s.enable_filter_apdu_object_instance = 1; s.filter_apdu_object_instance = 3001; }, kSavedComplex, true},
      {"complex ack opening tag", BipFrame(LocalNpdu(kAckOpeningTag)), ServicesOn, kNoObjectId, false},
      {"segmented complex ack takes octet 4", BipFrame(LocalNpdu(kSegmentedAck)), AckFiltersOn, kSavedComplex, true},
      {"simple ack", BipFrame(LocalNpdu(kSimpleAck)), Defaults, kSaved, true},
      {"segment ack", BipFrame(LocalNpdu(kSegmentAck)), Defaults, kSaved, true},
      {"error", BipFrame(LocalNpdu(kErrorPdu)), Defaults, kSaved, true},
      {"reject", BipFrame(LocalNpdu(kReject)), Defaults, kSaved, true},
      {"abort", BipFrame(LocalNpdu(kAbort)), Defaults, kSaved, true},
      {"apdu type 9, type filter off", BipFrame(LocalNpdu({0x90, 0x00})), Defaults, kSaved, true},
      {"apdu type 9, type filter on", BipFrame(LocalNpdu({0x90, 0x00})),
       [](CaptureSettings& s) { s.enable_filter_apdu_type = 1; }, kDropType, false},
      {"simple ack switched off", BipFrame(LocalNpdu(kSimpleAck)),
       [](CaptureSettings& s) { s.enable_filter_apdu_type = 1; s.filter_apdu_type_simple_ack = 0; }, kDropType, false},
      {"master switch off", BipFrame(LocalNpdu(kSimpleAck)), [](CaptureSettings& s) { s.enable_filter_bacnetip = 0; }, kSilent, false},
      {"802.1Q tag", BipFrame(LocalNpdu(kSimpleAck), vlan), Defaults, kSaved, true},
      {"802.1Q tag, who-is", BipFrame(LocalNpdu(kWhoIs), vlan), ServicesOn, kSavedUnconfirmed, true},
      {"802.1ad and 802.1Q tags", BipFrame(LocalNpdu(kSimpleAck), qinq), Defaults, kSaved, true},
      {"0x9100 and 802.1Q tags", BipFrame(LocalNpdu(kReadPropertyRequest), old_qinq), ServicesOn, kSavedConfirmed, true},
      {"three tags", BipFrame(LocalNpdu(kSimpleAck), three_tags), Defaults, kSilent, false},
      {"802.1Q tag, not IPv4", BipFrame(LocalNpdu(kSimpleAck), tagged_arp), Defaults, kSilent, false},
      {"802.1Q tag, IP filter", BipFrame(LocalNpdu(kSimpleAck), vlan),
       [](CaptureSettings& s) { s.enable_filter_bacnetip_ip_address = 1; s.filter_bacnetip_ip_address = {192, 168, 1, 20}; }, kSaved, true},
      {"not IPv4", BipFrame(LocalNpdu(kSimpleAck), arp), Defaults, kSilent, false},
      {"not UDP", BipFrame(LocalNpdu(kSimpleAck), tcp), Defaults, kSilent, false},
      {"IPv4 options", BipFrame(LocalNpdu(kSimpleAck), with_options), Defaults, kSaved, true},
      {"other ports, port filter on", BipFrame(LocalNpdu(kSimpleAck), other_ports), Defaults, kSilent, false},
      {"other ports, port filter off", BipFrame(LocalNpdu(kSimpleAck), other_ports),
       [](CaptureSettings& s) { s.enable_filter_bacnetip_port = 0; }, kSaved, true},
      {"source port alone matches", BipFrame(LocalNpdu(kSimpleAck), {.src_port = 47808, .dst_port = 50000}), Defaults, kSaved, true},
      {"fifth payload octet not 1", test::UdpFrame(test::Bvlc(0x0A, {0x02, 0x00, 0x20, 0x01, 0x0F})), Defaults, kSilent, false},
      {"forwarded NPDU decoded at its NPDU", test::UdpFrame(test::ForwardedNpdu({192, 168, 1, 5, 0xBA, 0xC0}, LocalNpdu(kSimpleAck))),
       Defaults, kSaved, true},
      {"forwarded who-is", test::UdpFrame(test::ForwardedNpdu({10, 1, 2, 3, 0xBA, 0xC0}, LocalNpdu(kWhoIs))),
       ServicesOn, kSavedUnconfirmed, true},
      {"forwarded NPDU whose address starts with 1", test::UdpFrame(test::ForwardedNpdu({1, 0, 0x20, 1, 0xBA, 0xC0}, LocalNpdu(kReadPropertyAckAi7))),
       AckFiltersOn, kSavedComplex, true},
      {"forwarded NPDU, IP filter on the originator", test::UdpFrame(test::ForwardedNpdu({10, 1, 2, 3, 0xBA, 0xC0}, LocalNpdu(kSimpleAck))),
       [](CaptureSettings& s) { s.enable_filter_bacnetip_ip_address = 1; s.filter_bacnetip_ip_address = {10, 1, 2, 3}; }, kSaved, true},
      {"forwarded NPDU, IP filter on the BBMD", test::UdpFrame(test::ForwardedNpdu({10, 1, 2, 3, 0xBA, 0xC0}, LocalNpdu(kSimpleAck))),
       [](CaptureSettings& s) { s.enable_filter_bacnetip_ip_address = 1; s.filter_bacnetip_ip_address = {192, 168, 1, 10}; }, kSaved, true},
      {"forwarded NPDU, IP filter on neither", test::UdpFrame(test::ForwardedNpdu({10, 1, 2, 3, 0xBA, 0xC0}, LocalNpdu(kSimpleAck))),
       [](CaptureSettings& s) { s.enable_filter_bacnetip_ip_address = 1; s.filter_bacnetip_ip_address = {10, 1, 2, 4}; }, kSilent, false},
      // The originator's port octets never take part in the address test.
      {"forwarded NPDU, IP filter on the originator's port octets", test::UdpFrame(test::ForwardedNpdu({10, 1, 2, 3, 0xBA, 0xC0}, LocalNpdu(kSimpleAck))),
       [](CaptureSettings& s) { s.enable_filter_bacnetip_ip_address = 1; s.filter_bacnetip_ip_address = {2, 3, 0xBA, 0xC0}; }, kSilent, false},
      {"original unicast, IP filter matches no header address", BipFrame(Bytes{192, 168, 1, 99, 0xBA, 0xC0, 0x01, 0x00, 0x20}),
       [](CaptureSettings& s) { s.enable_filter_bacnetip_ip_address = 1; s.filter_bacnetip_ip_address = {192, 168, 1, 99}; }, kSilent, false},
      {"forwarded routed NPDU, MAC filter on its source",
       test::UdpFrame(test::ForwardedNpdu({10, 1, 2, 3, 0xBA, 0xC0}, routed_from_mac4)),
       [](CaptureSettings& s) { ServicesOn(s); s.enable_filter_npdu_mac = 1; s.filter_npdu_mac = 0x1234; }, kSavedUnconfirmed, true},
      {"forwarded routed NPDU, network filter on its source",
       test::UdpFrame(test::ForwardedNpdu({10, 1, 2, 3, 0xBA, 0xC0}, routed_from_mac4)),
       [](CaptureSettings& s) { ServicesOn(s); s.enable_filter_npdu_network = 1; s.filter_npdu_network = 5; }, kSavedUnconfirmed, true},
      {"forwarded routed request to a remote network",
       test::UdpFrame(test::ForwardedNpdu({10, 1, 2, 3, 0xBA, 0xC0},
                                          Npdu({.dnet = 7, .dadr = {0x21}, .snet = 8, .sadr = {0, 0, 0x12, 0x34}}, kReadPropertyRequest))),
       ServicesOn, kSavedConfirmed, true},
      // A BVLC length of 9 has no room for the originator's address.
      {"forwarded NPDU too short for its address", test::UdpFrame({0x81, 0x04, 0x00, 0x09, 10, 1, 2, 3, 0xBA}), Defaults, kSilent, false},
      {"distribute broadcast to network", test::UdpFrame(test::Bvlc(0x09, LocalNpdu(kWhoIs))), ServicesOn, kSavedUnconfirmed, true},
      {"original broadcast", test::UdpFrame(test::Bvlc(test::kBvlcOriginalBroadcast, LocalNpdu(kWhoIs))), ServicesOn, kSavedUnconfirmed, true},
      // Another BVLC type: its function octet means nothing here, the NPDU follows 4 octets.
      {"BVLC type 0x82 with function 0x04", test::UdpFrame(Bytes{0x82, 0x04, 0x00, 0x08, 0x01, 0x00, 0x20, 0x01}), Defaults, kSaved, true},
      {"BVLC type 0x82 with function 0x05", test::UdpFrame(Bytes{0x82, 0x05, 0x00, 0x08, 0x01, 0x00, 0x20, 0x01}), Defaults, kSaved, true},
      {"BVLC function 0x0C read as before", test::UdpFrame(test::Bvlc(0x0C, LocalNpdu(kSimpleAck))), Defaults, kSaved, true},
      {"BVLC function 0x0C, no NPDU", test::UdpFrame(test::Bvlc(0x0C, {0x02, 0x03})), Defaults, kSilent, false},
      {"control bit 4", BipFrame(Npdu({.extra_control = 0x10}, kSimpleAck)), Defaults, kSilent, false},
      {"protocol version 2", BipFrame(Npdu({.version = 2}, kSimpleAck)), Defaults, kSilent, false},
      // Control bit 7: a network message, never read as an APDU (0x12 would be type 1).
      {"network message not read as apdu", BipFrame(Npdu({.extra_control = 0x80}, {0x12, 0x08})),
       ServicesOn, "FYI. Packet saved, network message What-Is-Network-Number", true},
      {"network message without its type", BipFrame(Npdu({.extra_control = 0x80}, {})), Defaults, kSilent, false},
      {"network message to a remote network", BipFrame(Npdu({.extra_control = 0x80, .dnet = 9, .dadr = {}}, {0x01, 0x00, 0x09})),
       Defaults, "FYI. Packet saved, network message I-Am-Router-To-Network", true},
      {"network message, MAC filter on its source",
       BipFrame(Npdu({.extra_control = 0x80, .snet = 5, .sadr = {0x0A, 0x00, 0x12, 0x34}}, {0x01, 0x00, 0x05})),
       [](CaptureSettings& s) { s.enable_filter_npdu_mac = 1; s.filter_npdu_mac = 0x1234; },
       "FYI. Packet saved, network message I-Am-Router-To-Network", true},
      {"network message, MAC filter on another", BipFrame(Npdu({.extra_control = 0x80}, {0x00})),
       [](CaptureSettings& s) { s.enable_filter_npdu_mac = 1; s.filter_npdu_mac = 0x1234; }, kDropMac, false},
      {"network message, network filter on another", BipFrame(Npdu({.extra_control = 0x80}, {0x00})),
       [](CaptureSettings& s) { s.enable_filter_npdu_network = 1; s.filter_npdu_network = 5; }, kSilent, false},
      {"network message, source length 0", BipFrame(Npdu({.extra_control = 0x80, .snet = 5, .sadr = {}}, {0x00})),
       Defaults, kNoSlen, false},
      {"network message, control bit 4", BipFrame(Npdu({.extra_control = 0x90}, {0x00})), Defaults, kSilent, false},
      // The APDU types' switches do not matter, the network messages' own does.
      {"network message, type filter on with every type admitted", BipFrame(Npdu({.extra_control = 0x80}, {0x00})),
       TypeFilterOn, "FYI. Packet saved, network message Who-Is-Router-To-Network", true},
      {"network message, type filter on admitting no APDU type", BipFrame(Npdu({.extra_control = 0x80}, {0x00})),
       [](CaptureSettings& s) {
         // Turns on the APDU-type filter, then zeroes the first eight rows of the APDU-type group.
         TypeFilterOn(s);
         // The network message is expected to be saved anyway, so none of these eight rows may
         // decide it.
         for (const FilterSwitch& entry : kApduTypeSwitches.switches.first(8)) s.*entry.field = 0;
       },
       "FYI. Packet saved, network message Who-Is-Router-To-Network", true},
      // Services and object types without a switch in the seed: every switch
      // on keeps them, their own switch or the group's enable off drops them.
      {"reinitialize device, every switch on", BipFrame(LocalNpdu(kReinitializeRequest)), ServicesOn, kSavedConfirmed, true},
      {"reinitialize device switched off", BipFrame(LocalNpdu(kReinitializeRequest)),
       [](CaptureSettings& s) { ServicesOn(s); s.filter_apdu_service_choice_reinitialize_device = 0; }, kDropConfirmed, false},
      {"reinitialize device, service filter off", BipFrame(LocalNpdu(kReinitializeRequest)), Defaults, kDropConfirmed, false},
      {"proprietary confirmed service, every switch on", BipFrame(LocalNpdu(kConfirmedService200)), ServicesOn, kSavedConfirmed, true},
      {"proprietary confirmed service, other switched off", BipFrame(LocalNpdu(kConfirmedService200)),
       [](CaptureSettings& s) { ServicesOn(s); s.filter_apdu_service_choice_other = 0; }, kDropConfirmed, false},
      {"proprietary confirmed service, service filter off", BipFrame(LocalNpdu(kConfirmedService200)), Defaults, kDropConfirmed, false},
      {"write group, every switch on", BipFrame(LocalNpdu(kWriteGroup)), ServicesOn, kSavedUnconfirmed, true},
      {"write group switched off", BipFrame(LocalNpdu(kWriteGroup)),
       [](CaptureSettings& s) { ServicesOn(s); s.filter_apdu_service_choice_write_group = 0; }, kDropUnconfirmed, false},
      {"write group, unconfirmed filter off", BipFrame(LocalNpdu(kWriteGroup)), Defaults, kDropUnconfirmed, false},
      {"you-are, every switch on", BipFrame(LocalNpdu(kYouAre)), ServicesOn, kSavedUnconfirmed, true},
      {"you-are switched off", BipFrame(LocalNpdu(kYouAre)),
       [](CaptureSettings& s) { ServicesOn(s); s.filter_apdu_service_choice_you_are = 0; }, kDropUnconfirmed, false},
      {"create object ack, every switch on", BipFrame(LocalNpdu(kCreateObjectAck)), AckFiltersOn, kSavedComplex, true},
      {"create object ack, create object switched off", BipFrame(LocalNpdu(kCreateObjectAck)),
       [](CaptureSettings& s) { AckFiltersOn(s); s.filter_apdu_service_choice_create_object = 0; }, kDropComplex, false},
      {"atomic read file ack, every switch on", BipFrame(LocalNpdu(kAtomicReadFileAck)), AckFiltersOn, kSavedComplex, true},
      {"atomic read file ack, object type filter off", BipFrame(LocalNpdu(kAtomicReadFileAck)), ServicesOn,
       kDropObjectType, false},
      {"atomic read file ack switched off", BipFrame(LocalNpdu(kAtomicReadFileAck)),
       [](CaptureSettings& s) { AckFiltersOn(s); s.filter_apdu_service_choice_atomic_read_file = 0; }, kDropComplex, false},
      {"atomic write file ack, its position is no object", BipFrame(LocalNpdu(kAtomicWriteFileAck)),
       [](CaptureSettings& s) {
         // ComplexACK filters on, then analog-input refused and the instance filter enabled with
         // its constructed instance 0.
         AckFiltersOn(s);
         s.filter_apdu_object_type_analog_input = 0;
         // If the start position were read as an object identifier (analog-input 16), either
         // setting would drop the frame. A save shows the AtomicWriteFile ACK names no object.
         s.enable_filter_apdu_object_instance = 1;
       },
       kSavedComplex, true},
      {"network-port ack, every switch on", BipFrame(LocalNpdu(kReadPropertyAckNetworkPort)), AckFiltersOn, kSavedComplex, true},
      {"network-port ack, network-port switched off", BipFrame(LocalNpdu(kReadPropertyAckNetworkPort)),
       [](CaptureSettings& s) { AckFiltersOn(s); s.filter_apdu_object_type_network_port = 0; }, kDropObjectType, false},
      {"network-port ack, object type filter off", BipFrame(LocalNpdu(kReadPropertyAckNetworkPort)), ServicesOn,
       kDropObjectType, false},
      {"proprietary object type ack, every switch on", BipFrame(LocalNpdu(kReadPropertyAckType600)), AckFiltersOn,
       kSavedComplex, true},
      {"proprietary object type ack, other switched off", BipFrame(LocalNpdu(kReadPropertyAckType600)),
       [](CaptureSettings& s) { AckFiltersOn(s); s.filter_apdu_object_type_other = 0; }, kDropObjectType, false},
      {"source length 0", BipFrame(Npdu({.snet = 5, .sadr = {}}, kSimpleAck)), Defaults, kNoSlen, false},
      {"destination network cut", BipFrame({0x01, 0x20, 0x00}), Defaults, kNoNetworkId, false},
      {"source network cut", BipFrame({0x01, 0x08, 0x00}), Defaults, kNoNetworkId, false},
      // DADR of 4 with 2 octets left: the source network after it is missing.
      {"destination address cut", BipFrame({0x01, 0x28, 0x00, 0x05, 0x04, 0x0A, 0x0B}), Defaults, kNoNetworkId, false},
      {"source address cut", BipFrame({0x01, 0x08, 0x00, 0x05, 0x04, 0x12}),
       [](CaptureSettings& s) { s.enable_filter_npdu_mac = 1; s.filter_npdu_mac = 0x1234; }, kDropMac, false},
      {"MAC filter, no specifiers", BipFrame(LocalNpdu(kIAm)),
       [](CaptureSettings& s) { s.enable_filter_npdu_mac = 1; }, kDropMac, false},
      {"MAC filter, source of 4 octets matches", BipFrame(routed_from_mac4),
       [](CaptureSettings& s) { ServicesOn(s); s.enable_filter_npdu_mac = 1; s.filter_npdu_mac = 0x1234; }, kSavedUnconfirmed, true},
      {"MAC filter, source of 4 octets differs", BipFrame(routed_from_mac4),
       [](CaptureSettings& s) { s.enable_filter_npdu_mac = 1; s.filter_npdu_mac = 0x1235; }, kDropMac, false},
      {"MAC filter, destination of 4 octets matches",
       BipFrame(Npdu({.dnet = 9, .dadr = {0, 0, 0x00, 0x07}}, kSimpleAck)),
       [](CaptureSettings& s) { s.enable_filter_npdu_mac = 1; s.filter_npdu_mac = 7; }, kSaved, true},
      {"MAC filter, 6-octet source never matches",
       BipFrame(Npdu({.snet = 5, .sadr = {0, 0, 0, 7, 0xBA, 0xC0}}, kSimpleAck)),
       [](CaptureSettings& s) { s.enable_filter_npdu_mac = 1; s.filter_npdu_mac = 7; }, kDropMac, false},
      {"MAC filter, 1-octet source never matches", BipFrame(Npdu({.snet = 5, .sadr = {7}}, kSimpleAck)),
       [](CaptureSettings& s) { s.enable_filter_npdu_mac = 1; s.filter_npdu_mac = 7; }, kDropMac, false},
      {"network filter 0 passes a local frame", BipFrame(LocalNpdu(kSimpleAck)),
       [](CaptureSettings& s) { s.enable_filter_npdu_network = 1; }, kSaved, true},
      {"network filter 5 drops a local frame", BipFrame(LocalNpdu(kSimpleAck)),
       [](CaptureSettings& s) { s.enable_filter_npdu_network = 1; s.filter_npdu_network = 5; }, kSilent, false},
      {"network filter 5 passes source network 5", BipFrame(routed_from_mac4),
       [](CaptureSettings& s) { ServicesOn(s); s.enable_filter_npdu_network = 1; s.filter_npdu_network = 5; }, kSavedUnconfirmed, true},
      {"network filter ignores the destination", BipFrame(Npdu({.dnet = 5, .dadr = {1}}, kSimpleAck)),
       [](CaptureSettings& s) { s.enable_filter_npdu_network = 1; s.filter_npdu_network = 5; }, kSilent, false},
      {"IP filter, destination matches", BipFrame(LocalNpdu(kSimpleAck)),
       [](CaptureSettings& s) { s.enable_filter_bacnetip_ip_address = 1; s.filter_bacnetip_ip_address = {192, 168, 1, 20}; }, kSaved, true},
      {"IP filter, source matches", BipFrame(LocalNpdu(kSimpleAck)),
       [](CaptureSettings& s) { s.enable_filter_bacnetip_ip_address = 1; s.filter_bacnetip_ip_address = {192, 168, 1, 10}; }, kSaved, true},
      {"IP filter, neither matches", BipFrame(LocalNpdu(kSimpleAck)),
       [](CaptureSettings& s) { s.enable_filter_bacnetip_ip_address = 1; }, kSilent, false},
      {"address longer than 24 octets is skipped",
       BipFrame(Npdu({.dnet = 1, .dadr = Bytes(30, 0xEE)}, kSimpleAck)), Defaults, kSaved, true},
  };
  // Four cases per network message type: the defaults; the type filter on; the type filter on with
  // the network-message box off; and the box off while the type filter is off.
  for (const NamedType& message : kNetworkMessages) {
    // Control octet 0x80 marks a network message; the type octet is followed by two more octets.
    const Bytes frame = BipFrame(Npdu({.extra_control = 0x80}, {message.type, 0x00, 0x05}));
    const std::string name = "network message " + std::to_string(message.type);
    // Case stores only a pointer, so Keep gives the expected text a lifetime beyond this loop's
    // temporaries.
    cases.push_back({name, frame, Defaults, Keep(std::string("FYI. Packet saved, network message ") + message.name), true});
    const char* saved = Keep(std::string("FYI. Packet saved, network message ") + message.name);
    // The Message Type page's own box: it speaks only while the APDU-type filter is on.
    cases.push_back({name + ", type filter on", frame, TypeFilterOn, saved, true});
    // Only this combination drops the message, and the drop uses the network-message text.
    cases.push_back({name + ", type filter on, network messages off", frame,
                     [](CaptureSettings& s) { TypeFilterOn(s); s.filter_apdu_type_network_message = 0; },
                     kDropNetworkMessage, false});
    // With the type filter off the box is not consulted and the message is saved.
    cases.push_back({name + ", type filter off, network messages off", frame,
                     [](CaptureSettings& s) { s.filter_apdu_type_network_message = 0; }, saved, true});
  }
  // Nine cases per BVLC function without an NPDU. The BVLC box follows the same rule as the
  // network-message box, and the frame meets the address filters as a local frame with no NPCI.
  for (const BvlcFunction& bvlc : kBvlcWithoutNpdu) {
    const Bytes frame = test::UdpFrame(test::Bvlc(bvlc.function, bvlc.payload));
    const std::string name = std::string("BVLC ") + bvlc.name;
    const char* saved = Keep(std::string("FYI. Packet saved, BVLC ") + bvlc.name);
    cases.push_back({name, frame, Defaults, saved, true});
    cases.push_back({name + ", type filter on", frame, TypeFilterOn, saved, true});
    // Dropped only while the type filter is on and the BVLC box is 0; the drop message names the
    // function too.
    cases.push_back({name + ", type filter on, BVLC messages off", frame,
                     [](CaptureSettings& s) { TypeFilterOn(s); s.filter_apdu_type_bvlc = 0; },
                     Keep(std::string("FYI. Packet droped, BVLC ") + bvlc.name), false});
    cases.push_back({name + ", type filter off, BVLC messages off", frame,
                     [](CaptureSettings& s) { s.filter_apdu_type_bvlc = 0; }, saved, true});
    // No NPCI: a local frame without addresses to the MAC and network tests.
    cases.push_back({name + ", MAC filter", frame, [](CaptureSettings& s) { s.enable_filter_npdu_mac = 1; }, kDropMac, false});
    // Network filter 0 passes local frames; filter 5 asks for a source network these frames lack.
    cases.push_back({name + ", network filter 0", frame, [](CaptureSettings& s) { s.enable_filter_npdu_network = 1; }, saved, true});
    cases.push_back({name + ", network filter 5", frame,
                     [](CaptureSettings& s) { s.enable_filter_npdu_network = 1; s.filter_npdu_network = 5; }, kSilent, false});
    cases.push_back({name + ", IP filter on neither", frame,
                     [](CaptureSettings& s) { s.enable_filter_bacnetip_ip_address = 1; }, kSilent, false});
    // The port filter applies to BVLC-only frames as to any other.
    cases.push_back({name + ", port filter", test::UdpFrame(test::Bvlc(bvlc.function, bvlc.payload), other_ports), Defaults, kSilent, false});
  }
  // The same frames through every link layer the classifier reads.
  const struct {
    const char* name;
    LinkLayer link;
    test::Bytes (*convert)(const test::Bytes&);
  } links[] = {{"SLL", LinkLayer::kLinuxSll, test::LinuxSllFrame},
               {"SLL2", LinkLayer::kLinuxSll2, test::LinuxSll2Frame},
               {"raw IP", LinkLayer::kRawIp, test::RawIpFrame}};
  // Each listed link layer gets the same frames rebuilt by its converter, so the decisions must
  // not depend on the link header.
  for (const auto& link : links) {
    const std::string prefix = std::string(link.name) + ": ";
    cases.push_back({prefix + "who-is", link.convert(BipFrame(LocalNpdu(kWhoIs))), ServicesOn, kSavedUnconfirmed, true, link.link});
    cases.push_back({prefix + "complex ack with IP options", link.convert(BipFrame(LocalNpdu(kReadPropertyAckAi7), with_options)),
                     AckFiltersOn, kSavedComplex, true, link.link});
    cases.push_back({prefix + "forwarded NPDU", link.convert(test::UdpFrame(test::ForwardedNpdu({10, 1, 2, 3, 0xBA, 0xC0}, LocalNpdu(kSimpleAck)))),
                     [](CaptureSettings& s) { s.enable_filter_bacnetip_ip_address = 1; s.filter_bacnetip_ip_address = {10, 1, 2, 3}; },
                     kSaved, true, link.link});
    cases.push_back({prefix + "not UDP", link.convert(BipFrame(LocalNpdu(kSimpleAck), tcp)), Defaults, kSilent, false, link.link});
    cases.push_back({prefix + "master switch off", link.convert(BipFrame(LocalNpdu(kSimpleAck))),
                     [](CaptureSettings& s) { s.enable_filter_bacnetip = 0; }, kSilent, false, link.link});
    // Raw IP carries no EtherType or tags, so the VLAN and non-IPv4 cases are built only for SLL
    // and SLL2 here.
    if (link.link != LinkLayer::kRawIp) {
      cases.push_back({prefix + "802.1Q tag", link.convert(BipFrame(LocalNpdu(kSimpleAck), vlan)), Defaults, kSaved, true, link.link});
      cases.push_back({prefix + "not IPv4", link.convert(BipFrame(LocalNpdu(kSimpleAck), arp)), Defaults, kSilent, false, link.link});
    }
  }
  {
    // Raw IP: an IPv6 header (version 6) is not read as IPv4.
    Bytes ipv6 = test::RawIpFrame(BipFrame(LocalNpdu(kSimpleAck)));
    // 0x60 sets the version nibble to 6 and the header length nibble to 0; the frame must be
    // refused, not read as IPv4.
    ipv6[0] = 0x60;
    cases.push_back({"raw IP: version 6", ipv6, Defaults, kSilent, false, LinkLayer::kRawIp});
    // An Ethernet frame read as SLL2 is not BACnet/IP.
    cases.push_back({"Ethernet frame read as SLL2", BipFrame(LocalNpdu(kSimpleAck)), Defaults, kSilent, false, LinkLayer::kLinuxSll2});
  }
  // Routed frames with every address size, each way round.
  for (const std::size_t length : {1u, 2u, 4u, 6u}) {
    // SADR and DADR lengths of 1, 2, 4 and 6 octets, so the APDU offset must follow each length
    // octet.
    Bytes address(length, 0x11);
    // DNET 0xFFFF is the global broadcast network.
    cases.push_back({"routed DADR of " + std::to_string(length), BipFrame(Npdu({.dnet = 0xFFFF, .dadr = address}, kWhoIs)),
                     ServicesOn, kSavedUnconfirmed, true});
    // SNET 2001 with a SADR; the ComplexACK's object identifier must still be found after it.
    cases.push_back({"routed SADR of " + std::to_string(length), BipFrame(Npdu({.snet = 2001, .sadr = address}, kReadPropertyAckAi7)),
                     AckFiltersOn, kSavedComplex, true});
    // With both specifiers present, each with an address of the given size before the APDU, the
    // confirmed request must still be found.
    cases.push_back({"routed both ways, " + std::to_string(length),
                     BipFrame(Npdu({.dnet = 7, .dadr = address, .snet = 8, .sadr = address}, kReadPropertyRequest)),
                     ServicesOn, kSavedConfirmed, true});
  }
  return cases;
}

// Each case gets new settings, its tweak, a fresh sink and a FrameStep on its link layer.
TEST(FrameClassifier, DecisionsAndMessages) {
  for (const Case& c : Cases()) {
    CaptureSettings settings;
    c.tweak(settings);
    RecordingSink sink;
    FrameStep step(settings, &sink, c.link);
    // A zeroed header, timestamp 0, with captured and wire length both set to the frame's size, so
    // nothing counts as cut short.
    pcap_pkthdr header{};
    header.caplen = static_cast<bpf_u_int32>(c.frame.size());
    header.len = header.caplen;
    // Step's result is the keep decision.
    EXPECT_EQ(step.Step(header, c.frame.data()), c.keep) << c.name;
    if (c.message == nullptr) {
      // A silent case fails here, showing the first message it produced.
      EXPECT_TRUE(sink.messages.empty()) << c.name << ": " << (sink.messages.empty() ? "" : sink.messages[0]);
    } else {
      // Exactly one message, equal to the expected text.
      EXPECT_EQ(sink.messages, std::vector<std::string>{c.message}) << c.name;
    }
  }
}

// Every prefix of a good frame, in a buffer of exactly that size: nothing is
// read past it (the sanitizer build checks), and a cut frame is never kept
// unless the octets the decision needs were all there.
TEST(FrameClassifier, EveryTruncationIsRefusedCleanly) {
  // Same table with the same tweaks, but classified directly from octets without a sink.
  for (const Case& c : Cases()) {
    CaptureSettings settings;
    c.tweak(settings);
    // The verdict of the whole frame, which a prefix may repeat.
    const Verdict full = ClassifyFrameOctets(settings, c.frame, c.link);
    for (std::size_t length = 0; length < c.frame.size(); ++length) {
      // Each prefix is copied into a vector of exactly its length, so any read beyond it falls
      // outside the allocation, where the sanitizer sees it.
      const std::vector<std::uint8_t> prefix(c.frame.begin(), c.frame.begin() + static_cast<long>(length));
      const Verdict cut = ClassifyFrameOctets(settings, prefix, c.link);
      // An NPCI address cut short reads as zeros, so the MAC filter may speak.
      EXPECT_TRUE(cut == full || cut == Verdict::kDroppedSilently || cut == Verdict::kNetworkIdError ||
                  cut == Verdict::kObjectIdentifierError || cut == Verdict::kMacFiltered)
          << c.name << " cut to " << length << ": " << (VerdictMessage(cut) ? VerdictMessage(cut) : "silent");
    }
  }
}

TEST(FrameClassifier, UdpLengthBoundsTheNpdu) {
  CaptureSettings settings;
  ServicesOn(settings);
  Bytes frame = BipFrame(LocalNpdu(kWhoIs));
  // 14 Ethernet octets plus 20 IPv4 header octets, then 4 octets of source and destination port,
  // lead to the big-endian UDP length field.
  const std::size_t udp_length_offset = 14 + 20 + 4;
  // Every length tried is below the 16 the who-is needs, so each is expected to be dropped
  // silently although the capture holds the whole frame.
  for (const int udp_length : {0, 11, 12, 13, 14}) {
    frame[udp_length_offset] = 0;
    // The high octet is zeroed first, so the field reads exactly udp_length.
    frame[udp_length_offset + 1] = static_cast<std::uint8_t>(udp_length);
    // 8 UDP + 4 BVLC + 2 NPCI + 2 APDU octets are needed for the who-is.
    const Verdict expected = udp_length >= 16 ? Verdict::kSavedUnconfirmedRequest : Verdict::kDroppedSilently;
    EXPECT_EQ(ClassifyFrameOctets(settings, frame), expected) << udp_length;
  }
}

TEST(BacnetDecoding, ReadNetworkNumber) {
  const std::uint8_t octets[] = {0xBA, 0xC0, 0x77};
  std::uint16_t network = 42;
  // One octet is too few for a network number, so 0 octets are read and the output stays 42.
  EXPECT_EQ(ReadNetworkNumber(network, octets, 1), 0u);
  EXPECT_EQ(network, 42);
  // A negative length counts as too short as well.
  EXPECT_EQ(ReadNetworkNumber(network, octets, -3), 0u);
  EXPECT_EQ(ReadNetworkNumber(network, octets, 2), 2u);
  // With two octets, big-endian, 0xBA, 0xC0 gives 0xBAC0; the third octet is not read.
  EXPECT_EQ(network, 0xBAC0);
}

TEST(BacnetDecoding, TagHeader) {
  const std::uint8_t context0[] = {0x0C};
  const std::uint8_t application12[] = {0xC4};
  const std::uint8_t extended[] = {0xF9, 0x40};
  // 0x0C: tag number 0 in the high nibble, class bit set (context), length 4 in the low three
  // bits.
  TagHeader tag = DecodeTagHeader(context0, 1);
  EXPECT_EQ(tag.header_length, 1u);
  EXPECT_EQ(tag.tag_number, 0);
  EXPECT_EQ(tag.tag_class, 1);
  EXPECT_EQ(tag.length_value_type, 4);
  // 0xC4: application (class 0) tag 12, the tag of an object identifier.
  tag = DecodeTagHeader(application12, 1);
  EXPECT_EQ(tag.tag_number, 12);
  EXPECT_EQ(tag.tag_class, 0);
  // High nibble 0xF: the tag number comes from the next octet, 0x40, which makes the header two
  // octets.
  tag = DecodeTagHeader(extended, 2);
  EXPECT_EQ(tag.header_length, 2u);
  EXPECT_EQ(tag.tag_number, 0x40);
  EXPECT_EQ(tag.tag_class, 1);
  EXPECT_EQ(tag.length_value_type, 1);
  // With the extension octet missing, header_length 0 reports failure.
  EXPECT_EQ(DecodeTagHeader(extended, 1).header_length, 0u);
}

TEST(BacnetDecoding, ObjectIdentifier) {
  struct IdCase {
    Bytes octets;
    std::size_t result;
    std::int32_t type;
    std::int32_t instance;
  };
  // Each result is the number of octets consumed, header plus four value octets. Only context tag
  // 0 or application tag 12 of length 4 is accepted. For example, 0x02000BB9 shifted right 22 bits
  // gives type 8, and its low bits 0xBB9 give instance 3001.
  const IdCase cases[] = {
      {{0x0C, 0x00, 0x00, 0x00, 0x07}, 5, 0, 7},
      {{0xC4, 0x02, 0x00, 0x0B, 0xB9}, 5, 8, 3001},
      {{0x0C, 0xFF, 0xFF, 0xFF, 0xFF}, 5, 1023, 4194303},
      {{0x0C, 0xFF, 0xC0, 0x00, 0x00}, 5, 1023, 0},
      {{0xFC, 0x00, 0x00, 0x40, 0x00, 0x01}, 6, 1, 1},  // extended tag number 0
      {{0x0C, 0x00, 0x00, 0x00}, 0, -1, -1},           // too short
      {{0xFC, 0x00, 0x00, 0x40, 0x00}, 0, -1, -1},     // extended, value cut
      {{0x0E, 0x0C, 0x00, 0x00, 0x07}, 0, -1, -1},     // opening tag
      {{0x1C, 0x00, 0x00, 0x00, 0x07}, 0, -1, -1},     // context tag 1
      {{0x0B, 0x00, 0x00, 0x00, 0x07}, 0, -1, -1},     // length 3
      {{0xC5, 0x05, 0x00, 0x00, 0x00, 0x07}, 0, -1, -1},  // application 12, length 5
      {{0x44, 0x00, 0x00, 0x00, 0x07}, 0, -1, -1},     // application tag 4 (real)
  };
  for (const IdCase& c : cases) {
    // Outputs start at -1, so a refusal shows they were left untouched.
    std::int32_t type = -1;
    std::int32_t instance = -1;
    EXPECT_EQ(DecodeObjectIdentifier(type, instance, c.octets.data(), static_cast<std::ptrdiff_t>(c.octets.size())),
              c.result);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(instance, c.instance);
  }
}

}  // namespace
}  // namespace talvik
