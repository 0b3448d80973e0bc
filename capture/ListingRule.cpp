#include "capture/ListingRule.h"

#include <limits>
#include <utility>

#include "base/DecimalText.h"
#include "base/IntegerText.h"

namespace clipwarden::capture {

namespace {

constexpr std::int64_t kKilo = 1024;
constexpr std::int64_t kMega = kKilo * 1024;
constexpr std::int64_t kGiga = kMega * 1024;

// n / 2^shift in the "####.##" form. The quotient is a binary fraction, so
// it is rounded exactly in integers: hundredths, half rounding up.
std::string FormatQuotient(std::int64_t n, int shift, std::string_view decimal_separator) {
  const auto scaled = static_cast<std::uint64_t>(n) * 100;
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  const std::uint64_t hundredths = (scaled + half) >> shift;
  std::string text = std::to_string(hundredths / 100);
  const std::uint64_t fraction = hundredths % 100;
  if (fraction != 0) {
    text += decimal_separator;
    text += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
  }
  return text;
}

// HTTP's form of a length: decimal digits only.
std::optional<std::uint64_t> LengthOf(std::string_view content_length) {
  return base::ParseDecimal(content_length, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace

std::string MakeEntryURL(std::string_view host, std::uint16_t port, std::string_view target) {
  return EntryUrlOf("http", host, port, target);
}

std::string MakeSizeText(std::string_view content_length_value,
                         std::string_view decimal_separator) {
  const std::optional<std::int64_t> parsed = base::ParseInteger(content_length_value, 32);
  if (!parsed) return "Unknown";
  const std::int64_t n = *parsed;
  if (n <= 0) return std::string(content_length_value);
  if (n <= kKilo) return std::to_string(n) + "Bytes";
  if (n <= kMega) return FormatQuotient(n, 10, decimal_separator) + "KB";
  if (n <= kGiga) return FormatQuotient(n, 20, decimal_separator) + "MB";
  return FormatQuotient(n, 30, decimal_separator) + "GB";
}

bool ListingRule::Lists(const MediaClass& media, std::optional<int> status) const {
  if (scope_ == Scope::kFlv) return media.flv_rule;
  if (status != 200 && status != 206) return false;
  return media.kind != MediaKind::kNone && media.kind != MediaKind::kSegment;
}

bool ListingRule::Lists(std::string_view content_type, std::string_view target,
                        std::optional<int> status) const {
  return Lists(ClassifyMedia(content_type, target), status);
}

std::optional<CatalogueEntry> ListingRule::Consider(const Sighting& sighting) const {
  const MediaClass media = ClassifyMedia(sighting.content_type, sighting.target);
  if (!Lists(media, sighting.status)) return std::nullopt;
  CatalogueEntry entry;
  entry.url_text = EntryUrlOf(sighting.scheme, sighting.host, sighting.port, sighting.target);
  // Under the FLV scope everything listed is Flash video, whatever else the
  // head says; under the media scope the class says what it is.
  entry.kind = scope_ == Scope::kFlv ? MediaKind::kFlv : media.kind;
  entry.size_text = entry.kind == MediaKind::kPlaylist
                        ? "Unknown"
                        : MakeSizeText(sighting.content_length, decimal_separator_);
  entry.media_type = MediaTypeOf(sighting.content_type);
  entry.content_type = sighting.content_type;
  entry.length = LengthOf(sighting.content_length);
  entry.status = sighting.status;
  entry.method = sighting.method;
  entry.time = sighting.time;
  entry.source = sighting.source;
  entry.request = sighting.request;
  return entry;
}

}  // namespace clipwarden::capture
