#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "proxy/TIdHeaderList.h"
#include "proxy/TIdTCPConnection.h"

namespace clipwarden::proxy {

class TIdCustomTCPServer;

enum class TIdHTTPProxyTransferMode { tmFullDocument = 0, tmStreaming = 1 };
enum class TIdHTTPProxyTransferDirection { tdFromClient = 0, tdFromServer = 1 };

// The connection to an origin server (or a tunnel's far end). Host and Port
// are what the request named; Connect opens the connection.
class TIdTCPClient : public TIdTCPConnection {
 public:
  std::string Host;
  std::uint16_t Port = 0;

  // Raises EIdHostRequired, EIdPortRequired, or EIdSocketError (11001 for a
  // host that does not resolve). Resolution is IPv4 only.
  void Connect();
  // Any thread: as TIdTCPConnection::Abort, and also abandons a name lookup
  // that Connect waits in (or has yet to begin).
  void Abort();

 private:
  LookupCancel lookup_cancel_;
};

// One accepted connection and what serves it. Owns the client connection.
// Made by the listener, used by the connection's worker thread; Abort() is the
// one call other threads make (deactivation).
class TIdContext {
 public:
  TIdContext(TIdCustomTCPServer& server, std::unique_ptr<TIdTCPConnection> connection)
      : server_(server), connection_(std::move(connection)) {}
  virtual ~TIdContext() = default;
  TIdContext(const TIdContext&) = delete;
  TIdContext& operator=(const TIdContext&) = delete;

  TIdTCPConnection& Connection() { return *connection_; }
  TIdCustomTCPServer& Server() { return server_; }
  // Wakes the worker out of any blocked socket call of this connection.
  virtual void Abort() { connection_->Abort(); }

 private:
  TIdCustomTCPServer& server_;
  std::unique_ptr<TIdTCPConnection> connection_;
};

// The proxy's per-connection context: what the command bodies fill and what
// event handlers read (and may change). Serves exactly one exchange or tunnel.
class TIdHTTPProxyServerContext final : public TIdContext {
 public:
  using TIdContext::TIdContext;

  TIdHeaderList HeaderList;
  std::string CommandWord;
  std::string RequestTarget;
  TIdHTTPProxyTransferMode TransferMode = TIdHTTPProxyTransferMode::tmFullDocument;
  TIdHTTPProxyTransferDirection TransferDirection =
      TIdHTTPProxyTransferDirection::tdFromClient;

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
