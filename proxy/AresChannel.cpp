#include "proxy/AresChannel.h"

#include <ares.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "proxy/ProxyErrors.h"

namespace clipwarden::proxy {

namespace {

// The longest single wait, so that a channel left without a time-out of its
// own is looked at again.
constexpr int kLongestWaitMs = 1000;

void InitLibraryOnce() {
  // A function-local static is initialised once, whichever thread comes first.
  static const int status = ares_library_init(ARES_LIB_INIT_ALL);
  (void)status;
}

struct Query {
  AresChannel::Callback done;
  const bool* asking;  // the channel's flag: true while Ask() runs
};

// The shortest time to live along the answer: its CNAME records and the
// address record used.
std::chrono::seconds TimeToLive(const ares_addrinfo& result, const ares_addrinfo_node& node) {
  int ttl = node.ai_ttl;
  for (const ares_addrinfo_cname* cname = result.cnames; cname != nullptr; cname = cname->next) {
    ttl = std::min(ttl, cname->ttl);
  }
  return std::chrono::seconds(std::max(ttl, 0));
}

AresAnswer ReadAnswer(int status, const ares_addrinfo* result) {
  AresAnswer answer;
  if (status == ARES_ECANCELLED || status == ARES_EDESTRUCTION) {
    answer.kind = AresAnswer::Kind::kAbandoned;
    return answer;
  }
  if (status != ARES_SUCCESS || result == nullptr) return answer;
  for (const ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
    if (node->ai_family == AF_INET && node->ai_addr != nullptr) {
      answer.kind = AresAnswer::Kind::kAddress;
      answer.address = reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr;
      answer.ttl = TimeToLive(*result, *node);
      break;
    }
  }
  return answer;
}

}  // namespace

AresChannel::AresChannel() {
  InitLibraryOnce();
  ares_options options{};
  options.sock_state_cb = &AresChannel::OnSocketState;
  options.sock_state_cb_data = this;
  ares_channel channel = nullptr;
  if (ares_init_options(&channel, &options, ARES_OPT_SOCK_STATE_CB) != ARES_SUCCESS) {
    throw EIdSocketError(kHostNotFoundError, kHostNotFoundText);
  }
  channel_ = channel;
}

AresChannel::~AresChannel() { ares_destroy(channel_); }

void AresChannel::Ask(const std::string& name, Callback done) {
  auto query = std::make_unique<Query>(Query{std::move(done), &asking_});
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  asking_ = true;
  // The callback owns the query from here on; it runs exactly once.
  ares_getaddrinfo(channel_, name.c_str(), nullptr, &hints, &AresChannel::OnResult,
                   query.release());
  asking_ = false;
}

void AresChannel::OnResult(void* query_pointer, int status, int /*timeouts*/,
                           ares_addrinfo* result) {
  const std::unique_ptr<Query> query(static_cast<Query*>(query_pointer));
  AresAnswer answer = ReadAnswer(status, result);
  answer.from_hosts_file = *query->asking && answer.kind == AresAnswer::Kind::kAddress;
  if (result != nullptr) ares_freeaddrinfo(result);
  query->done(answer);
}

void AresChannel::OnSocketState(void* channel_pointer, int fd, int read, int write) {
  std::vector<Socket>& sockets = static_cast<AresChannel*>(channel_pointer)->sockets_;
  const auto known =
      std::find_if(sockets.begin(), sockets.end(), [fd](const Socket& s) { return s.fd == fd; });
  if (read == 0 && write == 0) {
    if (known != sockets.end()) sockets.erase(known);
  } else if (known != sockets.end()) {
    known->read = read != 0;
    known->write = write != 0;
  } else {
    sockets.push_back({fd, read != 0, write != 0});
  }
}

void AresChannel::WaitAndProcess(int wake_fd) {
  // The sockets as the state callback left them; processing below may change
  // that list, so the wait works on a copy.
  std::vector<pollfd> entries;
  entries.reserve(sockets_.size() + 1);
  for (const Socket& socket : sockets_) {
    short events = 0;
    if (socket.read) events |= POLLIN;
    if (socket.write) events |= POLLOUT;
    entries.push_back({socket.fd, events, 0});
  }
  const std::size_t socket_count = entries.size();
  entries.push_back({wake_fd, POLLIN, 0});
  timeval longest{kLongestWaitMs / 1000, 0};
  timeval wait{};
  const timeval* limit = ares_timeout(channel_, &longest, &wait);
  const int timeout_ms = static_cast<int>(limit->tv_sec * 1000 + (limit->tv_usec + 999) / 1000);

  const int ready = ::poll(entries.data(), entries.size(), timeout_ms);
  if (ready < 0) return;  // interrupted: the caller comes again
  if (entries.back().revents != 0) {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t drained = ::read(wake_fd, &value, sizeof value);
  }
  if (ready == 0) {
    ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs only
    return;
  }
  for (std::size_t i = 0; i < socket_count; ++i) {
    const short revents = entries[i].revents;
    if (revents == 0) continue;
    const bool readable = (revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    const bool writable = (revents & POLLOUT) != 0;
    ares_process_fd(channel_, readable ? entries[i].fd : ARES_SOCKET_BAD,
                    writable ? entries[i].fd : ARES_SOCKET_BAD);
  }
}

void AresChannel::AbandonAll() { ares_cancel(channel_); }

}  // namespace clipwarden::proxy
