#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/BrowserSource.h"
#include "capture/ListingRule.h"
#include "capture/Sighting.h"
#include "capture/VideoCatalogue.h"
#include "capture/VideoSniffer.h"
#include "proxy/DefaultPort.h"
#include "proxy/ParentProxy.h"
#include "proxy/TIdHTTPProxyServer.h"

namespace clipwarden::capture {

// Everything a capture is made from, read from the settings (the window) or
// the command line (clipwarden-capture) before anything runs.
struct CaptureOptions {
  std::uint16_t port = proxy::kDefaultProxyPort;
  // The media scope of the listing rule instead of Flash video alone.
  bool list_all_media = false;
  // The user's, as UTF-8, for the size texts.
  std::string decimal_separator = ".";
  // The network's own proxy to relay through; none: direct.
  proxy::ParentProxy parent;
  // The browser companion as a second source: the program listens on its
  // socket under `companion_runtime_dir` ($XDG_RUNTIME_DIR when empty) and
  // tells `companion_connected`, on the listener's thread, when a companion
  // comes or goes.
  bool browser_companion = false;
  std::filesystem::path companion_runtime_dir;
  std::function<void(bool)> companion_connected;
};

// One capture, assembled once, the same way, for the window and for
// clipwarden-capture: the catalogue, the listing rule, and the sources that
// feed it. The first source is the relaying proxy server, listening on the
// loopback bindings at the options' port and relaying each answer as it
// arrives (tmStreaming), with its response event handed to the sniffer.
// Another source (the browser companion, where the options ask for it, which
// the engine owns) hands its sightings to Offer; the same URL from two
// sources is one entry. Whoever shows or prints what is
// listed subscribes to the catalogue (Catalogue().Subscribe) before the
// sources run, and may do so alongside others.
//
// The owner starts and stops the server (Server().SetActive, or the window
// program's capture session, which also switches the desktop's proxy
// setting). Destroying the engine stops the server before the catalogue
// goes, so no worker reaches a catalogue that is gone.
class CaptureEngine {
 public:
  explicit CaptureEngine(CaptureOptions options = {});
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;

  proxy::TIdHTTPProxyServer& Server() { return server_; }
  const proxy::TIdHTTPProxyServer& Server() const { return server_; }
  VideoCatalogue& Catalogue() { return catalogue_; }
  const ListingRule& Rule() const { return sniffer_.Rule(); }
  // Whether every kind of media is listed, not Flash video alone.
  bool ListsAllMedia() const { return Rule().GetScope() == ListingRule::Scope::kMedia; }

  // The port clients reach: the first binding's once listening, else the
  // port asked for.
  std::uint16_t ListeningPort() const;

  // A source other than the proxy saw a response: listed as the rule says,
  // into the same catalogue. Any thread. The entry when it is new.
  std::optional<CatalogueEntry> Offer(const Sighting& sighting) const {
    return sniffer_.Offer(sighting);
  }

  // The browser companion's source, when the options asked for one.
  const BrowserSource* Browser() const { return browser_.get(); }

  // The server's OnHTTPResponse handler: the proxy source.
  void IdHTTPProxyServerHTTPResponse(const proxy::TIdHTTPProxyServerContext& context) const {
    sniffer_(context);
  }

 private:
  // Declared before the server so that they are destroyed after it: its
  // workers call into them until it has stopped.
  VideoCatalogue catalogue_;
  const VideoSniffer sniffer_;
  std::unique_ptr<BrowserSource> browser_;
  proxy::TIdHTTPProxyServer server_;
};

}  // namespace clipwarden::capture
