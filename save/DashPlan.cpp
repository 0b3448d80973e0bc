/*
 * Turns the text of a static DASH manifest into ordered lists of URLs and byte ranges, without
 * fetching anything. DashPlan::Parse has ReadTree build a tree of elements, picks at most one
 * video and one audio Representation, and hands each with its enclosing elements, as Levels, to
 * StreamOf, which lists the segments from a SegmentList or a SegmentTemplate. Levels point into
 * the tree and the tree's text points into the manifest, so both serve only while Parse runs.
 * Helpers return nothing for what they cannot read, and where no default applies that becomes no
 * plan.
 */
#include "save/DashPlan.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <utility>

#include "save/PlaylistText.h"
#include "save/XmlTag.h"

namespace clipwarden::save {
namespace {

// More segments than this in one stream is not a manifest a save follows.
constexpr std::int64_t kMaxSegments = 200000;
// How many elements may be open at once. Nodes free their children recursively, so this also
// bounds the stack used when the tree is destroyed.
constexpr int kMaxDepth = 32;

// One element of the manifest, with the text directly inside it.
struct Node {
  XmlTag tag;
  // A view into the manifest, which must therefore outlive the tree.
  std::string_view text;
  const Node* parent = nullptr;
  // Held by pointer so that a node keeps its address when the vector grows; `parent` and
  // ReadTree's `current` rely on that.
  std::vector<std::unique_ptr<Node>> children;

  // Looks one level down only and returns the first match in document order.
  const Node* Child(std::string_view name) const {
    for (const auto& child : children) {
      if (child->tag.name == name) return child.get();
    }
    return nullptr;
  }
  std::string_view Get(std::string_view name) const { return tag.Get(name); }
};

// Builds the tree under a nameless root, so that the top element is found with Child() like the
// others. `current` is the innermost open element. The result is null only when the nesting passes
// kMaxDepth; elements still open at the end of the text are accepted.
std::unique_ptr<Node> ReadTree(std::string_view text) {
  auto root = std::make_unique<Node>();
  Node* current = root.get();
  int depth = 0;
  std::size_t at = 0;
  while (const std::optional<XmlTag> tag = XmlTag::Next(text, at)) {
    if (tag->closing) {
      // The parent check keeps `current` from leaving the root. A closing tag that names another
      // element than the innermost open one is ignored.
      if (current->parent != nullptr && current->tag.name == tag->name) {
        // The nodes are all created non-const, so casting the const away is well defined.
        current = const_cast<Node*>(current->parent);
        --depth;
      }
    } else {
      auto node = std::make_unique<Node>();
      node->tag = *tag;
      node->parent = current;
      Node* added = node.get();
      current->children.push_back(std::move(node));
      if (!tag->self_closing) {
        // The 33rd open element ends the reading; a self-closing one adds no depth.
        if (++depth > kMaxDepth) return nullptr;
        current = added;
      }
    }
    // After a closing or self-closing tag `current` is the enclosing element, so this text belongs
    // to that one. Only the first non-empty run is kept, and white space counts as one: in an
    // indented element it is the line break before the first child.
    const std::size_t next = text.find('<', at);
    if (current->text.empty()) {
      current->text = text.substr(at, next == std::string_view::npos ? text.npos : next - at);
    }
  }
  return root;
}

std::string_view Trim(std::string_view text) {
  // isspace() is undefined for negative values other than EOF, which a plain char above 127 may
  // be; hence the cast.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// The whole trimmed text must be one decimal number that fits 64 bits: " 12 " gives 12, while "",
// "12x", "+5" and an overflowing number give nothing.
std::optional<std::int64_t> Integer(std::string_view text) {
  text = Trim(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// `base` resolved with the BaseURL inside `node`, if it has one.
std::string WithBase(const std::string& base, const Node* node) {
  // Calls are nested from the outermost level inwards, each result being the base of the next. A
  // missing or blank BaseURL leaves the base as it was.
  const Node* child = node != nullptr ? node->Child("BaseURL") : nullptr;
  if (child == nullptr) return base;
  const std::string_view text = Trim(child->text);
  return text.empty() ? base : PlaylistText::Resolve(base, std::string(text));
}

// A segment template's URL for one segment: $RepresentationID$,
// $Bandwidth$, $Number$ and $Time$ (each with an optional %0Nd width) and $$.
std::optional<std::string> Fill(std::string_view pattern, std::string_view id,
                                std::string_view bandwidth, std::int64_t number,
                                std::int64_t time) {
  // With number 7, "seg-$Number%05d$.m4s" first appends "seg-", then splits "Number%05d" into the
  // name and a width of 5, appends "00007", and ends with ".m4s". An unpaired $, an unknown name
  // or a malformed width gives nothing rather than a wrong URL.
  std::string out;
  while (!pattern.empty()) {
    const std::size_t open = pattern.find('$');
    out.append(pattern.substr(0, open));
    if (open == std::string_view::npos) break;
    const std::size_t close = pattern.find('$', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view name = pattern.substr(open + 1, close - open - 1);
    pattern.remove_prefix(close + 1);
    int width = 0;
    if (const std::size_t percent = name.find('%'); percent != std::string_view::npos) {
      std::string_view format = name.substr(percent + 1);
      name = name.substr(0, percent);
      if (format.size() < 2 || format.back() != 'd') return std::nullopt;
      format.remove_suffix(1);
      const std::optional<std::int64_t> digits = Integer(format);
      // Without the upper bound the manifest could ask for padding of any length, and the cast to
      // int could lose the value.
      if (!digits || *digits < 0 || *digits > 32) return std::nullopt;
      width = static_cast<int>(*digits);
    }
    std::string value;
    if (name.empty()) {
      value = "$";
    } else if (name == "RepresentationID") {
      value = id;
    } else if (name == "Bandwidth") {
      value = bandwidth;
    } else if (name == "Number" || name == "Time") {
      value = std::to_string(name == "Number" ? number : time);
    } else {
      return std::nullopt;
    }
    // The width is a minimum: 12345 at width 3 stays 12345.
    if (static_cast<int>(value.size()) < width)
      value.insert(0, static_cast<std::size_t>(width) - value.size(), '0');
    out.append(value);
  }
  return out;
}

// The SegmentTemplate attribute `name` of a Representation, inherited from
// its AdaptationSet and Period where it says none.
struct Levels {
  const Node* representation;
  const Node* set;
  const Node* period;

  // The innermost level that has the element wins, and the outer ones are then not looked at.
  const Node* Find(std::string_view element) const {
    for (const Node* level : {representation, set, period}) {
      if (const Node* found = level->Child(element)) return found;
    }
    return nullptr;
  }
  // Inheritance goes attribute by attribute: a Representation whose template gives only `media`
  // still takes `timescale` from its AdaptationSet. An empty attribute counts as absent.
  std::string_view Template(std::string_view name) const {
    for (const Node* level : {representation, set, period}) {
      const Node* found = level->Child("SegmentTemplate");
      if (found != nullptr && !found->Get(name).empty()) return found->Get(name);
    }
    return {};
  }
  // Passes over a nearer template that has no timeline, so one given on the AdaptationSet still
  // serves its Representations.
  const Node* Timeline() const {
    for (const Node* level : {representation, set, period}) {
      const Node* found = level->Child("SegmentTemplate");
      if (found != nullptr && found->Child("SegmentTimeline") != nullptr) {
        return found->Child("SegmentTimeline");
      }
    }
    return nullptr;
  }
};

// Numbers and times of a template's segments: from its timeline, or from
// its fixed duration over the Period's.
bool TemplateTimes(const Levels& levels, double seconds, std::vector<std::int64_t>& times) {
  // Times are counted in units of 1/timescale second; a missing or unreadable timescale means
  // whole seconds.
  const std::int64_t timescale = Integer(levels.Template("timescale")).value_or(1);
  if (timescale <= 0) return false;
  if (const Node* timeline = levels.Timeline()) {
    // `t` runs on from one S to the next unless the S sets its own. With S t=0 d=2000 r=2 and then
    // S d=1000, the times are 0, 2000, 4000 and 6000: `r` counts the repeats after the first
    // segment.
    std::int64_t t = 0;
    const auto end = static_cast<std::int64_t>(std::llround(seconds * double(timescale)));
    for (const auto& s : timeline->children) {
      if (s->tag.name != "S") continue;
      if (const auto start = Integer(s->Get("t"))) t = *start;
      const std::optional<std::int64_t> d = Integer(s->Get("d"));
      if (!d || *d <= 0) return false;
      const std::int64_t repeat = Integer(s->Get("r")).value_or(0);
      // A negative repeat runs up to `end`, which means nothing when the duration is unknown.
      if (repeat < 0 && seconds <= 0.0) return false;
      for (std::int64_t i = 0; repeat < 0 ? t < end : i <= repeat; ++i) {
        // Checked for each segment, because one S with a huge `r` could otherwise fill the memory.
        if (static_cast<std::int64_t>(times.size()) >= kMaxSegments) return false;
        times.push_back(t);
        t += *d;
      }
    }
    return !times.empty();
  }
  const std::optional<std::int64_t> duration = Integer(levels.Template("duration"));
  if (!duration || *duration <= 0 || seconds <= 0.0) return false;
  // 10 s at timescale 1000 and duration 4000 is 2.5, so 3 segments at 0, 4000 and 8000. The small
  // subtraction keeps a rounding error just above a whole number from adding a segment past the
  // end.
  const double count = std::ceil(seconds * double(timescale) / double(*duration) - 1e-6);
  // Compared as a double, before the cast below, since converting a value too large for int64 is
  // undefined.
  if (count < 1 || count > double(kMaxSegments)) return false;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i) {
    times.push_back(i * *duration);
  }
  return true;
}

// "first-last" of a range attribute; nothing when malformed.
std::optional<std::pair<std::int64_t, std::int64_t>> Range(std::string_view text) {
  // Both ends are required and may be equal: "0-99" gives {0, 99}, while "100-" and "-5" give
  // nothing.
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> first = Integer(text.substr(0, dash));
  const std::optional<std::int64_t> last = Integer(text.substr(dash + 1));
  if (!first || !last || *first < 0 || *last < *first) return std::nullopt;
  return std::pair{*first, *last};
}

// A SegmentList entry: the URL in `url_attribute` (else the base itself),
// the bytes `range_attribute` names where it names some.
std::optional<SegmentRef> ListEntry(const Node& node, std::string_view url_attribute,
                                    std::string_view range_attribute, const std::string& base) {
  const std::string_view url = node.Get(url_attribute);
  // -1 in both places stands for no range, the whole of the URL.
  SegmentRef segment{url.empty() ? base : PlaylistText::Resolve(base, std::string(url)), -1, -1};
  if (const std::string_view range = node.Get(range_attribute); !range.empty()) {
    const auto bytes = Range(range);
    if (!bytes) return std::nullopt;
    std::tie(segment.from, segment.to) = *bytes;
  } else if (url.empty()) {
    // With neither a URL nor a range the entry would name the bare base, which is no segment.
    return std::nullopt;
  }
  return segment;
}

// A SegmentList at any level is preferred to a SegmentTemplate. The initialization segment goes in
// first, and one unreadable entry drops the whole stream, so that a gap never passes unnoticed.
std::optional<DashStream> StreamOf(const Levels& levels, const std::string& base, double seconds) {
  DashStream stream;
  const std::string_view id = levels.representation->Get("id");
  const std::string_view bandwidth = levels.representation->Get("bandwidth");
  if (const Node* list = levels.Find("SegmentList")) {
    if (const Node* init = list->Child("Initialization")) {
      std::optional<SegmentRef> segment = ListEntry(*init, "sourceURL", "range", base);
      if (!segment) return std::nullopt;
      stream.segments.push_back(std::move(*segment));
    }
    for (const auto& child : list->children) {
      if (child->tag.name != "SegmentURL") continue;
      std::optional<SegmentRef> segment = ListEntry(*child, "media", "mediaRange", base);
      if (!segment) return std::nullopt;
      stream.segments.push_back(std::move(*segment));
    }
    if (stream.segments.empty()) return std::nullopt;
    return stream;
  }
  if (levels.Find("SegmentTemplate") == nullptr) return std::nullopt;
  const std::string_view media = levels.Template("media");
  if (media.empty()) return std::nullopt;
  const std::string_view init = levels.Template("initialization");
  if (!init.empty()) {
    // An initialization segment has no number or time of its own, so zeros are passed for both.
    const std::optional<std::string> url = Fill(init, id, bandwidth, 0, 0);
    if (!url) return std::nullopt;
    stream.segments.push_back(SegmentRef{PlaylistText::Resolve(base, *url), -1, -1});
  }
  std::vector<std::int64_t> times;
  if (!TemplateTimes(levels, seconds, times)) return std::nullopt;
  const std::int64_t first = Integer(levels.Template("startNumber")).value_or(1);
  // Numbers follow the position in `times`, not the time itself: with startNumber 5 the third
  // segment (i = 2) is number 7.
  for (std::size_t i = 0; i < times.size(); ++i) {
    const std::optional<std::string> url =
        Fill(media, id, bandwidth, first + static_cast<std::int64_t>(i), times[i]);
    if (!url) return std::nullopt;
    stream.segments.push_back(SegmentRef{PlaylistText::Resolve(base, *url), -1, -1});
  }
  return stream;
}

enum class Content { kVideo, kAudio, kOther };

// The set's contentType decides first. Without it the part of the MIME type before the slash does,
// the Representation's own before the set's: "audio/mp4" gives "audio".
Content ContentOf(const Node& set, const Node& representation) {
  std::string_view type = set.Get("contentType");
  std::string_view mime = representation.Get("mimeType");
  if (mime.empty()) mime = set.Get("mimeType");
  if (type.empty()) type = mime.substr(0, mime.find('/'));
  if (type == "video") return Content::kVideo;
  if (type == "audio") return Content::kAudio;
  return Content::kOther;
}

// A missing or unreadable bandwidth counts as 0, so it loses to any positive one.
std::int64_t Bandwidth(const Node& representation) {
  return Integer(representation.Get("bandwidth")).value_or(0);
}

}  // namespace

// "P1DT2H" gives 86400 + 7200 = 93600. Years and months are refused, having no fixed length in
// seconds, so an M counts only after the T, as minutes.
std::optional<double> IsoDuration(std::string_view text) {
  text = Trim(text);
  if (text.empty() || text.front() != 'P') return std::nullopt;
  text.remove_prefix(1);
  double seconds = 0.0;
  bool in_time = false;
  bool any = false;
  while (!text.empty()) {
    if (text.front() == 'T') {
      in_time = true;
      text.remove_prefix(1);
      continue;
    }
    const std::size_t unit = text.find_first_not_of("0123456789.");
    if (unit == 0 || unit == std::string_view::npos) return std::nullopt;
    const std::string number(text.substr(0, unit));
    char* end = nullptr;
    // strtod() needs a terminated string, hence the copy in `number`. It must use up all of it,
    // which refuses "1.2.3".
    const double value = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size()) return std::nullopt;
    const char letter = text[unit];
    text.remove_prefix(unit + 1);
    if (letter == 'D' && !in_time) {
      seconds += value * 86400;
    } else if (letter == 'H' && in_time) {
      seconds += value * 3600;
    } else if (letter == 'M' && in_time) {
      seconds += value * 60;
    } else if (letter == 'S' && in_time) {
      seconds += value;
    } else {
      return std::nullopt;
    }
    any = true;
  }
  // "P" and "PT" hold no number and are not durations.
  if (!any) return std::nullopt;
  return seconds;
}

std::optional<DashPlan> DashPlan::Parse(std::string_view text, const std::string& url,
                                        const std::string& representation) {
  const std::unique_ptr<Node> root = ReadTree(text);
  const Node* mpd = root != nullptr ? root->Child("MPD") : nullptr;
  // A dynamic manifest can change while it is read, so a list made from one text would not hold.
  if (mpd == nullptr || mpd->Get("type") == "dynamic") return std::nullopt;
  const Node* period = nullptr;
  for (const auto& child : mpd->children) {
    if (child->tag.name != "Period") continue;
    if (period != nullptr) return std::nullopt;
    period = child.get();
  }
  if (period == nullptr) return std::nullopt;
  DashPlan plan;
  // The Period's own duration comes first. With neither readable, 0 means unknown: a SegmentList
  // or a timeline without negative repeats still works, a fixed segment duration does not.
  std::optional<double> seconds = IsoDuration(period->Get("duration"));
  if (!seconds) seconds = IsoDuration(mpd->Get("mediaPresentationDuration"));
  plan.duration = seconds.value_or(0.0);
  const std::string period_base = WithBase(WithBase(url, mpd), period);

  Levels video{nullptr, nullptr, period};
  Levels audio{nullptr, nullptr, period};
  for (const auto& set : period->children) {
    if (set->tag.name != "AdaptationSet") continue;
    for (const auto& rep : set->children) {
      if (rep->tag.name != "Representation") continue;
      const Content content = ContentOf(*set, *rep);
      if (content == Content::kVideo) {
        // The comparison is strict, so of equal bandwidths the first in the manifest stays.
        const bool wanted = representation.empty()
                                ? video.representation == nullptr ||
                                      Bandwidth(*rep) > Bandwidth(*video.representation)
                                : rep->Get("id") == representation;
        // The set is kept with the Representation because attributes and BaseURL are later
        // inherited through it.
        if (wanted) video = Levels{rep.get(), set.get(), period};
      } else if (content == Content::kAudio &&
                 (audio.representation == nullptr ||
                  (audio.set == set.get() && Bandwidth(*rep) > Bandwidth(*audio.representation)))) {
        audio = Levels{rep.get(), set.get(), period};
      }
    }
  }
  // Video comes before audio in the plan. If either chosen stream cannot be listed there is no
  // plan at all, rather than one that silently lacks its sound or picture.
  for (const Levels* levels : {&video, &audio}) {
    if (levels->representation == nullptr) continue;
    const std::string base = WithBase(WithBase(period_base, levels->set), levels->representation);
    std::optional<DashStream> stream = StreamOf(*levels, base, plan.duration);
    if (!stream) return std::nullopt;
    stream->video = levels == &video;
    plan.streams.push_back(std::move(*stream));
  }
  if (plan.streams.empty()) return std::nullopt;
  return plan;
}

}  // namespace clipwarden::save
