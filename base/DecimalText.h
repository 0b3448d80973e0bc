#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace clipwarden::base {

// The strict decimal grammar of numbers in protocol and command-line text
// (a URL's port, an ignore entry's port or prefix length, a Content-Length
// read the HTTP way): one or more ASCII digits and nothing else, no sign, no
// blank, no hexadecimal; leading zeros are allowed. The value must not
// exceed `max`. Anything else, empty text included, gives no value. The
// Settings dialog's port field reads the classic grammar instead
// (base/IntegerText.h).
std::optional<std::uint64_t> ParseDecimal(std::string_view text, std::uint64_t max);

// A TCP port in the strict decimal grammar: 1 to 65535. Port 0 names no
// port to connect to, so it gives no value.
std::optional<std::uint16_t> ParsePort(std::string_view text);

}  // namespace clipwarden::base
