// The pcapng layout: a file is a run of blocks, each with its type, its
// total length, a body padded to 4 octets and the total length again. A
// Section Header Block starts each section and sets the byte order of the
// blocks after it; Interface Description Blocks number the interfaces of the
// section from 0, and each packet block names its interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace talvik::pcapng {

// Block types.
inline constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;  // the same in either byte order
inline constexpr std::uint32_t kInterfaceDescriptionBlock = 1;
inline constexpr std::uint32_t kObsoletePacketBlock = 2;
inline constexpr std::uint32_t kSimplePacketBlock = 3;
inline constexpr std::uint32_t kEnhancedPacketBlock = 6;

// The Section Header's byte-order magic, as the writer's byte order holds it.
inline constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
inline constexpr std::uint16_t kMajorVersion = 1;

// Type and total length in front of every body, the total length behind it.
inline constexpr std::size_t kBlockHeaderBytes = 8;
inline constexpr std::size_t kBlockTrailerBytes = 4;
inline constexpr std::size_t kBlockFrameBytes = kBlockHeaderBytes + kBlockTrailerBytes;
// The longest block a reader takes, as the common readers (libpcap,
// Wireshark) bound it: room for long comments, and no allocation a bogus
// length could make huge.
inline constexpr std::size_t kLongestBlock = 16 * 1024 * 1024;
// Interfaces one section may describe; a capture has a handful, and each
// costs memory until the next section.
inline constexpr std::size_t kMostInterfaces = 65536;
// The fixed part of each body, before the packet data or the options.
inline constexpr std::size_t kSectionHeaderFixedBytes = 16;    // byte-order magic, version, section length
inline constexpr std::size_t kInterfaceFixedBytes = 8;         // link type, reserved, snapshot length
inline constexpr std::size_t kEnhancedPacketFixedBytes = 20;   // interface, time stamp, captured and wire length
inline constexpr std::size_t kObsoletePacketFixedBytes = 20;   // 16-bit interface and drops, then as above
inline constexpr std::size_t kSimplePacketFixedBytes = 4;      // wire length
// How much of a Section Header is read before its byte order is known.
inline constexpr std::size_t kSectionHeaderProbeBytes = kBlockHeaderBytes + 4;

// Option codes: each option is code, length, value padded to 4 octets.
inline constexpr std::uint16_t kOptionEnd = 0;
inline constexpr std::uint16_t kOptionComment = 1;
inline constexpr std::uint16_t kSectionUserApplication = 4;  // shb_userappl
inline constexpr std::uint16_t kInterfaceTimeResolution = 9;  // if_tsresol: one octet
inline constexpr std::uint16_t kInterfaceTimeOffset = 14;     // if_tsoffset: signed 64-bit seconds
inline constexpr std::size_t kOptionHeaderBytes = 4;

// if_tsresol: bit 7 set, the rest is a power of two; clear, a power of ten.
inline constexpr std::uint8_t kResolutionBinaryBit = 0x80;
inline constexpr std::uint8_t kMicrosecondResolution = 6;
inline constexpr std::uint8_t kNanosecondResolution = 9;

constexpr std::size_t Padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// A bounded, non-throwing reader over one block's octets in its section's
// byte order: every read checks what remains first.
class FieldReader {
 public:
  FieldReader(const std::uint8_t* octets, std::size_t length, bool swapped)
      : octets_(octets), length_(length), swapped_(swapped) {}

  std::size_t remaining() const { return length_ - position_; }
  const std::uint8_t* current() const { return octets_ + position_; }

  bool ReadU8(std::uint8_t& value) { return Read(value); }
  bool ReadU16(std::uint16_t& value) {
    if (!Read(value)) return false;
    if (swapped_) value = __builtin_bswap16(value);
    return true;
  }
  bool ReadU32(std::uint32_t& value) {
    if (!Read(value)) return false;
    if (swapped_) value = __builtin_bswap32(value);
    return true;
  }
  bool ReadU64(std::uint64_t& value) {
    if (!Read(value)) return false;
    if (swapped_) value = __builtin_bswap64(value);
    return true;
  }
  bool Skip(std::size_t count) {
    if (count > remaining()) return false;
    position_ += count;
    return true;
  }

 private:
  template <typename T>
  bool Read(T& value) {
    if (remaining() < sizeof value) return false;
    std::memcpy(&value, octets_ + position_, sizeof value);
    position_ += sizeof value;
    return true;
  }

  const std::uint8_t* octets_;
  std::size_t length_;
  std::size_t position_ = 0;
  bool swapped_;
};

}  // namespace talvik::pcapng
