// MS/TP framing: the CRCs against the standard's worked values and a plain
// bit-by-bit register, the header and data read from whole and cut frames,
// the NPDU of a data frame in the one decode, and tshark's verdict on a file
// of such frames.
#include "bacnet/mstp_frame.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bacnet/frame_facts.h"
#include "tests/support/mstp_frames.h"
#include "tests/support/test_support.h"

namespace talvik {
namespace {

using test::Bytes;
using test::LocalNpdu;
using test::MstpDataFrame;
using test::MstpFrameOctets;

// The registers shifted one bit at a time, least significant bit first, by
// the reflected polynomials: x^8 + x^7 + 1 is 0x81, x^16 + x^12 + x^5 + 1 is 0x8408.
std::uint8_t HeaderCrcBitwise(std::uint8_t octet, std::uint8_t crc) {
  crc ^= octet;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x81) : crc >> 1;
  return crc;
}
std::uint16_t DataCrcBitwise(std::uint8_t octet, std::uint16_t crc) {
  crc ^= octet;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  return crc;
}

TEST(MstpCrc, AgreesWithTheBitwiseRegisterForEveryOctetAndState) {
  for (unsigned crc = 0; crc < 0x100; ++crc) {
    for (unsigned octet = 0; octet < 0x100; ++octet) {
      ASSERT_EQ(MstpHeaderCrcStep(octet, crc), HeaderCrcBitwise(octet, crc)) << crc << " " << octet;
    }
  }
  for (unsigned crc = 0; crc < 0x10000; crc += 7) {
    for (unsigned octet = 0; octet < 0x100; ++octet) {
      ASSERT_EQ(MstpDataCrcStep(octet, crc), DataCrcBitwise(octet, crc)) << crc << " " << octet;
    }
  }
}

TEST(MstpCrc, WorkedValues) {
  // A Token from 5 to 16: register 0x73, sent as its complement 0x8C.
  const Bytes token_header = {0x00, 0x10, 0x05, 0x00, 0x00};
  EXPECT_EQ(MstpHeaderCrcRegister(token_header), 0x73);
  EXPECT_EQ(MstpHeaderCrc(token_header), 0x8C);
  // Data 01 22 30: register 0x42EF, sent as 0xBD10 (0x10 first).
  const Bytes data = {0x01, 0x22, 0x30};
  EXPECT_EQ(MstpDataCrcRegister(data), 0x42EF);
  EXPECT_EQ(MstpDataCrc(data), 0xBD10);
  // The same register as the X.25 CRC: its check value over "123456789".
  const std::string check = "123456789";
  EXPECT_EQ(MstpDataCrc(Bytes(check.begin(), check.end())), 0x906E);
  // Run over the field and its CRC, a good frame leaves the residues.
  EXPECT_EQ(MstpHeaderCrcRegister(Bytes{0x00, 0x10, 0x05, 0x00, 0x00, 0x8C}), mstp::kHeaderCrcResidue);
  EXPECT_EQ(MstpDataCrcRegister(Bytes{0x01, 0x22, 0x30, 0x10, 0xBD}), mstp::kDataCrcResidue);
  EXPECT_EQ(MstpFrameOctets(mstp::kToken, 0x10, 0x05), (Bytes{0x55, 0xFF, 0x00, 0x10, 0x05, 0x00, 0x00, 0x8C}));
}

// readProperty of device 1001's object-name, invoke 3.
const Bytes kReadProperty = LocalNpdu({0x00, 0x05, 0x03, 0x0C, 0x0C, 0x02, 0x00, 0x03, 0xE9, 0x19, 0x4D});

TEST(MstpFrame, ReadsHeaderAndData) {
  const Bytes frame = MstpDataFrame(true, 12, 5, kReadProperty);
  const MstpFrame read = ReadMstpFrame(frame);
  EXPECT_TRUE(read.header && read.preamble_good && read.header_crc_good && read.data_whole && read.data_crc_good);
  EXPECT_EQ(read.frame_type, mstp::kDataExpectingReply);
  EXPECT_EQ(read.destination, 12);
  EXPECT_EQ(read.source, 5);
  EXPECT_EQ(read.length, kReadProperty.size());
  EXPECT_EQ(Bytes(read.data.begin(), read.data.end()), kReadProperty);

  EXPECT_FALSE(ReadMstpFrame(test::WithBadHeaderCrc(frame)).header_crc_good);
  const MstpFrame bad_data = ReadMstpFrame(test::WithBadDataCrc(frame));
  EXPECT_TRUE(bad_data.header_crc_good && bad_data.data_whole);
  EXPECT_FALSE(bad_data.data_crc_good);
}

TEST(MstpFrame, NamesItsFrameTypes) {
  EXPECT_EQ(MstpFrameTypeName(mstp::kToken), "Token");
  EXPECT_EQ(MstpFrameTypeName(mstp::kReplyToPollForMaster), "Reply To Poll For Master");
  EXPECT_EQ(MstpFrameTypeName(mstp::kDataExpectingReply), "Data Expecting Reply");
  EXPECT_EQ(MstpFrameTypeName(mstp::kReplyPostponed), "Reply Postponed");
  EXPECT_EQ(MstpFrameTypeName(mstp::kExtendedDataNotExpectingReply), "Extended Data Not Expecting Reply");
  EXPECT_EQ(MstpFrameTypeName(8), "");
  EXPECT_EQ(MstpFrameTypeName(200), "");
}

TEST(MstpFrame, DataFrameNpduInTheOneDecode) {
  const FrameFacts facts = DecodeFrame(MstpDataFrame(true, 12, 5, kReadProperty), LinkLayer::kMstp);
  EXPECT_TRUE(facts.mstp && facts.mstp_header_crc_good && facts.mstp_data_whole && facts.mstp_data_crc_good);
  EXPECT_FALSE(facts.udp);
  EXPECT_FALSE(facts.mstp_control());
  EXPECT_EQ(facts.mstp_source, 5);
  EXPECT_EQ(facts.mstp_destination, 12);
  ASSERT_EQ(facts.npci, NpciStatus::kOk);
  ASSERT_TRUE(facts.apdu);
  EXPECT_EQ(facts.apdu_type, 0);
  EXPECT_EQ(facts.invoke_id, 3);
  EXPECT_EQ(facts.service_choice, 12);

  // A routed NPDU keeps its SNET/SADR beside the MS/TP addresses.
  const Bytes routed = test::Npdu({.snet = 7, .sadr = {0x21}}, {0x10, 0x08});
  const FrameFacts from_router = DecodeFrame(MstpDataFrame(false, 255, 1, routed), LinkLayer::kMstp);
  EXPECT_EQ(from_router.source_network.network, 7);
  EXPECT_EQ(from_router.source_network.octets[0], 0x21);

  const FrameFacts token = DecodeFrame(MstpFrameOctets(mstp::kToken, 6, 5), LinkLayer::kMstp);
  EXPECT_TRUE(token.mstp_control());
  EXPECT_EQ(token.npci, NpciStatus::kNotReached);

  // Neither a corrupted nor a cut data frame gives an NPDU.
  const FrameFacts bad = DecodeFrame(test::WithBadDataCrc(MstpDataFrame(true, 12, 5, kReadProperty)), LinkLayer::kMstp);
  EXPECT_TRUE(bad.mstp_data_whole);
  EXPECT_FALSE(bad.mstp_data_crc_good);
  EXPECT_EQ(bad.npci, NpciStatus::kNotReached);
  const FrameFacts bad_header =
      DecodeFrame(test::WithBadHeaderCrc(MstpDataFrame(true, 12, 5, kReadProperty)), LinkLayer::kMstp);
  EXPECT_TRUE(bad_header.mstp);
  EXPECT_FALSE(bad_header.mstp_header_crc_good);
  EXPECT_FALSE(bad_header.apdu);
}

// Every prefix of a data frame: the header once its 8 octets are there, the
// NPDU only once data and CRC are whole; nothing read past the end.
TEST(MstpFrame, EveryPrefixIsRefusedCleanly) {
  const Bytes frame = MstpDataFrame(true, 12, 5, kReadProperty);
  for (std::size_t length = 0; length < frame.size(); ++length) {
    const Bytes prefix(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
    const FrameFacts facts = DecodeFrame(prefix, LinkLayer::kMstp);
    EXPECT_EQ(facts.mstp, length >= mstp::kHeaderLength) << length;
    EXPECT_FALSE(facts.mstp_data_whole) << length;
    EXPECT_FALSE(facts.apdu) << length;
  }
  EXPECT_TRUE(DecodeFrame(frame, LinkLayer::kMstp).apdu);
}

// tshark reads the frames this builder makes as MS/TP with the same fields,
// good CRCs where they are good and a bad one where it is not.
TEST(MstpFrame, TsharkReadsTheFramesAlike) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  test::TempDir dir;
  const std::vector<Bytes> frames = {
      MstpFrameOctets(mstp::kToken, 6, 5),
      MstpFrameOctets(mstp::kPollForMaster, 7, 6),
      MstpDataFrame(true, 12, 5, kReadProperty),
      test::WithBadDataCrc(MstpDataFrame(false, 5, 12, LocalNpdu({0x20, 0x03, 0x0C}))),
  };
  test::WriteCaptureFile(dir / "mstp.pcap", DLT_BACNET_MS_TP, 1600, frames);
  const std::string command = "tshark -r '" + (dir / "mstp.pcap").string() +
                              "' -T fields -E header=y -e mstp.frame_type -e mstp.dst -e mstp.src "
                              "-e mstp.checksum.status -e bacapp.type -e bacapp.invoke_id > '" +
                              (dir / "fields.tsv").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto rows = test::ReadTsv(dir / "fields.tsv");
  ASSERT_EQ(rows.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const MstpFrame read = ReadMstpFrame(frames[i]);
    EXPECT_EQ(test::Cell(rows[i], "mstp.frame_type"), std::to_string(read.frame_type)) << i;
    EXPECT_EQ(test::Cell(rows[i], "mstp.dst"), std::to_string(read.destination)) << i;
    EXPECT_EQ(test::Cell(rows[i], "mstp.src"), std::to_string(read.source)) << i;
  }
  // Checksum status 1 is "good", 0 "bad"; tshark gives one per CRC it checked.
  EXPECT_EQ(test::Cell(rows[0], "mstp.checksum.status"), "1");
  EXPECT_EQ(test::Cell(rows[2], "mstp.checksum.status"), "1,1");
  EXPECT_EQ(test::Cell(rows[2], "bacapp.type"), "0");
  EXPECT_EQ(test::Cell(rows[2], "bacapp.invoke_id"), "3");
  EXPECT_EQ(test::Cell(rows[3], "mstp.checksum.status"), "1,0");
}

}  // namespace
}  // namespace talvik
