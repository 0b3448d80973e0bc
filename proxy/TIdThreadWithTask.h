#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <optional>

#include "proxy/NativeThread.h"

namespace clipwarden::proxy {

class TIdContext;
class TIdSchedulerOfThreadDefault;

// One worker thread and the connection it serves. A worker is made for one
// connection and ends with it; it is never given a second one.
//
// Life: the scheduler makes it on a listener's thread, before that listener
// waits for a connection, so its thread already exists, suspended on its
// start signal, when a connection arrives. The same listener then either
// starts it with the connection's context (Start) or releases it unstarted
// (Release). A started worker, on its own thread: lists the context with the
// server, serves lines until the connection closes or the worker is asked to
// terminate, unlists and frees the context (closing the connection), and
// reports to the scheduler that it has ended. An error that ends the serving
// is dropped there: nothing leaves the thread.
//
// Ownership: the scheduler owns this object (in its set of live workers, then
// as the last ended worker until the next one ends or the scheduler goes) and
// joins its thread before freeing it; the worker owns its context once
// started. Thread names: see TIdSchedulerOfThreadDefault.
class TIdThreadWithTask {
 public:
  // Scheduler, on a listener's thread; the thread itself is made by
  // CreateThread once the scheduler has listed the worker. `nice`, when
  // given, is the nice value the thread takes first (it would otherwise
  // inherit its maker's, and a listener runs at a raised priority).
  TIdThreadWithTask(TIdSchedulerOfThreadDefault& scheduler, std::optional<int> nice)
      : scheduler_(scheduler), nice_(nice) {}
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
  friend class TIdSchedulerOfThreadDefault;

  // Raises std::system_error when the system refuses a thread.
  void CreateThread();
  static void* Entry(void* self);
  void Run() noexcept;
  void Serve() noexcept;

  TIdSchedulerOfThreadDefault& scheduler_;
  const std::optional<int> nice_;
  // Start signal: the thread waits on it with a futex, and the maker wakes it
  // only when it waits already (one system call each way, none spent
  // spinning).
  enum GoState : int { kSuspended = 0, kWaiting = 1, kGo = 2 };
  void SignalGo() noexcept;
  void WaitForGo() noexcept;

  std::unique_ptr<TIdContext> context_;  // written before the go signal
  std::atomic<int> go_ = kSuspended;
  std::atomic<bool> handed_over_ = false;  // Start or Release was called
  std::atomic<bool> started_ = false;
  std::atomic<bool> terminated_ = false;
  // Where the scheduler keeps this worker; written under the scheduler's
  // lock before the thread exists.
  std::list<TIdThreadWithTask>::iterator position_;
  // Written by CreateThread before the maker signals go; read only by the
  // one who frees the worker, after the thread has ended. Declared last, so
  // it is joined before the other members go.
  NativeThread thread_;
};

}  // namespace clipwarden::proxy
