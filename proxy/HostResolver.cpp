// Name resolution for upstream hosts, with c-ares, shared by every connection
// of a server. Waiting callers take turns at driving the one channel, in poll
// together with a wake-up descriptor: a new query, a cancel or a change of the
// resolver files wakes the caller that drives it. A lookup blocked in
// getaddrinfo could only be left to finish on its own, which holds the thread
// (and a deactivation waiting for it) for as long as the name server keeps
// silent.

#include "proxy/HostResolver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/TextUtils.h"
#include "proxy/AresChannel.h"
#include "proxy/ProxyErrors.h"

namespace clipwarden::proxy {

namespace {

using namespace std::chrono_literals;

// The files whose change makes every answer void.
constexpr const char* kResolverFiles[] = {"/etc/hosts", "/etc/resolv.conf", "/etc/nsswitch.conf"};
constexpr auto kFileCheckInterval = 1s;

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

// The address of a host that needs no lookup; none for a name to look up.
// Raises host-not-found for text that is no IPv4 host at all.
std::optional<in_addr> AddressWithoutLookup(const std::string& host) {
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
  return std::nullopt;
}

// Watches a LookupCancel for as long as a lookup runs.
class CancelWatch {
 public:
  CancelWatch(LookupCancel* cancel, std::function<void()> wake) : cancel_(cancel) {
    if (cancel_ != nullptr && !cancel_->Watch(std::move(wake))) throw EIdConnClosedGracefully();
  }
  ~CancelWatch() {
    if (cancel_ != nullptr) cancel_->StopWatching();
  }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  LookupCancel* const cancel_;
};

bool IsCancelled(const LookupCancel* cancel) { return cancel != nullptr && cancel->Cancelled(); }

}  // namespace

void LookupCancel::Cancel() {
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (wake_) wake_();
}

bool LookupCancel::Watch(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (Cancelled()) return false;
  wake_ = std::move(wake);
  return true;
}

void LookupCancel::StopWatching() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

// One name's answer, or the query that is to give it.
struct HostResolver::Entry {
  bool done = false;
  bool found = false;
  in_addr address{};
  Clock::time_point expires{};
  std::size_t waiters = 0;
  // Every waiter left before the answer; the query's answer is dropped.
  bool abandoned = false;
};

HostResolver::HostResolver(HostResolverLimits limits) : limits_(limits) {}

HostResolver::~HostResolver() {
  // Queries still on the channel have no waiter; their answers are dropped.
  channel_.reset();
}

std::size_t HostResolver::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

in_addr HostResolver::Resolve(const std::string& host, LookupCancel* cancel) {
  if (const std::optional<in_addr> address = AddressWithoutLookup(host)) return *address;
  if (IsCancelled(cancel)) throw EIdConnClosedGracefully();
  WatchFiles();
  const CancelWatch watch(cancel, [this] { WakeWaiters(); });
  std::unique_lock lock(mutex_);
  const std::shared_ptr<Entry> entry = FindOrAsk(base::AsciiLower(host));
  if (!entry->done) WaitFor(lock, *entry, cancel);
  if (!entry->found) RaiseHostNotFound();
  return entry->address;
}

std::shared_ptr<HostResolver::Entry> HostResolver::FindOrAsk(const std::string& name) {
  std::shared_ptr<Entry>& slot = entries_[name];
  if (slot && slot->done && Clock::now() >= slot->expires) slot.reset();
  if (!slot) {
    slot = std::make_shared<Entry>();
    queued_.push_back({name, slot, 0});
    WakeLeader();
  }
  return slot;
}

void HostResolver::WaitFor(std::unique_lock<std::mutex>& lock, Entry& entry, LookupCancel* cancel) {
  ++entry.waiters;
  ++waiting_;
  while (!entry.done && !IsCancelled(cancel)) {
    if (leading_) {
      changed_.wait(lock);
    } else {
      Lead(lock, entry, cancel);
    }
  }
  --entry.waiters;
  --waiting_;
  // The last waiter of a name abandons its query.
  if (!entry.done && entry.waiters == 0) {
    entry.abandoned = true;
    std::erase_if(entries_, [&](const auto& item) { return item.second.get() == &entry; });
    std::erase_if(queued_, [&](const Submission& item) { return item.entry.get() == &entry; });
  }
  CloseWhenIdle(lock);
  if (!entry.done) throw EIdConnClosedGracefully();
}

void HostResolver::Lead(std::unique_lock<std::mutex>& lock, const Entry& entry,
                        const LookupCancel* cancel) {
  leading_ = true;
  // Without it the leader still sees the network, and the rest within a
  // second.
  if (!wake_.IsOpen()) wake_ = Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  while (!entry.done && !IsCancelled(cancel)) {
    std::vector<Submission> submissions = std::exchange(queued_, {});
    for (Submission& submission : submissions) submission.generation = generation_;
    const bool rebuild = std::exchange(rebuild_, false);
    lock.unlock();
    DriveOnce(std::move(submissions), rebuild);
    lock.lock();
  }
  leading_ = false;
  changed_.notify_all();  // another waiter takes over
}

void HostResolver::CloseWhenIdle(std::unique_lock<std::mutex>& lock) {
  if (waiting_ != 0 || leading_) return;
  // Leading now, so that nobody else uses the channel or the wake-up.
  leading_ = true;
  std::unique_ptr<AresChannel> channel = std::move(channel_);
  lock.unlock();
  channel.reset();  // queries nobody waits for end here
  lock.lock();
  wake_.Close();
  leading_ = false;
  changed_.notify_all();
}

void HostResolver::DriveOnce(std::vector<Submission> submissions, bool rebuild) noexcept {
  if (rebuild) channel_.reset();  // queries still running are asked again
  if (!channel_ && !submissions.empty()) {
    try {
      channel_ = std::make_unique<AresChannel>();
    } catch (const EIdException&) {
      for (const Submission& submission : submissions) OnAnswer(submission, AresAnswer{});
      return;
    }
  }
  if (!submissions.empty()) {
    for (Submission& submission : submissions) {
      const std::string name = submission.name;
      channel_->Ask(name, [this, submission = std::move(submission)](const AresAnswer& answer) {
        OnAnswer(submission, answer);
      });
    }
    // Answers from the hosts file have come already: look before waiting.
    return;
  }
  if (channel_) {
    channel_->WaitAndProcess(wake_.Get());
    return;
  }
  // No channel and nothing to ask: only a wake-up can bring work.
  pollfd wake{wake_.Get(), POLLIN, 0};
  if (::poll(&wake, 1, 1000) > 0) {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t drained = ::read(wake_.Get(), &value, sizeof value);
  }
}

void HostResolver::OnAnswer(const Submission& submission, const AresAnswer& answer) {
  std::lock_guard lock(mutex_);
  Entry& entry = *submission.entry;
  if (entry.abandoned || entry.done) return;
  // Dropped by a rebuild, or asked with settings that have changed since:
  // asked again.
  if (answer.kind == AresAnswer::Kind::kAbandoned || submission.generation != generation_) {
    queued_.push_back({submission.name, submission.entry, 0});
    return;
  }
  entry.done = true;
  entry.found = answer.kind == AresAnswer::Kind::kAddress;
  entry.address = answer.address;
  std::chrono::seconds kept = limits_.failure_kept;
  if (entry.found) {
    kept =
        answer.from_hosts_file ? limits_.longest_kept : std::min(answer.ttl, limits_.longest_kept);
  }
  entry.expires = Clock::now() + kept;
  changed_.notify_all();
}

void HostResolver::WakeLeader() {
  if (leading_ && wake_.IsOpen()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
  }
}

void HostResolver::WakeWaiters() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
  WakeLeader();
}

void HostResolver::WatchFiles() {
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    if (now < next_file_check_) return;
    next_file_check_ = now + kFileCheckInterval;
  }
  std::vector<FileStamp> stamps = ReadFileStamps();
  std::lock_guard lock(mutex_);
  const bool changed = !file_stamps_.empty() && stamps != file_stamps_;
  file_stamps_ = std::move(stamps);
  if (changed) {
    ++generation_;
    rebuild_ = true;
    WakeLeader();
  }
  DropAnswers(changed);
}

std::vector<HostResolver::FileStamp> HostResolver::ReadFileStamps() {
  std::vector<FileStamp> stamps;
  for (const char* path : kResolverFiles) {
    FileStamp stamp;
    struct stat status {};
    if (::stat(path, &status) == 0) {
      stamp.exists = true;
      stamp.device = status.st_dev;
      stamp.inode = status.st_ino;
      stamp.size = status.st_size;
      stamp.modified_ns = status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec;
      stamp.changed_ns = status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec;
    }
    stamps.push_back(stamp);
  }
  return stamps;
}

void HostResolver::DropAnswers(bool all) {
  const Clock::time_point now = Clock::now();
  std::erase_if(entries_, [&](const auto& item) {
    const Entry& entry = *item.second;
    return entry.done && (all || now >= entry.expires);
  });
}

in_addr ResolveIPv4(const std::string& host, LookupCancel* cancel) {
  HostResolver resolver;
  return resolver.Resolve(host, cancel);
}

}  // namespace clipwarden::proxy
