#include "proxy/TIdThreadWithTask.h"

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
  go_.release();
}

void TIdThreadWithTask::Release() noexcept {
  if (handed_over_.exchange(true)) return;
  go_.release();
}

void* TIdThreadWithTask::Entry(void* self) {
  static_cast<TIdThreadWithTask*>(self)->Run();
  return nullptr;
}

void TIdThreadWithTask::Run() noexcept {
  NativeThread::NameCurrent(scheduler_.ThreadName(), scheduler_.KernelThreadName());
  if (nice_) NativeThread::SetCurrentNice(*nice_);
  go_.acquire();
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
