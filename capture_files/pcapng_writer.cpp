/*
 * Builds pcapng Section Header and Interface Description blocks as strings in this machine's byte
 * order. Each body is assembled field by field with Put16, Put32 and Put64, options are appended
 * with PutOption, and Block wraps the body in its type and its total length, front and back.
 */
#include "capture_files/pcapng_writer.h"

#include <string_view>

#include "capture_files/pcap_layout.h"

namespace talvik {
namespace {

void Put16(std::string& out, std::uint16_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }
void Put32(std::string& out, std::uint32_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }
void Put64(std::string& out, std::uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

// An option: code, length, value padded to 4 octets. The length field has
// 16 bits; a longer text is cut.
void PutOption(std::string& out, std::uint16_t code, std::string_view value) {
  // 0xFFFC is a multiple of 4, so a cut text needs no padding, and its padded length still fits
  // the 16-bit field.
  value = value.substr(0, 0xFFFC);
  Put16(out, code);
  Put16(out, static_cast<std::uint16_t>(value.size()));
  out += value;
  // For example, a 5-octet text gets 3 zero octets, since Padded(5) = 8.
  out.append(pcapng::Padded(value.size()) - value.size(), '\0');
}

std::string Block(std::uint32_t type, const std::string& body) {
  // The total counts the 8-octet header and the 4-octet trailer, so a 28-octet body gives 40.
  const auto length = static_cast<std::uint32_t>(pcapng::kBlockFrameBytes + body.size());
  std::string out;
  Put32(out, type);
  Put32(out, length);
  out += body;
  Put32(out, length);
  return out;
}

}  // namespace

std::string PcapngSectionHeader(const CaptureOutputNotes& notes) {
  std::string body;
  Put32(body, pcapng::kByteOrderMagic);
  Put16(body, pcapng::kMajorVersion);
  Put16(body, 0);
  Put64(body, ~std::uint64_t{0});  // section length not given
  if (!notes.comment.empty()) PutOption(body, pcapng::kOptionComment, notes.comment);
  if (!notes.application.empty()) PutOption(body, pcapng::kSectionUserApplication, notes.application);
  PutOption(body, pcapng::kOptionEnd, {});
  return Block(pcapng::kSectionHeaderBlock, body);
}

std::string PcapngInterfaceDescription(int link_type, std::uint32_t snapshot, bool nanoseconds) {
  std::string body;
  Put16(body, static_cast<std::uint16_t>(LinkTypeOfDlt(link_type)));
  Put16(body, 0);
  Put32(body, snapshot);
  if (nanoseconds) {
    // The value 9 has bit 7 clear, so it is a power of ten: units of 10^-9 seconds.
    const char resolution = static_cast<char>(pcapng::kNanosecondResolution);
    PutOption(body, pcapng::kInterfaceTimeResolution, std::string_view(&resolution, 1));
  }
  PutOption(body, pcapng::kOptionEnd, {});
  return Block(pcapng::kInterfaceDescriptionBlock, body);
}

}  // namespace talvik
