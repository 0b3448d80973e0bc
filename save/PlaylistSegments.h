#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace clipwarden::save {

// The segments of an HLS media playlist, read from its text alone: each
// URI line (after its #EXTINF) and each #EXT-X-MAP init section, in the
// order a player fetches them, resolved against the playlist's own URL.
// `Absolute` is the same playlist with every URI (lines and URI="..."
// attributes) written out absolute, so that a reader that does not know
// where the playlist came from (after a redirect) asks for the same URLs.
// A playlist of byte ranges (#EXT-X-BYTERANGE) lists no segments: those are
// fetched as the demuxer asks for them.
struct PlaylistSegments {
  static PlaylistSegments Parse(std::string_view text, const std::string& url);

  std::vector<std::string> segments;
  std::string absolute;
};

}  // namespace clipwarden::save
