// Every frame of the recorded third-party traffic, checked against an
// independent decoder's view of the same frames (tshark's columns beside
// the capture).
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

#include "filtering/answer_pairing.h"
#include "filtering/filter_switches.h"
#include "filtering/frame_classifier.h"
#include "tests/support/test_support.h"

namespace talvik {
namespace {

struct TsharkRow {
  std::map<std::string, std::string> field;
  const std::string& operator[](const std::string& name) const {
    static const std::string empty;
    auto it = field.find(name);
    return it == field.end() ? empty : it->second;
  }
};

std::vector<TsharkRow> ReadTsharkColumns() {
  std::vector<TsharkRow> rows;
  for (test::TsvRow& row : test::ReadTsv(test::RecordedCapture("bacnet-peers.tsv"))) rows.push_back({std::move(row)});
  return rows;
}

int Number(const std::string& text) { return text.empty() ? -1 : static_cast<int>(std::stol(text, nullptr, 0)); }

// The frames where both decoders read the same octets as the APDU:
// BACnet/IP on the port (Forwarded-NPDUs and VLAN-tagged frames included),
// not fragmented, no network-layer message and a well-formed NPCI.
bool BothDecodersAgreeOnLayout(const TsharkRow& row) {
  const bool on_port = row["udp.srcport"] == "47808" || row["udp.dstport"] == "47808";
  const bool ipv4 = row["eth.type"] == "0x0800" ||
                    row["frame.protocols"].rfind("eth:ethertype:vlan:ethertype:ip:", 0) == 0;
  return ipv4 && row["ip.proto"] == "17" && on_port && row["bacnet.version"] == "1" &&
         row["bacnet.mesgtyp"].empty() && !row["bacapp.type"].empty() &&
         row["ip.frag_offset"] == "0" && row["ip.flags.mf"] != "1" && row["ip.flags.mf"] != "True" &&
         (Number(row["bacnet.control"]) & 0x10) == 0 && row["bacnet.slen"] != "0" &&
         row["frame.protocols"].find("_ws.malformed") == std::string::npos;
}

class RecordedCaptures : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = test::ReadCaptureFile(test::RecordedCapture());
    rows_ = ReadTsharkColumns();
    ASSERT_EQ(file_.frames.size(), 1676u);
    ASSERT_EQ(rows_.size(), file_.frames.size());
  }
  test::CaptureFile file_;
  std::vector<TsharkRow> rows_;
};

// With the construction values the service and object filters are off, so
// requests and Complex-ACKs are dropped with their messages and every other
// APDU type is kept.
TEST_F(RecordedCaptures, DefaultSettingsAgreeFrameByFrameWithTshark) {
  const CaptureSettings settings;
  std::size_t compared = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (!BothDecodersAgreeOnLayout(rows_[i])) continue;
    ++compared;
    const int type = Number(rows_[i]["bacapp.type"]);
    const Verdict expected = type == 0   ? Verdict::kConfirmedServiceFiltered
                             : type == 1 ? Verdict::kUnconfirmedServiceFiltered
                             : type == 3 ? Verdict::kComplexAckServiceFiltered
                                         : Verdict::kSaved;
    EXPECT_EQ(ClassifyFrameOctets(settings, file_.frames[i].data), expected) << "frame " << i + 1;
  }
  EXPECT_GT(compared, 1500u);
}

// Service and object-type filters on with only readProperty and analog-input:
// kept exactly where tshark sees that service (and, for unsegmented
// Complex-ACKs, that object type).
TEST_F(RecordedCaptures, ServiceAndObjectFiltersAgreeWithTshark) {
  CaptureSettings settings;
  settings.enable_filter_apdu_service_choice = 1;
  settings.enable_filter_apdu_object_type = 1;
  for (const FilterSwitch& entry : kConfirmedServiceSwitches.switches) settings.*entry.field = entry.number == 12;
  for (const FilterSwitch& entry : kObjectTypeSwitches.switches) settings.*entry.field = entry.number == 0;
  std::size_t kept_requests = 0;
  std::size_t kept_acks = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const TsharkRow& row = rows_[i];
    if (!BothDecodersAgreeOnLayout(row)) continue;
    const bool segmented = (Number(row["bacapp.pduflags"]) & 0x08) != 0;
    const Verdict verdict = ClassifyFrameOctets(settings, file_.frames[i].data);
    if (row["bacapp.type"] == "0") {
      const bool read_property = row["bacapp.confirmed_service"] == "12";
      EXPECT_EQ(verdict, read_property ? Verdict::kSavedConfirmedRequest : Verdict::kConfirmedServiceFiltered)
          << "frame " << i + 1;
      kept_requests += read_property;
    } else if (row["bacapp.type"] == "3" && !segmented) {
      if (row["bacapp.confirmed_service"] != "12") {
        EXPECT_EQ(verdict, Verdict::kComplexAckServiceFiltered) << "frame " << i + 1;
      } else {
        const bool analog_input = row["bacapp.objectType"] == "0";
        EXPECT_EQ(verdict, analog_input ? Verdict::kSavedComplexAck : Verdict::kObjectTypeFiltered)
            << "frame " << i + 1;
        kept_acks += analog_input;
      }
    }
  }
  EXPECT_GT(kept_requests, 0u);
  EXPECT_GT(kept_acks, 0u);
}

// The whole capture, malformed and foreign frames included, under the
// default settings: every frame gets a verdict, the tally adds up, and the
// per-message counts follow from the frames' APDU types.
TEST_F(RecordedCaptures, DefaultSettingsMessageCounts) {
  const CaptureSettings settings;
  std::array<std::size_t, kVerdictCount> counts{};
  for (const test::CapturedFrame& frame : file_.frames) {
    ++counts[static_cast<std::size_t>(ClassifyFrameOctets(settings, frame.data))];
  }
  std::size_t total = 0;
  for (const std::size_t count : counts) total += count;
  EXPECT_EQ(total, file_.frames.size());
  // Nothing but the service filters and the plain "saved" can speak with the
  // filters at their construction values, besides malformed NPCI reports.
  EXPECT_EQ(counts[static_cast<std::size_t>(Verdict::kSavedConfirmedRequest)], 0u);
  EXPECT_EQ(counts[static_cast<std::size_t>(Verdict::kSavedUnconfirmedRequest)], 0u);
  EXPECT_EQ(counts[static_cast<std::size_t>(Verdict::kSavedComplexAck)], 0u);
  EXPECT_EQ(counts[static_cast<std::size_t>(Verdict::kMacFiltered)], 0u);
  EXPECT_EQ(counts[static_cast<std::size_t>(Verdict::kApduTypeFiltered)], 0u);
  // Per APDU type from the independent decoder, for plain port-47808 frames.
  std::size_t confirmed = 0, unconfirmed = 0, complex = 0, other = 0;
  for (const TsharkRow& row : rows_) {
    if (!BothDecodersAgreeOnLayout(row)) continue;
    const int type = Number(row["bacapp.type"]);
    (type == 0 ? confirmed : type == 1 ? unconfirmed : type == 3 ? complex : other)++;
  }
  // The classifier can only see more (malformed frames that tshark does not
  // decode to an APDU), never fewer, of each kind.
  EXPECT_GE(counts[static_cast<std::size_t>(Verdict::kConfirmedServiceFiltered)], confirmed);
  EXPECT_GE(counts[static_cast<std::size_t>(Verdict::kUnconfirmedServiceFiltered)], unconfirmed);
  EXPECT_GE(counts[static_cast<std::size_t>(Verdict::kComplexAckServiceFiltered)], complex);
  EXPECT_GE(counts[static_cast<std::size_t>(Verdict::kSaved)], other);
  // The exact tally, as reviewed frame by frame against the capture's notes:
  // the hand-built network messages (14 kept), BVLC functions without an
  // NPDU (11 kept), malformed NPCIs and non-BACnet frames account for the
  // differences from the counts above.
  const std::array<std::size_t, kVerdictCount> expected = {
      54, 0, 0, 0, 0, 0, 715, 0, 135, 534, 0, 0, 0, 0, 213, 14, 0, 11, 0, 0};
  EXPECT_EQ(counts, expected);
}

// "WriteProperty requests and their answers": the service filter admits
// only writeProperty, the APDU-type filter only confirmed requests, and the
// answers switch keeps what answers them. The answers expected are found
// from tshark's columns alone: an open request per (requester, responder,
// invoke ID), where a routed request's responder is also named by the
// DNET/DADR that its answer carries back as SNET/SADR. The capture spans
// ten seconds, so the 60 s timeout never comes into it.
TEST_F(RecordedCaptures, WritePropertyRequestsAndTheirAnswersAgreeWithTshark) {
  CaptureSettings settings;
  settings.enable_filter_apdu_service_choice = 1;
  for (const FilterSwitch& entry : kConfirmedServiceSwitches.switches) settings.*entry.field = entry.number == 15;
  settings.enable_filter_apdu_type = 1;
  for (const FilterSwitch& entry : kApduTypeSwitches.switches) settings.*entry.field = entry.number == 0;

  auto endpoint = [](const TsharkRow& row, const char* side) {
    const std::string name = side;
    return row["ip." + name] + ":" + row["udp." + name + "port"];
  };
  auto remote = [](const TsharkRow& row, const char* net, const char* adr) {
    const std::string prefix = std::string("bacnet.") + adr;
    return row[std::string("bacnet.") + net] + "/" + row[prefix + "_eth"] + row[prefix + "_mstp"] +
           row[prefix + "_tmp"];
  };
  std::set<std::string> open;
  std::set<std::size_t> write_requests;
  std::set<std::size_t> expected_answers;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const TsharkRow& row = rows_[i];
    if (!BothDecodersAgreeOnLayout(row)) continue;
    const int type = Number(row["bacapp.type"]);
    if (type == 0 && row["bacapp.confirmed_service"] == "15") write_requests.insert(i);
    const int flags = Number(row["bacapp.pduflags"]);
    const std::string invoke = row["bacapp.invoke_id"];
    // The same transaction seen from its requester and from its responder.
    const std::string sent_by_requester = endpoint(row, "src") + " " + endpoint(row, "dst") + " " +
                                          remote(row, "dnet", "dadr") + " " + invoke;
    const std::string sent_by_responder = endpoint(row, "dst") + " " + endpoint(row, "src") + " " +
                                          remote(row, "snet", "sadr") + " " + invoke;
    const bool further_segment = type == 0 && (flags & 0x08) != 0 && Number(row["bacapp.sequence_number"]) > 0;
    std::string key;
    if (type >= 2 && open.count(sent_by_responder) != 0) {
      key = sent_by_responder;
    } else if ((type == 4 || type == 7 || further_segment) && open.count(sent_by_requester) != 0) {
      key = sent_by_requester;
    }
    if (!key.empty()) {
      expected_answers.insert(i);
      const bool more_segments = type == 3 && (flags & 0x0C) == 0x0C;
      if (type != 0 && type != 4 && !more_segments) open.erase(key);
    } else if (write_requests.count(i) != 0) {
      open.insert(sent_by_requester);
    }
  }
  // With the switch on, the further segments of a kept request are kept as its answers.
  std::set<std::size_t> requests_not_answers;
  for (const std::size_t i : write_requests) {
    if (expected_answers.count(i) == 0) requests_not_answers.insert(i);
  }

  for (const bool answers : {false, true}) {
    settings.filter_keep_answers = answers ? 1 : 0;
    AnswerPairing pairing;
    std::set<std::size_t> requests;
    std::set<std::size_t> kept_answers;
    for (std::size_t i = 0; i < file_.frames.size(); ++i) {
      const test::CapturedFrame& frame = file_.frames[i];
      const FrameFacts facts = DecodeFrame(frame.data);
      const Decision decision =
          pairing.Pair(settings, Decide(settings, facts), facts, frame.ts_sec * 1'000'000 + frame.ts_usec);
      if (decision.verdict == Verdict::kSavedConfirmedRequest) requests.insert(i);
      if (decision.verdict == Verdict::kSavedAnswer) kept_answers.insert(i);
      if (decision.verdict != Verdict::kSavedConfirmedRequest && decision.verdict != Verdict::kSavedAnswer) {
        EXPECT_FALSE(VerdictKeeps(decision.verdict)) << "frame " << i + 1;
      }
    }
    EXPECT_EQ(requests, answers ? requests_not_answers : write_requests);
    EXPECT_EQ(kept_answers, answers ? expected_answers : std::set<std::size_t>{});
  }
  EXPECT_LT(requests_not_answers.size(), write_requests.size());
  EXPECT_GT(expected_answers.size(), write_requests.size());
}

// A test whose data file is missing fails with a message naming it, never
// by reading nothing.
TEST(TestData, AMissingFileIsNamed) {
  try {
    test::RecordedCapture("no-such-recording.pcap");
    ADD_FAILURE() << "no error for a missing data file";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("captures/no-such-recording.pcap"), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace talvik
