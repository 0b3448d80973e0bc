#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/VideoCatalogue.h"
#include "proxy/TIdHTTPProxyServerContext.h"

namespace clipwarden::capture {

// One listed response of clipwarden-capture, with what its head said.
struct Capture {
  std::string url_text;  // the catalogue's URL text, CR LF included
  std::string size_text;
  std::optional<std::uint64_t> length;  // Content-Length when it is a decimal number
  std::string type;                     // the Content-Type value, empty when none
  std::optional<int> status;            // none when the status line cannot be read
  std::string method;
  std::chrono::system_clock::time_point time;
};

// Which responses are listed: the window's FLV rule, or that rule widened
// to other media (IsMediaResponse).
enum class ListingRule { kFlv, kMedia };

// The tool's OnHTTPResponse handler and the queue of what it listed. Worker
// threads call Consider, many at once; a URL is listed once, by the
// catalogue's own identity rule (AddIfAbsent), and the queue keeps the
// catalogue's order because both change in one critical section. The sink is
// told after each listing, outside the lock; one thread drains with Take.
class CaptureListing {
 public:
  CaptureListing(ListingRule rule, CatalogueUpdateSink& sink) : rule_(rule), sink_(sink) {}
  CaptureListing(const CaptureListing&) = delete;
  CaptureListing& operator=(const CaptureListing&) = delete;

  void Consider(const proxy::TIdHTTPProxyServerContext& context);
  // Removes and returns the listed captures not taken yet, oldest first.
  std::vector<Capture> Take();

 private:
  bool Lists(std::string_view content_type, std::string_view target,
             std::optional<int> status) const;

  const ListingRule rule_;
  CatalogueUpdateSink& sink_;
  std::mutex mutex_;
  VideoCatalogue catalogue_;  // guarded by mutex_ with pending_, has no sink
  std::vector<Capture> pending_;
};

}  // namespace clipwarden::capture
