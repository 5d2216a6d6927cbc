// The one decode of a frame: the fields the pairing and the analysis read,
// on frames as peers send them, and on every prefix of each.
#include "bacnet/frame_facts.h"
#include "bacnet/station_address.h"
#include "filtering/frame_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace talvik {
namespace {

using test::Bvlc;
using test::BipFrame;
using test::Bytes;
using test::LocalNpdu;
using test::Npdu;

// Each case pairs a frame built by the test helpers with a check of the fields its name describes;
// both the whole-frame test and the prefix test use Cases().
struct DecodeCase {
  const char* name;
  Bytes frame;
  std::function<void(const FrameFacts&)> check;
};

// Builds the frames anew on each call, so each test holds its own copies.
std::vector<DecodeCase> Cases() {
  return {
      {"I-Am of device 1001: max APDU 1476, segmentation 3, vendor 260",
       BipFrame(LocalNpdu({0x10, 0x00, 0xC4, 0x02, 0x00, 0x03, 0xE9, 0x22, 0x05, 0xC4, 0x91, 0x03, 0x22, 0x01, 0x04})),
       [](const FrameFacts& f) {
         // An ASSERT inside a check returns from that lambda only, so the remaining fields are
         // skipped but the loop still reaches the next case.
         ASSERT_TRUE(f.has_i_am);
         EXPECT_EQ(f.i_am_instance, 1001u);
         EXPECT_EQ(f.i_am_max_apdu, 1476u);
         EXPECT_EQ(f.i_am_segmentation, 3);
         EXPECT_EQ(f.i_am_vendor_id, 260);
       }},
      {"Who-Is 100 to 200", BipFrame(LocalNpdu({0x10, 0x08, 0x09, 0x64, 0x19, 0xC8})),
       [](const FrameFacts& f) {
         ASSERT_TRUE(f.who_is_has_range);
         EXPECT_EQ(f.who_is_low, 100u);
         EXPECT_EQ(f.who_is_high, 200u);
       }},
      {"Who-Is without a range", BipFrame(LocalNpdu({0x10, 0x08})),
       [](const FrameFacts& f) {
         EXPECT_TRUE(f.has_service_choice);
         EXPECT_FALSE(f.who_is_has_range);
       }},
      {"Error property / unknown-property", BipFrame(LocalNpdu({0x50, 0x07, 0x0C, 0x91, 0x02, 0x91, 0x20})),
       [](const FrameFacts& f) {
         ASSERT_TRUE(f.has_error);
         EXPECT_EQ(f.invoke_id, 7);
         EXPECT_EQ(f.error_class, 2u);
         EXPECT_EQ(f.error_code, 32u);
       }},
      {"Error wrapped in an opening tag [0]",
       BipFrame(LocalNpdu({0x50, 0x07, 0x10, 0x0E, 0x91, 0x01, 0x91, 0x1F, 0x0F})),
       [](const FrameFacts& f) {
         ASSERT_TRUE(f.has_error);
         EXPECT_EQ(f.error_class, 1u);
         EXPECT_EQ(f.error_code, 31u);
       }},
      {"Reject unrecognized-service", BipFrame(LocalNpdu({0x60, 0x09, 0x09})),
       [](const FrameFacts& f) {
         ASSERT_TRUE(f.has_reason);
         EXPECT_EQ(f.reason, 9);
       }},
      {"server Abort segmentation-not-supported", BipFrame(LocalNpdu({0x71, 0x09, 0x04})),
       [](const FrameFacts& f) {
         ASSERT_TRUE(f.has_reason);
         EXPECT_EQ(f.reason, 4);
         // Only bit 0x01 of pdu_flags is compared; the other bits go unchecked.
         EXPECT_EQ(f.pdu_flags & 0x01, 1);
       }},
      {"routed request with hop count 3",
       BipFrame(Npdu({.dnet = 5, .dadr = {0x0A}, .hop_count = 3}, {0x00, 0x05, 0x01, 0x0C, 0x0C, 0, 0, 0, 1, 0x19, 0x55})),
       [](const FrameFacts& f) {
         ASSERT_TRUE(f.hop_count.present);
         EXPECT_EQ(f.hop_count.value, 3u);
         EXPECT_EQ(f.destination_network.network, 5);
         EXPECT_EQ(f.destination_network.length, 1);
         EXPECT_EQ(f.destination_network.octets[0], 0x0A);
       }},
      {"Reject-Message-To-Network unknown-network for network 9",
       BipFrame(Npdu({.extra_control = 0x80}, {0x03, 0x01, 0x00, 0x09})),
       [](const FrameFacts& f) {
         ASSERT_TRUE(f.network_message);
         EXPECT_EQ(f.network_message_type, network_message::kRejectMessageToNetwork);
         // Both fields must be marked present before their values are read.
         ASSERT_TRUE(f.reject_reason.present && f.rejected_network.present);
         EXPECT_EQ(f.reject_reason.value, 1u);
         EXPECT_EQ(f.rejected_network.value, 9u);
         EXPECT_FALSE(f.apdu);
       }},
      {"I-Am-Router-To-Network for networks 5 and 6",
       BipFrame(Npdu({.extra_control = 0x80}, {0x01, 0x00, 0x05, 0x00, 0x06})),
       [](const FrameFacts& f) {
         // Network numbers are read through NetworkNumberCount and NetworkNumberAt rather than
         // through a field.
         ASSERT_EQ(NetworkNumberCount(f), 2u);
         EXPECT_EQ(NetworkNumberAt(f, 0), 5);
         EXPECT_EQ(NetworkNumberAt(f, 1), 6);
       }},
      {"BVLC-Result with the Register-Foreign-Device NAK", test::UdpFrame(Bvlc(0x00, {0x00, 0x30})),
       [](const FrameFacts& f) {
         // This frame carries no NPDU, so the check expects NPCI decoding never to start.
         EXPECT_TRUE(f.bvlc_without_npdu);
         ASSERT_TRUE(f.bvlc_result.present);
         EXPECT_EQ(f.bvlc_result.value, 0x0030u);
         EXPECT_EQ(f.npci, NpciStatus::kNotReached);
       }},
      {"Forwarded-NPDU from 10.0.0.60:47808",
       test::UdpFrame(test::ForwardedNpdu({10, 0, 0, 60, 0xBA, 0xC0}, LocalNpdu({0x10, 0x08}))),
       [](const FrameFacts& f) {
         ASSERT_TRUE(f.forwarded);
         EXPECT_EQ(f.origin, (BipAddress{{10, 0, 0, 60}, 47808}));
         // For a forwarded frame, bip_sender() gives the origin rather than the UDP source.
         EXPECT_EQ(f.bip_sender(), f.origin);
         EXPECT_TRUE(f.has_service_choice);
       }},
  };
}

TEST(FrameFacts, NewFieldsOfPeersFrames) {
  for (const DecodeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // Decodes each whole frame and runs its check.
    c.check(DecodeFrame(c.frame));
  }
}

// Every prefix, in a buffer of exactly its size (the sanitizer build checks
// nothing is read past it): a field is either absent or what the whole frame
// says.
TEST(FrameFacts, EveryPrefixShowsAFieldWholeOrNotAtAll) {
  for (const DecodeCase& c : Cases()) {
    const FrameFacts whole = DecodeFrame(c.frame);
    // Lengths 0 to size - 1; the whole frame is covered by the test above.
    for (std::size_t length = 0; length < c.frame.size(); ++length) {
      const Bytes prefix(c.frame.begin(), c.frame.begin() + static_cast<std::ptrdiff_t>(length));
      const FrameFacts cut = DecodeFrame(prefix);
      // Names the case and the cut length in every failure message.
      const std::string where = std::string(c.name) + " cut to " + std::to_string(length);
      // Each line reads a field only when the cut decode claims it, and then requires the whole
      // frame's value; a cut decode may also report nothing at all.
      if (cut.has_i_am) { EXPECT_EQ(cut.i_am_vendor_id, whole.i_am_vendor_id) << where; }
      if (cut.who_is_has_range) { EXPECT_EQ(cut.who_is_high, whole.who_is_high) << where; }
      if (cut.has_error) { EXPECT_EQ(cut.error_code, whole.error_code) << where; }
      if (cut.has_reason) { EXPECT_EQ(cut.reason, whole.reason) << where; }
      if (cut.hop_count.present) { EXPECT_EQ(cut.hop_count.value, whole.hop_count.value) << where; }
      if (cut.rejected_network.present) { EXPECT_EQ(cut.rejected_network.value, whole.rejected_network.value) << where; }
      if (cut.bvlc_result.present) { EXPECT_EQ(cut.bvlc_result.value, whole.bvlc_result.value) << where; }
      if (cut.forwarded) { EXPECT_EQ(cut.origin, whole.origin) << where; }
      // A cut frame may show fewer network numbers but never more.
      EXPECT_LE(NetworkNumberCount(cut), NetworkNumberCount(whole)) << where;
    }
  }
}

// Addresses of any length the NPCI allows: stations that differ only past
// the 24th octet stay distinct, as senders and in words, and -v shows every
// octet.
TEST(FrameFacts, LongNpciAddressesKeepStationsApart) {
  const Bytes kWhoIs = {0x10, 0x08};
  // Builds `length` octets of 0xA5 ending in `last`, so two such addresses differ only in their
  // final octet.
  auto sadr = [](std::size_t length, std::uint8_t last) {
    Bytes octets(length, 0xA5);
    octets.back() = last;
    return octets;
  };
  // With lengths 25, 30 and 255, the octet that differs lies past the 24th.
  for (const std::size_t length : {std::size_t{1}, std::size_t{24}, std::size_t{25}, std::size_t{30}, std::size_t{255}}) {
    // The frames outlive their decodes, which view them.
    const Bytes frame_one = BipFrame(Npdu({.snet = 5, .sadr = sadr(length, 1)}, kWhoIs));
    const Bytes frame_two = BipFrame(Npdu({.snet = 5, .sadr = sadr(length, 2)}, kWhoIs));
    // A separate buffer with the same bytes: SenderStation must compare by content, not by where
    // the octets sit.
    const Bytes frame_again = frame_one;
    const FrameFacts one = DecodeFrame(frame_one);
    const FrameFacts two = DecodeFrame(frame_two);
    const FrameFacts again = DecodeFrame(frame_again);
    ASSERT_EQ(one.npci, NpciStatus::kOk) << length;
    ASSERT_TRUE(one.apdu) << length;
    EXPECT_EQ(one.source_network.length, length);
    EXPECT_EQ(one.source_network.whole.size(), length);
    // Addresses that differ only in the last octet stay unequal, both as values and as text.
    EXPECT_NE(SenderStation(one), SenderStation(two)) << length;
    EXPECT_EQ(SenderStation(one), SenderStation(again)) << length;
    EXPECT_NE(StationText(SenderStation(one)), StationText(SenderStation(two))) << length;
    // Past kMaxKept octets, the text must include the octet count, as in "(30 octets #".
    if (length > NpciAddress::kMaxKept) {
      EXPECT_NE(StationText(SenderStation(one)).find("(" + std::to_string(length) + " octets #"), std::string::npos);
    }

    std::string line;
    // Default CaptureSettings, time 0 and Verdict::kSaved; only the SNET/SADR part of the line is
    // checked.
    AppendFrameLine(line, CaptureSettings{}, one, 0, Verdict::kSaved);
    std::string octets;
    // Expected SADR text is lowercase hex octets joined by colons and ending in 01: a5:a5:01 for
    // length 3, and just 01 for length 1.
    for (std::size_t i = 0; i < length; ++i) octets += (i == 0 ? "" : ":") + std::string(i + 1 == length ? "01" : "a5");
    EXPECT_NE(line.find("SNET 5 SADR " + octets + " >"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace talvik
