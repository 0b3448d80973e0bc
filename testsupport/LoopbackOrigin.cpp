#include "testsupport/LoopbackOrigin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <random>

#include "testsupport/SocketClient.h"

namespace clipwarden::testsupport {

namespace {

int ListenOnFreePort(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 512);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // The address was bound with port 0, which lets the kernel choose; getsockname has put its
  // choice into the structure, in network byte order.
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

LoopbackOrigin::LoopbackOrigin(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ListenOnFreePort(port_);
  // Started in the body, not in the initialiser list: the mutex and the lists that AcceptLoop uses
  // are declared after acceptor_ and would not exist yet.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackOrigin::LoopbackOrigin(Handler handler, int listen_fd)
    : handler_(std::move(handler)), listen_fd_(listen_fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackOrigin::~LoopbackOrigin() {
  stopping_ = true;
  // Once this returns, no further worker or descriptor can be added, so the lists below are final.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Wakes a handler blocked on its socket. Closing stays with the worker, which still uses the
    // descriptor.
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // Joined outside the lock, because each worker needs the mutex to take its descriptor off the
    // list before it ends.
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  ::close(listen_fd_);
}

void LoopbackOrigin::AcceptLoop() {
  while (!stopping_) {
    pollfd entry{listen_fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long an idle loop takes to notice stopping_.
    if (::poll(&entry, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] {
      handler_(fd);
      {
        std::lock_guard inner(mutex_);
        // Off the list before it is closed: the kernel may give the number to a new descriptor at
        // once, and the destructor would then shut down the wrong one.
        open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
      }
      ::close(fd);
    });
  }
}

LoopbackOrigin::Handler LoopbackOrigin::Replying(std::string response,
                                                 LoopbackOrigin** self_for_recording) {
  return [response = std::move(response), self_for_recording](int fd) {
    std::string request = ReadHttpMessage(fd);
    // Looked up at each request because the handler is made before the origin it is passed to; the
    // caller can fill the pointer in afterwards.
    if (self_for_recording && *self_for_recording) (*self_for_recording)->Record(request);
    WriteAll(fd, response);
  };
}

std::vector<std::string> LoopbackOrigin::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackOrigin::Record(std::string request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

bool LoopbackOrigin::WaitForRequests(std::size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      if (requests_.size() >= count) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

namespace {

// The lowest port the kernel hands out by itself, to listeners on port 0 and
// to every client's end of a connection.
int LowestEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  // Stays in force when the file cannot be opened.
  int low = 32768;
  range >> low;
  return low;
}

// Whether nothing holds `port` on 127.0.0.1 and (where the machine has IPv6)
// on ::1, the two addresses a proxy of the program binds.
bool FreeOnLoopback(std::uint16_t port) {
  const int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool v4_free = ::bind(v4, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(v4);
  if (!v4_free) return false;
  const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without IPv6 support, the IPv4 answer decides alone.
  if (v6 < 0) return true;
  sockaddr_in6 address6{};
  address6.sin6_family = AF_INET6;
  address6.sin6_addr = in6addr_loopback;
  address6.sin6_port = htons(port);
  const bool v6_free = ::bind(v6, reinterpret_cast<sockaddr*>(&address6), sizeof address6) == 0 ||
                       errno == EADDRNOTAVAIL;
  ::close(v6);
  return v6_free;
}

}  // namespace

std::uint16_t UnusedPort() {
  // Below the kernel's own range: no client connection that a test (or a
  // browser it runs) opens meanwhile can take the port as its own end
  // before the test listens on it. A random start keeps parallel tests apart.
  const int high = LowestEphemeralPort() - 1;
  // With a range from 32768, high is 32767 and low 16384. The floor of 1024 keeps clear of
  // privileged ports.
  const int low = std::max(1024, high - 16383);
  if (high > low) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(low, high);
    for (int attempt = 0; attempt < 256; ++attempt) {
      const auto port = static_cast<std::uint16_t>(pick(random));
      if (FreeOnLoopback(port)) return port;
    }
  }
  // Reached when there is no room below the range or 256 picks were all taken: the kernel chooses
  // a port, which is released again.
  std::uint16_t port = 0;
  const int fd = ListenOnFreePort(port);
  ::close(fd);
  return port;
}

}  // namespace clipwarden::testsupport
