// Pairing answers with kept requests on hand-built exchanges: each case is a
// run of frames with their capture times and the verdict each must end in.
#include "filtering/answer_pairing.h"
#include "filtering/frame_step.h"
#include "bacnet/capture_time.h"

#include <gtest/gtest.h>

#include <limits>
#include <sys/time.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace talvik {
namespace {

using test::BipFrame;
using test::Bytes;
using test::Npdu;
using test::NpduFields;

// The service choice used in the requests and Simple-ACKs. RequestsOnly keeps requests of this
// service, and one case switches its filter off.
constexpr std::uint8_t kWriteProperty = 15;

// APDUs by invoke ID; `more` sets more-follows, `server` the SRV bit.
Bytes Request(std::uint8_t invoke) { return {0x00, 0x05, invoke, kWriteProperty, 0x0C, 0x00, 0x00, 0x00, 0x01}; }
// The first octet changes only in its more-follows bit: 0x0C with more set, 0x08 without.
Bytes RequestSegment(std::uint8_t invoke, std::uint8_t sequence, bool more) {
  return {static_cast<std::uint8_t>(more ? 0x0C : 0x08), 0x05, invoke, sequence, 0x04, kWriteProperty, 0x0C, 0x00};
}
Bytes SimpleAck(std::uint8_t invoke) { return {0x20, invoke, kWriteProperty}; }
Bytes ComplexAck(std::uint8_t invoke) { return {0x30, invoke, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x07}; }
Bytes ComplexAckSegment(std::uint8_t invoke, std::uint8_t sequence, bool more) {
  return {static_cast<std::uint8_t>(more ? 0x3C : 0x38), invoke, sequence, 0x04, 0x0C, 0x0C, 0x00, 0x00, 0x00, 0x07};
}
Bytes SegmentAck(std::uint8_t invoke, std::uint8_t sequence, bool server) {
  return {static_cast<std::uint8_t>(server ? 0x41 : 0x40), invoke, sequence, 0x04};
}
Bytes ErrorPdu(std::uint8_t invoke) { return {0x50, invoke, kWriteProperty, 0x91, 0x01, 0x91, 0x20}; }
Bytes Reject(std::uint8_t invoke) { return {0x60, invoke, 0x02}; }
Bytes Abort(std::uint8_t invoke, bool server) {
  return {static_cast<std::uint8_t>(server ? 0x71 : 0x70), invoke, 0x04};
}

// One frame through the decode, the classifier and the pairing.
Decision PairFrame(AnswerPairing& pairing, const CaptureSettings& settings, const Bytes& frame,
                   std::int64_t capture_time_us) {
  // The frame is decoded once. Decide gives the classifier's verdict, and Pair may turn it into an
  // answer verdict and updates the open transactions.
  const FrameFacts facts = DecodeFrame(frame);
  return pairing.Pair(settings, Decide(settings, facts), facts, capture_time_us);
}
Decision PairFrame(AnswerPairing& pairing, const CaptureSettings& settings, const Bytes& frame, const timeval& stamp,
                   bool nanoseconds = false) {
  // With nanoseconds set, tv_usec is read as nanoseconds, as the stamp test's 999'999'999 shows.
  return PairFrame(pairing, settings, frame, CaptureTimeMicroseconds(stamp, nanoseconds));
}

// The requester A, the responder B and a third device C.
const test::FrameFields kAtoB{{10, 0, 0, 1}, {10, 0, 0, 2}, 47808, 47808};
const test::FrameFields kBtoA{{10, 0, 0, 2}, {10, 0, 0, 1}, 47808, 47808};
const test::FrameFields kCtoA{{10, 0, 0, 3}, {10, 0, 0, 1}, 47808, 47808};
const test::FrameFields kBOtherPortToA{{10, 0, 0, 2}, {10, 0, 0, 1}, 47809, 47808};

Bytes AtoB(const Bytes& apdu) { return BipFrame(test::LocalNpdu(apdu), kAtoB); }
Bytes BtoA(const Bytes& apdu) { return BipFrame(test::LocalNpdu(apdu), kBtoA); }

// The classifier keeps every confirmed request and no answer.
CaptureSettings RequestsOnly() {
  CaptureSettings settings;
  settings.enable_filter_apdu_service_choice = 1;
  settings.enable_filter_apdu_type = 1;
  for (Switch* answer : {&settings.filter_apdu_type_unconfirmed_request, &settings.filter_apdu_type_simple_ack,
                         &settings.filter_apdu_type_complex_ack, &settings.filter_apdu_type_segment_ack,
                         &settings.filter_apdu_type_error, &settings.filter_apdu_type_reject,
                         &settings.filter_apdu_type_abort}) {
    *answer = 0;
  }
  settings.filter_keep_answers = 1;
  return settings;
}

constexpr Verdict kKept = Verdict::kSavedConfirmedRequest;
constexpr Verdict kAnswer = Verdict::kSavedAnswer;
// The verdict an unpaired answer gets from the type filter in RequestsOnly.
constexpr Verdict kDropped = Verdict::kApduTypeFiltered;

// seconds is the capture time of the step, turned into rounded microseconds before pairing.
struct Step {
  Bytes frame;
  double seconds;
  Verdict expected;
};
struct Case {
  const char* name;
  std::vector<Step> steps;
  // The default leaves RequestsOnly unchanged.
  std::function<void(CaptureSettings&)> tweak = [](CaptureSettings&) {};
};

// The fields the pairing reads, from the one decode of a frame; every cut
// of a frame reads nothing or the same fields, never past the cut.
TEST(FrameFacts, ExchangeFieldsOfEachAnswerType) {
  // readable is whether the decode finds an exchange. type is the APDU type from the first octet's
  // high nibble, for example 0x20 gives 2 and 0x70 gives 7.
  struct FieldsCase {
    const char* name;
    Bytes frame;
    bool readable;
    std::uint8_t type, invoke, sequence;
    std::uint16_t dnet, snet;
    std::uint8_t dlen, slen;
  };
  // An Unconfirmed-Request, a network message and a BVLC Result carry no exchange the pairing
  // could use.
  const FieldsCase cases[] = {
      {"routed request", BipFrame(Npdu({.dnet = 5, .dadr = {0x0A, 0x0B}}, Request(9)), kAtoB),
       true, 0, 9, 0, 5, 0, 2, 0},
      {"routed answer", BipFrame(Npdu({.snet = 5, .sadr = {0x0A}}, SimpleAck(9)), kBtoA), true, 2, 9, 0, 0, 5, 0, 1},
      {"request segment", AtoB(RequestSegment(4, 3, true)), true, 0, 4, 3, 0, 0, 0, 0},
      {"Complex-ACK segment", BtoA(ComplexAckSegment(3, 2, false)), true, 3, 3, 2, 0, 0, 0, 0},
      {"Segment-ACK", AtoB(SegmentAck(3, 7, false)), true, 4, 3, 7, 0, 0, 0, 0},
      {"Abort", BtoA(Abort(200, true)), true, 7, 200, 0, 0, 0, 0, 0},
      {"Unconfirmed-Request", AtoB({0x10, 0x08}), false, 0, 0, 0, 0, 0, 0, 0},
      {"network message", BipFrame(Npdu({.extra_control = 0x80}, {0x12, 0x00, 0x05}), kAtoB),
       false, 0, 0, 0, 0, 0, 0, 0},
      {"BVLC Result", test::UdpFrame(test::Bvlc(0x00, {0x00, 0x00}), kAtoB), false, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const FieldsCase& c : cases) {
    const FrameFacts fields = DecodeFrame(c.frame);
    ASSERT_EQ(fields.has_exchange(), c.readable) << c.name;
    if (!fields.has_exchange()) continue;
    EXPECT_EQ(fields.apdu_type, c.type) << c.name;
    EXPECT_EQ(fields.invoke_id, c.invoke) << c.name;
    EXPECT_EQ(fields.sequence_number, c.sequence) << c.name;
    EXPECT_EQ(fields.destination_network.network, c.dnet) << c.name;
    EXPECT_EQ(fields.destination_network.length, c.dlen) << c.name;
    EXPECT_EQ(fields.source_network.network, c.snet) << c.name;
    EXPECT_EQ(fields.source_network.length, c.slen) << c.name;
    EXPECT_EQ(fields.source.port, 47808) << c.name;
    // Cuts every prefix from empty to one octet short. A cut that still decodes an exchange must
    // report the same invoke ID and sequence number.
    for (std::size_t length = 0; length < c.frame.size(); ++length) {
      const Bytes prefix(c.frame.begin(), c.frame.begin() + static_cast<std::ptrdiff_t>(length));
      const FrameFacts cut = DecodeFrame(prefix);
      if (!cut.has_exchange()) continue;
      EXPECT_EQ(cut.invoke_id, fields.invoke_id) << c.name << " cut to " << length;
      EXPECT_EQ(cut.sequence_number, fields.sequence_number) << c.name << " cut to " << length;
    }
  }
}

TEST(AnswerPairing, Exchanges) {
  // The routed request goes to DNET 5, DADR 0x0A. Only an answer from SNET 5, SADR 0x0A pairs: an
  // unrouted answer, another station and another network all fail.
  const Bytes routed_request = BipFrame(Npdu({.dnet = 5, .dadr = {0x0A}}, Request(9)), kAtoB);
  const Bytes routed_answer = BipFrame(Npdu({.snet = 5, .sadr = {0x0A}}, SimpleAck(9)), kBtoA);
  const Bytes answer_other_station = BipFrame(Npdu({.snet = 5, .sadr = {0x0B}}, SimpleAck(9)), kBtoA);
  const Bytes answer_other_network = BipFrame(Npdu({.snet = 6, .sadr = {0x0A}}, SimpleAck(9)), kBtoA);

  // The time limit has an exclusive end: an answer at 60 s is late, while 59.999999 s pairs. Each
  // paired frame restarts the 60 s from its own time, so 179.8 s still pairs. In the
  // segmented-request case, once the Simple-ACK closes the transaction, a later segment is judged
  // afresh as a request.
  const std::vector<Case> cases = {
      {"a Simple-ACK ends the transaction",
       {{AtoB(Request(1)), 0, kKept}, {BtoA(SimpleAck(1)), 1, kAnswer}, {BtoA(SimpleAck(1)), 2, kDropped}}},
      {"only B answering A with the invoke ID pairs",
       {{AtoB(Request(1)), 0, kKept},
        {BtoA(SimpleAck(2)), 1, kDropped},
        {BipFrame(test::LocalNpdu(SimpleAck(1)), kCtoA), 1, kDropped},
        {AtoB(SimpleAck(1)), 1, kDropped},
        {BipFrame(test::LocalNpdu(SimpleAck(1)), kBOtherPortToA), 1, kDropped},
        {BtoA(ComplexAck(1)), 2, kAnswer}}},
      {"a segmented Complex-ACK with Segment-ACKs, to the requester's acknowledgement of its last segment",
       {{AtoB(Request(3)), 0, kKept},
        {BtoA(ComplexAckSegment(3, 0, true)), 1, kAnswer},
        {AtoB(SegmentAck(3, 0, false)), 1, kAnswer},
        {BtoA(ComplexAckSegment(3, 1, true)), 2, kAnswer},
        {AtoB(SegmentAck(3, 1, false)), 2, kAnswer},
        {BtoA(ComplexAckSegment(3, 2, false)), 3, kAnswer},
        {AtoB(SegmentAck(3, 2, false)), 3, kAnswer},
        {AtoB(SegmentAck(3, 2, false)), 4, kDropped}}},
      {"a segmented request: the responder's Segment-ACKs and the further segments",
       {{AtoB(RequestSegment(4, 0, true)), 0, kKept},
        {BtoA(SegmentAck(4, 0, true)), 1, kAnswer},
        {AtoB(RequestSegment(4, 1, true)), 2, kAnswer},
        {BtoA(SegmentAck(4, 1, true)), 2, kAnswer},
        {AtoB(RequestSegment(4, 2, false)), 3, kAnswer},
        {BtoA(SimpleAck(4)), 4, kAnswer},
        {AtoB(RequestSegment(4, 3, false)), 5, kKept}}},
      {"Error ends it",
       {{AtoB(Request(5)), 0, kKept}, {BtoA(ErrorPdu(5)), 1, kAnswer}, {BtoA(ErrorPdu(5)), 2, kDropped}}},
      {"Reject ends it",
       {{AtoB(Request(5)), 0, kKept}, {BtoA(Reject(5)), 1, kAnswer}, {BtoA(SimpleAck(5)), 2, kDropped}}},
      {"Abort from the responder ends it",
       {{AtoB(Request(5)), 0, kKept}, {BtoA(Abort(5, true)), 1, kAnswer}, {BtoA(SimpleAck(5)), 2, kDropped}}},
      {"Abort from the requester ends it",
       {{AtoB(Request(5)), 0, kKept}, {AtoB(Abort(5, false)), 1, kAnswer}, {BtoA(SimpleAck(5)), 2, kDropped}}},
      {"a reused invoke ID opens the transaction again",
       {{AtoB(Request(6)), 0, kKept},
        {BtoA(SimpleAck(6)), 1, kAnswer},
        {AtoB(Request(6)), 2, kKept},
        {BtoA(ErrorPdu(6)), 3, kAnswer}}},
      {"a repeated request replaces the open one and its time",
       {{AtoB(Request(6)), 0, kKept}, {AtoB(Request(6)), 50, kKept}, {BtoA(SimpleAck(6)), 100, kAnswer}}},
      {"a routed request pairs with the answer from its DNET/DADR",
       {{routed_request, 0, kKept},
        {BtoA(SimpleAck(9)), 1, kDropped},
        {answer_other_station, 1, kDropped},
        {answer_other_network, 1, kDropped},
        {routed_answer, 2, kAnswer}}},
      {"an answer 60 s after the last frame is too late",
       {{AtoB(Request(7)), 0, kKept}, {BtoA(SimpleAck(7)), 60, kDropped}}},
      {"each frame of the transaction restarts the 60 s",
       {{AtoB(Request(7)), 0, kKept},
        {BtoA(ComplexAckSegment(7, 0, true)), 59.999999, kAnswer},
        {AtoB(SegmentAck(7, 0, false)), 119.9, kAnswer},
        {BtoA(ComplexAckSegment(7, 1, false)), 179.8, kAnswer}}},
      {"a request the filters drop opens nothing",
       {{AtoB(Request(8)), 0, Verdict::kConfirmedServiceFiltered}, {BtoA(SimpleAck(8)), 1, kDropped}},
       [](CaptureSettings& s) { s.filter_apdu_service_choice_write_property = 0; }},
      {"an answer the filters keep anyway gets the answer's message",
       {{AtoB(Request(1)), 0, kKept}, {BtoA(SimpleAck(1)), 1, kAnswer}, {BtoA(SimpleAck(1)), 2, Verdict::kSaved}},
       [](CaptureSettings& s) { s.enable_filter_apdu_type = 0; }},
      {"with the switch off nothing pairs",
       {{AtoB(Request(1)), 0, kKept}, {BtoA(SimpleAck(1)), 1, kDropped}},
       [](CaptureSettings& s) { s.filter_keep_answers = 0; }},
  };
  // Each case starts from RequestsOnly with its tweak and a fresh pairing, so no transaction leaks
  // between cases.
  for (const Case& c : cases) {
    CaptureSettings settings = RequestsOnly();
    c.tweak(settings);
    AnswerPairing pairing;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      // Adding 0.5 rounds rather than truncates, so 59.999999 s becomes 59999999 µs even if the
      // product lands just below it.
      const auto now_us = static_cast<std::int64_t>(step.seconds * 1e6 + 0.5);
      const Decision decision = PairFrame(pairing, settings, step.frame, now_us);
      EXPECT_EQ(decision.verdict, step.expected) << c.name << ", frame " << i + 1;
      // Every paired answer carries the same message, whatever the APDU type.
      if (decision.verdict == kAnswer) {
        EXPECT_STREQ(decision.message, "FYI. Packet saved, answer to a kept request") << c.name;
      }
    }
  }
}

// A paired answer is still refused silently when the BACnet/IP switch is off or its port differs
// from the filter port. A refusal leaves the transaction open for the next answer.
TEST(AnswerPairing, MasterSwitchAndPortFilterStillApply) {
  CaptureSettings settings = RequestsOnly();
  AnswerPairing pairing;
  const Bytes request = AtoB(Request(1));
  const Bytes answer = BtoA(SimpleAck(1));
  ASSERT_EQ(PairFrame(pairing, settings, request, 0).verdict, kKept);

  for (const auto& tweak : std::vector<std::function<void(CaptureSettings&)>>{
           [](CaptureSettings& s) { s.enable_filter_bacnetip = 0; },
           [](CaptureSettings& s) { s.filter_bacnetip_port = 47810; }}) {
    CaptureSettings refusing = settings;
    tweak(refusing);
    const Decision decision =
        PairFrame(pairing, refusing, answer, 1);
    EXPECT_EQ(decision.verdict, Verdict::kDroppedSilently);
  }
  // Neither refusal ended the transaction.
  EXPECT_EQ(PairFrame(pairing, settings, answer, 2).verdict, kAnswer);
}

TEST(AnswerPairing, HoldsAtMost65536AndDropsTheOldest) {
  CaptureSettings settings = RequestsOnly();
  AnswerPairing pairing;
  // Two more requests than the capacity, so the two oldest must be evicted.
  const std::size_t opened = AnswerPairing::kDefaultCapacity + 2;
  // Requests from as many requesters' ports as it takes, 256 invoke IDs each.
  auto frame = [](std::size_t index, bool answer) {
    // The port moves on every 256 indexes while the invoke ID wraps, so every index is a distinct
    // transaction. Ports run from 20000 to 20000 + (capacity + 1) / 256.
    const auto port = static_cast<std::uint16_t>(20000 + index / 256);
    const auto invoke = static_cast<std::uint8_t>(index % 256);
    test::FrameFields a_to_b = kAtoB;
    a_to_b.src_port = port;
    test::FrameFields b_to_a = kBtoA;
    b_to_a.dst_port = port;
    return answer ? BipFrame(test::LocalNpdu(SimpleAck(invoke)), b_to_a)
                  : BipFrame(test::LocalNpdu(Request(invoke)), a_to_b);
  };
  auto verdict = [&](std::size_t index, bool answer, std::int64_t now_us) {
    const Bytes bytes = frame(index, answer);
    return PairFrame(pairing, settings, bytes, now_us).verdict;
  };
  for (std::size_t i = 0; i < opened; ++i) ASSERT_EQ(verdict(i, false, 0), kKept) << i;
  EXPECT_EQ(pairing.open_transactions(), AnswerPairing::kDefaultCapacity);
  EXPECT_EQ(pairing.evicted(), 2u);
  // Indexes 0 and 1 were evicted, so their answers are unpaired. Answering 2 and the newest closes
  // those two, leaving capacity - 2 open.
  EXPECT_EQ(verdict(0, true, 1), kDropped);
  EXPECT_EQ(verdict(1, true, 1), kDropped);
  EXPECT_EQ(verdict(2, true, 1), kAnswer);
  EXPECT_EQ(verdict(opened - 1, true, 1), kAnswer);
  EXPECT_EQ(pairing.open_transactions(), AnswerPairing::kDefaultCapacity - 2);

  // The rest time out together, counted, and a new run starts empty.
  EXPECT_EQ(verdict(3, true, AnswerPairing::kTimeoutMicroseconds), kDropped);
  EXPECT_EQ(pairing.open_transactions(), 0u);
  EXPECT_EQ(pairing.expired(), AnswerPairing::kDefaultCapacity - 2);
  pairing.Reset();
  EXPECT_EQ(pairing.evicted(), 0u);
  EXPECT_EQ(pairing.expired(), 0u);
}

TEST(AnswerPairing, ReadsNanosecondStamps) {
  CaptureSettings settings = RequestsOnly();
  const Bytes request = AtoB(Request(1));
  const Bytes answer = BtoA(SimpleAck(1));
  struct StampCase {
    timeval answer_stamp;
    Verdict expected;
  };
  // 59 s plus 999999999 ns falls just under 60 s and pairs; exactly 60 s is late.
  for (const StampCase& c : {StampCase{{59, 999'999'999}, kAnswer}, StampCase{{60, 0}, kDropped}}) {
    AnswerPairing pairing;
    PairFrame(pairing, settings, request, timeval{0, 0}, true);
    EXPECT_EQ(PairFrame(pairing, settings, answer, c.answer_stamp, true)
                  .verdict,
              c.expected)
        << c.answer_stamp.tv_sec;
  }
}

// Time stamps from a damaged file may be any 64-bit seconds, forwards and
// back; the pairing still answers (under the sanitizers: without overflow).
TEST(AnswerPairing, ExtremeTimeStampsAreSafe) {
  CaptureSettings settings = RequestsOnly();
  const Bytes request = AtoB(Request(1));
  const Bytes answer = BtoA(SimpleAck(1));
  AnswerPairing pairing;
  // The request is stamped 999999 µs after the answer. The second request, reopened after the
  // first was answered, gets an answer stamped at the most negative seconds.
  constexpr time_t kHuge = std::numeric_limits<time_t>::max();
  PairFrame(pairing, settings, request, timeval{kHuge, 999'999});
  EXPECT_EQ(PairFrame(pairing, settings, answer, timeval{kHuge, 0})
                .verdict,
            kAnswer);
  PairFrame(pairing, settings, request, timeval{kHuge, 0});
  EXPECT_EQ(PairFrame(pairing, settings, answer, timeval{-kHuge, 0})
                .verdict,
            kAnswer)
      << "an answer stamped before its request is no time out";
}

// Segments of a readProperty Complex-ACK: the first names analog-input 7 or
// analog-output 1; a later one goes on with octets that read like an object
// identifier of the other type, which it is not.
constexpr std::uint8_t kReadProperty = 12;
// The type fills the top 10 bits of the four-octet identifier after the 0x0C tag, and the last
// octets give instance 7. Type 1 gives 00 40 00 07, type 0 gives 00 00 00 07.
Bytes AckSegment(std::uint8_t invoke, std::uint8_t sequence, bool more, std::uint8_t object_type) {
  return {static_cast<std::uint8_t>(more ? 0x3C : 0x38), invoke, sequence, 0x04, kReadProperty, 0x0C,
          static_cast<std::uint8_t>(object_type << 6 >> 8), static_cast<std::uint8_t>(object_type << 6), 0x00,
          0x07};
}
// GetEventInformation's answer opens with a list ([0] opening tag), not an object.
Bytes GetEventInformationAck(std::uint8_t invoke) {
  return {0x30, invoke, 29, 0x0E, 0x0C, 0x00, 0x00, 0x00, 0x07, 0x0F, 0x19, 0x00};
}

// Turns the object type filter on; every type switch keeps its setting from CaptureSettings.
void ObjectTypesOn(CaptureSettings& s) {
  s.enable_filter_apdu_service_choice = 1;
  s.enable_filter_apdu_object_type = 1;
}
// Of the two types used here, analog-output is switched off, so only analog-input passes.
void OnlyAnalogInputs(CaptureSettings& s) {
  ObjectTypesOn(s);
  s.filter_apdu_object_type_analog_output = 0;
}
// The instance filter set to 7 matches the instance that AckSegment writes.
void InstanceFilterOn(CaptureSettings& s) {
  ObjectTypesOn(s);
  s.enable_filter_apdu_object_instance = 1;
  s.filter_apdu_object_instance = 7;
}

TEST(AnswerSegments, LaterSegmentsTakeTheDecisionOfTheirFirst) {
  constexpr std::uint8_t kAnalogInput = 0;
  constexpr std::uint8_t kAnalogOutput = 1;
  struct Case {
    std::string name;
    std::function<void(CaptureSettings&)> tweak;
    std::vector<Bytes> frames;  // B to A, in this order
    std::vector<Verdict> verdicts;
  };
  // A later segment whose first segment was seen takes that segment's verdict, whatever its own
  // octets read. If the first was not seen, or for GetEventInformation, it is kept only when every
  // type passes. With a type off or the instance filter on, it ends in kObjectIdentifierError. A
  // first segment with another invoke ID decides nothing.
  const std::vector<Case> cases = {
      {"segments of a kept first", OnlyAnalogInputs,
       {AckSegment(1, 0, true, kAnalogInput), AckSegment(1, 1, true, kAnalogOutput), AckSegment(1, 2, false, kAnalogOutput)},
       {Verdict::kSavedComplexAck, Verdict::kSavedComplexAck, Verdict::kSavedComplexAck}},
      {"segments of a dropped first", OnlyAnalogInputs,
       {AckSegment(1, 0, true, kAnalogOutput), AckSegment(1, 1, true, kAnalogInput), AckSegment(1, 2, false, kAnalogInput)},
       {Verdict::kObjectTypeFiltered, Verdict::kObjectTypeFiltered, Verdict::kObjectTypeFiltered}},
      {"another answer's first decides nothing", OnlyAnalogInputs,
       {AckSegment(1, 0, true, kAnalogOutput), AckSegment(2, 1, false, kAnalogInput)},
       {Verdict::kObjectTypeFiltered, Verdict::kObjectIdentifierError}},
      {"first not seen, every type admitted", ObjectTypesOn,
       {AckSegment(1, 1, true, kAnalogOutput), AckSegment(1, 2, false, kAnalogOutput)},
       {Verdict::kSavedComplexAck, Verdict::kSavedComplexAck}},
      {"first not seen, a type switched off", OnlyAnalogInputs,
       {AckSegment(1, 1, false, kAnalogInput)}, {Verdict::kObjectIdentifierError}},
      {"first not seen, instance filter on", InstanceFilterOn,
       {AckSegment(1, 1, false, kAnalogInput)}, {Verdict::kObjectIdentifierError}},
      {"GetEventInformation, every type admitted", ObjectTypesOn, {GetEventInformationAck(3)}, {Verdict::kSavedComplexAck}},
      {"GetEventInformation, a type switched off", OnlyAnalogInputs, {GetEventInformationAck(3)},
       {Verdict::kObjectIdentifierError}},
      {"GetEventInformation, instance filter on", InstanceFilterOn, {GetEventInformationAck(3)},
       {Verdict::kObjectIdentifierError}},
  };
  for (const Case& c : cases) {
    CaptureSettings settings;
    c.tweak(settings);
    // Switched on in every case, so only the object filters decide the GetEventInformation
    // answers.
    settings.filert_apdu_service_choice_getEventInformation = 1;
    FrameStep step(settings, nullptr);
    ASSERT_EQ(c.frames.size(), c.verdicts.size()) << c.name;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      const Bytes frame = BtoA(c.frames[i]);
      // Step returns whether the frame is kept, and last_verdict gives the reason. The index i is
      // used as the capture time in microseconds, which stays well inside the timeout.
      EXPECT_EQ(step.Step(frame, static_cast<std::int64_t>(i)), VerdictKeeps(c.verdicts[i])) << c.name << ", frame " << i;
      EXPECT_EQ(step.last_verdict(), c.verdicts[i]) << c.name << ", frame " << i;
    }
  }
}

TEST(AnswerSegments, FirstSegmentsAreRememberedWithinTheBounds) {
  CaptureSettings settings;
  OnlyAnalogInputs(settings);
  AnswerPairing pairing;
  // Each index gets its own port and invoke ID, as in the capacity test, so every first segment is
  // a separate entry.
  auto first = [&](std::size_t index, std::int64_t now_us) {
    test::FrameFields b_to_a = kBtoA;
    b_to_a.dst_port = static_cast<std::uint16_t>(20000 + index / 256);
    const FrameFacts facts = DecodeFrame(BipFrame(test::LocalNpdu(AckSegment(static_cast<std::uint8_t>(index % 256), 0, true, 1)), b_to_a));
    pairing.RememberFirstSegment(Decide(settings, facts), facts, now_us);
  };
  // Five more first segments than the capacity leave exactly capacity remembered. The call at the
  // timeout then expires all of them and remembers only itself.
  for (std::size_t i = 0; i < AnswerPairing::kDefaultCapacity + 5; ++i) first(i, 0);
  EXPECT_EQ(pairing.remembered_first_segments(), AnswerPairing::kDefaultCapacity);
  first(0, AnswerPairing::kTimeoutMicroseconds);
  EXPECT_EQ(pairing.remembered_first_segments(), 1u);
  pairing.Reset();
  EXPECT_EQ(pairing.remembered_first_segments(), 0u);
}

}  // namespace
}  // namespace talvik
