#include "proxy/NativeThread.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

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

}  // namespace

const std::size_t NativeThread::kWorkerStackSize = kStackSize;

NativeThread::NativeThread(Entry entry, void* argument, std::size_t stack_size) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_size);
  const int error = pthread_create(&handle_, &attributes, entry, argument);
  pthread_attr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  joinable_ = true;
}

NativeThread::NativeThread(NativeThread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

NativeThread& NativeThread::operator=(NativeThread&& other) noexcept {
  if (this != &other) {
    Join();
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

void NativeThread::Join() {
  if (!joinable_) return;
  pthread_join(handle_, nullptr);
  joinable_ = false;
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
