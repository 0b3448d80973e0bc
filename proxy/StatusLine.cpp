#include "proxy/StatusLine.h"

#include <algorithm>

namespace clipwarden::proxy {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<int> StatusCodeOf(std::string_view status_line) {
  constexpr std::string_view kName = "HTTP/";
  if (!status_line.starts_with(kName)) return std::nullopt;
  const std::size_t blank = status_line.find(' ');
  const std::string_view version = status_line.substr(kName.size(), blank - kName.size());
  if (blank == std::string_view::npos || version.empty() ||
      !std::all_of(version.begin(), version.end(), [](char c) { return IsDigit(c) || c == '.'; }))
    return std::nullopt;
  const std::string_view rest = status_line.substr(blank + 1);
  if (rest.size() < 3 || !std::all_of(rest.begin(), rest.begin() + 3, IsDigit)) return std::nullopt;
  if (rest.size() > 3 && rest[3] != ' ') return std::nullopt;
  const int code = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  if (code < 100 || code > 599) return std::nullopt;
  return code;
}

}  // namespace clipwarden::proxy
