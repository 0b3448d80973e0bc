#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proxy/Socket.h"

namespace clipwarden::proxy {

class TIdContext;
class TIdTCPConnection;
class TIdListenerThread;
class TIdWorkerSet;
struct TIdWorker;

struct TIdSocketBinding {
  std::string Address;
  std::uint16_t Port = 0;
  TIdIPVersion IPVersion = TIdIPVersion::Id_IPv4;
};

// A TCP server on the loopback addresses: one listener thread per binding,
// each keeping a spare worker; one worker thread per accepted connection,
// which serves it until the connection closes and then waits, parked, to be
// reused for a later one. SetActive is called from one
// controlling thread (the GUI thread); everything else runs on the server's
// own threads. SetActive(false) returns only when every thread has ended.
class TIdCustomTCPServer {
 public:
  // The most workers kept parked, waiting for connections, at a time.
  static constexpr std::size_t kMaxParkedWorkers = 64;

  TIdCustomTCPServer();
  virtual ~TIdCustomTCPServer();
  TIdCustomTCPServer(const TIdCustomTCPServer&) = delete;
  TIdCustomTCPServer& operator=(const TIdCustomTCPServer&) = delete;

  bool Active() const { return active_; }
  // true binds and listens (raising EIdCouldNotBindSocket or EIdSocketError
  // with the server left inactive); false stops listening, closes every
  // connection and waits for every worker.
  void SetActive(bool active);

  std::uint16_t DefaultPort() const { return default_port_; }
  void SetDefaultPort(std::uint16_t port) { default_port_ = port; }
  int ListenQueue() const { return listen_queue_; }
  // Filled at the first activation and kept for the life of the server.
  const std::vector<TIdSocketBinding>& Bindings() const { return bindings_; }
  // How long a worker that served a connection waits, parked, for another
  // one before its thread ends. Set while inactive.
  std::chrono::milliseconds ParkedWorkerIdleTime() const { return parked_idle_time_; }
  void SetParkedWorkerIdleTime(std::chrono::milliseconds time) { parked_idle_time_ = time; }
  // The number of connections being served now.
  std::size_t ContextCount() const;

 protected:
  // Runs once, at the first activation attempt.
  virtual void SetUpHandlers() {}
  virtual std::unique_ptr<TIdContext> MakeContext(std::unique_ptr<TIdTCPConnection> connection);
  // One cycle of a worker; returns whether the connection is still open.
  virtual bool ServeOneLine(TIdContext& context) = 0;

 private:
  friend class TIdListenerThread;

  void Activate();
  void Deactivate();
  void CloseListeners();
  void CloseAllConnections();
  // A worker's thread: waits for its connection, then serves it to the end.
  void WorkerMain(TIdWorker& worker) noexcept;
  // Wraps an accepted socket in a context and starts the spare worker on it.
  void HandOff(Socket socket, TIdWorker& worker);

  std::atomic<bool> active_ = false;
  bool handlers_set_up_ = false;
  std::uint16_t default_port_ = 8080;
  int listen_queue_ = 15;
  std::chrono::milliseconds parked_idle_time_ = std::chrono::seconds(10);
  std::vector<TIdSocketBinding> bindings_;
  std::vector<std::unique_ptr<TIdListenerThread>> listeners_;

  mutable std::mutex contexts_mutex_;
  std::vector<TIdContext*> contexts_;
  std::unique_ptr<TIdWorkerSet> workers_;
};

}  // namespace clipwarden::proxy
