#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct ares_addrinfo;
struct ares_channeldata;

namespace clipwarden::proxy {

// What one query of an AresChannel came to.
struct AresAnswer {
  enum class Kind {
    kAddress,    // `address` is the first IPv4 address of the answer
    kNoAddress,  // the name does not resolve to IPv4, or asking failed
    kAbandoned,  // the channel dropped the query before its answer
  };
  Kind kind = Kind::kNoAddress;
  in_addr address{};
  // The time to live the name server gave; 0 when there was none.
  std::chrono::seconds ttl{0};
  // Answered within Ask(), which only the hosts file does.
  bool from_hosts_file = false;
};

// One c-ares channel asking for IPv4 addresses: the hosts file first, then
// the name servers of /etc/resolv.conf (in the order the system's files
// give), with its search list and time-outs, all read when the channel is
// made. Not thread-safe: one thread at a time uses it, and the callbacks run
// on that thread, inside Ask(), WaitAndProcess(), AbandonAll() or the
// destructor. Each query's callback runs exactly once.
class AresChannel {
 public:
  using Callback = std::function<void(const AresAnswer&)>;

  // Raises EIdSocketError 11001 when c-ares cannot make the channel.
  AresChannel();
  // Ends every query still running: their callbacks see kAbandoned.
  ~AresChannel();
  AresChannel(const AresChannel&) = delete;
  AresChannel& operator=(const AresChannel&) = delete;

  void Ask(const std::string& name, Callback done);
  // Waits until one of the channel's sockets is ready, its next time-out
  // comes (at most a second), or `wake_fd` (an eventfd, which it then
  // drains) is readable; then lets the channel work.
  void WaitAndProcess(int wake_fd);
  // Ends every query running: their callbacks see kAbandoned.
  void AbandonAll();

 private:
  // A socket of the channel and what it waits for, as c-ares last said.
  struct Socket {
    int fd;
    bool read;
    bool write;
  };

  static void OnResult(void* query, int status, int timeouts, ares_addrinfo* result);
  // c-ares tells of each socket it opens, of each change of what it waits
  // for, and of each socket it closes (neither read nor write).
  static void OnSocketState(void* channel, int fd, int read, int write);

  ares_channeldata* channel_ = nullptr;
  std::vector<Socket> sockets_;
  bool asking_ = false;  // inside Ask(): an answer now comes from the hosts file
};

}  // namespace clipwarden::proxy
