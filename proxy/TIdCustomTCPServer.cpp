#include "proxy/TIdCustomTCPServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <list>
#include <thread>
#include <utility>
#include <vector>

#include "proxy/NativeThread.h"
#include "proxy/ProxyErrors.h"
#include "proxy/TIdHTTPProxyServerContext.h"
#include "proxy/TIdTCPConnection.h"

namespace clipwarden::proxy {

namespace {

// How long a listener waits for a connection before checking whether it was
// stopped.
constexpr int kAcceptWaitMs = 250;

// Accepted sockets inherit TCP_NODELAY from the listening socket, which saves
// the listener a system call per connection; O_NONBLOCK is not inherited, so
// only the accept itself stops blocking.
void PrepareListeningSocket(const Socket& socket) {
  const int on = 1;
  ::setsockopt(socket.Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const int flags = ::fcntl(socket.Handle(), F_GETFL);
  if (flags >= 0) ::fcntl(socket.Handle(), F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

// A worker thread made in advance and started with a connection's context.
// Between connections it may wait parked for the next one instead of ending.
// The thread owns nothing; the worker set owns the record.
struct TIdWorker {
  std::mutex mutex;
  std::condition_variable wake;
  std::unique_ptr<TIdContext> context;  // handed over by the listener
  bool cancelled = false;               // released without a connection
  bool parked = false;                  // guarded by the worker set's mutex
  NativeThread thread;
  // Where the worker set keeps this record, so that Finished needs no search.
  std::list<std::unique_ptr<TIdWorker>>::iterator position;
};

namespace {

// Starting and ending a thread costs more than a short exchange itself, so a
// worker whose connection has ended waits parked for the next one. A burst of
// connections leaves at most kMaxParkedWorkers threads behind, and each ends
// after the server's ParkedWorkerIdleTime without work.
constexpr std::size_t kMaxParkedWorkers = TIdCustomTCPServer::kMaxParkedWorkers;

}  // namespace

// Every worker the server started. Finished workers are joined by the
// listeners as they cycle, and by deactivation.
class TIdWorkerSet {
 public:
  TIdWorker& Add(std::unique_ptr<TIdWorker> worker) {
    std::lock_guard lock(mutex_);
    live_.push_back(std::move(worker));
    live_.back()->position = std::prev(live_.end());
    return *live_.back();
  }

  // Called by a worker's own thread as its last step. Constant time: with
  // thousands of connections open, a search here held the lock that the
  // listener needs for every new worker.
  void Finished(TIdWorker& worker) {
    std::lock_guard lock(mutex_);
    finished_.splice(finished_.end(), live_, worker.position);
    if (live_.empty()) all_done_.notify_all();
  }

  // A worker whose connection ended offers itself for the next one; false
  // when the set is full or closing, and the worker should end.
  bool Park(TIdWorker& worker) {
    std::lock_guard lock(mutex_);
    if (parking_closed_ || parked_.size() >= kMaxParkedWorkers) return false;
    worker.parked = true;
    parked_.push_back(&worker);
    return true;
  }

  // The most recently parked worker (its stack is likeliest to be in cache),
  // taken out of the parked list; nullptr when none waits.
  TIdWorker* TakeParked() {
    std::lock_guard lock(mutex_);
    if (parked_.empty()) return nullptr;
    TIdWorker* worker = parked_.back();
    parked_.pop_back();
    worker->parked = false;
    return worker;
  }

  // A parked worker that waited too long asks to end: true when it was still
  // parked (and is no longer), false when a listener took it meanwhile.
  bool Retire(TIdWorker& worker) {
    std::lock_guard lock(mutex_);
    if (!worker.parked) return false;
    worker.parked = false;
    parked_.erase(std::find(parked_.begin(), parked_.end(), &worker));
    return true;
  }

  // Refuses parking from now on and returns the parked workers, for the
  // caller to cancel. Reopen() allows it again.
  std::vector<TIdWorker*> CloseParking() {
    std::lock_guard lock(mutex_);
    parking_closed_ = true;
    for (TIdWorker* worker : parked_) worker->parked = false;
    return std::exchange(parked_, {});
  }
  void ReopenParking() {
    std::lock_guard lock(mutex_);
    parking_closed_ = false;
  }

  void JoinFinished() {
    std::list<std::unique_ptr<TIdWorker>> done;
    {
      std::lock_guard lock(mutex_);
      if (finished_.empty()) return;
      done.swap(finished_);
    }
    for (auto& worker : done) worker->thread.Join();
  }

  // Waits up to `timeout` for every live worker to end.
  bool WaitAllDone(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return all_done_.wait_for(lock, timeout, [this] { return live_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_done_;
  std::list<std::unique_ptr<TIdWorker>> live_;
  std::list<std::unique_ptr<TIdWorker>> finished_;
  std::vector<TIdWorker*> parked_;
  bool parking_closed_ = false;
};

namespace {

// Ends a worker that has no connection (a spare or a parked one).
void CancelWorker(TIdWorker& worker) {
  {
    std::lock_guard lock(worker.mutex);
    worker.cancelled = true;
  }
  worker.wake.notify_one();
}

}  // namespace

// One thread per binding: accepts connections and hands each to the spare
// worker it prepared before waiting (a parked one when there is one).
class TIdListenerThread {
 public:
  TIdListenerThread(TIdCustomTCPServer& server, Socket socket)
      : server_(server), socket_(std::move(socket)) {}

  void Start() {
    thread_ = NativeThread([this] { Run(); }, NativeThread::kWorkerStackSize);
  }
  // Asks the thread to stop and waits for it (at most one accept wait).
  void Stop() {
    stopped_ = true;
    // Wakes the wait for a connection at once instead of at its time-out.
    socket_.Shutdown();
    thread_.Join();
    socket_.Close();
  }

 private:
  void Run() noexcept {
    while (!stopped_) {
      TIdWorker* spare = PrepareWorker();
      if (spare == nullptr) {
        // No thread could be made now; try again after a wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptWaitMs));
        continue;
      }
      Socket accepted = WaitForConnection();
      if (accepted.IsOpen()) {
        try {
          server_.HandOff(std::move(accepted), *spare);
        } catch (...) {
          CancelWorker(*spare);
        }
      } else {
        CancelWorker(*spare);
      }
      server_.workers_->JoinFinished();
    }
  }

  TIdWorker* PrepareWorker() noexcept {
    if (TIdWorker* parked = server_.workers_->TakeParked()) return parked;
    try {
      auto worker = std::make_unique<TIdWorker>();
      TIdWorker& entry = server_.workers_->Add(std::move(worker));
      try {
        // The server, not this listener, is captured: the thread may first
        // run after the listener has been stopped and released.
        entry.thread = NativeThread([&server = server_, &entry] { server.WorkerMain(entry); },
                                    NativeThread::kWorkerStackSize);
      } catch (...) {
        server_.workers_->Finished(entry);
        return nullptr;
      }
      return &entry;
    } catch (...) {
      return nullptr;
    }
  }

  Socket WaitForConnection() noexcept {
    while (!stopped_) {
      try {
        // The listening socket does not block: under load a connection is
        // usually queued already, and the wait is only needed when none is.
        Socket accepted = AcceptConnection(socket_);
        if (accepted.IsOpen()) return accepted;
        WaitReadable(socket_.Handle(), kAcceptWaitMs);
      } catch (...) {
        // A failed accept (e.g. out of descriptors) ends this cycle only; the
        // pause keeps a failure that persists from spinning the listener.
        std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptWaitMs));
        return Socket();
      }
    }
    return Socket();
  }

  TIdCustomTCPServer& server_;
  Socket socket_;
  std::atomic<bool> stopped_ = false;
  NativeThread thread_;
};

TIdCustomTCPServer::TIdCustomTCPServer() : workers_(std::make_unique<TIdWorkerSet>()) {}

TIdCustomTCPServer::~TIdCustomTCPServer() {
  // Derived parts are gone by now, so the owner must deactivate first; this
  // is the safety net for owners that did not.
  Deactivate();
}

std::size_t TIdCustomTCPServer::ContextCount() const {
  std::lock_guard lock(contexts_mutex_);
  return contexts_.size();
}

void TIdCustomTCPServer::SetActive(bool active) {
  if (active == active_) return;
  if (active) {
    Activate();
  } else {
    Deactivate();
  }
}

void TIdCustomTCPServer::Activate() {
  if (!handlers_set_up_) {
    handlers_set_up_ = true;
    SetUpHandlers();
  }
  if (bindings_.empty()) {
    bindings_.push_back({"127.0.0.1", default_port_, TIdIPVersion::Id_IPv4});
    if (IsIPv6Supported()) bindings_.push_back({"::1", default_port_, TIdIPVersion::Id_IPv6});
  }
  std::vector<Socket> sockets;
  try {
    for (TIdSocketBinding& binding : bindings_) {
      Socket socket = MakeStreamSocket(binding.IPVersion);
      BindSocket(socket, binding.IPVersion, binding.Address, binding.Port);
      // Port 0 asks the system for a free port; every binding then shares it
      // and later activations reuse it.
      if (binding.Port == 0) {
        const std::uint16_t chosen = LocalPort(socket);
        for (TIdSocketBinding& other : bindings_) other.Port = chosen;
      }
      sockets.push_back(std::move(socket));
    }
    for (Socket& socket : sockets) {
      PrepareListeningSocket(socket);
      ListenSocket(socket, listen_queue_);
      listeners_.push_back(std::make_unique<TIdListenerThread>(*this, std::move(socket)));
      listeners_.back()->Start();
    }
  } catch (...) {
    CloseListeners();
    throw;
  }
  workers_->ReopenParking();
  active_ = true;
}

void TIdCustomTCPServer::Deactivate() {
  active_ = false;
  CloseListeners();
  // No listener takes a parked worker any more: end them, and let no worker
  // park from now on.
  for (TIdWorker* parked : workers_->CloseParking()) CancelWorker(*parked);
  // Workers blocked on a client or an origin are woken by aborting their
  // connections; repeat in case a connection was handed over meanwhile.
  do {
    CloseAllConnections();
  } while (!workers_->WaitAllDone(std::chrono::milliseconds(100)));
  workers_->JoinFinished();
}

void TIdCustomTCPServer::CloseListeners() {
  for (auto& listener : listeners_) listener->Stop();
  listeners_.clear();
}

void TIdCustomTCPServer::CloseAllConnections() {
  std::lock_guard lock(contexts_mutex_);
  for (TIdContext* context : contexts_) context->Abort();
}

std::unique_ptr<TIdContext> TIdCustomTCPServer::MakeContext(
    std::unique_ptr<TIdTCPConnection> connection) {
  return std::make_unique<TIdContext>(*this, std::move(connection));
}

void TIdCustomTCPServer::HandOff(Socket socket, TIdWorker& worker) {
  auto context = MakeContext(std::make_unique<TIdTCPConnection>(std::move(socket)));
  {
    // Listed before the worker starts, so deactivation always sees it.
    std::lock_guard lock(contexts_mutex_);
    contexts_.push_back(context.get());
  }
  {
    std::lock_guard lock(worker.mutex);
    worker.context = std::move(context);
  }
  worker.wake.notify_one();
}

void TIdCustomTCPServer::WorkerMain(TIdWorker& worker) noexcept {
  bool parked = false;
  for (;;) {
    std::unique_ptr<TIdContext> context;
    {
      std::unique_lock lock(worker.mutex);
      const auto ready = [&] { return worker.context || worker.cancelled; };
      if (parked && !worker.wake.wait_for(lock, parked_idle_time_, ready)) {
        lock.unlock();
        if (workers_->Retire(worker)) break;
        // A listener took this worker as its spare just now: it will hand
        // over a connection or cancel.
        lock.lock();
      }
      worker.wake.wait(lock, ready);
      if (worker.cancelled) break;
      context = std::move(worker.context);
    }
    try {
      while (ServeOneLine(*context)) {
      }
    } catch (...) {
      // An error ends the connection silently.
    }
    {
      std::lock_guard lock(contexts_mutex_);
      contexts_.erase(std::find(contexts_.begin(), contexts_.end(), context.get()));
    }
    context.reset();  // closes the client connection
    parked = workers_->Park(worker);
    if (!parked) break;
  }
  workers_->Finished(worker);
}

}  // namespace clipwarden::proxy
