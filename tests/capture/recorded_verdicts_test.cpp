// The classifier's decision on every frame of the recorded traffic, under
// four settings profiles, against the verdicts recorded in
// captures/bacnet-peers-verdicts.tsv before BVLC functions, network-layer
// messages and VLAN tags were decoded: the frames those changes touch have
// their new decisions stated here; every other frame must decide and speak
// exactly as before.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture/frame_classifier.h"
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
  const Verdict verdict = ClassifyFrameOctets(settings, frame.data);
  const char* message = VerdictMessage(verdict);
  return {VerdictKeeps(verdict), message != nullptr ? message : ""};
}

TEST(RecordedVerdicts, EveryFrameDecidesAsRecordedUnlessItsShapeIsNewlyDecoded) {
  const test::CaptureFile file = test::ReadCaptureFile(test::RecordedCapture());
  const Golden golden = ReadGolden();
  const std::vector<CaptureSettings> profiles = Profiles();
  ASSERT_EQ(golden.frames.size(), file.frames.size());
  for (std::size_t i = 0; i < file.frames.size(); ++i) {
    ASSERT_EQ(golden.frames[i].size(), profiles.size()) << "frame " << i + 1;
    for (std::size_t p = 0; p < profiles.size(); ++p) {
      const Recorded now = Now(profiles[p], file.frames[i]);
      EXPECT_EQ(now.keep, golden.frames[i][p].keep) << "frame " << i + 1 << ", profile " << p;
      EXPECT_EQ(now.message, golden.frames[i][p].message) << "frame " << i + 1 << ", profile " << p;
    }
  }
}

}  // namespace
}  // namespace talvik
