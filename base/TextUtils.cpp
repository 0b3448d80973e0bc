/*
 * Provides byte-wise text helpers that know only ASCII: trimming, case folding, quoting for
 * messages and a lenient port reader. None of them consults the locale, so bytes from 0x80 up pass
 * through unchanged.
 */
#include "base/TextUtils.h"

#include "base/IntegerText.h"

namespace clipwarden::base {

namespace {

// The cast matters where char is signed: the byte 0xC3 would be negative there and be trimmed as a
// blank.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::string AsciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = LowerAscii(c);
  return result;
}

std::string QuotedText(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      quoted += "\\x";
      // The high half comes first: a line feed, byte 0x0A, is written as \x0a.
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0xF];
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

std::uint16_t PortFromText(std::string_view text, std::uint16_t fallback) {
  const auto number = ParseInteger(Trim(text), 32);
  if (!number) return fallback;
  // Values outside the port range wrap and do not use the fallback: 65616 gives 80 and -1 gives
  // 65535.
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(*number) & 0xFFFFu);
}

}  // namespace clipwarden::base
