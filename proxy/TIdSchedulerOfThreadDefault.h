#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "proxy/ContextService.h"
#include "proxy/NativeThread.h"
#include "proxy/TIdThreadWithTask.h"

namespace clipwarden::proxy {

class TIdContext;

// What the scheduler's bound counts, read at one moment under its lock.
struct WorkerCounts {
  std::size_t live = 0;      // made and not yet ended: spares and workers serving
  std::size_t unjoined = 0;  // ended, not yet joined by the reaper
  // Ended and reporting it, still waiting for the scheduler's lock (on a
  // busy machine the lock's holder may be off the processor for a while).
  std::size_t reporting = 0;
  // Workers that served a connection and have reported their end, over the
  // scheduler's life.
  std::size_t served_and_ended = 0;
  // The most ended workers that waited to be joined when a listener went on
  // to make a spare, over the scheduler's life: never above kMostUnjoined.
  std::size_t most_unjoined_at_make = 0;
};

// The worker factory of one activation of a server: it makes the worker
// threads (one per connection, never reused), keeps the set of live ones, and
// joins each one that has ended.
//
// Owner and threads: the server makes it when it activates and frees it when
// it deactivates, both on the controlling thread (the GUI thread), which also
// calls WaitForWorkers. Listener threads call PrepareWorker, StartWorker and
// ReleaseWorker; each worker reports its end (WorkerOwner) as its last step.
// The sets are guarded by one lock, held only for list operations.
//
// Ended workers: a thread cannot join itself, and a worker that joined
// another would wait for that one's exit, each exit waiting for the one
// before. So the scheduler runs one more thread, the reaper, which joins and
// frees ended workers one at a time as they report; no worker ever waits for
// another. A worker that has reported still runs for a moment until its
// thread has left, and under load, or while a listener at a raised priority
// keeps the processors busy, those moments can add up; so a listener does
// not make a new spare while more than kMostUnjoined ended workers wait to be
// joined, but waits for the reaper (without using the processor, which lets
// the exiting threads finish). A worker's context, and with it its
// connection, is freed with the worker, after the join. The live threads of
// the server therefore number at most: the most connections it has served at
// once, each listener and its spare, the reaper and kMostUnjoined. The
// destructor stops the reaper once every worker has been joined, so no
// thread outlives the scheduler.
//
// The lock: a listener takes it once per connection (to enter its spare)
// and tries it for a moment before sleeping on it, and nobody wakes another
// thread while holding it; the count of ended workers is read without it
// unless the listener must wait. A listener that sleeps on the lock is woken
// by another processor, which can take tens of microseconds, long enough for
// its listen queue of 15 to fill under a burst of connections.
//
// Memory: the first scheduler of the process limits the C library's heaps
// (malloc arenas) to a few for the whole process, since each thread would
// otherwise take one of its own, up to eight per processor.
//
// Thread names: workers carry the full name `Name() + " User"`
// ("IdHTTPProxyServerScheduler User"), readable through
// NativeThread::CurrentName() and ThreadName(); the reaper carries
// `Name() + " Reaper"`. The kernel keeps only 15 bytes of a name, and the
// first 15 would read "IdHTTPProxyServ" for every thread of the server; so
// the kernel gets the server's name cut to 11 bytes and a role mark:
// "IdHTTPProxy Usr" for workers, "IdHTTPProxy Rpr" for the reaper
// (TIdListenerThread uses "IdHTTPProxy L#n"), which ps -L, top -H and /proc
// show.
class TIdSchedulerOfThreadDefault final : private WorkerOwner {
 public:
  // How many ended workers may wait to be joined before listeners wait.
  static constexpr std::size_t kMostUnjoined = 4;

  // `server_name` names the server ("IdHTTPProxyServer"); the scheduler is
  // named after it with "Scheduler" appended. `server` serves the contexts
  // of the workers and outlives the scheduler. Starts the reaper; raises
  // std::system_error when the system makes no thread.
  TIdSchedulerOfThreadDefault(const std::string& server_name, ContextServer& server);
  // Waits for the workers as WaitForWorkers does, then stops the reaper once
  // it has joined every one.
  ~TIdSchedulerOfThreadDefault();
  TIdSchedulerOfThreadDefault(const TIdSchedulerOfThreadDefault&) = delete;
  TIdSchedulerOfThreadDefault& operator=(const TIdSchedulerOfThreadDefault&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& ThreadName() const override { return thread_name_; }
  const std::string& KernelThreadName() const override { return kernel_thread_name_; }

  // Listener: a new worker, suspended, entered in the set of live workers;
  // nullptr when the system made no thread. Waits first while more than
  // kMostUnjoined ended workers are still to be joined. `nice` as for
  // TIdThreadWithTask.
  TIdThreadWithTask* PrepareWorker(std::optional<int> nice) noexcept;
  // Listener: starts a worker from PrepareWorker on `context`.
  void StartWorker(TIdThreadWithTask& worker, std::unique_ptr<TIdContext> context) noexcept;
  // Listener: a worker from PrepareWorker that gets no connection ends.
  void ReleaseWorker(TIdThreadWithTask& worker) noexcept;

  // Any thread: the counts of this moment.
  WorkerCounts Counts() const;

  // Deactivating thread, once the listeners are stopped and every connection
  // was closed: releases workers never started, asks the others to
  // terminate, and returns when no worker is live. No time limit: a worker
  // ends when its connection's calls fail, which the closing ensures.
  void WaitForWorkers();

 private:
  // A worker with its place in the lists, which only the scheduler reads.
  struct ScheduledWorker;

  // The worker's own thread, as its last step: takes it out of the live set
  // and hands it to the reaper.
  void WorkerEnded(TIdThreadWithTask& worker) noexcept override;
  static void* ReaperEntry(void* self);
  void Reap() noexcept;

  const std::string name_;
  const std::string thread_name_;
  const std::string kernel_thread_name_;
  const std::string reaper_name_;
  const std::string reaper_kernel_name_;
  ContextServer& server_;

  mutable std::mutex mutex_;
  std::condition_variable all_ended_;      // live_ became empty
  std::condition_variable ended_waiting_;  // the reaper has work, or stops
  std::condition_variable joined_;         // unjoined_ went down
  std::list<ScheduledWorker> live_;
  std::list<ScheduledWorker> ended_;  // reported their end, not yet joined
  // ended_ and the one the reaper joins; written under the lock, read
  // without it by a listener that need not wait.
  std::atomic<std::size_t> unjoined_ = 0;
  std::size_t most_unjoined_at_make_ = 0;
  std::atomic<std::size_t> reporting_ = 0;  // in WorkerEnded, before the lock
  std::size_t served_and_ended_ = 0;
  bool stopping_ = false;
  // Started last in the constructor; joined by the destructor.
  NativeThread reaper_;
};

// The kernel's short name for a thread of the server `server_name`: the name
// cut to 11 bytes, then `role_mark` (4 bytes, such as " Usr" or " L#1").
std::string KernelThreadNameOf(const std::string& server_name, const std::string& role_mark);

}  // namespace clipwarden::proxy
