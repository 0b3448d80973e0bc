#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clipwarden::proxy {

// Trimming removes every character whose code is 32 or less.
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);
std::string_view Trim(std::string_view text);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
// Lower-cases ASCII letters A to Z only; other bytes are kept.
std::string AsciiLower(std::string_view text);

// The classic run-time integer conversion: optional leading blanks, an
// optional "+" or "-", then decimal digits, or a hexadecimal number after
// "$", "x", "X", "0x" or "0X". The whole text must form the number and it must
// fit the signed range of the given width (32 or 64 bits). Anything else,
// empty text included, gives no value.
std::optional<std::int64_t> ParseInteger(std::string_view text, int bits);

// A port text read as a whole number (surrounding blanks allowed, decimal or
// "$"/"x"/"0x" hexadecimal, 32 bits), keeping its low 16 bits; `fallback`
// when the text is not a number.
std::uint16_t PortFromText(std::string_view text, std::uint16_t fallback);

}  // namespace clipwarden::proxy
