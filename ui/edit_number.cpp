/*
 * Reads a number from edit-box text: only the first kEditNumberMaxChars characters count, leading
 * blanks and one sign are skipped, and digits up to the first non-digit build up in a uint32 that
 * wraps on overflow. The signed reader reinterprets those 32 bits, so both readers share one
 * parse.
 */
#include "ui/edit_number.h"

namespace talvik {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The common reading; arithmetic in uint32 so every overflow wraps instead of
// being undefined.
std::optional<std::uint32_t> ReadWrapped(std::string_view text) {
  text = text.substr(0, kEditNumberMaxChars);
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  // Negation wraps too: "-5" gives 0u - 5 = 4294967291, which ReadEditInteger casts back to -5.
  return negative ? 0u - value : value;
}

}  // namespace

std::optional<std::int32_t> ReadEditInteger(std::string_view text) {
  const std::optional<std::uint32_t> value = ReadWrapped(text);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

std::optional<std::uint32_t> ReadEditUnsigned(std::string_view text) { return ReadWrapped(text); }

}  // namespace talvik
