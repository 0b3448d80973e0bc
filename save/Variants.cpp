/*
 * Turns the text of a master playlist or manifest into a list of variants and picks one of them.
 * VariantList::Parse lets PlaylistText tell the kind, then a line scanner (HLS) or a tag scanner
 * (DASH) fills the list; any other kind leaves it empty. Quality::Choose compares the parsed
 * variants by Rank, and AudioFor looks up the separate audio that belongs to an HLS variant. Sizes
 * and rates that cannot be read become 0, which the later steps treat as not stated. Choose and
 * AudioFor return pointers into the caller's data, so that data must outlive them.
 */
#include "save/Variants.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <tuple>

#include "base/TextUtils.h"
#include "save/PlaylistText.h"
#include "save/XmlTag.h"

namespace clipwarden::save {
namespace {

using base::Trim;

// 0 stands for missing, malformed, negative and overflowing numbers alike. Digits followed by
// other text still count, since `end` is not looked at: "30.5" read as an integer gives 30.
template <typename Number>
Number ToNumber(std::string_view text) {
  Number value = 0;
  text = Trim(text);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && value > 0 ? value : 0;
}

// "1280x720" into its width and height (0 and 0 when malformed).
std::pair<int, int> Resolution(std::string_view text) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return {0, 0};
  const int width = ToNumber<int>(text.substr(0, x));
  const int height = ToNumber<int>(text.substr(x + 1));
  // One bad half spoils both: "1280x" gives 0 and 0, so the caller gets no width without a height.
  return width > 0 && height > 0 ? std::pair{width, height} : std::pair{0, 0};
}

// True when a CODECS list names only audio codecs.
bool OnlyAudio(std::string_view codecs) {
  // An absent list proves nothing, so it does not count as audio.
  if (codecs.empty()) return false;
  constexpr std::string_view kAudio[] = {"mp4a", "ac-3", "ec-3",   "ac-4", "opus",
                                         "flac", "mp3",  "vorbis", "alac", "dtsc"};
  while (!codecs.empty()) {
    const std::size_t comma = codecs.find(',');
    const std::string_view codec = Trim(codecs.substr(0, comma));
    // A prefix is enough because entries can carry a profile after the codec name: "mp4a.40.2"
    // matches "mp4a", while "avc1.4d401f" matches none and ends the check with false.
    const bool audio = std::any_of(std::begin(kAudio), std::end(kAudio), [codec](auto prefix) {
      return codec.substr(0, prefix.size()) == prefix;
    });
    if (!audio && !codec.empty()) return false;
    codecs.remove_prefix(comma == std::string_view::npos ? codecs.size() : comma + 1);
  }
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void ParseHls(std::string_view text, const std::string& url, VariantList& list) {
  std::string_view pending;  // the EXT-X-STREAM-INF line whose URI comes next
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (StartsWith(line, "#EXT-X-MEDIA:")) {
      const std::string_view uri = PlaylistText::Attribute(line, "URI");
      // A rendition without a URI has no playlist of its own to fetch, so it is not listed.
      if (PlaylistText::Attribute(line, "TYPE") != "AUDIO" || uri.empty()) continue;
      list.audio.push_back({std::string(PlaylistText::Attribute(line, "GROUP-ID")),
                            PlaylistText::Resolve(url, std::string(uri)),
                            std::string(PlaylistText::Attribute(line, "NAME")),
                            PlaylistText::Attribute(line, "DEFAULT") == "YES"});
    } else if (StartsWith(line, "#EXT-X-STREAM-INF:")) {
      // Stays pending across blank lines and other tags until a URI line comes; a second
      // EXT-X-STREAM-INF before then replaces it.
      pending = line;
    } else if (!pending.empty() && !line.empty() && line.front() != '#') {
      Variant variant;
      variant.id = PlaylistText::Resolve(url, std::string(line));
      std::tie(variant.width, variant.height) =
          Resolution(PlaylistText::Attribute(pending, "RESOLUTION"));
      variant.bit_rate =
          ToNumber<std::int64_t>(PlaylistText::Attribute(pending, "AVERAGE-BANDWIDTH"));
      if (variant.bit_rate == 0) {
        variant.bit_rate = ToNumber<std::int64_t>(PlaylistText::Attribute(pending, "BANDWIDTH"));
      }
      variant.codecs = PlaylistText::Attribute(pending, "CODECS");
      variant.audio_group = PlaylistText::Attribute(pending, "AUDIO");
      // A stated resolution outweighs the codec list: with RESOLUTION=1280x720 and only
      // "mp4a.40.2" in CODECS the variant still counts as video.
      variant.audio_only = variant.height == 0 && OnlyAudio(variant.codecs);
      list.variants.push_back(std::move(variant));
      // Without the reset, a later stray URI line would become another variant with these same
      // attributes.
      pending = {};
    }
  }
}

// The video Representations of the first Period, with what their
// AdaptationSet says for all of them.
void ParseDash(std::string_view text, VariantList& list) {
  std::size_t at = 0;
  std::optional<XmlTag> set;  // the AdaptationSet we are in
  while (const std::optional<XmlTag> tag = XmlTag::Next(text, at)) {
    if (tag->name == "Period" && tag->closing) return;
    if (tag->name == "AdaptationSet") {
      // A self-closing AdaptationSet holds no Representations, so it must not lend its attributes
      // to those that follow.
      set = tag->closing || tag->self_closing ? std::nullopt : tag;
      continue;
    }
    if (tag->name != "Representation" || tag->closing) continue;
    // The Representation's own value wins, and the set's is used only where that is empty:
    // width="1920" on the set alone gives 1920 for each Representation in it.
    const auto inherited = [&](std::string_view name) {
      const std::string_view own = tag->Get(name);
      return !own.empty() || !set ? own : set->Get(name);
    };
    const std::string_view mime = inherited("mimeType");
    const std::string_view content = set ? set->Get("contentType") : std::string_view();
    Variant variant;
    variant.width = ToNumber<int>(inherited("width"));
    variant.height = ToNumber<int>(inherited("height"));
    // One sign of video is enough: the MIME type from either level, the set's contentType, or a
    // height alone.
    const bool video = StartsWith(mime, "video/") || content == "video" || variant.height > 0;
    if (!video) continue;
    variant.id = tag->Get("id");
    variant.bit_rate = ToNumber<std::int64_t>(tag->Get("bandwidth"));
    variant.codecs = inherited("codecs");
    list.variants.push_back(std::move(variant));
  }
}

// How good a variant is: resolution, then bit rate.
auto Rank(const Variant& variant) {
  // The width is widened before the product, so large values do not overflow int. 1280x720 gives
  // 921600 and beats 640x360 with 230400 whatever the bit rates; variants of no stated size have 0
  // here and are ordered by bit rate alone.
  return std::tuple(std::int64_t{variant.width} * variant.height, variant.bit_rate);
}

}  // namespace

VariantList VariantList::Parse(std::string_view text, const std::string& url) {
  VariantList list;
  const PlaylistText playlist = PlaylistText::Parse(text);
  if (playlist.GetKind() == PlaylistText::Kind::kHlsMaster) ParseHls(text, url, list);
  if (playlist.GetKind() == PlaylistText::Kind::kDash) ParseDash(text, list);
  return list;
}

// A default found late still wins over an earlier plain member of the group. The result is nullptr
// also when no listed rendition belongs to the group.
const AudioRendition* VariantList::AudioFor(const Variant& variant) const {
  if (variant.audio_group.empty()) return nullptr;
  const AudioRendition* first = nullptr;
  for (const AudioRendition& rendition : audio) {
    if (rendition.group != variant.audio_group) continue;
    if (rendition.is_default) return &rendition;
    if (first == nullptr) first = &rendition;
  }
  return first;
}

Quality Quality::Height(int height) {
  Quality quality(Kind::kHeight);
  quality.height_ = height;
  return quality;
}

Quality Quality::Picked(const Variant& variant) {
  Quality quality(Kind::kPicked);
  quality.height_ = variant.height;
  quality.id_ = variant.id;
  return quality;
}

std::optional<Quality> Quality::Parse(std::string_view text) {
  if (text == "best") return Best();
  if (text == "worst") return Worst();
  if (!text.empty() && (text.back() == 'p' || text.back() == 'P')) text.remove_suffix(1);
  // At most five digits remain, so the value cannot overflow int; a lone "p" is empty by now and
  // is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int height = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), height);
  // The number must fill the whole text: "72x" stops from_chars early and is refused, as are "0"
  // and "-720".
  if (error != std::errc() || end != text.data() + text.size() || height <= 0) return std::nullopt;
  return Height(height);
}

const Variant* Quality::Choose(const std::vector<Variant>& variants) const {
  std::vector<const Variant*> candidates;
  const bool any_video = std::any_of(variants.begin(), variants.end(),
                                     [](const Variant& variant) { return !variant.audio_only; });
  for (const Variant& variant : variants) {
    // Tested before the audio filter below, so a picked audio-only variant is honoured even when
    // others have video.
    if (kind_ == Kind::kPicked && variant.id == id_) return &variant;
    if (!any_video || !variant.audio_only) candidates.push_back(&variant);
  }
  if (candidates.empty()) return nullptr;
  const auto worse = [](const Variant* a, const Variant* b) { return Rank(*a) < Rank(*b); };
  switch (kind_) {
    case Kind::kBest:
      return *std::max_element(candidates.begin(), candidates.end(), worse);
    case Kind::kWorst:
      return *std::min_element(candidates.begin(), candidates.end(), worse);
    case Kind::kHeight:
    case Kind::kPicked: {
      // With heights 1080, 720 and 480 on offer, a target of 900 lets the last two pass and takes
      // 720. Rank decides among those that pass, so of two equal sizes the higher bit rate wins,
      // and on a full tie the earlier one stays. A variant of no stated height counts as 0 and
      // passes.
      const Variant* best_below = nullptr;
      for (const Variant* variant : candidates) {
        if (variant->height <= height_ && (best_below == nullptr || worse(best_below, variant))) {
          best_below = variant;
        }
      }
      if (best_below != nullptr) return best_below;
      // Every candidate is taller than asked, so the lowest in rank is taken: 720 out of 1080 and
      // 720 for a target of 480.
      return *std::min_element(candidates.begin(), candidates.end(), worse);
    }
  }
  return nullptr;
}

std::string Describe(const Variant& variant) {
  std::string text = variant.height > 0
                         ? std::to_string(variant.width) + "\u00d7" + std::to_string(variant.height)
                         : std::string(variant.audio_only ? "Audio only" : "Size not given");
  if (variant.bit_rate > 0) {
    char rate[32];
    // 2500000 gives "2.5 Mbit/s". Below a million the added 500 rounds to the nearest thousand:
    // 64500 gives "65 kbit/s".
    if (variant.bit_rate >= 1'000'000) {
      std::snprintf(rate, sizeof rate, "%.1f Mbit/s", double(variant.bit_rate) / 1e6);
    } else {
      std::snprintf(rate, sizeof rate, "%lld kbit/s",
                    static_cast<long long>((variant.bit_rate + 500) / 1000));
    }
    text.append(", ").append(rate);
  }
  return text;
}

}  // namespace clipwarden::save
