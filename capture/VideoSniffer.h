#pragma once

#include <optional>
#include <string>
#include <utility>

#include "capture/ListingRule.h"
#include "capture/VideoCatalogue.h"
#include "proxy/TIdHTTPProxyServerContext.h"

namespace clipwarden::capture {

// The proxy's OnHTTPResponse handler: lists every response its rule lists
// in the catalogue. Runs on the proxy's worker threads, many at once; it
// keeps no state of its own, asks the rule (which reads the response head,
// the request target and the upstream host and port) and changes nothing in
// the context, so the relay goes on the same whatever it decides. The
// catalogue must outlive it.
class VideoSniffer {
 public:
  // The FLV rule, with the user's decimal separator for the size texts.
  explicit VideoSniffer(VideoCatalogue& catalogue, std::string decimal_separator = ".")
      : VideoSniffer(catalogue,
                     ListingRule(ListingRule::Scope::kFlv, std::move(decimal_separator))) {}
  VideoSniffer(VideoCatalogue& catalogue, ListingRule rule)
      : catalogue_(&catalogue), rule_(std::move(rule)) {}

  // The response when the catalogue took it as a new entry; none when the
  // rule does not list it or its URL was listed before.
  std::optional<ListedResponse> operator()(const proxy::TIdHTTPProxyServerContext& context) const;

  const ListingRule& Rule() const { return rule_; }

 private:
  VideoCatalogue* catalogue_;  // a pointer so that the handler stays copyable
  ListingRule rule_;
};

}  // namespace clipwarden::capture
