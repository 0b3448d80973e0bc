#include "proxy/NativeThread.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace clipwarden::proxy {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackSize = 4 * 1024 * 1024;  // sanitizers need room
#else
constexpr std::size_t kStackSize = 256 * 1024;
#endif

constexpr int kHighestNice = -20;

// Points into storage that the thread's owner keeps for the thread's life.
thread_local std::string_view current_name;

// A thread's stack: one mapping, a guard page below the stack proper.
struct Stack {
  void* mapping = nullptr;
  std::size_t mapping_size = 0;
};

// The stacks of joined threads, for the threads made next. One lock, held
// for a vector operation; the system calls happen outside it.
class StackCache {
 public:
  static StackCache& Get() {
    static StackCache* cache = new StackCache;  // never destroyed: threads may end late
    return *cache;
  }

  // A stack with `stack_size` usable bytes; a mapping of none on failure.
  Stack Take(std::size_t stack_size) {
    const std::size_t mapping_size = stack_size + GuardSize();
    {
      std::lock_guard lock(mutex_);
      for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
        if (kept->mapping_size != mapping_size) continue;
        const Stack stack = *kept;
        kept_.erase(std::next(kept).base());
        return stack;
      }
    }
    void* mapping = ::mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return {};
    ::mprotect(mapping, GuardSize(), PROT_NONE);  // an overflow faults
    return {mapping, mapping_size};
  }

  // Keeps the stack of a joined thread, or unmaps it when enough are kept.
  void Give(Stack stack) {
    {
      std::lock_guard lock(mutex_);
      if (kept_.size() < NativeThread::kStacksKept) {
        kept_.push_back(stack);
        return;
      }
    }
    ::munmap(stack.mapping, stack.mapping_size);
  }

 private:
  StackCache() { kept_.reserve(NativeThread::kStacksKept); }
  static std::size_t GuardSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

  std::mutex mutex_;
  std::vector<Stack> kept_;
};

}  // namespace

const std::size_t NativeThread::kWorkerStackSize = kStackSize;

NativeThread::NativeThread(Entry entry, void* argument, std::size_t stack_size) {
  const Stack stack = StackCache::Get().Take(stack_size);
  if (stack.mapping == nullptr) throw std::system_error(ENOMEM, std::generic_category(), "mmap");
  const std::size_t guard = stack.mapping_size - stack_size;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstack(&attributes, static_cast<char*>(stack.mapping) + guard, stack_size);
  const int error = pthread_create(&handle_, &attributes, entry, argument);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    StackCache::Get().Give(stack);
    throw std::system_error(error, std::generic_category(), "pthread_create");
  }
  joinable_ = true;
  stack_ = stack.mapping;
  stack_mapping_size_ = stack.mapping_size;
}

NativeThread::NativeThread(NativeThread&& other) noexcept
    : handle_(other.handle_),
      joinable_(std::exchange(other.joinable_, false)),
      stack_(std::exchange(other.stack_, nullptr)),
      stack_mapping_size_(std::exchange(other.stack_mapping_size_, 0)) {}

NativeThread& NativeThread::operator=(NativeThread&& other) noexcept {
  if (this != &other) {
    Join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
    stack_ = std::exchange(other.stack_, nullptr);
    stack_mapping_size_ = std::exchange(other.stack_mapping_size_, 0);
  }
  return *this;
}

void NativeThread::Join() {
  if (!joinable_) return;
  pthread_join(handle_, nullptr);
  joinable_ = false;
  // The thread has left its stack: the next thread may take it.
  StackCache::Get().Give({std::exchange(stack_, nullptr), std::exchange(stack_mapping_size_, 0)});
}

void NativeThread::NameCurrent(std::string_view full_name, std::string_view kernel_name) {
  current_name = full_name;
  char name[kKernelNameLength + 1] = {};
  std::memcpy(name, kernel_name.data(), std::min(kernel_name.size(), kKernelNameLength));
  // On the calling thread this is one prctl; naming another thread would
  // open its comm file instead.
  ::prctl(PR_SET_NAME, name, 0, 0, 0);
}

std::string_view NativeThread::CurrentName() { return current_name; }

int NativeThread::CurrentNice() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);  // 0: the calling thread
  return (nice == -1 && errno != 0) ? 0 : nice;
}

bool NativeThread::RaiseCurrentPriority() {
  const int before = CurrentNice();
  if (before == kHighestNice) return false;
  if (::setpriority(PRIO_PROCESS, 0, kHighestNice) == 0) return true;
  // Without the privilege, RLIMIT_NICE may still allow a step up: its soft
  // limit r permits nice values down to 20 - r.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  const int lowest = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
  if (lowest >= before) return false;
  return ::setpriority(PRIO_PROCESS, 0, lowest) == 0;
}

bool NativeThread::ResetPriorityOfNewThreads() {
  const sched_param normal{};
  return ::sched_setscheduler(0, SCHED_OTHER | SCHED_RESET_ON_FORK, &normal) == 0;
}

void NativeThread::SetCurrentNice(int nice) { ::setpriority(PRIO_PROCESS, 0, nice); }

}  // namespace clipwarden::proxy
