/*
 * Reads BACnet MS/TP frames and checks their CRCs. ReadMstpFrame parses the 8-octet header, then
 * checks the header CRC-8 and, for the classic data frames, the data CRC-16 by running the
 * bytewise register updates over the octets and their received CRC. The Crc functions return the
 * ones' complement of the register, while the Register functions are compared against a fixed
 * residue. MstpFrameTypeName names types 0 to 7 and the extended types from two tables.
 */
#include "bacnet/mstp_frame.h"

#include <algorithm>
#include <array>

#include "bacnet/octet_reader.h"

namespace talvik {
namespace {

// Frame types 0 to 7; 32 to 34 follow.
constexpr std::array<std::string_view, 8> kFrameTypeNames = {
    "Token",        "Poll For Master",      "Reply To Poll For Master", "Test Request",
    "Test Response", "Data Expecting Reply", "Data Not Expecting Reply", "Reply Postponed",
};
constexpr std::array<std::string_view, 3> kExtendedFrameTypeNames = {
    "Extended Data Expecting Reply",
    "Extended Data Not Expecting Reply",
    "IPv6 Encapsulation",
};

}  // namespace

// The register update as the standard gives it: the octet is folded in, then
// the polynomial's shifts are added in parallel rather than bit by bit.
std::uint8_t MstpHeaderCrcStep(std::uint8_t octet, std::uint8_t crc) {
  unsigned int value = static_cast<unsigned int>(crc ^ octet);
  value = value ^ (value << 1) ^ (value << 2) ^ (value << 3) ^ (value << 4) ^ (value << 5) ^ (value << 6) ^
          (value << 7);
  return static_cast<std::uint8_t>((value & 0xFE) ^ ((value >> 8) & 0x01));
}

std::uint16_t MstpDataCrcStep(std::uint8_t octet, std::uint16_t crc) {
  const unsigned int low = (crc & 0xFFu) ^ octet;
  return static_cast<std::uint16_t>((crc >> 8) ^ (low << 8) ^ (low << 3) ^ (low << 12) ^ (low >> 4) ^
                                    (low & 0x0F) ^ ((low & 0x0F) << 7));
}

std::uint8_t MstpHeaderCrcRegister(std::span<const std::uint8_t> octets) {
  std::uint8_t crc = mstp::kHeaderCrcInitial;
  for (const std::uint8_t octet : octets) crc = MstpHeaderCrcStep(octet, crc);
  return crc;
}

std::uint16_t MstpDataCrcRegister(std::span<const std::uint8_t> octets) {
  std::uint16_t crc = mstp::kDataCrcInitial;
  for (const std::uint8_t octet : octets) crc = MstpDataCrcStep(octet, crc);
  return crc;
}

std::uint8_t MstpHeaderCrc(std::span<const std::uint8_t> octets) {
  return static_cast<std::uint8_t>(~MstpHeaderCrcRegister(octets));
}

std::uint16_t MstpDataCrc(std::span<const std::uint8_t> octets) {
  return static_cast<std::uint16_t>(~MstpDataCrcRegister(octets));
}

bool MstpCarriesNpdu(std::uint8_t frame_type) {
  return frame_type == mstp::kDataExpectingReply || frame_type == mstp::kDataNotExpectingReply;
}

bool MstpIsExtended(std::uint8_t frame_type) {
  return frame_type >= mstp::kExtendedDataExpectingReply && frame_type <= mstp::kIpv6Encapsulation;
}

std::string_view MstpFrameTypeName(std::uint8_t frame_type) {
  // Types 0 to 7 index the first table, and the extended types index the second after subtracting
  // the first extended type, so with 32 as the first, 33 gives "Extended Data Not Expecting
  // Reply". Any other type gets an empty view.
  if (frame_type < kFrameTypeNames.size()) return kFrameTypeNames[frame_type];
  if (MstpIsExtended(frame_type)) return kExtendedFrameTypeNames[frame_type - mstp::kExtendedDataExpectingReply];
  return {};
}

MstpFrame ReadMstpFrame(std::span<const std::uint8_t> octets) {
  MstpFrame frame;
  OctetReader reader(octets);
  std::uint8_t preamble1 = 0;
  std::uint8_t preamble2 = 0;
  std::uint8_t header_crc = 0;
  if (!reader.ReadU8(preamble1) || !reader.ReadU8(preamble2) || !reader.ReadU8(frame.frame_type) ||
      !reader.ReadU8(frame.destination) || !reader.ReadU8(frame.source) || !reader.ReadU16(frame.length) ||
      !reader.ReadU8(header_crc)) {
    // A header cut short yields a default frame with header false, so callers can tell it from one
    // that was read.
    return MstpFrame{};
  }
  frame.header = true;
  frame.preamble_good = preamble1 == mstp::kPreamble1 && preamble2 == mstp::kPreamble2;
  // The header CRC covers frame type through length, and itself.
  frame.header_crc_good = MstpHeaderCrcRegister(octets.subspan(2, 6)) == mstp::kHeaderCrcResidue;
  // The data is clipped to what was captured, so it can be shorter than the length when the
  // capture is cut.
  frame.data = reader.rest().first(std::min<std::size_t>(frame.length, reader.remaining()));
  // A frame without data has no data CRC to check, so it counts as whole and good.
  if (frame.length == 0) {
    frame.data_whole = true;
    frame.data_crc_good = true;
    return frame;
  }
  // The data is whole only when all its octets and the data CRC after them were captured;
  // otherwise data_crc_good stays false.
  frame.data_whole = reader.remaining() >= std::size_t{frame.length} + mstp::kDataCrcLength;
  // The COBS-encoded frames carry a CRC-32K inside their encoded data,
  // which is not judged here: only the original data frames' CRC-16 is.
  if (frame.data_whole && MstpIsExtended(frame.frame_type)) {
    frame.data_crc_good = true;
  } else if (frame.data_whole) {
    // Running the register over the data and its received CRC lands on the fixed residue when both
    // are intact.
    frame.data_crc_good =
        MstpDataCrcRegister(reader.rest().first(frame.length + mstp::kDataCrcLength)) == mstp::kDataCrcResidue;
  }
  return frame;
}

}  // namespace talvik
