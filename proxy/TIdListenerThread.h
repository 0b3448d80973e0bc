#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "proxy/ContextService.h"
#include "proxy/NativeThread.h"
#include "proxy/Socket.h"

namespace clipwarden::proxy {

class TIdSchedulerOfThreadDefault;

// The accept loop of one binding, on a thread of its own. Each cycle serves
// one connection: it has the server's scheduler prepare a spare worker (so a
// connection never waits for a thread to be made; while too many ended
// workers still wait to be joined, the scheduler holds the listener there
// first), waits for a connection in steps of 250 ms (checking between steps
// whether it was stopped), wraps the accepted socket in a connection and a
// context made by the server's factory (ContextFactory), and starts the spare
// on it. A failure in a cycle releases what the cycle made, and the loop goes
// on; nothing is reported.
//
// Ownership and threads: the server owns the listener and calls its
// constructor, Start and Stop on the controlling thread (the GUI thread); the
// listener owns its listening socket and closes it after its thread has
// ended. The loop runs on the listener's thread; the factory and the
// scheduler outlive the listener.
//
// Name and priority: the thread is named "<server name> Listener #n"
// ("IdHTTPProxyServer Listener #1"), readable through Name() and
// NativeThread::CurrentName(); the kernel, which keeps 15 bytes, gets
// "IdHTTPProxy L#1" (see TIdSchedulerOfThreadDefault). The thread asks for
// the highest priority the user may take and runs on at its own priority
// when refused; the workers it makes keep the priority of the thread that
// activated the server.
class TIdListenerThread {
 public:
  // `server_name` names the thread; `number` is the binding's 1-based
  // position.
  TIdListenerThread(const std::string& server_name, ContextFactory& contexts,
                    TIdSchedulerOfThreadDefault& scheduler, Socket socket, int number);
  ~TIdListenerThread() { Stop(); }
  TIdListenerThread(const TIdListenerThread&) = delete;
  TIdListenerThread& operator=(const TIdListenerThread&) = delete;

  // Raises std::system_error when the system makes no thread.
  void Start();
  // Asks the thread to stop, waits until it has ended (its wait for a
  // connection is cut short), and closes the listening socket.
  void Stop();
  const std::string& Name() const { return name_; }

 private:
  static void* Entry(void* self);
  void Run() noexcept;
  void ServeOneCycle() noexcept;
  Socket WaitForConnection() noexcept;
  // Sleeps for one accept wait unless stopped meanwhile.
  void Pause() noexcept;

  ContextFactory& contexts_;
  TIdSchedulerOfThreadDefault& scheduler_;
  Socket socket_;
  const std::string name_;
  const std::string kernel_name_;
  const int activating_nice_;       // the nice value workers keep
  std::optional<int> worker_nice_;  // set once this thread's own was raised
  std::atomic<bool> stopped_ = false;
  std::mutex pause_mutex_;
  std::condition_variable pause_end_;
  NativeThread thread_;
};

}  // namespace clipwarden::proxy
