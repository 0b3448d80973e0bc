/*
 * Reads signed integers by stripping blanks, one sign and one radix prefix in that order, then
 * building an unsigned magnitude checked against a limit chosen by sign and width.
 */
#include "base/IntegerText.h"

#include <limits>

namespace clipwarden::base {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::int64_t> ParseInteger(std::string_view text, int bits) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int radix = 10;
  if (!text.empty() && (text.front() == '$' || text.front() == 'x' || text.front() == 'X')) {
    radix = 16;
    text.remove_prefix(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  }
  // A lone sign or prefix, such as "-" or "0x", has no digits left by now and is refused.
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude; the negative bound is one larger than the positive.
  const std::uint64_t max_positive =
      bits >= 64 ? std::numeric_limits<std::int64_t>::max() : (std::uint64_t{1} << (bits - 1)) - 1;
  // At 32 bits the limit is 2147483647, or 2147483648 after a minus sign.
  const std::uint64_t limit = negative ? max_positive + 1 : max_positive;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    const int digit = radix == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(digit);
    // Dividing the limit, not multiplying the magnitude, means the test itself cannot wrap.
    if (magnitude > (limit - d) / static_cast<std::uint64_t>(radix)) return std::nullopt;
    magnitude = magnitude * static_cast<std::uint64_t>(radix) + d;
  }
  // "-0" takes the other path and gives plain 0.
  if (negative && magnitude > 0) {
    // Written this way so that the most negative value does not overflow.
    return -static_cast<std::int64_t>(magnitude - 1) - 1;
  }
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace clipwarden::base
