// A bounded, non-throwing reader over captured octets: every read checks
// what remains first, and a short read is an ordinary outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace talvik {

class OctetReader {
 public:
  explicit OctetReader(std::span<const std::uint8_t> octets) : octets_(octets) {}

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return octets_.size() - position_; }
  const std::uint8_t* current() const { return octets_.data() + position_; }
  std::span<const std::uint8_t> rest() const { return octets_.subspan(position_); }

  bool ReadU8(std::uint8_t& value) {
    if (remaining() < 1) return false;
    value = octets_[position_++];
    return true;
  }

  // Big-endian, as every multi-octet number on the wire here.
  bool ReadU16(std::uint16_t& value) {
    if (remaining() < 2) return false;
    value = static_cast<std::uint16_t>((octets_[position_] << 8) | octets_[position_ + 1]);
    position_ += 2;
    return true;
  }

  // The octet `offset` places ahead, without moving.
  bool PeekU8(std::size_t offset, std::uint8_t& value) const {
    if (offset >= remaining()) return false;
    value = octets_[position_ + offset];
    return true;
  }

  bool Skip(std::size_t count) {
    if (count > remaining()) return false;
    position_ += count;
    return true;
  }

  // Skips what the field claims even past the end; later reads then fail.
  void SkipClamped(std::size_t count) { position_ += count < remaining() ? count : remaining(); }

 private:
  std::span<const std::uint8_t> octets_;
  std::size_t position_ = 0;
};

}  // namespace talvik
