/*
 * Blocking socket helpers for tests: free functions over a bare descriptor, and a client class
 * that owns one loopback connection. Each timed read turns its timeout into a single steady-clock
 * deadline, so the limit covers the whole call and not each chunk. All of them but ReadToEnd go
 * through one receive helper that folds a reset into a close; ReadToEnd runs its own loop because
 * it has to tell the two apart. The free functions leave the descriptor open, so closing it stays
 * with its owner.
 */
#include "testsupport/SocketClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace clipwarden::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Receives once, waiting at most until `deadline`; -1 on time-out, 0 on close.
long ReceiveUntil(int fd, char* buffer, std::size_t size, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A rest below one millisecond truncates to 0 and counts as a time-out. The check also keeps
    // negative values from poll, which would take them as no limit.
    if (left <= 0) return -1;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    // After a signal the loop starts over and recomputes the time left, so interruptions do not
    // lengthen the wait.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    const ssize_t received = ::recv(fd, buffer, size, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0) return 0;  // reset counts as closed for the tests
    return static_cast<long>(received);
  }
}

}  // namespace

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE could
    // end the test process.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      ADD_FAILURE() << "send failed: errno " << errno;
      return;
    }
    // send may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

bool SendQuietly(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::string ReadUntilClose(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string result;
  char buffer[65536];
  for (;;) {
    const long received = ReceiveUntil(fd, buffer, sizeof buffer, deadline);
    if (received <= 0) return result;
    result.append(buffer, static_cast<std::size_t>(received));
  }
}

std::string ReadAtLeast(int fd, std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string result;
  char buffer[65536];
  while (result.size() < count) {
    const long received = ReceiveUntil(fd, buffer, sizeof buffer, deadline);
    if (received <= 0) break;
    result.append(buffer, static_cast<std::size_t>(received));
  }
  return result;
}

std::string ReadHttpMessage(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string result;
  char c = 0;
  // Byte by byte so that nothing after the message is consumed.
  while (result.find("\r\n\r\n") == std::string::npos && result.find("\n\n") == std::string::npos) {
    // On close or time-out the partial head is returned, so a caller has to look for the empty
    // line itself.
    if (ReceiveUntil(fd, &c, 1, deadline) <= 0) return result;
    result.push_back(c);
  }
  std::size_t length = 0;
  std::string lower = result;
  for (char& ch : lower) ch = static_cast<char>(::tolower(static_cast<unsigned char>(ch)));
  // The leading newline ties the match to the start of a line, so a name that merely ends in
  // "content-length" does not count.
  const auto at = lower.find("\ncontent-length:");
  // 16 is the length of "\ncontent-length:". Lowering keeps every offset, so the position also
  // fits `result`, and strtoul skips the blank before the number.
  if (at != std::string::npos) length = std::strtoul(result.c_str() + at + 16, nullptr, 10);
  std::string body(length, '\0');
  std::size_t have = 0;
  while (have < length) {
    const long received = ReceiveUntil(fd, body.data() + have, length - have, deadline);
    if (received <= 0) break;
    have += static_cast<std::size_t>(received);
  }
  // A body that ended early shrinks to the bytes received, leaving no zero filler.
  body.resize(have);
  return result + body;
}

ReadToEndResult ReadToEnd(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  ReadToEndResult result;
  char buffer[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return result;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return result;
    const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) {
      // A time-out returns earlier and leaves `end` at its initial kTimedOut.
      result.end = received == 0 ? StreamEnd::kClosed : StreamEnd::kReset;
      return result;
    }
    result.bytes.append(buffer, static_cast<std::size_t>(received));
  }
}

bool WaitPeerClosed(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    const long received = ReceiveUntil(fd, buffer, sizeof buffer, deadline);
    if (received == 0) return true;
    if (received < 0) return false;
  }
}

SocketClient::SocketClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

SocketClient::~SocketClient() { Close(); }

void SocketClient::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

void SocketClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 stored, the destructor does nothing after an explicit Close and cannot close a reused
  // descriptor number.
  fd_ = -1;
}

}  // namespace clipwarden::testsupport
