#include "proxy/TIdListenerThread.h"

#include <chrono>
#include <memory>
#include <utility>

#include "proxy/TIdContext.h"
#include "proxy/TIdSchedulerOfThreadDefault.h"
#include "proxy/TIdTCPConnection.h"

namespace clipwarden::proxy {

namespace {

// How long a listener waits for a connection before checking whether it was
// stopped; also its pause after a failure, so that one that persists (no
// descriptors, no threads) does not spin it.
constexpr int kAcceptWaitMs = 250;

}  // namespace

TIdListenerThread::TIdListenerThread(const std::string& server_name, ContextFactory& contexts,
                                     TIdSchedulerOfThreadDefault& scheduler, Socket socket,
                                     int number)
    : contexts_(contexts),
      scheduler_(scheduler),
      socket_(std::move(socket)),
      name_(server_name + " Listener #" + std::to_string(number)),
      kernel_name_(KernelThreadNameOf(server_name, " L#" + std::to_string(number))),
      activating_nice_(NativeThread::CurrentNice()) {}

void TIdListenerThread::Start() {
  thread_ = NativeThread(&TIdListenerThread::Entry, this, NativeThread::kWorkerStackSize);
}

void TIdListenerThread::Stop() {
  {
    std::lock_guard lock(pause_mutex_);
    stopped_ = true;
  }
  pause_end_.notify_all();
  // Wakes the wait for a connection at once instead of at its time-out.
  socket_.Shutdown();
  thread_.Join();
  socket_.Close();
}

void* TIdListenerThread::Entry(void* self) {
  static_cast<TIdListenerThread*>(self)->Run();
  return nullptr;
}

void TIdListenerThread::Run() noexcept {
  NativeThread::NameCurrent(name_, kernel_name_);
  if (NativeThread::RaiseCurrentPriority()) {
    // The workers this thread makes must not inherit its raised priority. The
    // kernel can put them back to nice 0 at no cost per worker; each worker
    // sets its nice value itself only when that is not the activating
    // thread's.
    if (!NativeThread::ResetPriorityOfNewThreads() || activating_nice_ != 0) {
      worker_nice_ = activating_nice_;
    }
  }
  while (!stopped_) ServeOneCycle();
}

void TIdListenerThread::ServeOneCycle() noexcept {
  TIdThreadWithTask* spare = scheduler_.PrepareWorker(worker_nice_);
  if (spare == nullptr) {
    Pause();
    return;
  }
  Socket accepted = WaitForConnection();
  if (!accepted.IsOpen()) {
    scheduler_.ReleaseWorker(*spare);
    return;
  }
  try {
    auto context = contexts_.MakeContext(std::make_unique<TIdTCPConnection>(std::move(accepted)));
    scheduler_.StartWorker(*spare, std::move(context));
  } catch (...) {
    // What the cycle made is freed on the way out; the connection closes.
    scheduler_.ReleaseWorker(*spare);
  }
}

Socket TIdListenerThread::WaitForConnection() noexcept {
  while (!stopped_) {
    try {
      // The listening socket does not block: under load a connection is
      // usually queued already, and the wait is only needed when none is.
      Socket accepted = AcceptConnection(socket_);
      if (accepted.IsOpen()) return accepted;
      WaitReadable(socket_.Handle(), kAcceptWaitMs);
    } catch (...) {
      // A failed accept (out of descriptors, or the socket shut down by
      // Stop) ends this cycle only.
      Pause();
      return Socket();
    }
  }
  return Socket();
}

void TIdListenerThread::Pause() noexcept {
  std::unique_lock lock(pause_mutex_);
  pause_end_.wait_for(lock, std::chrono::milliseconds(kAcceptWaitMs),
                      [this] { return stopped_.load(); });
}

}  // namespace clipwarden::proxy
