#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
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

// Lets another thread abandon a name lookup at once: the lookup that runs
// with it, or the next one, which then does not begin. Made and used by one
// lookup's thread; Cancel() may come from any thread, before or during the
// lookup, and stays in force.
class LookupCancel {
 public:
  LookupCancel() = default;
  LookupCancel(const LookupCancel&) = delete;
  LookupCancel& operator=(const LookupCancel&) = delete;

  void Cancel();

 private:
  friend class HostLookup;
  // The running lookup's wake-up descriptor; -1 when none runs. Returns false
  // (registering nothing) when already cancelled.
  bool Register(int wake_fd);
  void Unregister();

  std::mutex mutex_;
  bool cancelled_ = false;  // guarded by mutex_
  int wake_fd_ = -1;        // guarded by mutex_
};

// Resolves a host to an IPv4 address: "LOCALHOST" in any letter case is
// 127.0.0.1, a numeric IPv4 address is used as written, an IPv6 address
// fails, and any other name is looked up in /etc/hosts and then in DNS
// (IPv4 only, with the system's resolver settings). Raises EIdSocketError
// 11001 "Host not found." on failure, and EIdConnClosedGracefully when
// `cancel` was cancelled before the answer.
in_addr ResolveIPv4(const std::string& host, LookupCancel* cancel = nullptr);

// Receives at most size bytes; 0 means the peer closed. Raises on failure.
std::size_t ReceiveSome(int fd, char* data, std::size_t size);
// Sends every byte, repeating partial sends. Raises on failure.
void SendAll(int fd, const char* data, std::size_t size);

}  // namespace clipwarden::proxy
