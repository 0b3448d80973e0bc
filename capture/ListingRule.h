#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/TIdHTTPProxyServerContext.h"

namespace clipwarden::capture {

// True when the response carries FLV video: its Content-Type value, with
// ASCII letters lowered, is exactly "video/x-flv", "video/flv" or
// "application/octet-stream" (a value with parameters matches none), or
// else the lowered request target contains ".flv" anywhere.
bool IsVideoResponse(std::string_view content_type, std::string_view target);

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

// A response the rule lists, as the catalogue and the capture tool show it.
struct ListedResponse {
  std::string url_text;        // MakeEntryURL: the catalogue's identity, CR LF included
  std::string size_text;       // MakeSizeText of the Content-Length value; "Unknown"
                               // for a playlist listed by the media scope
  std::string content_length;  // the Content-Length value, empty when none
  std::string content_type;    // the Content-Type value, empty when none
  std::optional<int> status;   // none when the status line cannot be read
  std::string method;          // the request's command word
  bool flv = true;             // the FLV rule lists it (IsVideoResponse)
};

// The one rule that decides whether a response is listed and how: the window
// and clipwarden-capture both ask it. Holds no state that changes, so one
// rule serves every worker thread at once.
class ListingRule {
 public:
  enum class Scope {
    kFlv,    // FLV video only (IsVideoResponse), whatever the status
    kMedia,  // FLV video and other media (IsMediaResponse), status 200 or 206;
             // a playlist's size is "Unknown", since its length is not the video's
  };

  explicit ListingRule(Scope scope = Scope::kFlv, std::string decimal_separator = ".")
      : scope_(scope), decimal_separator_(std::move(decimal_separator)) {}

  Scope GetScope() const { return scope_; }

  // Whether a response with this head and request target is listed.
  bool Lists(std::string_view content_type, std::string_view target,
             std::optional<int> status) const;

  // The listed response for the proxy's OnHTTPResponse context, or none. It
  // reads the response head, the request target and the upstream host and
  // port, and changes nothing in the context. Without an upstream connection
  // there is no origin to name, so nothing is listed.
  std::optional<ListedResponse> Consider(const proxy::TIdHTTPProxyServerContext& context) const;

 private:
  Scope scope_;
  std::string decimal_separator_;
};

}  // namespace clipwarden::capture
