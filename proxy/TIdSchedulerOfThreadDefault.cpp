#include "proxy/TIdSchedulerOfThreadDefault.h"

#include <chrono>
#include <utility>

#include "proxy/NativeThread.h"
#include "proxy/TIdHTTPProxyServerContext.h"

namespace clipwarden::proxy {

namespace {

// How much of the server's name the kernel's 15-byte thread name keeps; the
// other 4 bytes tell the role (" Usr", " L#1").
constexpr std::size_t kKernelNamePrefix = 11;

// How long deactivation waits between rounds of asking workers to end.
constexpr auto kWorkerWaitStep = std::chrono::milliseconds(500);

}  // namespace

std::string KernelThreadNameOf(const std::string& server_name, const std::string& role_mark) {
  return server_name.substr(0, kKernelNamePrefix) + role_mark;
}

TIdSchedulerOfThreadDefault::TIdSchedulerOfThreadDefault(const std::string& server_name)
    : name_(server_name + "Scheduler"),
      thread_name_(name_ + " User"),
      kernel_thread_name_(KernelThreadNameOf(server_name, " Usr")) {}

TIdSchedulerOfThreadDefault::~TIdSchedulerOfThreadDefault() {
  // WaitForWorkers has emptied the live set; joining the last ended worker
  // here means no thread outlives the scheduler.
  WaitForWorkers();
  std::lock_guard lock(mutex_);
  ended_.clear();
}

TIdThreadWithTask* TIdSchedulerOfThreadDefault::PrepareWorker(std::optional<int> nice) noexcept {
  TIdThreadWithTask* worker = nullptr;
  try {
    std::lock_guard lock(mutex_);
    worker = &live_.emplace_back(*this, nice);
    worker->position_ = std::prev(live_.end());
  } catch (...) {
    return nullptr;
  }
  try {
    // Outside the lock: making a thread is a system call that workers
    // ending meanwhile need not wait for.
    worker->CreateThread();
  } catch (...) {
    std::lock_guard lock(mutex_);
    live_.erase(worker->position_);
    if (live_.empty()) all_ended_.notify_all();
    return nullptr;
  }
  return worker;
}

void TIdSchedulerOfThreadDefault::StartWorker(TIdThreadWithTask& worker,
                                              std::unique_ptr<TIdContext> context) noexcept {
  worker.Start(std::move(context));
}

void TIdSchedulerOfThreadDefault::ReleaseWorker(TIdThreadWithTask& worker) noexcept {
  worker.Release();
}

void TIdSchedulerOfThreadDefault::WorkerEnded(TIdThreadWithTask& worker) noexcept {
  std::list<TIdThreadWithTask> previous;
  {
    std::lock_guard lock(mutex_);
    previous.splice(previous.end(), ended_);
    ended_.splice(ended_.end(), live_, worker.position_);
    if (live_.empty()) all_ended_.notify_all();
  }
  // Joins the worker that ended before this one (its thread has left, or is
  // leaving, WorkerEnded) and frees it.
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
