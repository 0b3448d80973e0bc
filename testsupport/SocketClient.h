#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace clipwarden::testsupport {

using namespace std::chrono_literals;

// Sends all bytes on a descriptor (test side; no exceptions, asserts instead).
void WriteAll(int fd, std::string_view bytes);
// Sends all bytes, or stops quietly with false when the peer has gone (a
// client that cancelled, say): for servers whose clients may leave early.
bool SendQuietly(int fd, std::string_view bytes);
// Reads until the peer closes or `timeout` passes; whatever arrived.
std::string ReadUntilClose(int fd, std::chrono::milliseconds timeout = 5000ms);
// Reads until `count` bytes arrived, the peer closes, or `timeout` passes.
std::string ReadAtLeast(int fd, std::size_t count, std::chrono::milliseconds timeout = 5000ms);
// Reads one HTTP message head (through the empty line) and, when it names a
// Content-Length, that many body bytes.
std::string ReadHttpMessage(int fd, std::chrono::milliseconds timeout = 5000ms);
// How a read to the end of a stream ended.
enum class StreamEnd { kClosed, kReset, kTimedOut };
struct ReadToEndResult {
  std::string bytes;
  StreamEnd end = StreamEnd::kTimedOut;
};
// Reads until the peer closes, the connection fails (a reset) or `timeout`
// passes, and tells which came first.
ReadToEndResult ReadToEnd(int fd, std::chrono::milliseconds timeout = 5000ms);
// True when the peer has closed (a read returns 0) within `timeout`; bytes
// that arrive meanwhile are discarded.
bool WaitPeerClosed(int fd, std::chrono::milliseconds timeout = 5000ms);

// A blocking TCP client connected to 127.0.0.1:port; closes on destruction.
class SocketClient {
 public:
  explicit SocketClient(std::uint16_t port);
  ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  int Fd() const { return fd_; }
  bool Connected() const { return fd_ >= 0; }
  void Send(std::string_view bytes) { WriteAll(fd_, bytes); }
  std::string ReadUntilClose(std::chrono::milliseconds timeout = 5000ms) {
    return testsupport::ReadUntilClose(fd_, timeout);
  }
  std::string ReadAtLeast(std::size_t count, std::chrono::milliseconds timeout = 5000ms) {
    return testsupport::ReadAtLeast(fd_, count, timeout);
  }
  bool WaitPeerClosed(std::chrono::milliseconds timeout = 5000ms) {
    return testsupport::WaitPeerClosed(fd_, timeout);
  }
  void ShutdownWrite();
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace clipwarden::testsupport
