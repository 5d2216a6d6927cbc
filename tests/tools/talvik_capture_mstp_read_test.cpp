// --read of BACnet MS/TP captures (link type 165): a data frame's NPDU is
// decided as a B/IP one's, the frames without one by their own switch, the
// IP-address and port filters let MS/TP through, --mac and the device filter
// know MS/TP addresses; the frames come out unchanged, in pcap or pcapng.
#include <pcap/pcap.h>

#include <gtest/gtest.h>

#include "bacnet/mstp_frame.h"
#include "tests/support/mstp_frames.h"
#include "tests/support/test_support.h"
#include "tests/tools/program_runner.h"
#include "tests/tools/tool_test_helpers.h"

namespace talvik::test {
namespace {

// A ring of masters 5, 6, 7, 12 and 20 with a router at 1.
std::vector<Bytes> RingFrames() {
  const Bytes read_property = LocalNpdu({0x00, 0x05, 0x03, 0x0C, 0x0C, 0x02, 0x00, 0x03, 0xE9, 0x19, 0x4D});
  const Bytes read_property_ack =
      LocalNpdu({0x30, 0x03, 0x0C, 0x0C, 0x02, 0x00, 0x03, 0xE9, 0x19, 0x4D, 0x3E, 0x75, 0x04, 0x00, 0x56, 0x41, 0x56, 0x3F});
  const Bytes i_am_1001 = LocalNpdu({0x10, 0x00, 0xC4, 0x02, 0x00, 0x03, 0xE9, 0x22, 0x01, 0xE0, 0x91, 0x03, 0x22, 0x01, 0x04});
  const Bytes i_am_2001_routed = Npdu({.snet = 7, .sadr = {0x21}},
                                      {0x10, 0x00, 0xC4, 0x02, 0x00, 0x07, 0xD1, 0x22, 0x01, 0xE0, 0x91, 0x03, 0x22, 0x01, 0x04});
  return {
      MstpFrameOctets(mstp::kToken, 6, 5),                                             // 0
      MstpFrameOctets(mstp::kPollForMaster, 7, 6),                                     // 1
      MstpDataFrame(false, mstp::kBroadcast, 5, LocalNpdu({0x10, 0x08})),              // 2 Who-Is
      MstpDataFrame(false, mstp::kBroadcast, 12, i_am_1001),                           // 3 I-Am 1001
      MstpDataFrame(true, 12, 5, read_property),                                       // 4 readProperty invoke 3
      MstpDataFrame(false, 5, 12, read_property_ack),                                  // 5 its Complex-ACK
      MstpFrameOctets(mstp::kReplyPostponed, 5, 12),                                   // 6
      WithBadDataCrc(MstpDataFrame(true, 12, 5, read_property)),                       // 7 data CRC bad
      WithBadHeaderCrc(MstpFrameOctets(mstp::kToken, 8, 7)),                           // 8 header CRC bad
      MstpDataFrame(false, mstp::kBroadcast, 1, Npdu({.extra_control = 0x80}, {0x01, 0x00, 0x07})),  // 9 I-Am-Router
      MstpDataFrame(true, 20, 7, LocalNpdu({0x00, 0x05, 0x09, 0x0F, 0x0C, 0x00, 0x00, 0x00, 0x01})),  // 10 writeProperty
      MstpDataFrame(false, 7, 20, LocalNpdu({0x20, 0x09, 0x0F})),                      // 11 its Simple-ACK
      MstpDataFrame(false, mstp::kBroadcast, 1, i_am_2001_routed),                     // 12 routed I-Am 2001
  };
}

// The service and object-type filters on with every box ticked: a disabled
// one of them would admit nothing.
const std::vector<std::pair<std::string, std::string>> kEveryServiceAndObject = {
    {"enable_filter_apdu_service_choice", "1"},
    {"enable_filter_apdu_service_choice_unconfirmed", "1"},
    {"enable_filter_apdu_object_type", "1"},
};

struct FilterCase {
  std::string name;
  std::vector<std::string> options;
  std::vector<std::size_t> kept;
};

std::vector<FilterCase> FilterCases() {
  return {
      {"no filter: all but the bad header", {}, {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12}},
      {"IP-address and port filters speak of B/IP only", {"--ip", "10.0.0.1", "--port", "47809"},
       {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12}},
      {"APDU type alone", {"--apdu-type", "confirmed-request"}, {4, 10}},
      {"APDU type and MS/TP control frames", {"--apdu-type", "confirmed-request,mstp-control"}, {0, 1, 4, 6, 7, 10}},
      {"answers kept with their requests", {"--apdu-type", "confirmed-request,mstp-control", "--answers"},
       {0, 1, 4, 5, 6, 7, 10, 11}},
      {"control frames off, the rest on", {"--set", "filter_apdu_type_mstp_control=0", "--set", "enable_filter_apdu_type=1"},
       {2, 3, 4, 5, 9, 10, 11, 12}},
      {"MAC: MS/TP source or destination", {"--mac", "12"}, {3, 4, 5, 6, 7}},
      {"MAC: the router's MS/TP address", {"--mac", "1"}, {9, 12}},
      // SADR/DADR keep their rule: the last two octets of a 4-octet MAC.
      {"MAC: a 1-octet SADR is not matched", {"--mac", "0x21"}, {}},
      {"source network", {"--network", "7"}, {12}},
      {"device 1001 at MS/TP 12", {"--bacnet-device", "1001"}, {3, 4, 5, 6, 7}},
  };
}

class MstpReadTest : public testing::TestWithParam<FilterCase> {};

TEST_P(MstpReadTest, KeepsWhatTheFiltersSay) {
  const FilterCase& c = GetParam();
  TempDir dir;
  const std::vector<Bytes> frames = RingFrames();
  WriteCaptureFile(dir / "ring.pcap", DLT_BACNET_MS_TP, 1600, frames);
  WriteSettingsIni(dir / "settings.ini", kEveryServiceAndObject);
  std::vector<std::string> arguments = {"--read", (dir / "ring.pcap").string(), "--output", "kept.pcap"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  const ProgramResult result = RunProgram(arguments, {dir.path(), {}});
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const CaptureFile input = ReadCaptureFile(dir / "ring.pcap");
  const CaptureFile output = ReadCaptureFile(dir / "kept.pcap");
  EXPECT_EQ(output.link_type, DLT_BACNET_MS_TP);
  EXPECT_EQ(KeptIndices(input, output), c.kept) << result.err;
  const Summary summary = ParseSummary(result.err);
  ASSERT_TRUE(summary.found) << result.err;
  EXPECT_EQ(summary.read, frames.size());
  EXPECT_EQ(summary.kept, c.kept.size());
}

INSTANTIATE_TEST_SUITE_P(FilterSettings, MstpReadTest, testing::ValuesIn(FilterCases()),
                         [](const testing::TestParamInfo<FilterCase>& param) {
                           std::string name;
                           for (const char ch : param.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// -v prints each frame in MS/TP words; the messages and the counts name the
// MS/TP frames; a pcapng output is read by tshark as MS/TP.
TEST(MstpRead, VerboseLinesMessagesAndPcapng) {
  TempDir dir;
  const std::vector<Bytes> frames = RingFrames();
  WriteCaptureFile(dir / "ring.pcap", DLT_BACNET_MS_TP, 1600, frames);
  WriteSettingsIni(dir / "settings.ini", kEveryServiceAndObject);
  const ProgramResult result =
      RunProgram({"--read", (dir / "ring.pcap").string(), "--output", "kept.pcapng", "-v"}, {dir.path(), {}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string all = result.out + result.err;
  for (const char* line : {
           " MS/TP 5 > 6 Token; kept\n",
           " MS/TP 5 > 12 Data Expecting Reply, Confirmed-Request readProperty invoke 3; kept\n",
           " MS/TP 12 > 5 Data Not Expecting Reply, Complex-ACK readProperty invoke 3 device,1001; kept\n",
           " MS/TP 5 > 12 Data Expecting Reply, data CRC bad; kept\n",
           " MS/TP 7 > 8 Token, header CRC bad; dropped: MS/TP header CRC bad\n",
           " MS/TP 1 SNET 7 SADR 21 > 255 Data Not Expecting Reply, Unconfirmed-Request i-Am device,2001 vendor 260; kept\n",
       }) {
    EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
  }
  const Summary summary = ParseSummary(result.err);
  // Token, Poll For Master, Reply Postponed and the frame with a bad data CRC.
  ASSERT_EQ(summary.per_message.count("FYI. Packet saved, MS/TP <frame type>"), 1u) << result.err;
  EXPECT_EQ(summary.per_message.at("FYI. Packet saved, MS/TP <frame type>"), 4u);
  // Without -v, the message lines name the frame type.
  const ProgramResult plain = RunProgram({"--read", (dir / "ring.pcap").string(), "--output", "plain.pcap"}, {dir.path(), {}});
  EXPECT_NE(plain.out.find(". FYI. Packet saved, MS/TP Token\n"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find(". FYI. Packet saved, MS/TP data CRC bad\n"), std::string::npos) << plain.out;

  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  const std::string command = "tshark -r '" + (dir / "kept.pcapng").string() +
                              "' -T fields -E header=y -e frame.encap_type -e mstp.frame_type -e mstp.src > '" +
                              (dir / "fields.tsv").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto rows = ReadTsv(dir / "fields.tsv");
  ASSERT_EQ(rows.size(), frames.size() - 1);
  EXPECT_EQ(Cell(rows[0], "mstp.frame_type"), "0");
  EXPECT_EQ(Cell(rows[0], "mstp.src"), "5");
  EXPECT_EQ(Cell(rows[3], "mstp.src"), "12");
}

}  // namespace
}  // namespace talvik::test
