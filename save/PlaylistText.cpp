/*
 * Classifies downloaded text as an HLS playlist, a DASH manifest or neither, and gathers what
 * decides whether it can be saved. Parse looks at the start of the text to choose between
 * ParseHls, which walks it line by line, and ParseDash, which searches it for a few markers
 * without an XML parser. Both fill the one PlaylistText being built; unrecognised text leaves its
 * defaults. Attribute and Resolve keep no state.
 */
#include "save/PlaylistText.h"

#include <algorithm>
#include <cctype>

#include "base/TextUtils.h"

namespace clipwarden::save {
namespace {

using base::Trim;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Walks the list pair by pair instead of searching for the name, so a name inside another value or
// at the end of a longer key does not match. URI="" gives an empty view that is not null, unlike a
// missing attribute.
std::string_view PlaylistText::Attribute(std::string_view line, std::string_view name) {
  // The attribute list follows the tag's name and its colon; a line
  // without one has none.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view rest = line.substr(colon + 1);
  while (!rest.empty()) {
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return {};
    const std::string_view key = Trim(rest.substr(0, equals));
    rest.remove_prefix(equals + 1);
    std::string_view value;
    // A quoted value may hold commas: in CODECS="a,b",URI="x" the value is a,b and `rest` goes on
    // after the closing quote. An unquoted value stays in `rest`, where the search for the next
    // comma skips it.
    if (!rest.empty() && rest.front() == '"') {
      const std::size_t close = rest.find('"', 1);
      value = rest.substr(1, close == std::string_view::npos ? rest.npos : close - 1);
      rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
    } else {
      value = rest.substr(0, rest.find(','));
    }
    if (key == name) return value;
    const std::size_t comma = rest.find(',');
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
  }
  return {};
}

PlaylistText PlaylistText::Parse(std::string_view text) {
  PlaylistText playlist;
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  // Only these first 4096 bytes decide the kind. "<?xml" can open any XML document, so an "<MPD"
  // must also begin within them.
  const std::string_view start = Trim(text.substr(0, 4096));
  if (StartsWith(start, "#EXTM3U")) {
    playlist.ParseHls(text);
  } else if ((StartsWith(start, "<?xml") || StartsWith(start, "<MPD")) &&
             start.find("<MPD") != std::string_view::npos) {
    playlist.ParseDash(text);
  }
  return playlist;
}

void PlaylistText::ParseHls(std::string_view text) {
  bool ended = false;
  bool master = false;
  bool next_is_variant = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (StartsWith(line, "#EXT-X-ENDLIST")) ended = true;
    if (StartsWith(line, "#EXT-X-KEY:") || StartsWith(line, "#EXT-X-SESSION-KEY:")) {
      // Plain AES-128 with a key the playlist names is saved (the key is
      // fetched like a segment); SAMPLE-AES and any other key system is DRM.
      const std::string_view method = Attribute(line, "METHOD");
      const std::string_view key_format = Attribute(line, "KEYFORMAT");
      const bool plain_aes =
          method == "AES-128" && (key_format.empty() || key_format == "identity");
      // One such key anywhere marks the whole playlist, even when later segments go back to
      // METHOD=NONE.
      if (!method.empty() && method != "NONE" && !plain_aes) encrypted_ = true;
    }
    if (StartsWith(line, "#EXT-X-MEDIA:")) {
      const std::string_view uri = Attribute(line, "URI");
      if (!uri.empty()) variants_.emplace_back(uri);
    }
    if (StartsWith(line, "#EXT-X-STREAM-INF:")) {
      master = true;
      next_is_variant = true;
    } else if (next_is_variant && !line.empty() && line.front() != '#') {
      variants_.emplace_back(line);
      next_is_variant = false;
    }
  }
  kind_ = master ? Kind::kHlsMaster : Kind::kHlsMedia;
  // A master playlist has no segments and no end of its own; its variants
  // say whether the stream is live.
  live_ = !master && !ended;
}

void PlaylistText::ParseDash(std::string_view text) {
  kind_ = Kind::kDash;
  const std::size_t mpd = text.find("<MPD");
  // Only the root tag is searched, so a type attribute on an inner element does not make the
  // manifest live.
  const std::string_view head = text.substr(mpd, text.find('>', mpd) - mpd);
  live_ = head.find("type=\"dynamic\"") != std::string_view::npos ||
          head.find("type='dynamic'") != std::string_view::npos;
  encrypted_ = text.find("ContentProtection") != std::string_view::npos;
}

std::string PlaylistText::Resolve(const std::string& base, const std::string& reference) {
  if (reference.find("://") != std::string::npos) return reference;
  const std::size_t scheme_end = base.find("://");
  if (scheme_end == std::string::npos) return reference;
  const std::size_t path_start = base.find('/', scheme_end + 3);
  const std::string origin = base.substr(0, path_start);
  if (!reference.empty() && reference.front() == '/') return origin + reference;
  if (path_start == std::string::npos) return origin + "/" + reference;
  // The query is cut before the last slash is sought, since it may hold slashes itself:
  // "/v/list.m3u8?f=a/b" gives "/v/list.m3u8", then "/v/", and "seg.ts" becomes "/v/seg.ts".
  const std::string path =
      base.substr(path_start, base.find_first_of("?#", path_start) - path_start);
  return origin + path.substr(0, path.rfind('/') + 1) + reference;
}

}  // namespace clipwarden::save
