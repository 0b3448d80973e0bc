#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "proxy/TIdThreadWithTask.h"

namespace clipwarden::proxy {

class TIdContext;

// The worker factory of one activation of a server: it makes the worker
// threads (one per connection, never reused) and keeps the set of live ones.
//
// Owner and threads: the server makes it when it activates and frees it when
// it deactivates, both on the controlling thread (the GUI thread), which also
// calls WaitForWorkers. Listener threads call PrepareWorker, StartWorker and
// ReleaseWorker; each worker calls WorkerEnded as its last step. The set is
// guarded by one lock, held only for list operations.
//
// Ended workers: a worker's thread cannot join itself, so the worker that
// ends keeps its record in a one-place slot; the next worker to end joins and
// frees it, and the destructor joins the last. So no thread outlives the
// scheduler, and no listener spends time on joins.
//
// Thread names: workers carry the full name `Name() + " User"`
// ("IdHTTPProxyServerScheduler User"), readable through
// NativeThread::CurrentName() and ThreadName(). The kernel keeps only 15
// bytes of a name, and the first 15 would read "IdHTTPProxyServ" for every
// thread of the server; so the kernel gets the server's name cut to 11 bytes
// and a role mark: "IdHTTPProxy Usr" for workers (TIdListenerThread uses
// "IdHTTPProxy L#n"), which ps -L, top -H and /proc show.
class TIdSchedulerOfThreadDefault {
 public:
  // `server_name` names the server ("IdHTTPProxyServer"); the scheduler is
  // named after it with "Scheduler" appended.
  explicit TIdSchedulerOfThreadDefault(const std::string& server_name);
  // Joins the last ended worker. Call after WaitForWorkers.
  ~TIdSchedulerOfThreadDefault();
  TIdSchedulerOfThreadDefault(const TIdSchedulerOfThreadDefault&) = delete;
  TIdSchedulerOfThreadDefault& operator=(const TIdSchedulerOfThreadDefault&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& ThreadName() const { return thread_name_; }
  const std::string& KernelThreadName() const { return kernel_thread_name_; }

  // Listener: a new worker, suspended, entered in the set of live workers;
  // nullptr when the system made no thread. `nice` as for TIdThreadWithTask.
  TIdThreadWithTask* PrepareWorker(std::optional<int> nice) noexcept;
  // Listener: starts a worker from PrepareWorker on `context`.
  void StartWorker(TIdThreadWithTask& worker, std::unique_ptr<TIdContext> context) noexcept;
  // Listener: a worker from PrepareWorker that gets no connection ends.
  void ReleaseWorker(TIdThreadWithTask& worker) noexcept;
  // The worker's own thread, as its last step: takes it out of the live set.
  void WorkerEnded(TIdThreadWithTask& worker) noexcept;

  // Deactivating thread, once the listeners are stopped and every connection
  // was closed: releases workers never started, asks the others to
  // terminate, and returns when no worker is live. No time limit: a worker
  // ends when its connection's calls fail, which the closing ensures.
  void WaitForWorkers();

 private:
  const std::string name_;
  const std::string thread_name_;
  const std::string kernel_thread_name_;

  mutable std::mutex mutex_;
  std::condition_variable all_ended_;
  std::list<TIdThreadWithTask> live_;
  std::list<TIdThreadWithTask> ended_;  // at most the one that ended last
};

// The kernel's short name for a thread of the server `server_name`: the name
// cut to 11 bytes, then `role_mark` (4 bytes, such as " Usr" or " L#1").
std::string KernelThreadNameOf(const std::string& server_name, const std::string& role_mark);

}  // namespace clipwarden::proxy
