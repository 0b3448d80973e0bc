/*
 * Reads unsigned decimal text digit by digit against a caller's bound, and reads ports with the
 * same loop bounded at 65535.
 */
#include "base/DecimalText.h"

namespace clipwarden::base {

std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // With max 65535, a value of 6553 accepts the digit 5 but not 6, because (65535 - 6) / 10 is
    // 6552.
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit <= max, written so that nothing overflows.
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  const std::optional<std::uint64_t> value = ParseDecimal(text, 65535);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace clipwarden::base
