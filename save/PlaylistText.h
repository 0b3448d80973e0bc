#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace clipwarden::save {

// What the first bytes of a download say it is, read from its text alone
// (no sockets): an HLS playlist (`#EXTM3U`), a DASH manifest (an `MPD`
// element), or anything else, which is saved byte for byte.
//
// For a playlist it also says whether it can be saved: an HLS media playlist
// without `#EXT-X-ENDLIST` or a DASH manifest of `type="dynamic"` is live;
// an `#EXT-X-KEY` (or `#EXT-X-SESSION-KEY`) with a METHOD other than NONE
// and plain AES-128 (its KEYFORMAT absent or "identity"), or a DASH
// `ContentProtection`, is encrypted: a save refuses it. An HLS master playlist names
// its variants, which the caller reads in turn. Malformed text is never an
// error here: it is simply not recognised, or the demuxer refuses it later.
class PlaylistText {
 public:
  enum class Kind { kNotPlaylist, kHlsMedia, kHlsMaster, kDash };

  static PlaylistText Parse(std::string_view text);

  Kind GetKind() const { return kind_; }
  bool IsPlaylist() const { return kind_ != Kind::kNotPlaylist; }
  bool Live() const { return live_; }
  bool Encrypted() const { return encrypted_; }
  // The URIs of a master playlist's variants and renditions, as written.
  const std::vector<std::string>& Variants() const { return variants_; }

  // The value of `name` in the attribute list of an HLS tag line
  // ("#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"a,b\""), quotes removed, as a
  // view into `line`; empty, and null, when it has none (a line without the
  // tag's colon has no attribute list).
  static std::string_view Attribute(std::string_view line, std::string_view name);

  // `reference` resolved against the URL it was read from: absolute URLs
  // stay, "/path" keeps the scheme and host, anything else replaces the
  // last segment of the base's path (its query dropped).
  static std::string Resolve(const std::string& base, const std::string& reference);

 private:
  void ParseHls(std::string_view text);
  void ParseDash(std::string_view text);

  Kind kind_ = Kind::kNotPlaylist;
  bool live_ = false;
  bool encrypted_ = false;
  std::vector<std::string> variants_;
};

}  // namespace clipwarden::save
