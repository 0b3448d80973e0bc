#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "proxy/Socket.h"

namespace clipwarden::proxy {

class AresChannel;
struct AresAnswer;

// Lets another thread abandon a name lookup at once: the lookup that runs
// with it, or the next one, which then does not begin. Cancel() may come from
// any thread, before or during the lookup, and stays in force.
class LookupCancel {
 public:
  LookupCancel() = default;
  LookupCancel(const LookupCancel&) = delete;
  LookupCancel& operator=(const LookupCancel&) = delete;

  void Cancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // For the lookup while it waits: `wake` runs once Cancel() comes, on the
  // cancelling thread, with this object's lock held (so it must not call
  // back into this object). Returns false, keeping nothing, when already
  // cancelled. StopWatching() must come before whatever `wake` uses is gone.
  bool Watch(std::function<void()> wake);
  void StopWatching();

 private:
  std::mutex mutex_;
  std::atomic<bool> cancelled_ = false;
  std::function<void()> wake_;  // guarded by mutex_
};

// How long answers are kept.
struct HostResolverLimits {
  // An answer is kept for its time to live, and for at most this long.
  std::chrono::seconds longest_kept{300};
  // A name that did not resolve is asked again after this long.
  std::chrono::seconds failure_kept{3};
};

// The name resolver that one server shares among its connections. It keeps
// every answer for its time to live (an answer from the hosts file until the
// file changes), lets concurrent lookups of one name share one query, and
// keeps a failure for a few seconds. The system's resolver files
// (/etc/hosts, /etc/resolv.conf, /etc/nsswitch.conf) are looked at at most
// once a second; when one of them has changed, every answer is dropped and
// the next query uses the new settings.
//
// Threads: Resolve() is called from any number of threads at once. It has no
// thread of its own: one waiting caller at a time drives the c-ares channel
// for all of them and hands that over when its own lookup ends, so a lookup
// holds no thread beyond the one that asked. While no lookup waits, it holds
// no descriptor either: the channel and its wake-up descriptor live from the
// first lookup that has to ask to the last answer of that busy time. Each
// waiter leaves at once when its LookupCancel is cancelled, whoever else
// waits for the same name; a query that nobody waits for any more is
// abandoned. The destructor must run when no Resolve() call is left.
class HostResolver {
 public:
  explicit HostResolver(HostResolverLimits limits = {});
  ~HostResolver();
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  // Resolves a host to an IPv4 address: "LOCALHOST" in any letter case is
  // 127.0.0.1, a numeric IPv4 address is used as written, an IPv6 address
  // fails, and any other name is looked up in the hosts file and then in DNS
  // (IPv4 only, with the system's resolver settings; letter case does not
  // matter). Raises EIdSocketError 11001 "Host not found." on failure, and
  // EIdConnClosedGracefully when `cancel` was cancelled before the answer.
  in_addr Resolve(const std::string& host, LookupCancel* cancel = nullptr);

  // How many Resolve() calls wait for an answer now.
  std::size_t Waiting() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry;
  struct Submission {
    std::string name;
    std::shared_ptr<Entry> entry;
    std::uint64_t generation = 0;
  };
  // The identity of one of the resolver files, to see that it changed.
  struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };

  // At most once a second: drops expired answers, and every answer when a
  // resolver file has changed.
  void WatchFiles();
  static std::vector<FileStamp> ReadFileStamps();
  void DropAnswers(bool all);
  // The entry for `name` that is current or pending; queues a query when
  // there is none. Called with mutex_ held.
  std::shared_ptr<Entry> FindOrAsk(const std::string& name);
  // Waits until `entry` is answered, driving the channel while nobody else
  // does. Throws EIdConnClosedGracefully when cancelled. With mutex_ held.
  void WaitFor(std::unique_lock<std::mutex>& lock, Entry& entry, LookupCancel* cancel);
  // Drives the channel until `entry` is answered or `cancel` comes, then
  // hands over to another waiter.
  void Lead(std::unique_lock<std::mutex>& lock, const Entry& entry, const LookupCancel* cancel);
  // When nobody waits any more: ends the channel, with every query nobody
  // waits for, and closes the wake-up descriptor; both are made anew for the
  // next lookup that has to ask.
  void CloseWhenIdle(std::unique_lock<std::mutex>& lock);
  // One turn of the channel: submits what is queued or waits for the network
  // once. Runs without mutex_, by the one leading caller.
  void DriveOnce(std::vector<Submission> submissions, bool rebuild) noexcept;
  void OnAnswer(const Submission& submission, const AresAnswer& answer);
  // Wakes the leading caller out of its wait for the network.
  void WakeLeader();
  // Wakes every waiter, to look at its cancel.
  void WakeWaiters();

  const HostResolverLimits limits_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;  // by lower-case name
  std::vector<Submission> queued_;
  std::size_t waiting_ = 0;
  bool leading_ = false;          // someone drives the channel
  bool rebuild_ = false;          // the channel is to be made anew, with new settings
  std::uint64_t generation_ = 0;  // counts the changes of the resolver files
  std::vector<FileStamp> file_stamps_;
  Clock::time_point next_file_check_{};
  Descriptor wake_;  // eventfd; made by the leading caller

  // Used by the leading caller only (handed over under mutex_).
  std::unique_ptr<AresChannel> channel_;
};

// A lookup with a resolver of its own, as HostResolver::Resolve; for callers
// that have no shared resolver.
in_addr ResolveIPv4(const std::string& host, LookupCancel* cancel = nullptr);

}  // namespace clipwarden::proxy
