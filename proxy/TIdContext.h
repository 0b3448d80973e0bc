#pragma once

#include <memory>

#include "proxy/TIdTCPConnection.h"

namespace clipwarden::proxy {

class TIdCustomTCPServer;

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

}  // namespace clipwarden::proxy
