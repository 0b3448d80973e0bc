#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/Socket.h"

// Stops the run when an expectation about the code under test fails;
// libFuzzer then saves the input that led there.
#define FUZZ_CHECK(condition)                                                                   \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                             \
    }                                                                                           \
  } while (false)

namespace clipwarden::fuzz {

// A connection's input for one run: a local socket pair whose far end has
// received every byte upfront and was then shut down for writing, so the
// near end reads the bytes and then the end of the stream, without another
// thread. With a piece size the bytes go as separate records (SOCK_SEQPACKET),
// so each receive returns at most one piece and lines straddle receives.
class PreloadedSocketPair {
 public:
  // At most this many records: the kernel charges each one a few hundred
  // bytes of buffer, and a write must never block.
  static constexpr std::size_t kMaxRecords = 64;

  PreloadedSocketPair(std::string_view input, std::size_t piece) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    near_ = proxy::Socket(fds[0]);
    far_ = proxy::Socket(fds[1]);
    if (piece == 0) piece = input.size();
    piece = std::max(piece, (input.size() + kMaxRecords - 1) / kMaxRecords);
    while (!input.empty()) {
      const std::size_t size = std::min(piece, input.size());
      // A record the buffer cannot take ends the input there; the checks
      // compare against what was delivered.
      if (::send(far_.Handle(), input.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL) !=
          static_cast<ssize_t>(size)) {
        break;
      }
      delivered_.append(input.substr(0, size));
      input.remove_prefix(size);
    }
    far_.ShutdownSending();
  }

  // The near end, for a connection to own.
  proxy::Socket TakeNear() { return std::move(near_); }
  // What the near end reads before the end of the stream.
  const std::string& Delivered() const { return delivered_; }

  // Everything the near end has sent so far, without waiting.
  std::string DrainFar() {
    // Larger than any one send of the engine's answers, so no record is cut.
    static char buffer[64 * 1024];
    std::string received;
    for (;;) {
      const ssize_t n = ::recv(far_.Handle(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return received;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  proxy::Socket near_;
  proxy::Socket far_;
  std::string delivered_;
};

}  // namespace clipwarden::fuzz
