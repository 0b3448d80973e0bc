#pragma once

#include <cstdint>
#include <string>

#include "proxy/Socket.h"
#include "proxy/TIdTCPConnection.h"

namespace clipwarden::proxy {

// The connection to an origin server (or a tunnel's far end). Host and Port
// are what the request named; Connect opens the connection, to them or, when
// ParentHost is set, to that parent proxy instead (Host and Port then still
// name the origin, which the parent is asked for).
class TIdTCPClient : public TIdTCPConnection {
 public:
  std::string Host;
  std::uint16_t Port = 0;
  std::string ParentHost;
  std::uint16_t ParentPort = 0;

  bool ViaParent() const { return !ParentHost.empty(); }

  // Raises EIdHostRequired, EIdPortRequired, or EIdSocketError (11001 for a
  // host that does not resolve). Resolution is IPv4 only.
  void Connect();
  // Any thread: as TIdTCPConnection::Abort, and also abandons a name lookup
  // that Connect waits in (or has yet to begin).
  void Abort();

 private:
  LookupCancel lookup_cancel_;
};

}  // namespace clipwarden::proxy
