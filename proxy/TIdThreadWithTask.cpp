#include "proxy/TIdThreadWithTask.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "proxy/TIdContext.h"

namespace clipwarden::proxy {

TIdThreadWithTask::TIdThreadWithTask(WorkerOwner& owner, ContextServer& server,
                                     std::optional<int> nice)
    : owner_(owner), server_(server), nice_(nice) {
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
  NativeThread::NameCurrent(owner_.ThreadName(), owner_.KernelThreadName());
  if (nice_) NativeThread::SetCurrentNice(*nice_);
  WaitForGo();
  if (context_) server_.ServeContext(*context_, terminated_);
  // Last use of this object by its own thread: the owner joins the thread
  // and frees the worker from here on, and with it the context, which closes
  // the client connection if the serving left it open. So a connection stays
  // open until its thread is gone, and the threads never outnumber the
  // connections.
  owner_.WorkerEnded(*this);
}

}  // namespace clipwarden::proxy
