// Feeds numbers to the strict decimal grammar and the port reader.
//
// Input: the first byte picks the bound, the rest is the text. Both readers
// are compared with a model built on std::from_chars: digits only (no sign,
// no blank), the whole text, within 64 bits and the bound; a port is that
// with the bound 65535, and never 0.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "base/DecimalText.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr std::array<std::uint64_t, 8> kBounds = {0,
                                                  1,
                                                  9,
                                                  10,
                                                  128,
                                                  65535,
                                                  std::numeric_limits<std::uint32_t>::max(),
                                                  std::numeric_limits<std::uint64_t>::max()};

std::optional<std::uint64_t> ModelDecimal(std::string_view text, std::uint64_t max) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || stop != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Half the bounds come from the table, the others are the byte itself.
  const std::uint64_t max = data[0] < 128 ? kBounds[data[0] % kBounds.size()] : data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  FUZZ_CHECK(clipwarden::base::ParseDecimal(text, max) == ModelDecimal(text, max));

  const std::optional<std::uint64_t> port = ModelDecimal(text, 65535);
  const std::optional<std::uint16_t> parsed = clipwarden::base::ParsePort(text);
  if (port && *port != 0) {
    FUZZ_CHECK(parsed && *parsed == *port);
  } else {
    FUZZ_CHECK(!parsed);
  }
  return 0;
}
