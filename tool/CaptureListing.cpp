#include "tool/CaptureListing.h"

#include <charconv>
#include <string_view>
#include <utility>

namespace clipwarden::tool {

namespace {

// HTTP's form of a length: decimal digits only, nothing else (from_chars
// takes no sign and no blank for an unsigned number).
std::optional<std::uint64_t> LengthOf(std::string_view content_length) {
  std::uint64_t value = 0;
  const char* end = content_length.data() + content_length.size();
  const auto [stop, error] = std::from_chars(content_length.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

void CaptureListing::Listed(const capture::ListedResponse& response) {
  Capture capture{response.url_text,
                  response.size_text,
                  LengthOf(response.content_length),
                  response.content_type,
                  response.status,
                  response.method,
                  std::chrono::system_clock::now()};
  {
    const std::lock_guard lock(mutex_);
    pending_.push_back(std::move(capture));
  }
  sink_.UpdatesPending();
}

std::vector<Capture> CaptureListing::Take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(pending_, {});
}

}  // namespace clipwarden::tool
