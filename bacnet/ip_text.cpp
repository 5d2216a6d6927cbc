/*
 * Writes IPv4 addresses as dotted decimal. FormatIp puts the digits into a caller's buffer,
 * AppendIp and IpText wrap it into strings, and IpToText writes into twelve static buffers used in
 * turn, a rotation it shares with the reset.
 */
#include "bacnet/ip_text.h"

#include <charconv>
#include <cstring>

namespace talvik {
namespace {

constexpr std::size_t kBufferCount = 12;
constexpr std::size_t kBufferSize = kIpTextMaxLength + 1;  // and its terminator

std::array<std::array<char, kBufferSize>, kBufferCount> g_buffers{};
std::uint16_t g_last_buffer = 0;

}  // namespace

char* FormatIp(char* out, const std::uint8_t* octets) {
  constexpr std::size_t kOctetDigits = 3;
  for (int i = 0; i < 4; ++i) {
    if (i != 0) *out++ = '.';
    // An octet has at most three decimal digits, so the bound never cuts one: 255 writes "255" and
    // 7 writes "7".
    out = std::to_chars(out, out + kOctetDigits, octets[i]).ptr;
  }
  return out;
}

void AppendIp(std::string& text, const std::array<std::uint8_t, 4>& ip) {
  char digits[kIpTextMaxLength];
  text.append(digits, FormatIp(digits, ip.data()));
}

std::string IpText(const std::array<std::uint8_t, 4>& ip) {
  std::string text;
  AppendIp(text, ip);
  return text;
}

const char* IpToText(std::uint32_t address) {
  std::uint8_t octets[4];
  // Copying the bytes keeps memory order, so the lowest-addressed octet prints first on any host.
  std::memcpy(octets, &address, sizeof octets);
  // Advance first: the first call after start uses buffer 1.
  g_last_buffer = static_cast<std::uint16_t>(g_last_buffer == kBufferCount - 1 ? 0 : g_last_buffer + 1);
  char* text = g_buffers[g_last_buffer].data();
  *FormatIp(text, octets) = '\0';
  return text;
}

void ResetIpToTextForTesting() { g_last_buffer = 0; }

}  // namespace talvik
