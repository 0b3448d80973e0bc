// Feeds status lines to the status-line reader.
//
// Input: the line. The reader is compared with a model that takes the line
// apart the other way round: everything up to the first blank must be
// "HTTP/" and a version of digits and dots, what follows must be three
// digits read by std::from_chars, then the end or a blank, and the code must
// lie in 100..599.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "proxy/StatusLine.h"

namespace {

constexpr std::size_t kMaxInput = 1024;

std::optional<int> ModelCode(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view name = line.substr(0, blank);
  if (!name.starts_with("HTTP/") || name.size() == 5 ||
      name.find_first_not_of("0123456789.", 5) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view rest = line.substr(blank + 1);
  if (rest.size() < 3 ||
      rest.substr(0, 3).find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  if (rest.size() > 3 && rest[3] != ' ') return std::nullopt;
  int code = 0;
  std::from_chars(rest.data(), rest.data() + 3, code);
  if (code < 100 || code > 599) return std::nullopt;
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(clipwarden::proxy::StatusCodeOf(line) == ModelCode(line));
  return 0;
}
