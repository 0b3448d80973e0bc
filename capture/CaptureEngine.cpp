#include "capture/CaptureEngine.h"

#include <utility>

namespace clipwarden::capture {

CaptureEngine::CaptureEngine(std::uint16_t port, ListingRule rule)
    : sniffer_(catalogue_, std::move(rule)) {
  server_.SetDefaultPort(port);
  server_.DefaultTransferMode = proxy::TIdHTTPProxyTransferMode::tmStreaming;
  server_.OnHTTPResponse = [this](const proxy::TIdHTTPProxyServerContext& context) {
    IdHTTPProxyServerHTTPResponse(context);
  };
}

std::uint16_t CaptureEngine::ListeningPort() const {
  return server_.Bindings().empty() ? server_.DefaultPort() : server_.Bindings()[0].Port;
}

void CaptureEngine::IdHTTPProxyServerHTTPResponse(const proxy::TIdHTTPProxyServerContext& context) {
  const std::optional<ListedResponse> listed = sniffer_(context);
  if (listed && observer_ != nullptr) observer_->Listed(*listed);
}

}  // namespace clipwarden::capture
