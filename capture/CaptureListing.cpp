#include "capture/CaptureListing.h"

#include <charconv>
#include <utility>

#include "capture/MediaRule.h"
#include "capture/VideoSniffer.h"

namespace clipwarden::capture {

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

bool CaptureListing::Lists(std::string_view content_type, std::string_view target,
                           std::optional<int> status) const {
  if (rule_ == ListingRule::kMedia) return IsMediaResponse(content_type, target, status);
  return IsVideoResponse(content_type, target);
}

void CaptureListing::Consider(const proxy::TIdHTTPProxyServerContext& context) {
  // Without an upstream connection there is no origin to name.
  const proxy::TIdTCPClient* upstream = context.UpstreamClient();
  if (upstream == nullptr) return;
  const proxy::TIdHeaderList& head = context.HeaderList;
  const std::string& target = context.RequestTarget;
  std::string type = head.ValueByName("Content-Type");
  const std::optional<int> status = head.Count() > 0 ? StatusCodeOf(head[0]) : std::nullopt;
  if (!Lists(type, target, status)) return;

  const std::string content_length = head.ValueByName("Content-Length");
  Capture capture{MakeEntryURL(upstream->Host, upstream->Port, target),
                  MakeSizeText(content_length),
                  LengthOf(content_length),
                  std::move(type),
                  status,
                  context.CommandWord,
                  std::chrono::system_clock::now()};
  {
    const std::lock_guard lock(mutex_);
    if (!catalogue_.AddIfAbsent(capture.url_text, capture.size_text).added) return;
    pending_.push_back(std::move(capture));
  }
  sink_.UpdatesPending();
}

std::vector<Capture> CaptureListing::Take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(pending_, {});
}

}  // namespace clipwarden::capture
