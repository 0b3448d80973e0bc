#include "ui/tests/PlayerTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>

namespace clipwarden::ui::test {

namespace {

int ListenOnLoopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd, 16);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

void SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

}  // namespace

LoopbackFileServer::LoopbackFileServer() {
  listen_fd_ = ListenOnLoopback(port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackFileServer::~LoopbackFileServer() {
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

void LoopbackFileServer::Serve(const std::string& path, std::string content_type, QByteArray body) {
  std::lock_guard lock(mutex_);
  resources_[path] = Resource{std::move(content_type), std::move(body)};
}

void LoopbackFileServer::Stall(const std::string& path) {
  std::lock_guard lock(mutex_);
  stalled_.push_back(path);
}

std::string LoopbackFileServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackFileServer::AcceptLoop() {
  while (!stopping_) {
    pollfd entry{listen_fd_, POLLIN, 0};
    if (::poll(&entry, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] {
      Answer(fd);
      {
        std::lock_guard inner(mutex_);
        open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
      }
      ::close(fd);
    });
  }
}

void LoopbackFileServer::Answer(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  const std::size_t first_space = head.find(' ');
  const std::size_t second_space = head.find(' ', first_space + 1);
  const std::string path = head.substr(first_space + 1, second_space - first_space - 1);
  Resource resource{"text/html", QByteArray("<html><body>Not Found</body></html>")};
  std::string status = "404 Not Found";
  bool stall = false;
  {
    std::lock_guard lock(mutex_);
    stall = std::find(stalled_.begin(), stalled_.end(), path) != stalled_.end();
  }
  while (stall && !stopping_) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 50) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
  if (stall) return;
  {
    std::lock_guard lock(mutex_);
    if (const auto found = resources_.find(path); found != resources_.end()) {
      resource = found->second;
      status = "200 OK";
    }
  }
  const std::string response_head = "HTTP/1.1 " + status +
                                    "\r\nContent-Type: " + resource.content_type +
                                    "\r\nContent-Length: " + std::to_string(resource.body.size()) +
                                    "\r\nConnection: close\r\n\r\n";
  SendAll(fd, response_head.data(), response_head.size());
  if (head.rfind("HEAD ", 0) == 0) return;
  SendAll(fd, resource.body.constData(), static_cast<std::size_t>(resource.body.size()));
}

QByteArray MakeFlv(const QStringList& codecs, QString& error) {
  QTemporaryDir dir;
  const QString output = dir.filePath("clip.flv");
  // Long enough that a pause and a resume happen well before the end.
  QStringList arguments{
      "-hide_banner", "-loglevel", "error", "-y",
      "-f",           "lavfi",     "-i",    "testsrc=duration=8:size=320x240:rate=25",
      "-f",           "lavfi",     "-i",    "sine=duration=8"};
  arguments << codecs << "-f"
            << "flv" << output;
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", arguments);
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
      ffmpeg.exitCode() != 0) {
    error = "ffmpeg failed: " + ffmpeg.errorString() + " " +
            QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    if (ffmpeg.state() != QProcess::NotRunning) {
      ffmpeg.kill();
      ffmpeg.waitForFinished(5000);
    }
    return {};
  }
  QFile file(output);
  if (!file.open(QIODevice::ReadOnly)) {
    error = "cannot read " + output;
    return {};
  }
  return file.readAll();
}

std::uint16_t UnusedPort() {
  std::uint16_t port = 0;
  const int fd = ListenOnLoopback(port);
  ::close(fd);
  return port;
}

}  // namespace clipwarden::ui::test
