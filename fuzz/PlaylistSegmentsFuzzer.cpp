// Feeds HLS media playlists to the segment list a stream save fetches ahead.
//
// Input: the playlist text. The list must hold together with the text it
// writes back: every segment is an absolute URL on a line of its own or in
// the URI attribute of a tag line of that text, there are no more segments than
// lines, and reading the written text again (its URIs already absolute)
// gives the same segments and the same text. The byte ranges of a playlist
// of them are each in order and read back the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "save/PlaylistSegments.h"
#include "save/PlaylistText.h"

namespace {

using clipwarden::save::PlaylistSegments;
using clipwarden::save::PlaylistText;

constexpr std::size_t kMaxInput = 65536;
constexpr const char* kBase = "http://cdn.test/v/index.m3u8?t=1";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const PlaylistSegments parsed = PlaylistSegments::Parse(text, kBase);

  std::size_t lines = 0;
  for (const char c : parsed.absolute) lines += c == '\n' ? 1 : 0;
  FUZZ_CHECK(parsed.segments.size() <= lines);
  // The URI attributes of the written text's tag lines, as a tag's
  // attribute list reads them.
  std::vector<std::string_view> attributes;
  for (std::string_view rest = parsed.absolute; !rest.empty();) {
    const std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.starts_with('#')) attributes.push_back(PlaylistText::Attribute(line, "URI"));
  }
  for (const std::string& segment : parsed.segments) {
    FUZZ_CHECK(segment.find("://") != std::string::npos);
    const bool as_line = parsed.absolute.find("\n" + segment + "\n") != std::string::npos ||
                         parsed.absolute.starts_with(segment + "\n");
    const bool as_attribute =
        std::find(attributes.begin(), attributes.end(), segment) != attributes.end();
    FUZZ_CHECK(as_line || as_attribute);
  }

  const PlaylistSegments again = PlaylistSegments::Parse(parsed.absolute, kBase);
  // Byte ranges only where the segment list is empty, each in order, and
  // the same when read again.
  FUZZ_CHECK(parsed.ranges.empty() || parsed.segments.empty());
  FUZZ_CHECK(parsed.ranges.size() <= lines);
  for (const clipwarden::save::SegmentRef& range : parsed.ranges) {
    FUZZ_CHECK(range.url.find("://") != std::string::npos);
    FUZZ_CHECK(!range.IsRange() || range.to >= range.from);
  }
  FUZZ_CHECK(again.ranges == parsed.ranges);
  FUZZ_CHECK(again.segments == parsed.segments);
  FUZZ_CHECK(again.absolute == parsed.absolute);
  return 0;
}
