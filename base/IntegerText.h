#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace clipwarden::base {

// The program's one integer grammar, the classic run-time integer
// conversion: optional leading blanks, an optional "+" or "-", then decimal
// digits, or a hexadecimal number after "$", "x", "X", "0x" or "0X". The
// whole text must form the number and it must fit the signed range of the
// given width (32 or 64 bits). Anything else, empty text included, gives no
// value. The proxy reads Content-Length and ports with it, the sniffer the
// size of a video, the Settings dialog the port field.
std::optional<std::int64_t> ParseInteger(std::string_view text, int bits);

}  // namespace clipwarden::base
