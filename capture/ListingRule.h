#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/MediaKind.h"
#include "capture/Sighting.h"
#include "capture/VideoCatalogue.h"

namespace clipwarden::capture {

// "http://" + host as written + ":" + port in decimal + target + CR LF. The
// port is always written, 80 included.
std::string MakeEntryURL(std::string_view host, std::uint16_t port, std::string_view target);

// The size text for a Content-Length value: "Unknown" when the value is not
// a 32-bit integer (missing and empty included), the value itself when it is
// zero or negative, otherwise bytes, KB, MB or GB with at most two decimals
// (half rounds up, trailing zeros and a bare separator are dropped). The
// separator is the user's, as UTF-8 text of any length ("\u066B" in Arabic).
std::string MakeSizeText(std::string_view content_length_value,
                         std::string_view decimal_separator = ".");

// The one rule that decides whether a response is listed and how, for every
// source: the window and clipwarden-capture both ask it. It decides from a
// sighting's plain facts, classified once (ClassifyMedia). Holds no state
// that changes, so one rule serves every source's threads at once.
class ListingRule {
 public:
  enum class Scope {
    kFlv,    // FLV video only (IsVideoResponse), whatever the status
    kMedia,  // FLV video and other media (IsMediaResponse), status 200 or 206;
             // a playlist's size is "Unknown", since its length is not the video's
  };

  // The media scope when asked for, else the FLV scope.
  static Scope ScopeFor(bool list_all_media) { return list_all_media ? Scope::kMedia : kDefault; }

  explicit ListingRule(Scope scope = kDefault, std::string decimal_separator = ".")
      : scope_(scope), decimal_separator_(std::move(decimal_separator)) {}

  Scope GetScope() const { return scope_; }

  // Whether a response with this head and request target is listed.
  bool Lists(std::string_view content_type, std::string_view target,
             std::optional<int> status) const;

  // The entry for what a source saw, or none when the rule does not list it.
  // The entry's URL text is EntryUrlOf the sighting's URL.
  std::optional<CatalogueEntry> Consider(const Sighting& sighting) const;

 private:
  static constexpr Scope kDefault = Scope::kFlv;

  // Whether the scope lists a response of this class and status.
  bool Lists(const MediaClass& media, std::optional<int> status) const;

  Scope scope_;
  std::string decimal_separator_;
};

}  // namespace clipwarden::capture
