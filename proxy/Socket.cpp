#include "proxy/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "proxy/ProxyErrors.h"

namespace clipwarden::proxy {

void Socket::Shutdown() const {
  if (IsOpen()) ::shutdown(Handle(), SHUT_RDWR);
}

void Socket::ShutdownSending() const {
  if (IsOpen()) ::shutdown(Handle(), SHUT_WR);
}

std::string SocketErrorText(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in buffer.
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

void RaiseSocketError(int error_number) {
  throw EIdSocketError(error_number, SocketErrorText(error_number));
}

bool IsIPv6Supported() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = 0;
  // A kernel with IPv6 compiled in but ::1 not configured cannot serve a binding.
  const bool usable = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return usable;
}

Socket MakeStreamSocket(TIdIPVersion version) {
  const int family = version == TIdIPVersion::Id_IPv6 ? AF_INET6 : AF_INET;
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) RaiseSocketError(errno);
  return Socket(fd);
}

void BindSocket(const Socket& socket, TIdIPVersion version, const std::string& address,
                std::uint16_t port) {
  const int on = 1;
  ::setsockopt(socket.Handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int result = -1;
  if (version == TIdIPVersion::Id_IPv6) {
    ::setsockopt(socket.Handle(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    if (::inet_pton(AF_INET6, address.c_str(), &sa.sin6_addr) == 1)
      result = ::bind(socket.Handle(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } else {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1)
      result = ::bind(socket.Handle(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  if (result != 0) throw EIdCouldNotBindSocket();
}

void ListenSocket(const Socket& socket, int backlog) {
  if (::listen(socket.Handle(), backlog) != 0) RaiseSocketError(errno);
}

std::uint16_t LocalPort(const Socket& socket) {
  sockaddr_storage sa{};
  socklen_t length = sizeof sa;
  if (::getsockname(socket.Handle(), reinterpret_cast<sockaddr*>(&sa), &length) != 0)
    RaiseSocketError(errno);
  if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
}

bool WaitReadable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  const int timeout = timeout_ms < 0 ? -1 : timeout_ms;
  for (;;) {
    const int ready = ::poll(&entry, 1, timeout);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) RaiseSocketError(errno);
  }
}

Socket AcceptConnection(const Socket& listener) {
  for (;;) {
    const int fd = ::accept4(listener.Handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Socket(fd);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return Socket();
    RaiseSocketError(errno);
  }
}

std::size_t ReceiveSome(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t received = ::recv(fd, data, size, 0);
    if (received >= 0) return static_cast<std::size_t>(received);
    if (errno != EINTR) RaiseSocketError(errno);
  }
}

void SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      RaiseSocketError(errno);
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

}  // namespace clipwarden::proxy
