#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "save/SegmentRef.h"

namespace clipwarden::save {

// The segments of an HLS media playlist, read from its text alone: each
// URI line (after its #EXTINF) and each #EXT-X-MAP init section, in the
// order a player fetches them, resolved against the playlist's own URL.
// `Absolute` is the same playlist with every URI (lines and URI="..."
// attributes) written out absolute, so that a reader that does not know
// where the playlist came from (after a redirect) asks for the same URLs.
// A playlist of byte ranges (#EXT-X-BYTERANGE) lists no `segments`: its
// `ranges` are each segment's bytes of its file (an offset left out
// follows the previous range of the same file), and each init section's
// (a BYTERANGE="length@offset" of its own, or the whole file).
struct PlaylistSegments {
  static PlaylistSegments Parse(std::string_view text, const std::string& url);

  std::vector<std::string> segments;
  std::vector<SegmentRef> ranges;
  std::string absolute;
};

}  // namespace clipwarden::save
