// Dotted text of an IPv4 address ("192.0.2.16"), written in one place for
// the adapter list, the per-frame lines, the reports and the run summary.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace talvik {

// The longest text, "255.255.255.255", without a terminator.
inline constexpr std::size_t kIpTextMaxLength = 15;

// Writes the dotted text of the four octets at `octets` (transmission
// order) to `out`, which has room for kIpTextMaxLength characters, and
// returns the end of what it wrote.
char* FormatIp(char* out, const std::uint8_t* octets);

// The text appended to `text` (reports name thousands of stations: their
// texts are built in place), or as a string of its own.
void AppendIp(std::string& text, const std::array<std::uint8_t, 4>& ip);
std::string IpText(const std::array<std::uint8_t, 4>& ip);

// `address` holds the four octets in transmission order (as in_addr.s_addr
// does); the text is "a.b.c.d", lowest-addressed octet first. The text lives
// in one of twelve rotating buffers and stays valid for twelve further calls.
// Not thread-safe: the adapter list calls it from one thread.
const char* IpToText(std::uint32_t address);

// Buffer the next call will use is the one after this index (0 at start).
void ResetIpToTextForTesting();

}  // namespace talvik
