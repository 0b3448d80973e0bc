// Feeds Content-Length values to the integer reader and the size text.
//
// Input: the header value. The integer reader is compared at 32 and 64 bits
// with a model built on std::from_chars (leading blanks, a sign, decimal
// digits or hexadecimal after "$", "x" or "0x", the whole text, the signed
// range). The size text is compared with the value computed in floating
// point, rounded half up to two decimals, formatted by printf.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/IntegerText.h"
#include "capture/VideoSniffer.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr std::size_t kMaxInput = 256;

bool IsDigitOf(char c, int base) {
  if (c >= '0' && c <= '9') return true;
  if (base != 16) return false;
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::int64_t> ModelInteger(std::string_view text, int bits) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (!IsDigitOf(c, base)) return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const std::uint64_t max_positive = (std::uint64_t{1} << (bits - 1)) - 1;
  if (magnitude > max_positive + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
}

std::string ModelSizeText(std::string_view value, char separator) {
  const std::optional<std::int64_t> parsed = ModelInteger(value, 32);
  if (!parsed) return "Unknown";
  const std::int64_t n = *parsed;
  if (n <= 0) return std::string(value);
  if (n <= 1024) return std::to_string(n) + "Bytes";
  const char* unit = "GB";
  double divisor = 1024.0 * 1024.0 * 1024.0;
  if (n <= 1024 * 1024) {
    unit = "KB";
    divisor = 1024.0;
  } else if (n <= 1024 * 1024 * 1024) {
    unit = "MB";
    divisor = 1024.0 * 1024.0;
  }
  // Every quotient here is a binary fraction, so these steps are exact.
  const double hundredths = std::floor(static_cast<double>(n) / divisor * 100.0 + 0.5);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", hundredths / 100.0);
  std::string text = buffer;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  const auto dot = text.find('.');
  if (dot != std::string::npos) text[dot] = separator;
  return text + unit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(clipwarden::base::ParseInteger(value, 32) == ModelInteger(value, 32));
  FUZZ_CHECK(clipwarden::base::ParseInteger(value, 64) == ModelInteger(value, 64));
  FUZZ_CHECK(clipwarden::capture::MakeSizeText(value) == ModelSizeText(value, '.'));
  FUZZ_CHECK(clipwarden::capture::MakeSizeText(value, ",") == ModelSizeText(value, ','));
  return 0;
}
