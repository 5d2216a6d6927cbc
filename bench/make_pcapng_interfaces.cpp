// Writes to standard output a pcapng section that describes COUNT
// interfaces (Interface Description Blocks of 20 octets) and then one
// Ethernet frame on the last of them, for bench/pcapng_interfaces.sh.
//
//   make_pcapng_interfaces COUNT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Both copy the value's bytes in host order; the section magic 0x1A2B3C4D, written the same way,
// tells a reader which order that is.
void Put32(std::string& out, std::uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }
void Put16(std::string& out, std::uint16_t value) { out.append(reinterpret_cast<const char*>(&value), 2); }

// The total length counts the type, both length fields and the body and appears before and after
// the body, so the 8-octet interface body makes a 20-octet block.
std::string Block(std::uint32_t type, const std::string& body) {
  std::string block;
  Put32(block, type);
  Put32(block, static_cast<std::uint32_t>(body.size() + 12));
  block += body;
  Put32(block, static_cast<std::uint32_t>(body.size() + 12));
  return block;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pcapng_interfaces COUNT\n");
    return 2;
  }
  const std::uint64_t count = std::strtoull(argv[1], nullptr, 10);
  std::string section;
  Put32(section, 0x1A2B3C4D);
  Put16(section, 1);
  Put16(section, 0);
  // The two all-ones words form a section length of -1, meaning not given.
  Put32(section, 0xFFFFFFFF);
  Put32(section, 0xFFFFFFFF);
  std::string interface;
  Put16(interface, 1);  // Ethernet
  Put16(interface, 0);
  Put32(interface, 65535);
  const std::string interface_block = Block(1, interface);
  std::string chunk;
  // 4096 blocks are joined once so large counts take one write per 81920 octets; a short write
  // ends the program with status 0.
  for (int i = 0; i < 4096; ++i) chunk += interface_block;

  std::string out = Block(0x0A0D0D0A, section);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::uint64_t left = count;
  for (; left >= 4096; left -= 4096) {
    if (std::fwrite(chunk.data(), 1, chunk.size(), stdout) != chunk.size()) return 0;  // the reader stopped
  }
  for (; left != 0; --left) std::fwrite(interface_block.data(), 1, interface_block.size(), stdout);
  const std::string frame(60, '\0');
  std::string packet;
  // The packet names interface count-1, the last one described, or 0 when count is 0; its captured
  // and original lengths are both 60.
  Put32(packet, static_cast<std::uint32_t>(count == 0 ? 0 : count - 1));
  Put32(packet, 0);
  Put32(packet, 0);
  Put32(packet, static_cast<std::uint32_t>(frame.size()));
  Put32(packet, static_cast<std::uint32_t>(frame.size()));
  out = Block(6, packet + frame);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
