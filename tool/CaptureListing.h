#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureEngine.h"
#include "capture/VideoCatalogue.h"

namespace clipwarden::tool {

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

// The queue of what the capture engine listed, for printing. The engine's
// worker threads call Listed, many at once, once for each new entry of its
// catalogue (which lists a URL once); the sink is told after each, outside
// the lock, and one thread drains with Take.
class CaptureListing final : public capture::ListingObserver {
 public:
  explicit CaptureListing(capture::CatalogueUpdateSink& sink) : sink_(sink) {}
  CaptureListing(const CaptureListing&) = delete;
  CaptureListing& operator=(const CaptureListing&) = delete;

  void Listed(const capture::ListedResponse& response) override;
  // Removes and returns the listed captures not taken yet, oldest first.
  std::vector<Capture> Take();

 private:
  capture::CatalogueUpdateSink& sink_;
  std::mutex mutex_;
  std::vector<Capture> pending_;
};

}  // namespace clipwarden::tool
