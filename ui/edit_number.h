// Reading the number typed into a dialog edit box the way the dialog
// framework's data exchange always did: leading blanks skipped, one sign,
// digits up to the first non-digit, anything after ignored. No Qt here so the
// rules can be tested on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvik {

// Only this many characters of an edit box take part in the reading.
inline constexpr std::size_t kEditNumberMaxChars = 63;

// "%d": signed; digits beyond 32 bits wrap. Empty when no digit can be read.
std::optional<std::int32_t> ReadEditInteger(std::string_view text);
// "%u": a leading minus is accepted and wraps modulo 2^32 ("-5" is 4294967291).
std::optional<std::uint32_t> ReadEditUnsigned(std::string_view text);

}  // namespace talvik
