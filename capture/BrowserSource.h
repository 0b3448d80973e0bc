#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "browser/CompanionListener.h"
#include "browser/CompanionReport.h"
#include "capture/Sighting.h"

namespace clipwarden::capture {

// What the browser companion reported, as a sighting of the browser source;
// none when its URL is no absolute http or https URL.
std::optional<Sighting> SightingOf(const browser::CompanionReport& report);

// The browser companion as a source of the capture: owns the listener on the
// companion's socket, turns each report into a sighting and hands it to
// `offer` on the listener's thread. `connected` is told, on that thread,
// when a companion comes or goes. Made and destroyed on the owner's thread;
// its destruction joins the listener before anything it calls goes.
class BrowserSource {
 public:
  using Offer = std::function<void(const Sighting&)>;
  using Connected = std::function<void(bool)>;

  BrowserSource(Offer offer, Connected connected, std::filesystem::path runtime_dir = {});

  // Whether this program owns the companion's socket; the one line for the
  // user when it does not.
  bool Listening() const {
    return listener_.GetState() == browser::CompanionListener::State::kListening;
  }
  const std::string& StateText() const { return listener_.StateText(); }
  bool CompanionConnected() const { return listener_.CompanionConnected(); }

 private:
  Offer offer_;
  Connected connected_;
  browser::CompanionListener listener_;  // last: its thread calls the members above
};

}  // namespace clipwarden::capture
