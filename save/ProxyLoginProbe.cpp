/*
 * Sends the proxy a small HTTP request over a socket of its own and reads the status it answers
 * with. ProxyAsksForLogin chooses between HEAD and CONNECT, ProbeRequest writes the text with the
 * route's login, and ProxyStatus connects, sends and reads. The deadline and the cancel flag are
 * passed down to WaitFor, which does the waiting because the socket is non-blocking. A failed
 * exchange comes out as status 0, which counts as no login asked.
 */
#include "save/ProxyLoginProbe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <vector>

#include "base/Descriptor.h"

extern "C" {
#include <libavutil/base64.h>
}

namespace clipwarden::save {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kProbeLimit = std::chrono::seconds(10);
// The longest one poll lasts, and so about the longest a wait on the socket takes to notice
// `cancel`.
constexpr int kPollMs = 100;
constexpr std::size_t kMaxStatusLine = 1024;

// Waits for `events` on `fd` in steps of kPollMs until `deadline` or a cancel.
bool WaitFor(int fd, short events, Clock::time_point deadline, const std::atomic<bool>& cancel) {
  while (!cancel.load(std::memory_order_relaxed) && Clock::now() < deadline) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, kPollMs);
    // Ready also means an error or a hang-up, which poll reports unasked; the caller learns which
    // from the call it makes next.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

base::Descriptor Connect(const SaveRoute& route, Clock::time_point deadline,
                         const std::atomic<bool>& cancel) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string host = route.Host();
  // getaddrinfo takes an IPv6 literal without the brackets a URL puts round it: "[::1]" becomes
  // "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (::getaddrinfo(host.c_str(), std::to_string(route.Port()).c_str(), &hints, &found) != 0) {
    return {};
  }
  base::Descriptor socket;
  for (const addrinfo* at = found; at != nullptr && !socket.IsOpen(); at = at->ai_next) {
    base::Descriptor candidate(
        ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol));
    if (!candidate.IsOpen()) continue;
    if (::connect(candidate.Get(), at->ai_addr, at->ai_addrlen) != 0 && errno != EINPROGRESS) {
      continue;
    }
    if (!WaitFor(candidate.Get(), POLLOUT, deadline, cancel)) continue;
    // Writable only means that the attempt has ended; SO_ERROR tells how. A refused connection
    // leaves ECONNREFUSED here, and the next address is tried.
    int problem = 0;
    socklen_t length = sizeof problem;
    ::getsockopt(candidate.Get(), SOL_SOCKET, SO_ERROR, &problem, &length);
    if (problem == 0) socket = std::move(candidate);
  }
  ::freeaddrinfo(found);
  return socket;
}

// "host:port" of an absolute URL, with https's or http's default port.
std::string AuthorityWithPort(std::string_view url, bool secure) {
  // The URL must hold "://", which ProxyAsksForLogin checks first; with npos the sum would point
  // to a wrong place.
  const std::size_t start = url.find("://") + 3;
  std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  // The last colon can belong to an IPv6 literal: in "[::1]" a bracket follows it, so the default
  // port is added, giving "[::1]:80", while in "[::1]:8080" none does and the port stays.
  const std::size_t colon = authority.rfind(':');
  const bool has_port =
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos;
  std::string text(authority);
  if (!has_port) text += secure ? ":443" : ":80";
  return text;
}

// A HEAD of `url` as a save asks it, or (`tunnel`) a CONNECT to its host,
// whose answer can only come from the proxy itself.
std::string ProbeRequest(const SaveRoute& route, const std::string& url, bool tunnel) {
  const bool secure = url.starts_with("https://");
  const std::string authority = AuthorityWithPort(url, secure);
  std::string request = tunnel ? "CONNECT " + authority + " HTTP/1.1\r\n"
                               : "HEAD " + url.substr(0, url.find('#')) + " HTTP/1.1\r\n";
  request += "Host: " + authority + "\r\n";
  if (route.HasLogin()) {
    const std::string login = route.User() + ":" + route.Password();
    // The size macro counts the terminating zero, so data() can be read as a C string below: "u:p"
    // is 3 bytes and takes 4 characters plus the zero.
    std::vector<char> encoded(AV_BASE64_SIZE(login.size()));
    av_base64_encode(encoded.data(), static_cast<int>(encoded.size()),
                     reinterpret_cast<const std::uint8_t*>(login.data()),
                     static_cast<int>(login.size()));
    request += "Proxy-Authorization: Basic " + std::string(encoded.data()) + "\r\n";
    std::fill(encoded.begin(), encoded.end(), '\0');
  }
  request += "Connection: close\r\n\r\n";
  return request;
}

// The status the proxy answers `request` with, or 0 when none came.
int ProxyStatus(const SaveRoute& route, std::string request, const std::atomic<bool>& cancel) {
  const Clock::time_point deadline = Clock::now() + kProbeLimit;
  const base::Descriptor socket = Connect(route, deadline, cancel);
  int status = 0;
  for (std::size_t sent = 0; socket.IsOpen() && sent < request.size();) {
    if (!WaitFor(socket.Get(), POLLOUT, deadline, cancel)) break;
    // MSG_NOSIGNAL turns a connection closed by the proxy into an EPIPE error; without it SIGPIPE
    // could end the process.
    const ssize_t put =
        ::send(socket.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno != EAGAIN && errno != EINTR) break;
    if (put > 0) sent += static_cast<std::size_t>(put);
    // Once all is sent, the answer is read in this same pass, and the outer loop then ends because
    // `sent` has reached the size.
    if (sent < request.size()) continue;
    std::string line;
    while (line.find('\n') == std::string::npos && line.size() < kMaxStatusLine) {
      if (!WaitFor(socket.Get(), POLLIN, deadline, cancel)) break;
      char chunk[256];
      const ssize_t got = ::recv(socket.Get(), chunk, sizeof chunk, 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (got > 0) line.append(chunk, static_cast<std::size_t>(got));
    }
    // "HTTP/1.x 407 ..."
    const std::size_t space = line.find(' ');
    // In "HTTP/1.1 407" the space is at 8, so at least 12 bytes are needed and the digits are
    // bytes 9 to 11. Three checked digits keep stoi from throwing.
    if (line.starts_with("HTTP/") && space != std::string::npos && line.size() >= space + 4) {
      const std::string digits = line.substr(space + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        status = std::stoi(digits);
      }
    }
  }
  std::fill(request.begin(), request.end(), '\0');
  return status;
}

}  // namespace

bool ProxyAsksForLogin(const SaveRoute& route, const std::string& url,
                       const std::atomic<bool>& cancel) {
  if (route.IsDirect() || url.find("://") == std::string::npos) return false;
  const bool secure = url.starts_with("https://");
  const int status = ProxyStatus(route, ProbeRequest(route, url, secure), cancel);
  if (status == 407) return true;
  // Some proxies (tinyproxy) refuse a wrong login with 401, which the
  // video's own server could have sent as well: a CONNECT tells them apart.
  if (status != 401) return false;
  // For https the first request was already a CONNECT, so its 401 came from the proxy. Otherwise a
  // second connection asks, with a time limit of its own.
  if (secure) return true;
  const int tunnel = ProxyStatus(route, ProbeRequest(route, url, true), cancel);
  return tunnel == 407 || tunnel == 401;
}

}  // namespace clipwarden::save
