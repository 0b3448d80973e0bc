#pragma once

#include <optional>
#include <string_view>

namespace clipwarden::proxy {

// The code of a status line "HTTP/<version> <3 digits>[ <reason>]", the
// version being digits and dots, when the code lies in 100..599; none for
// any other line (HTTP/0.9 bodies, "ICY 200 OK", "HTTP/1.1 2OO OK", a
// missing status line).
std::optional<int> StatusCodeOf(std::string_view status_line);

}  // namespace clipwarden::proxy
