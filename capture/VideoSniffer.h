#pragma once

#include <optional>
#include <string>
#include <utility>

#include "capture/ListingRule.h"
#include "capture/Sighting.h"
#include "capture/VideoCatalogue.h"
#include "proxy/TIdHTTPProxyServerContext.h"

namespace clipwarden::capture {

// Lists in the catalogue every response its rule lists, from any source.
// For the proxy it is the OnHTTPResponse handler: it reads the response
// head, the request target and the upstream host and port into a sighting
// and changes nothing in the context, so the relay goes on the same whatever
// it decides. Other sources hand it their sightings. Runs on the sources'
// threads, many at once, and keeps no state of its own. The catalogue must
// outlive it.
class VideoSniffer {
 public:
  // The FLV rule, with the user's decimal separator for the size texts.
  explicit VideoSniffer(VideoCatalogue& catalogue, std::string decimal_separator = ".")
      : VideoSniffer(catalogue,
                     ListingRule(ListingRule::ScopeFor(false), std::move(decimal_separator))) {}
  VideoSniffer(VideoCatalogue& catalogue, ListingRule rule)
      : catalogue_(&catalogue), rule_(std::move(rule)) {}

  // The proxy's response event. The entry when the catalogue took it as a
  // new one; none when the rule does not list it, its URL was listed before,
  // or the context names no origin (no upstream connection).
  std::optional<CatalogueEntry> operator()(const proxy::TIdHTTPProxyServerContext& context) const;

  // The same for a sighting of any source.
  std::optional<CatalogueEntry> Offer(const Sighting& sighting) const;

  const ListingRule& Rule() const { return rule_; }

 private:
  VideoCatalogue* catalogue_;  // a pointer so that the handler stays copyable
  ListingRule rule_;
};

// What the proxy's response event saw, as plain facts; none without an
// upstream connection, since there is then no origin to name.
std::optional<Sighting> SightingOf(const proxy::TIdHTTPProxyServerContext& context);

}  // namespace clipwarden::capture
