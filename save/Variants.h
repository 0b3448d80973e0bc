#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clipwarden::save {

// One quality a stream offers: an HLS variant (EXT-X-STREAM-INF) or a DASH
// video Representation. Width, height and bit rate are 0 where the
// playlist does not say.
struct Variant {
  // What names it for the save: the variant playlist's absolute URL (HLS)
  // or the Representation's id (DASH).
  std::string id;
  int width = 0;
  int height = 0;
  // Bits per second: the average where the playlist gives one, else the peak.
  std::int64_t bit_rate = 0;
  std::string codecs;
  std::string audio_group;  // HLS: the GROUP-ID of its audio renditions
  bool audio_only = false;  // its CODECS name no video codec
};

// A separate audio rendition of an HLS master playlist (EXT-X-MEDIA
// TYPE=AUDIO with a URI of its own).
struct AudioRendition {
  std::string group;
  std::string url;  // absolute
  std::string name;
  bool is_default = false;
};

// What a master playlist (HLS) or a manifest (DASH) offers, read from its
// text alone (no sockets). A media playlist or anything else offers no
// variants. Malformed text is never an error: what cannot be read is left out.
struct VariantList {
  std::vector<Variant> variants;
  std::vector<AudioRendition> audio;

  // `text` is the playlist read from `url`, which relative URIs resolve against.
  static VariantList Parse(std::string_view text, const std::string& url);

  // The audio rendition to join to `variant`: its group's DEFAULT=YES one,
  // else the group's first; none when the variant carries its own audio.
  const AudioRendition* AudioFor(const Variant& variant) const;
};

// Which variant a save takes: the best (by resolution, then bit rate), the
// worst, the tallest not taller than a height (or the shortest when every
// variant is taller), or one the user picked.
class Quality {
 public:
  enum class Kind { kBest, kWorst, kHeight, kPicked };

  Quality() = default;  // the best
  static Quality Best() { return Quality(Kind::kBest); }
  static Quality Worst() { return Quality(Kind::kWorst); }
  static Quality Height(int height);
  // The variant of this id; if the playlist no longer offers it, the one the
  // height rule picks for its height.
  static Quality Picked(const Variant& variant);
  // "best", "worst" or a height in pixels ("720", also "720p"); nothing for
  // anything else.
  static std::optional<Quality> Parse(std::string_view text);

  Kind GetKind() const { return kind_; }
  int TargetHeight() const { return height_; }
  const std::string& PickedId() const { return id_; }

  // The variant this quality takes of `variants`; nullptr when there are none.
  // A variant without video is taken only when every one is without.
  const Variant* Choose(const std::vector<Variant>& variants) const;

 private:
  explicit Quality(Kind kind) : kind_(kind) {}
  Kind kind_ = Kind::kBest;
  int height_ = 0;
  std::string id_;
};

// "1280×720, 2.5 Mbit/s": what a picker shows of a variant.
std::string Describe(const Variant& variant);

}  // namespace clipwarden::save
