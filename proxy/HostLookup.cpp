// Name resolution for upstream hosts, with c-ares: the lookup runs on the
// calling thread's own channel and waits in poll together with a wake-up
// descriptor, so that LookupCancel stops it at once. A lookup blocked in
// getaddrinfo could only be left to finish on its own, which holds the
// thread (and a deactivation waiting for it) for as long as the name server
// keeps silent.

#include <ares.h>
#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "proxy/ProxyErrors.h"
#include "proxy/Socket.h"

namespace clipwarden::proxy {

namespace {

[[noreturn]] void RaiseHostNotFound() {
  throw EIdSocketError(kHostNotFoundError, kHostNotFoundText);
}

// The numeric forms the system resolver takes for IPv4 ("127.0.0.1", and also
// "127.1", "0x7f000001" or octal parts); inet_aton would also stop at a blank
// and ignore the rest, which no host name may hold.
bool ParseNumericIPv4(const std::string& host, in_addr& address) {
  if (host.empty() || host.find_first_of(" \t\n\v\f\r") != std::string::npos) return false;
  return ::inet_aton(host.c_str(), &address) != 0;
}

void InitLibraryOnce() {
  // A function-local static is initialised once, whichever thread comes first.
  static const int status = ares_library_init(ARES_LIB_INIT_ALL);
  (void)status;
}

}  // namespace

void LookupCancel::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
  }
}

bool LookupCancel::Register(int wake_fd) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  wake_fd_ = wake_fd;
  return true;
}

void LookupCancel::Unregister() {
  std::lock_guard lock(mutex_);
  wake_fd_ = -1;
}

// One lookup of an IPv4 address on a channel of its own (channels are not
// shared between threads). Reads /etc/hosts first and then asks the name
// servers of /etc/resolv.conf, with its search list and time-outs.
class HostLookup {
 public:
  explicit HostLookup(LookupCancel* cancel) : cancel_(cancel) {}
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  in_addr Resolve(const std::string& name);

 private:
  static void OnResult(void* self, int status, int timeouts, ares_addrinfo* result);
  // Waits for the channel's sockets, its next time-out or the wake-up, and
  // lets the channel work; false when the lookup was cancelled.
  bool WaitAndProcess();

  LookupCancel* const cancel_;
  int wake_fd_ = -1;
  bool registered_ = false;
  ares_channel channel_ = nullptr;
  bool done_ = false;
  bool found_ = false;
  in_addr address_{};
};

HostLookup::~HostLookup() {
  // Ends a query still running; its callback sees ARES_EDESTRUCTION.
  if (channel_ != nullptr) ares_destroy(channel_);
  if (registered_) cancel_->Unregister();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

in_addr HostLookup::Resolve(const std::string& name) {
  if (cancel_ != nullptr) {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) RaiseSocketError(errno);
    registered_ = cancel_->Register(wake_fd_);
    if (!registered_) throw EIdConnClosedGracefully();
  }
  InitLibraryOnce();
  ares_options options{};
  if (ares_init_options(&channel_, &options, 0) != ARES_SUCCESS) {
    channel_ = nullptr;
    RaiseHostNotFound();
  }
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  // Answers from /etc/hosts arrive within this call.
  ares_getaddrinfo(channel_, name.c_str(), nullptr, &hints, &HostLookup::OnResult, this);
  while (!done_) {
    if (!WaitAndProcess()) throw EIdConnClosedGracefully();
  }
  if (!found_) RaiseHostNotFound();
  return address_;
}

void HostLookup::OnResult(void* self, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto& lookup = *static_cast<HostLookup*>(self);
  lookup.done_ = true;
  if (status == ARES_SUCCESS && result != nullptr) {
    for (const ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
      if (node->ai_family == AF_INET && node->ai_addr != nullptr) {
        lookup.address_ = reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr;
        lookup.found_ = true;
        break;
      }
    }
  }
  if (result != nullptr) ares_freeaddrinfo(result);
}

bool HostLookup::WaitAndProcess() {
  ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
  const int mask = ares_getsock(channel_, sockets, ARES_GETSOCK_MAXNUM);
  pollfd entries[ARES_GETSOCK_MAXNUM + 1];
  nfds_t count = 0;
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    short events = 0;
    if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
    if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
    if (events != 0) entries[count++] = {sockets[i], events, 0};
  }
  const nfds_t socket_count = count;
  if (wake_fd_ >= 0) entries[count++] = {wake_fd_, POLLIN, 0};
  timeval wait{};
  const timeval* limit = ares_timeout(channel_, nullptr, &wait);
  // A query with neither a socket nor a time-out could never end.
  if (socket_count == 0 && limit == nullptr) RaiseHostNotFound();
  const int timeout_ms =
      limit == nullptr ? -1 : static_cast<int>(wait.tv_sec * 1000 + (wait.tv_usec + 999) / 1000);

  const int ready = ::poll(entries, count, timeout_ms);
  if (ready < 0) {
    if (errno == EINTR) return true;
    RaiseSocketError(errno);
  }
  if (wake_fd_ >= 0 && entries[count - 1].revents != 0) return false;
  if (ready == 0) {
    ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs only
    return true;
  }
  for (nfds_t i = 0; i < socket_count; ++i) {
    const short revents = entries[i].revents;
    if (revents == 0) continue;
    const bool readable = (revents & (POLLIN | POLLERR | POLLHUP)) != 0;
    const bool writable = (revents & POLLOUT) != 0;
    ares_process_fd(channel_, readable ? entries[i].fd : ARES_SOCKET_BAD,
                    writable ? entries[i].fd : ARES_SOCKET_BAD);
  }
  return true;
}

in_addr ResolveIPv4(const std::string& host, LookupCancel* cancel) {
  in_addr address{};
  if (::strcasecmp(host.c_str(), "LOCALHOST") == 0) {
    address.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }
  if (ParseNumericIPv4(host, address)) return address;
  in6_addr ipv6{};
  // Only IPv4 is wanted; a name with a NUL in it would be looked up cut short.
  if (host.empty() || host.find('\0') != std::string::npos ||
      ::inet_pton(AF_INET6, host.c_str(), &ipv6) == 1) {
    RaiseHostNotFound();
  }
  return HostLookup(cancel).Resolve(host);
}

}  // namespace clipwarden::proxy
