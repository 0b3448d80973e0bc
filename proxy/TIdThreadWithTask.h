#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "proxy/ContextService.h"
#include "proxy/NativeThread.h"

namespace clipwarden::proxy {

class TIdContext;
class TIdThreadWithTask;

// What a worker needs of whoever made it: the names its thread carries, and
// the report, made on the worker's own thread as its last use of the worker,
// that it has ended. The owner joins the thread after that report and frees
// the worker; it must outlive the worker's thread.
class WorkerOwner {
 public:
  // Full name (NativeThread::CurrentName) and the kernel's short name.
  virtual const std::string& ThreadName() const = 0;
  virtual const std::string& KernelThreadName() const = 0;
  virtual void WorkerEnded(TIdThreadWithTask& worker) noexcept = 0;

 protected:
  ~WorkerOwner() = default;
};

// One worker thread and the connection it serves. A worker is made for one
// connection and ends with it; it is never given a second one.
//
// Life: the owner (the scheduler) makes it on a listener's thread, before
// that listener waits for a connection, so its thread already exists,
// suspended on its start signal, when a connection arrives. The same listener
// then either starts it with the connection's context (Start) or releases it
// unstarted (Release). A started worker, on its own thread, has the server
// serve the context (ContextServer::ServeContext: listing it, serving lines
// until the connection closes or the worker is asked to terminate, unlisting
// it) and reports to its owner that it has ended. A released worker reports
// at once.
//
// Ownership: the owner owns this object and joins its thread (the destructor
// does) once it has reported; the worker owns its context once started, and
// frees it, closing the connection if it is still open, only when it is
// freed itself, after the join.
// Thread names: see TIdSchedulerOfThreadDefault.
class TIdThreadWithTask {
 public:
  // Makes the thread, which waits for Start or Release; raises
  // std::system_error when the system refuses one. `nice`, when given, is the
  // nice value the thread takes first (it would otherwise inherit its
  // maker's, and a listener runs at a raised priority).
  TIdThreadWithTask(WorkerOwner& owner, ContextServer& server, std::optional<int> nice);
  TIdThreadWithTask(const TIdThreadWithTask&) = delete;
  TIdThreadWithTask& operator=(const TIdThreadWithTask&) = delete;
  ~TIdThreadWithTask() = default;  // the member thread joins

  // Listener's thread, once: lets the thread serve `context`.
  void Start(std::unique_ptr<TIdContext> context) noexcept;
  // Listener's or deactivating thread, instead of Start: the thread ends
  // without serving anything. Does nothing after Start or Release.
  void Release() noexcept;
  // Any thread: a started worker stops before its next line.
  void Terminate() noexcept { terminated_ = true; }
  bool Started() const { return started_; }

 private:
  static void* Entry(void* self);
  void Run() noexcept;

  // Start signal: the thread waits on it with a futex, and the maker wakes it
  // only when it waits already (one system call each way, none spent
  // spinning).
  enum GoState : int { kSuspended = 0, kWaiting = 1, kGo = 2 };
  void SignalGo() noexcept;
  void WaitForGo() noexcept;

  WorkerOwner& owner_;
  ContextServer& server_;
  const std::optional<int> nice_;
  std::unique_ptr<TIdContext> context_;  // written before the go signal
  std::atomic<int> go_ = kSuspended;
  std::atomic<bool> handed_over_ = false;  // Start or Release was called
  std::atomic<bool> started_ = false;
  std::atomic<bool> terminated_ = false;
  // Made last in the constructor and declared last, so it is joined before
  // the other members go; read only by the one who frees the worker.
  NativeThread thread_;
};

}  // namespace clipwarden::proxy
