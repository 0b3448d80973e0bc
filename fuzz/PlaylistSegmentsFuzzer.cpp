// Feeds HLS media playlists to the segment list a stream save fetches ahead.
//
// Input: the playlist text. The list must hold together with the text it
// writes back: every segment is an absolute URL on a line of its own or in
// a URI="..." attribute of that text, there are no more segments than
// lines, and reading the written text again (its URIs already absolute)
// gives the same segments and the same text. The byte ranges of a playlist
// of them are each in order and read back the same.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "save/PlaylistSegments.h"

namespace {

using clipwarden::save::PlaylistSegments;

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
  for (const std::string& segment : parsed.segments) {
    FUZZ_CHECK(segment.find("://") != std::string::npos);
    const bool as_line = parsed.absolute.find("\n" + segment + "\n") != std::string::npos ||
                         parsed.absolute.starts_with(segment + "\n");
    const bool as_attribute = parsed.absolute.find("URI=\"" + segment + "\"") != std::string::npos;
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
