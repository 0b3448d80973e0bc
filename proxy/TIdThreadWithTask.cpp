#include "proxy/TIdThreadWithTask.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "proxy/TIdCustomTCPServer.h"
#include "proxy/TIdHTTPProxyServerContext.h"
#include "proxy/TIdSchedulerOfThreadDefault.h"

namespace clipwarden::proxy {

void TIdThreadWithTask::CreateThread() {
  thread_ = NativeThread(&TIdThreadWithTask::Entry, this, NativeThread::kWorkerStackSize);
}

void TIdThreadWithTask::Start(std::unique_ptr<TIdContext> context) noexcept {
  if (handed_over_.exchange(true)) return;
  context_ = std::move(context);
  started_ = true;
  SignalGo();
}

void TIdThreadWithTask::Release() noexcept {
  if (handed_over_.exchange(true)) return;
  SignalGo();
}

void TIdThreadWithTask::SignalGo() noexcept {
  if (go_.exchange(kGo) == kWaiting) {
    ::syscall(SYS_futex, reinterpret_cast<int*>(&go_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

void TIdThreadWithTask::WaitForGo() noexcept {
  int expected = kSuspended;
  if (!go_.compare_exchange_strong(expected, kWaiting)) return;  // signalled already
  while (go_.load() == kWaiting) {
    // Returns at once when the value is no longer kWaiting.
    ::syscall(SYS_futex, reinterpret_cast<int*>(&go_), FUTEX_WAIT_PRIVATE, kWaiting, nullptr,
              nullptr, 0);
  }
}

void* TIdThreadWithTask::Entry(void* self) {
  static_cast<TIdThreadWithTask*>(self)->Run();
  return nullptr;
}

void TIdThreadWithTask::Run() noexcept {
  NativeThread::NameCurrent(scheduler_.ThreadName(), scheduler_.KernelThreadName());
  if (nice_) NativeThread::SetCurrentNice(*nice_);
  WaitForGo();
  if (context_) Serve();
  // Last use of this object by its own thread: the next worker to end, or
  // the scheduler, joins the thread and frees the record.
  scheduler_.WorkerEnded(*this);
}

void TIdThreadWithTask::Serve() noexcept {
  TIdCustomTCPServer& server = context_->Server();
  try {
    const auto listed = server.AddContext(*context_);
    try {
      while (!terminated_ && server.ServeOneLine(*context_)) {
      }
    } catch (...) {
      // An error ends the connection silently.
    }
    server.RemoveContext(listed);
  } catch (...) {
    // No memory to list the context: the connection closes unserved.
  }
  context_.reset();  // closes the client connection
}

}  // namespace clipwarden::proxy
