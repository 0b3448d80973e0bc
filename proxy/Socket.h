#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Descriptor.h"

namespace clipwarden::proxy {

using base::Descriptor;

enum class TIdIPVersion : std::uint8_t { Id_IPv4 = 0, Id_IPv6 = 1 };

// A move-only owner of one socket descriptor; closes it in its destructor.
// Only the owning thread closes. Any thread may call Shutdown(), which makes
// a receive or send that the owner is blocked in fail promptly.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}

  int Handle() const { return fd_.Get(); }
  bool IsOpen() const { return fd_.IsOpen(); }
  int Release() { return fd_.Release(); }
  void Close() { fd_.Close(); }

  // shutdown(SHUT_RDWR); safe from any thread while the descriptor is open.
  void Shutdown() const;
  // shutdown(SHUT_WR): the peer sees the end of the stream.
  void ShutdownSending() const;

 private:
  Descriptor fd_;
};

// Throws EIdSocketError for the current errno.
[[noreturn]] void RaiseSocketError(int error_number);
std::string SocketErrorText(int error_number);

bool IsIPv6Supported();

// A blocking TCP stream socket of the given family.
Socket MakeStreamSocket(TIdIPVersion version);

// Binds to the loopback-style address text of the family; any failure raises
// EIdCouldNotBindSocket. SO_REUSEADDR is set first.
void BindSocket(const Socket& socket, TIdIPVersion version, const std::string& address,
                std::uint16_t port);
void ListenSocket(const Socket& socket, int backlog);
// The port the socket is bound to.
std::uint16_t LocalPort(const Socket& socket);

// Waits until the descriptor is readable (or has hung up) for at most
// timeout_ms milliseconds; -1 or -2 wait without limit. Interrupted waits are
// resumed. Raises EIdSocketError when poll fails.
bool WaitReadable(int fd, int timeout_ms);

// Accepts one pending connection; an invalid socket when none was pending.
Socket AcceptConnection(const Socket& listener);

// Receives at most size bytes; 0 means the peer closed. Raises on failure.
std::size_t ReceiveSome(int fd, char* data, std::size_t size);
// Sends every byte, repeating partial sends. Raises on failure.
void SendAll(int fd, const char* data, std::size_t size);

}  // namespace clipwarden::proxy
