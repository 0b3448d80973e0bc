#include "proxy/TIdSchedulerOfThreadDefault.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include "proxy/TIdContext.h"

namespace clipwarden::proxy {

namespace {

// How much of the server's name the kernel's 15-byte thread name keeps; the
// other 4 bytes tell the role (" Usr", " L#1").
constexpr std::size_t kKernelNamePrefix = 11;

// How long deactivation waits between rounds of asking workers to end.
constexpr auto kWorkerWaitStep = std::chrono::milliseconds(500);

// The C library gives each new thread a heap (an arena) of its own, up to
// eight per processor, each holding its freed memory for the next thread
// that takes it: with a thread per connection the process's memory grows
// with the machine's processors. A handful of arenas keeps it flat; one
// alone makes every worker wait for every other's allocations.
constexpr int kMallocArenas = 4;

void LimitMallocArenas() {
  static std::once_flag once;
  std::call_once(once, [] { ::mallopt(M_ARENA_MAX, kMallocArenas); });
}

// How many times a listener tries the scheduler's lock before it sleeps on
// it. The lock is held only for a list operation, so a holder that is running
// lets go within a few hundred nanoseconds; sleeping instead costs the
// listener a wake-up by another processor, tens of microseconds on a virtual
// machine, during which its listen queue fills.
constexpr int kLockTries = 200;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

std::unique_lock<std::mutex> LockTryingFirst(std::mutex& mutex) {
  for (int attempt = 0; attempt < kLockTries; ++attempt) {
    if (mutex.try_lock()) return std::unique_lock(mutex, std::adopt_lock);
    CpuRelax();
  }
  return std::unique_lock(mutex);
}

}  // namespace

// The scheduler makes every worker as one of these, so the worker that
// reports its end is found in the lists without a search.
struct TIdSchedulerOfThreadDefault::ScheduledWorker : TIdThreadWithTask {
  using TIdThreadWithTask::TIdThreadWithTask;
  std::list<ScheduledWorker>::iterator position;
};

std::string KernelThreadNameOf(const std::string& server_name, const std::string& role_mark) {
  return server_name.substr(0, kKernelNamePrefix) + role_mark;
}

TIdSchedulerOfThreadDefault::TIdSchedulerOfThreadDefault(const std::string& server_name,
                                                         ContextServer& server)
    : name_(server_name + "Scheduler"),
      thread_name_(name_ + " User"),
      kernel_thread_name_(KernelThreadNameOf(server_name, " Usr")),
      reaper_name_(name_ + " Reaper"),
      reaper_kernel_name_(KernelThreadNameOf(server_name, " Rpr")),
      server_(server) {
  LimitMallocArenas();
  reaper_ =
      NativeThread(&TIdSchedulerOfThreadDefault::ReaperEntry, this, NativeThread::kWorkerStackSize);
}

TIdSchedulerOfThreadDefault::~TIdSchedulerOfThreadDefault() {
  WaitForWorkers();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ended_waiting_.notify_one();
  reaper_.Join();
}

TIdThreadWithTask* TIdSchedulerOfThreadDefault::PrepareWorker(std::optional<int> nice) noexcept {
  // The count is read without the lock: it is written under the lock, and
  // only a listener about to exceed the bound needs to wait for it.
  std::size_t unjoined = unjoined_.load(std::memory_order_acquire);
  if (unjoined > kMostUnjoined) {
    std::unique_lock lock(mutex_);
    joined_.wait(lock,
                 [this] { return unjoined_.load(std::memory_order_relaxed) <= kMostUnjoined; });
    unjoined = unjoined_.load(std::memory_order_relaxed);
  }
  // Made outside the lock: making a thread is a system call that workers
  // ending meanwhile need not wait for. The thread waits for its start
  // signal, which only the caller gives, after this returns.
  std::list<ScheduledWorker> made;
  try {
    made.emplace_back(static_cast<WorkerOwner&>(*this), server_, nice);
  } catch (...) {
    return nullptr;
  }
  ScheduledWorker& worker = made.back();
  worker.position = made.begin();
  auto lock = LockTryingFirst(mutex_);
  most_unjoined_at_make_ = std::max(most_unjoined_at_make_, unjoined);
  live_.splice(live_.end(), made);  // iterators stay valid
  return &worker;
}

void TIdSchedulerOfThreadDefault::StartWorker(TIdThreadWithTask& worker,
                                              std::unique_ptr<TIdContext> context) noexcept {
  worker.Start(std::move(context));
}

void TIdSchedulerOfThreadDefault::ReleaseWorker(TIdThreadWithTask& worker) noexcept {
  worker.Release();
}

void TIdSchedulerOfThreadDefault::WorkerEnded(TIdThreadWithTask& worker) noexcept {
  auto& scheduled = static_cast<ScheduledWorker&>(worker);
  reporting_.fetch_add(1, std::memory_order_relaxed);
  bool none_live = false;
  {
    std::lock_guard lock(mutex_);
    reporting_.fetch_sub(1, std::memory_order_relaxed);
    ended_.splice(ended_.end(), live_, scheduled.position);
    unjoined_.fetch_add(1, std::memory_order_release);
    if (worker.Started()) ++served_and_ended_;
    none_live = live_.empty();
  }
  // Woken after the lock is let go, so the woken thread does not at once
  // sleep on it. The scheduler outlives this call: the reaper joins this
  // thread, which has not left yet, before the scheduler can go.
  if (none_live) all_ended_.notify_all();
  ended_waiting_.notify_one();
}

void* TIdSchedulerOfThreadDefault::ReaperEntry(void* self) {
  static_cast<TIdSchedulerOfThreadDefault*>(self)->Reap();
  return nullptr;
}

void TIdSchedulerOfThreadDefault::Reap() noexcept {
  NativeThread::NameCurrent(reaper_name_, reaper_kernel_name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    ended_waiting_.wait(lock, [this] { return !ended_.empty() || stopping_; });
    // Stopping comes after the last worker has ended, so nothing is left.
    if (ended_.empty()) return;
    // One at a time, the first to end first: a listener waiting for the
    // count to fall goes on as soon as the one it waits for is joined, not
    // when a whole batch is.
    std::list<ScheduledWorker> joining;
    joining.splice(joining.end(), ended_, ended_.begin());
    lock.unlock();
    joining.clear();  // joins the thread, then frees its worker
    lock.lock();
    unjoined_.fetch_sub(1, std::memory_order_release);
    joined_.notify_all();
  }
}

WorkerCounts TIdSchedulerOfThreadDefault::Counts() const {
  std::lock_guard lock(mutex_);
  return {live_.size(), unjoined_.load(std::memory_order_relaxed),
          reporting_.load(std::memory_order_relaxed), served_and_ended_, most_unjoined_at_make_};
}

void TIdSchedulerOfThreadDefault::WaitForWorkers() {
  std::unique_lock lock(mutex_);
  while (!live_.empty()) {
    for (auto worker = live_.rbegin(); worker != live_.rend(); ++worker) {
      if (worker->Started()) {
        worker->Terminate();
      } else {
        worker->Release();
      }
    }
    all_ended_.wait_for(lock, kWorkerWaitStep, [this] { return live_.empty(); });
  }
}

}  // namespace clipwarden::proxy
