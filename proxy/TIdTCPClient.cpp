#include "proxy/TIdTCPClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "proxy/ProxyErrors.h"

namespace clipwarden::proxy {

void TIdTCPClient::Connect() {
  if (Host.empty()) throw EIdHostRequired();
  if (Port == 0) throw EIdPortRequired();
  const std::string& dialled_host = ViaParent() ? ParentHost : Host;
  const std::uint16_t dialled_port = ViaParent() ? ParentPort : Port;
  const in_addr address = resolver_ != nullptr ? resolver_->Resolve(dialled_host, &lookup_cancel_)
                                               : ResolveIPv4(dialled_host, &lookup_cancel_);
  Socket socket = MakeStreamSocket(TIdIPVersion::Id_IPv4);
  const int fd = socket.Handle();
  // Attached before connecting, so that an abort from another thread can
  // interrupt a connect that waits for the network.
  Attach(std::move(socket));
  if (Aborted()) throw EIdConnClosedGracefully();
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(dialled_port);
  peer.sin_addr = address;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    const int error = errno;
    CloseConnection();
    RaiseSocketError(error);
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void TIdTCPClient::Abort() {
  lookup_cancel_.Cancel();
  TIdTCPConnection::Abort();
}

}  // namespace clipwarden::proxy
