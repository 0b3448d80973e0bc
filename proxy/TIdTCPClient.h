#pragma once

#include <cstdint>
#include <string>

#include "proxy/TIdTCPConnection.h"

namespace clipwarden::proxy {

// The connection to an origin server (or a tunnel's far end). Host and Port
// are what the request named; Connect opens the connection.
class TIdTCPClient : public TIdTCPConnection {
 public:
  std::string Host;
  std::uint16_t Port = 0;

  // Raises EIdHostRequired, EIdPortRequired, or EIdSocketError (11001 for a
  // host that does not resolve). Resolution is IPv4 only.
  void Connect();
};

}  // namespace clipwarden::proxy
