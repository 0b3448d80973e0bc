#include "save/PlaylistSegments.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include "save/PlaylistText.h"

namespace clipwarden::save {
namespace {

std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// `line` with its URI="..." attribute resolved; `uri` set to the result.
// The attribute is found as the tag's attribute list reads it, so a
// "URI=" that is only part of another attribute's value is left alone and
// the line reads the same once written out.
std::string ResolveAttribute(std::string_view line, const std::string& url, std::string& uri) {
  const std::string_view value = PlaylistText::Attribute(line, "URI");
  if (value.data() == nullptr) return std::string(line);
  const std::size_t start = static_cast<std::size_t>(value.data() - line.data());
  const std::size_t end = start + value.size();
  const bool quoted = start > 0 && line[start - 1] == '"' && end < line.size() && line[end] == '"';
  if (!quoted) return std::string(line);
  uri = PlaylistText::Resolve(url, std::string(value));
  return std::string(line.substr(0, start)) + uri + std::string(line.substr(end));
}

// "length[@offset]" into the range it names, `follows` being where the
// previous range of the same file ended (its offset when none is given).
std::optional<SegmentRef> RangeOf(std::string_view text, const std::string& uri,
                                  std::int64_t follows) {
  const std::size_t at = text.find('@');
  std::int64_t length = 0;
  std::int64_t offset = follows;
  const auto number = [](std::string_view digits, std::int64_t& value) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() && value >= 0;
  };
  if (!number(text.substr(0, at), length) || length <= 0) return std::nullopt;
  if (at != std::string_view::npos && !number(text.substr(at + 1), offset)) return std::nullopt;
  if (offset > std::numeric_limits<std::int64_t>::max() - length) return std::nullopt;
  return SegmentRef{uri, offset, offset + length - 1};
}

}  // namespace

PlaylistSegments PlaylistSegments::Parse(std::string_view text, const std::string& url) {
  PlaylistSegments result;
  bool ranges = false;
  bool ranges_readable = true;
  std::string last_map;
  std::optional<std::string_view> pending_range;  // the next URI's EXT-X-BYTERANGE
  std::string last_ranged;
  std::int64_t last_end = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = TrimLine(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::string written(line);
    if (StartsWith(line, "#EXT-X-BYTERANGE")) {
      ranges = true;
      // Anything but "#EXT-X-BYTERANGE:<range>" is a range that cannot be read.
      constexpr std::string_view kTag = "#EXT-X-BYTERANGE:";
      pending_range = StartsWith(line, kTag) ? line.substr(kTag.size()) : std::string_view();
    }
    if (StartsWith(line, "#EXT-X-MAP:")) {
      std::string uri;
      written = ResolveAttribute(line, url, uri);
      const std::string_view map_range = PlaylistText::Attribute(line, "BYTERANGE");
      // A player fetches an init section again only when it changes.
      const std::string map = uri + "\n" + std::string(map_range);
      if (!uri.empty() && map != last_map) {
        result.segments.push_back(uri);
        if (map_range.empty()) {
          result.ranges.push_back(SegmentRef{uri, -1, -1});
        } else if (std::optional<SegmentRef> range = RangeOf(map_range, uri, 0)) {
          result.ranges.push_back(std::move(*range));
        } else {
          ranges_readable = false;
        }
      }
      last_map = map;
    } else if (StartsWith(line, "#")) {
      std::string uri;
      written = ResolveAttribute(line, url, uri);
    } else if (!line.empty()) {
      written = PlaylistText::Resolve(url, std::string(line));
      result.segments.push_back(written);
      if (!pending_range) {
        result.ranges.push_back(SegmentRef{written, -1, -1});
      } else if (std::optional<SegmentRef> range =
                     RangeOf(*pending_range, written, written == last_ranged ? last_end : 0)) {
        last_ranged = written;
        last_end = range->to + 1;
        result.ranges.push_back(std::move(*range));
      } else {
        ranges_readable = false;
      }
      pending_range.reset();
    }
    result.absolute.append(written).append("\n");
  }
  if (ranges) result.segments.clear();
  // Without ranges, `segments` says it all; a range that cannot be read
  // leaves every one to be fetched as the demuxer asks.
  if (!ranges || !ranges_readable) result.ranges.clear();
  return result;
}

}  // namespace clipwarden::save
