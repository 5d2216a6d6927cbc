#include "bacnet/ip_text.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace talvik {
namespace {

constexpr std::size_t kBufferCount = 12;
constexpr std::size_t kBufferSize = 16;  // "255.255.255.255" and its terminator

std::array<std::array<char, kBufferSize>, kBufferCount> g_buffers{};
std::uint16_t g_last_buffer = 0;

}  // namespace

const char* IpToText(std::uint32_t address) {
  std::uint8_t octets[4];
  std::memcpy(octets, &address, sizeof octets);
  // Advance first: the first call after start uses buffer 1.
  g_last_buffer = static_cast<std::uint16_t>(g_last_buffer == kBufferCount - 1 ? 0 : g_last_buffer + 1);
  char* text = g_buffers[g_last_buffer].data();
  std::snprintf(text, kBufferSize, "%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
  return text;
}

void ResetIpToTextForTesting() { g_last_buffer = 0; }

}  // namespace talvik
