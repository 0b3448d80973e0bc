#include "proxy/TIdHTTPProxyServerContext.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "proxy/ProxyErrors.h"

namespace clipwarden::proxy {

void TIdTCPClient::Connect() {
  if (Host.empty()) throw EIdHostRequired();
  if (Port == 0) throw EIdPortRequired();
  const in_addr address = ResolveIPv4(Host, &lookup_cancel_);
  Socket socket = MakeStreamSocket(TIdIPVersion::Id_IPv4);
  const int fd = socket.Handle();
  // Attached before connecting, so that an abort from another thread can
  // interrupt a connect that waits for the network.
  Attach(std::move(socket));
  if (Aborted()) throw EIdConnClosedGracefully();
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(Port);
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

TIdTCPClient& TIdHTTPProxyServerContext::CreateUpstreamClient() {
  auto client = std::make_unique<TIdTCPClient>();
  std::lock_guard lock(upstream_mutex_);
  if (aborted_) client->Abort();
  upstream_ = std::move(client);
  return *upstream_;
}

void TIdHTTPProxyServerContext::FreeUpstreamClient() {
  std::unique_ptr<TIdTCPClient> client;
  {
    std::lock_guard lock(upstream_mutex_);
    client = std::move(upstream_);
  }
  if (client) client->CloseConnection();
}

void TIdHTTPProxyServerContext::Abort() {
  TIdContext::Abort();
  std::lock_guard lock(upstream_mutex_);
  aborted_ = true;
  if (upstream_) upstream_->Abort();
}

}  // namespace clipwarden::proxy
