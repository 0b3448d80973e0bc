#include "capture/ListingRule.h"

#include <array>
#include <utility>

#include "base/IntegerText.h"
#include "base/TextUtils.h"
#include "capture/MediaRule.h"

namespace clipwarden::capture {

namespace {

constexpr std::array<std::string_view, 3> kVideoContentTypes = {"video/x-flv", "video/flv",
                                                                "application/octet-stream"};

constexpr std::int64_t kKilo = 1024;
constexpr std::int64_t kMega = kKilo * 1024;
constexpr std::int64_t kGiga = kMega * 1024;

// n / 2^shift in the "####.##" form. The quotient is a binary fraction, so
// it is rounded exactly in integers: hundredths, half rounding up.
std::string FormatQuotient(std::int64_t n, int shift, std::string_view decimal_separator) {
  const auto scaled = static_cast<std::uint64_t>(n) * 100;
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  const std::uint64_t hundredths = (scaled + half) >> shift;
  std::string text = std::to_string(hundredths / 100);
  const std::uint64_t fraction = hundredths % 100;
  if (fraction != 0) {
    text += decimal_separator;
    text += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
  }
  return text;
}

}  // namespace

bool IsVideoResponse(std::string_view content_type, std::string_view target) {
  const std::string type = base::AsciiLower(content_type);
  for (const std::string_view video_type : kVideoContentTypes) {
    if (type == video_type) return true;
  }
  return base::AsciiLower(target).find(".flv") != std::string::npos;
}

std::string MakeEntryURL(std::string_view host, std::uint16_t port, std::string_view target) {
  std::string url = "http://";
  url += host;
  url += ':';
  url += std::to_string(port);
  url += target;
  url += "\r\n";
  return url;
}

std::string MakeSizeText(std::string_view content_length_value,
                         std::string_view decimal_separator) {
  const std::optional<std::int64_t> parsed = base::ParseInteger(content_length_value, 32);
  if (!parsed) return "Unknown";
  const std::int64_t n = *parsed;
  if (n <= 0) return std::string(content_length_value);
  if (n <= kKilo) return std::to_string(n) + "Bytes";
  if (n <= kMega) return FormatQuotient(n, 10, decimal_separator) + "KB";
  if (n <= kGiga) return FormatQuotient(n, 20, decimal_separator) + "MB";
  return FormatQuotient(n, 30, decimal_separator) + "GB";
}

bool ListingRule::Lists(std::string_view content_type, std::string_view target,
                        std::optional<int> status) const {
  if (scope_ == Scope::kMedia) return IsMediaResponse(content_type, target, status);
  return IsVideoResponse(content_type, target);
}

std::optional<ListedResponse> ListingRule::Consider(
    const proxy::TIdHTTPProxyServerContext& context) const {
  const proxy::TIdTCPClient* upstream = context.UpstreamClient();
  if (upstream == nullptr) return std::nullopt;
  const proxy::TIdHeaderList& head = context.HeaderList;
  const std::string& target = context.RequestTarget;
  std::string type = head.ValueByName("Content-Type");
  // Only the media rule reads the status; the FLV rule lists whatever it is.
  const std::optional<int> status = head.Count() > 0 ? StatusCodeOf(head[0]) : std::nullopt;
  if (!Lists(type, target, status)) return std::nullopt;
  std::string content_length = head.ValueByName("Content-Length");
  ListedResponse listed;
  listed.url_text = MakeEntryURL(upstream->Host, upstream->Port, target);
  const bool playlist =
      scope_ == Scope::kMedia && !IsVideoResponse(type, target) && IsPlaylistResponse(type, target);
  listed.size_text = playlist ? "Unknown" : MakeSizeText(content_length, decimal_separator_);
  listed.content_length = std::move(content_length);
  listed.content_type = std::move(type);
  listed.status = status;
  listed.method = context.CommandWord;
  listed.flv = scope_ == Scope::kFlv || IsVideoResponse(listed.content_type, target);
  return listed;
}

}  // namespace clipwarden::capture
