// The classifier's decision on every frame of the recorded traffic, under
// four settings profiles, against the verdicts recorded in
// captures/bacnet-peers-verdicts.tsv before BVLC functions, network-layer
// messages and VLAN tags were decoded: the frames those changes touch have
// their new decisions stated here; every other frame must decide and speak
// exactly as before.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filtering/frame_classifier.h"
#include "tests/support/test_support.h"

namespace talvik {
namespace {

// The profiles, in the order of the file's columns.
std::vector<CaptureSettings> Profiles() {
  std::vector<CaptureSettings> profiles(4);
  // 0: construction values.
  // 1: the APDU-type filter on, with services and object types admitted.
  profiles[1].enable_filter_apdu_type = 1;
  profiles[1].enable_filter_apdu_service_choice = 1;
  profiles[1].enable_filter_apdu_service_choice_unconfirmed = 1;
  profiles[1].enable_filter_apdu_object_type = 1;
  // 2: the IP-address test on 127.0.0.21.
  profiles[2].enable_filter_apdu_service_choice = 1;
  profiles[2].enable_filter_apdu_service_choice_unconfirmed = 1;
  profiles[2].enable_filter_apdu_object_type = 1;
  profiles[2].enable_filter_bacnetip_ip_address = 1;
  profiles[2].filter_bacnetip_ip_address = {127, 0, 0, 21};
  // 3: the network test on local traffic (0), port filter off.
  profiles[3].enable_filter_apdu_service_choice = 1;
  profiles[3].enable_filter_apdu_service_choice_unconfirmed = 1;
  profiles[3].enable_filter_apdu_object_type = 1;
  profiles[3].enable_filter_npdu_network = 1;
  profiles[3].filter_npdu_network = 0;
  profiles[3].enable_filter_bacnetip_port = 0;
  return profiles;
}

// What was recorded for one frame under one profile.
struct Recorded {
  bool keep = false;
  std::string message;  // "" for a silent drop
};

struct Golden {
  std::vector<std::vector<Recorded>> frames;  // [frame][profile]
};

Golden ReadGolden() {
  std::ifstream in(test::TestDataFile("captures/bacnet-peers-verdicts.tsv"));
  std::map<int, Recorded> codes;
  Golden golden;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::istringstream stream(line);
    for (std::string cell; std::getline(stream, cell, '\t');) cells.push_back(cell);
    if (cells[0] == "code") {
      codes[std::stoi(cells[1])] = {cells[2] == "kept", cells.size() > 3 ? cells[3] : ""};
      continue;
    }
    EXPECT_EQ(std::stoul(cells[0]), golden.frames.size() + 1);
    std::vector<Recorded> row;
    for (std::size_t i = 1; i < cells.size(); ++i) row.push_back(codes.at(std::stoi(cells[i])));
    golden.frames.push_back(row);
  }
  return golden;
}

Recorded Now(const CaptureSettings& settings, const test::CapturedFrame& frame) {
  const Decision decision = DecideFrame(settings, frame.data);
  return {VerdictKeeps(decision.verdict), decision.message != nullptr ? decision.message : ""};
}

// The frames whose decisions changed, with the new message under each
// profile, after "FYI. Packet " (kept exactly when it reads "saved"). Since
// network messages and BVLC functions without an NPDU have boxes of their
// own, on by default, the APDU-type filter of profile 1 keeps them too.
constexpr const char* kSilent = nullptr;
struct NewDecision {
  std::size_t frame;  // numbered from 1
  std::array<const char*, 4> messages;
};
const std::vector<NewDecision> kNewDecisions = {
    // 744-746, 1173, 1608-1617: network-layer messages (1617 names a source
    // network, so the network test on local traffic drops it); 1192, 1193,
    // 1635-1642, 1645: BVLC functions without an NPDU; 1586: a Who-Is behind
    // an 802.1Q tag; 1632, 1633, 1644: Forwarded-NPDUs from 127.0.0.99,
    // decoded at their NPDU.
    {744, {"saved, network message Who-Is-Router-To-Network", "saved, network message Who-Is-Router-To-Network", kSilent, "saved, network message Who-Is-Router-To-Network"}},
    {745, {"saved, network message Who-Is-Router-To-Network", "saved, network message Who-Is-Router-To-Network", kSilent, "saved, network message Who-Is-Router-To-Network"}},
    {746, {"saved, network message I-Am-Router-To-Network", "saved, network message I-Am-Router-To-Network", kSilent, "saved, network message I-Am-Router-To-Network"}},
    {1173, {"saved, network message Reject-Message-To-Network", "saved, network message Reject-Message-To-Network", kSilent, "saved, network message Reject-Message-To-Network"}},
    {1192, {"saved, BVLC Register-Foreign-Device", "saved, BVLC Register-Foreign-Device", kSilent, "saved, BVLC Register-Foreign-Device"}},
    {1193, {"saved, BVLC Result", "saved, BVLC Result", kSilent, "saved, BVLC Result"}},
    {1586, {"droped, filter apdu service choice/Unconfirmed", "saved PDU TYPE = Unconfirmed Request PDU", kSilent, "saved PDU TYPE = Unconfirmed Request PDU"}},
    {1608, {"saved, network message I-Am-Router-To-Network", "saved, network message I-Am-Router-To-Network", kSilent, "saved, network message I-Am-Router-To-Network"}},
    {1609, {"saved, network message Reject-Message-To-Network", "saved, network message Reject-Message-To-Network", kSilent, "saved, network message Reject-Message-To-Network"}},
    {1610, {"saved, network message Router-Busy-To-Network", "saved, network message Router-Busy-To-Network", kSilent, "saved, network message Router-Busy-To-Network"}},
    {1611, {"saved, network message Router-Available-To-Network", "saved, network message Router-Available-To-Network", kSilent, "saved, network message Router-Available-To-Network"}},
    {1612, {"saved, network message Initialize-Routing-Table", "saved, network message Initialize-Routing-Table", "saved, network message Initialize-Routing-Table", "saved, network message Initialize-Routing-Table"}},
    {1613, {"saved, network message What-Is-Network-Number", "saved, network message What-Is-Network-Number", kSilent, "saved, network message What-Is-Network-Number"}},
    {1614, {"saved, network message Network-Number-Is", "saved, network message Network-Number-Is", kSilent, "saved, network message Network-Number-Is"}},
    {1615, {"saved, network message Proprietary", "saved, network message Proprietary", kSilent, "saved, network message Proprietary"}},
    {1616, {"saved, network message I-Am-Router-To-Network", "saved, network message I-Am-Router-To-Network", "saved, network message I-Am-Router-To-Network", "saved, network message I-Am-Router-To-Network"}},
    {1617, {"saved, network message Who-Is-Router-To-Network", "saved, network message Who-Is-Router-To-Network", "saved, network message Who-Is-Router-To-Network", kSilent}},
    {1632, {"droped, filter apdu service choice/Unconfirmed", "saved PDU TYPE = Unconfirmed Request PDU", kSilent, "saved PDU TYPE = Unconfirmed Request PDU"}},
    {1633, {"droped, filter apdu service choice/Confirmed", "saved, PDU Type = Confirmed Request", "saved, PDU Type = Confirmed Request", "saved, PDU Type = Confirmed Request"}},
    {1635, {"saved, BVLC Register-Foreign-Device", "saved, BVLC Register-Foreign-Device", "saved, BVLC Register-Foreign-Device", "saved, BVLC Register-Foreign-Device"}},
    {1636, {"saved, BVLC Result", "saved, BVLC Result", kSilent, "saved, BVLC Result"}},
    {1637, {"saved, BVLC Read-Broadcast-Distribution-Table", "saved, BVLC Read-Broadcast-Distribution-Table", "saved, BVLC Read-Broadcast-Distribution-Table", "saved, BVLC Read-Broadcast-Distribution-Table"}},
    {1638, {"saved, BVLC Read-Broadcast-Distribution-Table-Ack", "saved, BVLC Read-Broadcast-Distribution-Table-Ack", kSilent, "saved, BVLC Read-Broadcast-Distribution-Table-Ack"}},
    {1639, {"saved, BVLC Write-Broadcast-Distribution-Table", "saved, BVLC Write-Broadcast-Distribution-Table", "saved, BVLC Write-Broadcast-Distribution-Table", "saved, BVLC Write-Broadcast-Distribution-Table"}},
    {1640, {"saved, BVLC Read-Foreign-Device-Table", "saved, BVLC Read-Foreign-Device-Table", "saved, BVLC Read-Foreign-Device-Table", "saved, BVLC Read-Foreign-Device-Table"}},
    {1641, {"saved, BVLC Read-Foreign-Device-Table-Ack", "saved, BVLC Read-Foreign-Device-Table-Ack", kSilent, "saved, BVLC Read-Foreign-Device-Table-Ack"}},
    {1642, {"saved, BVLC Delete-Foreign-Device-Table-Entry", "saved, BVLC Delete-Foreign-Device-Table-Entry", "saved, BVLC Delete-Foreign-Device-Table-Entry", "saved, BVLC Delete-Foreign-Device-Table-Entry"}},
    {1644, {"droped, filter apdu service choice/ComplexACK-PDU", "saved PDU TYPE = Complex PDU", "saved PDU TYPE = Complex PDU", "saved PDU TYPE = Complex PDU"}},
    {1645, {"saved, BVLC Result", "saved, BVLC Result", "saved, BVLC Result", "saved, BVLC Result"}},
};

Recorded Expected(const char* message) {
  if (message == nullptr) return {};
  const std::string text = std::string("FYI. Packet ") + message;
  return {text.rfind("FYI. Packet saved", 0) == 0, text};
}

// The frames tshark sees as a Forwarded-NPDU, a BVLC function without an
// NPDU, a network-layer message or a VLAN-tagged frame.
std::set<std::size_t> NewlyDecodedShapes() {
  const std::set<std::string> no_npdu = {"0x00", "0x01", "0x02", "0x03", "0x05", "0x06", "0x07", "0x08"};
  std::set<std::size_t> frames;
  for (const test::TsvRow& row : test::ReadTsv(test::RecordedCapture("bacnet-peers.tsv"))) {
    const std::string& function = test::Cell(row, "bvlc.function");
    if (function == "0x04" || no_npdu.count(function) != 0 || !test::Cell(row, "bacnet.mesgtyp").empty() ||
        !test::Cell(row, "vlan.id").empty()) {
      frames.insert(std::stoul(test::Cell(row, "frame.number")));
    }
  }
  return frames;
}

// The Complex-ACKs that open with no object identifier: segments after the
// first and GetEventInformation answers (a list first). Every profile here
// whose object-type filter is on lets every type through, with the instance
// filter off, so these are now kept where they were refused for the missing
// identifier.
std::set<std::size_t> AcksNamingNoObjectFirst() {
  std::set<std::size_t> frames;
  for (const test::TsvRow& row : test::ReadTsv(test::RecordedCapture("bacnet-peers.tsv"))) {
    if (test::Cell(row, "bacapp.type") != "3") continue;
    const std::string& sequence = test::Cell(row, "bacapp.sequence_number");
    if ((!sequence.empty() && sequence != "0") || test::Cell(row, "bacapp.confirmed_service") == "29") {
      frames.insert(std::stoul(test::Cell(row, "frame.number")));
    }
  }
  return frames;
}

Recorded KeptWithoutObject(const Recorded& recorded) {
  if (recorded.message != "Error. Can not extract the Object Identifier") return recorded;
  return Expected("saved PDU TYPE = Complex PDU");
}

TEST(RecordedVerdicts, EveryFrameDecidesAsRecordedUnlessItsShapeIsNewlyDecoded) {
  const test::CaptureFile file = test::ReadCaptureFile(test::RecordedCapture());
  const Golden golden = ReadGolden();
  const std::vector<CaptureSettings> profiles = Profiles();
  ASSERT_EQ(golden.frames.size(), file.frames.size());
  std::map<std::size_t, const NewDecision*> changed;
  for (const NewDecision& entry : kNewDecisions) changed[entry.frame] = &entry;
  std::set<std::size_t> changed_frames;
  for (const auto& [frame, entry] : changed) changed_frames.insert(frame);
  EXPECT_EQ(changed_frames, NewlyDecodedShapes()) << "the changed frames are exactly the newly decoded shapes";

  const std::set<std::size_t> no_object_first = AcksNamingNoObjectFirst();
  ASSERT_GE(no_object_first.size(), 10u) << "the trace's segmented and GetEventInformation answers";
  std::set<std::size_t> differing;
  for (std::size_t i = 0; i < file.frames.size(); ++i) {
    ASSERT_EQ(golden.frames[i].size(), profiles.size()) << "frame " << i + 1;
    const auto entry = changed.find(i + 1);
    for (std::size_t p = 0; p < profiles.size(); ++p) {
      const Recorded now = Now(profiles[p], file.frames[i]);
      Recorded expected = entry == changed.end() ? golden.frames[i][p] : Expected(entry->second->messages[p]);
      if (no_object_first.count(i + 1) != 0) expected = KeptWithoutObject(expected);
      EXPECT_EQ(now.keep, expected.keep) << "frame " << i + 1 << ", profile " << p;
      EXPECT_EQ(now.message, expected.message) << "frame " << i + 1 << ", profile " << p;
      if (entry != changed.end() && (expected.keep != golden.frames[i][p].keep ||
                                     expected.message != golden.frames[i][p].message)) {
        differing.insert(i + 1);
      }
    }
  }
  // Each listed frame differs from its recording under at least one profile.
  EXPECT_EQ(differing, changed_frames);
}

}  // namespace
}  // namespace talvik
