// BACnet MS/TP framing: the frame types, the header and data CRCs as the
// standard defines them (CRC-8 over the header, CRC-16 over the data, both
// started at all ones and sent as their ones complement), and the reading of
// one whole frame from its preamble through its data CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace talvik {

namespace mstp {
// Preamble, then frame type, destination, source, 2-octet length (most
// significant first) and the header CRC; then the data and its 2-octet CRC
// (least significant first) when the length is not 0.
inline constexpr std::uint8_t kPreamble1 = 0x55;
inline constexpr std::uint8_t kPreamble2 = 0xFF;
inline constexpr std::size_t kHeaderLength = 8;  // preamble through header CRC
inline constexpr std::size_t kDataCrcLength = 2;
// The longest data field: 501 octets for the original data frames, 1497
// for the COBS-encoded extended ones (the length then counts the encoded
// data and CRC-32K less 2, so framing stays the same).
inline constexpr std::size_t kMaxDataLength = 1497;
inline constexpr std::size_t kMaxFrameLength = kHeaderLength + kMaxDataLength + kDataCrcLength;
inline constexpr std::uint8_t kBroadcast = 0xFF;

inline constexpr std::uint8_t kToken = 0;
inline constexpr std::uint8_t kPollForMaster = 1;
inline constexpr std::uint8_t kReplyToPollForMaster = 2;
inline constexpr std::uint8_t kTestRequest = 3;
inline constexpr std::uint8_t kTestResponse = 4;
inline constexpr std::uint8_t kDataExpectingReply = 5;
inline constexpr std::uint8_t kDataNotExpectingReply = 6;
inline constexpr std::uint8_t kReplyPostponed = 7;
inline constexpr std::uint8_t kExtendedDataExpectingReply = 32;
inline constexpr std::uint8_t kExtendedDataNotExpectingReply = 33;
inline constexpr std::uint8_t kIpv6Encapsulation = 34;
inline constexpr std::uint8_t kFirstProprietary = 128;

// What a receiver finds when it runs each CRC over its field and the CRC
// octets that follow: the ones complement of a good CRC leaves this remainder.
inline constexpr std::uint8_t kHeaderCrcResidue = 0x55;
inline constexpr std::uint16_t kDataCrcResidue = 0xF0B8;
inline constexpr std::uint8_t kHeaderCrcInitial = 0xFF;
inline constexpr std::uint16_t kDataCrcInitial = 0xFFFF;
}  // namespace mstp

// One octet into the header CRC register (x^8 + x^7 + 1).
std::uint8_t MstpHeaderCrcStep(std::uint8_t octet, std::uint8_t crc);
// One octet into the data CRC register (x^16 + x^12 + x^5 + 1).
std::uint16_t MstpDataCrcStep(std::uint8_t octet, std::uint16_t crc);
// The CRC octet(s) a sender puts after these octets: the ones complement
// of the register run over them.
std::uint8_t MstpHeaderCrc(std::span<const std::uint8_t> octets);
std::uint16_t MstpDataCrc(std::span<const std::uint8_t> octets);
// The register after the octets, CRC included: the residue when good.
std::uint8_t MstpHeaderCrcRegister(std::span<const std::uint8_t> octets);
std::uint16_t MstpDataCrcRegister(std::span<const std::uint8_t> octets);

// What a frame type is for.
bool MstpCarriesNpdu(std::uint8_t frame_type);   // 5 and 6: the data is an NPDU
bool MstpIsExtended(std::uint8_t frame_type);    // 32 to 34: COBS-encoded data
// "Token", "Data Expecting Reply", ...; empty for a reserved or proprietary type.
std::string_view MstpFrameTypeName(std::uint8_t frame_type);

// A frame as its octets say, read from the preamble on; `header` when the
// 8 header octets were captured, `data` as far as the length and capture
// allow.
struct MstpFrame {
  bool header = false;
  bool preamble_good = false;
  bool header_crc_good = false;
  std::uint8_t frame_type = 0;
  std::uint8_t destination = 0;
  std::uint8_t source = 0;
  std::uint16_t length = 0;
  std::span<const std::uint8_t> data;
  bool data_whole = false;      // all `length` octets and the data CRC captured
  bool data_crc_good = false;   // with data_whole; a frame without data has none to be bad,
                                // an extended frame's CRC-32K is not judged
};
MstpFrame ReadMstpFrame(std::span<const std::uint8_t> octets);

}  // namespace talvik
