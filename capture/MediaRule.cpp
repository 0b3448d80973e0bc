#include "capture/MediaRule.h"

#include <algorithm>
#include <array>

#include "base/TextUtils.h"
#include "capture/ListingRule.h"

namespace clipwarden::capture {

namespace {

constexpr std::array<std::string_view, 4> kPlaylistTypes = {
    "application/vnd.apple.mpegurl", "application/x-mpegurl", "audio/mpegurl",
    "application/dash+xml"};
constexpr std::array<std::string_view, 2> kStreamPieceTypes = {"video/mp2t", "video/iso.segment"};
constexpr std::array<std::string_view, 6> kMediaExtensions = {".mp4", ".m4v",  ".webm",
                                                              ".ogv", ".m3u8", ".mpd"};
constexpr std::array<std::string_view, 2> kStreamPieceExtensions = {".ts", ".m4s"};
constexpr std::array<std::string_view, 2> kPlaylistExtensions = {".m3u8", ".mpd"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A top-level type such as "video/" followed by a subtype.
bool HasTopLevelType(std::string_view media_type, std::string_view top_level) {
  return media_type.size() > top_level.size() && media_type.starts_with(top_level);
}

template <std::size_t N>
bool IsOneOf(std::string_view text, const std::array<std::string_view, N>& candidates) {
  return std::find(candidates.begin(), candidates.end(), text) != candidates.end();
}

template <std::size_t N>
bool EndsWithOneOf(std::string_view text, const std::array<std::string_view, N>& endings) {
  return std::any_of(endings.begin(), endings.end(),
                     [text](std::string_view ending) { return text.ends_with(ending); });
}

}  // namespace

std::string MediaTypeOf(std::string_view content_type) {
  return base::AsciiLower(base::Trim(content_type.substr(0, content_type.find(';'))));
}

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

bool IsMediaResponse(std::string_view content_type, std::string_view target,
                     std::optional<int> status) {
  if (status != 200 && status != 206) return false;
  const std::string media_type = MediaTypeOf(content_type);
  const std::string path = base::AsciiLower(target.substr(0, target.find('?')));
  if (IsOneOf(media_type, kStreamPieceTypes) || EndsWithOneOf(path, kStreamPieceExtensions))
    return false;
  return IsVideoResponse(content_type, target) || HasTopLevelType(media_type, "video/") ||
         HasTopLevelType(media_type, "audio/") || IsOneOf(media_type, kPlaylistTypes) ||
         EndsWithOneOf(path, kMediaExtensions);
}

bool IsPlaylistResponse(std::string_view content_type, std::string_view target) {
  const std::string path = base::AsciiLower(target.substr(0, target.find('?')));
  return IsOneOf(MediaTypeOf(content_type), kPlaylistTypes) ||
         EndsWithOneOf(path, kPlaylistExtensions);
}

}  // namespace clipwarden::capture
