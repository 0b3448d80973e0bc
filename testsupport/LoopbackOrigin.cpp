#include "testsupport/LoopbackOrigin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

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
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

LoopbackOrigin::LoopbackOrigin(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ListenOnFreePort(port_);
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
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  ::close(listen_fd_);
}

void LoopbackOrigin::AcceptLoop() {
  while (!stopping_) {
    pollfd entry{listen_fd_, POLLIN, 0};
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

std::uint16_t UnusedPort() {
  std::uint16_t port = 0;
  const int fd = ListenOnFreePort(port);
  ::close(fd);
  return port;
}

}  // namespace clipwarden::testsupport
