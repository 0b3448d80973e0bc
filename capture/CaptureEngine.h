#pragma once

#include <cstdint>
#include <optional>

#include "capture/ListingRule.h"
#include "capture/VideoCatalogue.h"
#include "capture/VideoSniffer.h"
#include "proxy/TIdHTTPProxyServer.h"

namespace clipwarden::capture {

// Told of each response that became a new entry of the catalogue, with what
// its head said. Called on the proxy's worker threads, many at once, after
// the catalogue took the entry and outside its lock.
class ListingObserver {
 public:
  virtual void Listed(const ListedResponse& response) = 0;

 protected:
  ~ListingObserver() = default;
};

// One capture, assembled once for the window and for clipwarden-capture:
// the relaying proxy server, listening on the loopback bindings at `port`
// and relaying each answer as it arrives (tmStreaming), with its response
// event handed to the sniffer, which lists by `rule` into the catalogue.
// The owner starts and stops the server (Server().SetActive, or the
// program's capture session) and watches the catalogue through its sink (the
// window) or an observer; both are set while the server is inactive and must outlive
// its activity. Destroying the engine stops the server before the
// catalogue goes, so no worker reaches a catalogue that is gone.
class CaptureEngine {
 public:
  explicit CaptureEngine(std::uint16_t port, ListingRule rule = ListingRule());
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;

  proxy::TIdHTTPProxyServer& Server() { return server_; }
  const proxy::TIdHTTPProxyServer& Server() const { return server_; }
  VideoCatalogue& Catalogue() { return catalogue_; }
  const ListingRule& Rule() const { return sniffer_.Rule(); }

  // Told of each new entry besides the catalogue's sink; nullptr for none.
  void SetObserver(ListingObserver* observer) { observer_ = observer; }

  // The port clients reach: the first binding's once listening, else the
  // port asked for.
  std::uint16_t ListeningPort() const;

  // The server's OnHTTPResponse handler: the sniffer lists, the observer is told.
  void IdHTTPProxyServerHTTPResponse(const proxy::TIdHTTPProxyServerContext& context);

 private:
  // Declared before the server so that they are destroyed after it: its
  // workers call into them until it has stopped.
  VideoCatalogue catalogue_;
  const VideoSniffer sniffer_;
  ListingObserver* observer_ = nullptr;
  proxy::TIdHTTPProxyServer server_;
};

}  // namespace clipwarden::capture
