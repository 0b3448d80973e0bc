#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/RequestHeaders.h"

namespace clipwarden::capture {

// Where an entry of the catalogue was first seen.
enum class EntrySource {
  kProxy,    // a plain-HTTP exchange relayed by the program's own proxy
  kBrowser,  // a response that the browser companion reported
};

// "proxy" or "browser".
std::string_view SourceName(EntrySource source);

// What the browser's request carried (base::RequestHeaders): secrets
// included, in memory only.
using RequestHeaders = base::RequestHeaders;

// One response head as a source saw it, in plain facts: what the listing
// rule decides from, whichever source it came from. The proxy makes one from
// its response event; another source from what it was told. The rule reads
// no request header: those ride along, unread, to the entry.
struct Sighting {
  EntrySource source = EntrySource::kProxy;
  std::string scheme = "http";  // "http" or "https", lower case
  std::string host;             // as the request wrote it: letters not lowered
  std::uint16_t port = 80;
  std::string target;          // the path with its query, "/a/b.flv?x=1"
  std::string method;          // the request's command word
  std::optional<int> status;   // none when the status line cannot be read
  std::string content_type;    // the Content-Type value, empty when none
  std::string content_length;  // the Content-Length value, empty when none
  std::chrono::system_clock::time_point time;
  // The browser's request headers; none for the proxy, whose exchange the
  // browser makes again itself.
  std::shared_ptr<const RequestHeaders> request;
};

// The entry's identity, the one canonical form of a URL for every source:
// scheme + "://" + host as written + ":" + port in decimal + target + CR LF.
// The port is always written, the default one included, so that
// "http://h/v.flv" from a browser and the proxy's request for it agree.
std::string EntryUrlOf(std::string_view scheme, std::string_view host, std::uint16_t port,
                       std::string_view target);

}  // namespace clipwarden::capture
