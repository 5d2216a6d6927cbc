// pcapng files built block by block, in either byte order, for the layouts
// and the damage that the usual writers never produce. Header-only and free
// of the test framework, so fuzz seed makers use it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace talvik::test {

class PcapngBlocks {
 public:
  // `swapped`: the other byte order than this machine's.
  explicit PcapngBlocks(bool swapped = false) : swapped_(swapped) {}

  const std::string& bytes() const { return bytes_; }

  PcapngBlocks& Section(const std::string& comment = "") {
    std::string body;
    Put32(body, 0x1A2B3C4D);
    Put16(body, 1);
    Put16(body, 0);
    Put32(body, 0xFFFFFFFF);
    Put32(body, 0xFFFFFFFF);
    Comments(body, comment);
    return Block(0x0A0D0D0A, body, !comment.empty());
  }

  // if_tsresol and if_tsoffset only when given, after the comment.
  PcapngBlocks& Interface(std::uint16_t link_type, std::uint32_t snapshot, std::optional<std::uint8_t> resolution = {},
                          std::optional<std::int64_t> offset = {}, const std::string& comment = "") {
    std::string body;
    Put16(body, link_type);
    Put16(body, 0);
    Put32(body, snapshot);
    Comments(body, comment);
    if (resolution) Option(body, 9, std::string(1, static_cast<char>(*resolution)));
    if (offset) {
      std::string value;
      Put64(value, static_cast<std::uint64_t>(*offset));
      Option(body, 14, value);
    }
    return Block(1, body, resolution || offset || !comment.empty());
  }

  // `data` may be shorter or longer than `caplen` (a damaged block).
  PcapngBlocks& Enhanced(std::uint32_t interface, std::uint64_t stamp, const std::string& data,
                         std::optional<std::uint32_t> caplen = {}, std::optional<std::uint32_t> len = {},
                         const std::string& comment = "") {
    std::string body;
    Put32(body, interface);
    Put32(body, static_cast<std::uint32_t>(stamp >> 32));
    Put32(body, static_cast<std::uint32_t>(stamp));
    Put32(body, caplen.value_or(static_cast<std::uint32_t>(data.size())));
    Put32(body, len.value_or(static_cast<std::uint32_t>(data.size())));
    body += data;
    body.append((4 - body.size() % 4) % 4, '\0');
    Comments(body, comment);
    return Block(6, body, !comment.empty());
  }

  // The obsolete Packet Block: 16-bit interface and drop count.
  PcapngBlocks& Obsolete(std::uint16_t interface, std::uint64_t stamp, const std::string& data) {
    std::string body;
    Put16(body, interface);
    Put16(body, 0);
    Put32(body, static_cast<std::uint32_t>(stamp >> 32));
    Put32(body, static_cast<std::uint32_t>(stamp));
    Put32(body, static_cast<std::uint32_t>(data.size()));
    Put32(body, static_cast<std::uint32_t>(data.size()));
    return Block(2, body + data, false);
  }

  PcapngBlocks& Simple(const std::string& data, std::optional<std::uint32_t> len = {}) {
    std::string body;
    Put32(body, len.value_or(static_cast<std::uint32_t>(data.size())));
    return Block(3, body + data, false);
  }

  // Any other block, its body as given (padded).
  PcapngBlocks& Other(std::uint32_t type, const std::string& body) { return Block(type, body, false); }

  // Octets as they are, for damage no block builder makes.
  PcapngBlocks& Raw(const std::string& octets) {
    bytes_ += octets;
    return *this;
  }
  void Put32(std::string& out, std::uint32_t value) const {
    if (swapped_) value = __builtin_bswap32(value);
    out.append(reinterpret_cast<const char*>(&value), 4);
  }

 private:
  void Put16(std::string& out, std::uint16_t value) const {
    if (swapped_) value = __builtin_bswap16(value);
    out.append(reinterpret_cast<const char*>(&value), 2);
  }
  void Put64(std::string& out, std::uint64_t value) const {
    if (swapped_) value = __builtin_bswap64(value);
    out.append(reinterpret_cast<const char*>(&value), 8);
  }
  void Option(std::string& out, std::uint16_t code, const std::string& value) const {
    Put16(out, code);
    Put16(out, static_cast<std::uint16_t>(value.size()));
    out += value;
    out.append((4 - value.size() % 4) % 4, '\0');
  }
  // opt_comment options: a text longer than one option holds (65,535
  // octets) in several, as pasted notes are.
  void Comments(std::string& out, const std::string& text) const {
    constexpr std::size_t kMostPerOption = 65532;
    for (std::size_t at = 0; at < text.size(); at += kMostPerOption) Option(out, 1, text.substr(at, kMostPerOption));
  }
  PcapngBlocks& Block(std::uint32_t type, std::string body, bool with_options) {
    body.append((4 - body.size() % 4) % 4, '\0');
    if (with_options) Put32(body, 0);  // opt_endofopt
    Put32(bytes_, type);
    Put32(bytes_, static_cast<std::uint32_t>(body.size() + 12));
    bytes_ += body;
    Put32(bytes_, static_cast<std::uint32_t>(body.size() + 12));
    return *this;
  }

  bool swapped_;
  std::string bytes_;
};

}  // namespace talvik::test
