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
// Its upstream client looks names up with `resolver` (the server's, which
// outlives the context); without one, each lookup is on its own.
class TIdHTTPProxyServerContext final : public TIdContext {
 public:
  TIdHTTPProxyServerContext(TIdCustomTCPServer& server,
                            std::unique_ptr<TIdTCPConnection> connection,
                            HostResolver* resolver = nullptr)
      : TIdContext(server, std::move(connection)), resolver_(resolver) {}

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
  HostResolver* const resolver_;
  mutable std::mutex upstream_mutex_;  // guards the pointer against Abort()
  std::unique_ptr<TIdTCPClient> upstream_;
  bool aborted_ = false;  // guarded by upstream_mutex_
};

}  // namespace clipwarden::proxy
