#pragma once

#include <cstdint>
#include <string>

#include "proxy/HostResolver.h"
#include "proxy/TIdTCPConnection.h"

namespace clipwarden::proxy {

// The connection to an origin server (or a tunnel's far end). Host and Port
// are what the request named; Connect opens the connection, to them or, when
// ParentHost is set, to that parent proxy instead (Host and Port then still
// name the origin, which the parent is asked for). Names are looked up with
// the resolver handed over at construction, which must outlive the client
// (the server's, shared by all its connections); without one, each Connect
// looks its name up on its own.
class TIdTCPClient : public TIdTCPConnection {
 public:
  explicit TIdTCPClient(HostResolver* resolver = nullptr) : resolver_(resolver) {}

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
  HostResolver* const resolver_;
  LookupCancel lookup_cancel_;
};

}  // namespace clipwarden::proxy
