#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "proxy/TIdContext.h"
#include "proxy/TIdHeaderList.h"
#include "proxy/TIdTCPClient.h"

namespace clipwarden::proxy {

enum class TIdHTTPProxyTransferMode { tmFullDocument = 0, tmStreaming = 1 };
enum class TIdHTTPProxyTransferDirection { tdFromClient = 0, tdFromServer = 1 };

// The proxy's per-connection context: what the command bodies fill and what
// event handlers read (and may change). Serves exactly one exchange or tunnel.
class TIdHTTPProxyServerContext final : public TIdContext {
 public:
  using TIdContext::TIdContext;

  TIdHeaderList HeaderList;
  std::string CommandWord;
  std::string RequestTarget;
  TIdHTTPProxyTransferMode TransferMode = TIdHTTPProxyTransferMode::tmFullDocument;
  TIdHTTPProxyTransferDirection TransferDirection = TIdHTTPProxyTransferDirection::tdFromClient;

  // The upstream connection while a command runs, null otherwise.
  TIdTCPClient* UpstreamClient() const { return upstream_.get(); }
  TIdTCPClient& CreateUpstreamClient();
  void FreeUpstreamClient();

  void Abort() override;

 private:
  mutable std::mutex upstream_mutex_;  // guards the pointer against Abort()
  std::unique_ptr<TIdTCPClient> upstream_;
  bool aborted_ = false;  // guarded by upstream_mutex_
};

}  // namespace clipwarden::proxy
