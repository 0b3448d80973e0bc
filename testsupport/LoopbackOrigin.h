#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clipwarden::testsupport {

// An origin server for tests on 127.0.0.1 with a free port. Each accepted
// connection runs `handler` on a thread of its own with the connected
// descriptor; the descriptor is closed when the handler returns. The
// destructor stops accepting, shuts every open connection down and joins.
class LoopbackOrigin {
 public:
  using Handler = std::function<void(int fd)>;

  explicit LoopbackOrigin(Handler handler);
  // Serves connections on `listen_fd`, a listening socket made elsewhere (in
  // another network namespace, say), which it takes over.
  LoopbackOrigin(Handler handler, int listen_fd);
  ~LoopbackOrigin();
  LoopbackOrigin(const LoopbackOrigin&) = delete;
  LoopbackOrigin& operator=(const LoopbackOrigin&) = delete;

  // An origin that reads one request (head and Content-Length body), records
  // it, sends `response` and closes.
  static Handler Replying(std::string response, LoopbackOrigin** self_for_recording = nullptr);

  std::uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_; }
  // Requests recorded by handlers through Record().
  std::vector<std::string> Requests() const;
  void Record(std::string request);
  // Waits until `count` requests were recorded (at most 5 s).
  bool WaitForRequests(std::size_t count) const;

 private:
  void AcceptLoop();

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> accepted_ = 0;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::vector<std::string> requests_;
};

// A closed port, free on 127.0.0.1 and ::1, below the range the kernel hands
// out by itself, so that no client connection takes it before the test
// listens there.
std::uint16_t UnusedPort();

}  // namespace clipwarden::testsupport
