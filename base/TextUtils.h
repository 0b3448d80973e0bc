#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace clipwarden::base {

// Trimming removes every character whose code is 32 or less.
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);
std::string_view Trim(std::string_view text);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
// Lower-cases ASCII letters A to Z only; other bytes are kept.
std::string AsciiLower(std::string_view text);

// `text` in double quotes for a message line: a double quote and a
// backslash get a backslash before them, and control bytes and DEL are
// written as \xHH, so that the line stays one line whatever was typed.
std::string QuotedText(std::string_view text);

// A port text read as a whole number in the program's integer grammar
// (base/IntegerText.h; surrounding blanks allowed, decimal or "$"/"x"/"0x"
// hexadecimal, 32 bits), keeping its low 16 bits; `fallback` when the text is
// not a number.
std::uint16_t PortFromText(std::string_view text, std::uint16_t fallback);

}  // namespace clipwarden::base
