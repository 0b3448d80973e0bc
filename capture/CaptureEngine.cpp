#include "capture/CaptureEngine.h"

#include <utility>

namespace clipwarden::capture {

CaptureEngine::CaptureEngine(CaptureOptions options)
    : sniffer_(catalogue_, ListingRule(ListingRule::ScopeFor(options.list_all_media),
                                       std::move(options.decimal_separator))) {
  server_.SetDefaultPort(options.port);
  server_.Parent = std::move(options.parent);
  server_.DefaultTransferMode = proxy::TIdHTTPProxyTransferMode::tmStreaming;
  server_.OnHTTPResponse = [this](const proxy::TIdHTTPProxyServerContext& context) {
    IdHTTPProxyServerHTTPResponse(context);
  };
  if (options.browser_companion) {
    browser_ = std::make_unique<BrowserSource>(
        [this](const Sighting& sighting) { Offer(sighting); },
        std::move(options.companion_connected), std::move(options.companion_runtime_dir));
  }
}

std::uint16_t CaptureEngine::ListeningPort() const {
  return server_.Bindings().empty() ? server_.DefaultPort() : server_.Bindings()[0].Port;
}

}  // namespace clipwarden::capture
