#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proxy/ContextService.h"
#include "proxy/Socket.h"
#include "proxy/TIdSchedulerOfThreadDefault.h"

namespace clipwarden::proxy {

class TIdContext;
class TIdListenerThread;
class TIdTCPConnection;

struct SocketBinding {
  std::string Address;
  std::uint16_t Port = 0;
  TIdIPVersion IPVersion = TIdIPVersion::Id_IPv4;
};

// A TCP server on the loopback addresses: its bindings, activation and
// deactivation, and the list of live connection contexts. One
// TIdListenerThread per binding accepts connections; the worker factory
// (TIdSchedulerOfThreadDefault, made at each activation and freed at each
// deactivation) gives every connection a TIdThreadWithTask of its own, which
// ends with that connection. Idle, the server runs one listener and one spare
// worker per binding, and the scheduler's reaper.
//
// Listeners and workers know the server only through the two narrow roles it
// takes privately: ContextFactory (MakeContext, on a listener's thread) and
// ContextServer (ServeContext, on a worker's thread: lists the context, runs
// ServeOneLine until the connection closes, unlists it).
//
// Threads: SetActive and the settings are called from one controlling thread
// (the GUI thread); the server owns its listeners and, through the scheduler,
// every worker. ContextCount may be called from any thread. SetActive(false)
// returns only when every thread of the server has ended.
class TIdCustomTCPServer : private ContextFactory, private ContextServer {
 public:
  TIdCustomTCPServer();
  virtual ~TIdCustomTCPServer();
  TIdCustomTCPServer(const TIdCustomTCPServer&) = delete;
  TIdCustomTCPServer& operator=(const TIdCustomTCPServer&) = delete;

  bool Active() const { return active_; }
  // true binds and listens (raising EIdCouldNotBindSocket or EIdSocketError
  // with the server left inactive); false stops listening, closes every
  // connection and waits for every worker. The value it has does nothing.
  void SetActive(bool active);

  // The component's name, which names its threads. Set while inactive.
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  std::uint16_t DefaultPort() const { return default_port_; }
  void SetDefaultPort(std::uint16_t port) { default_port_ = port; }
  int ListenQueue() const { return listen_queue_; }
  // Filled at the first activation and kept for the life of the server.
  const std::vector<SocketBinding>& Bindings() const { return bindings_; }
  // The number of connections being served now.
  std::size_t ContextCount() const;
  // The worker scheduler's counts while active; all zero while inactive.
  // The controlling thread, or any thread while the server stays active.
  WorkerCounts SchedulerCounts() const;

 protected:
  // Runs once, at the first activation attempt.
  virtual void SetUpHandlers() {}
  // The context factory, called on a listener's thread.
  std::unique_ptr<TIdContext> MakeContext(std::unique_ptr<TIdTCPConnection> connection) override;
  // One cycle of a worker; returns whether the connection is still open.
  virtual bool ServeOneLine(TIdContext& context) = 0;

 private:
  using ContextPosition = std::list<TIdContext*>::iterator;

  void ServeContext(TIdContext& context, const std::atomic<bool>& terminated) noexcept override;

  void Activate();
  void OpenListeners();
  void Deactivate();
  void CloseListeners();
  void CloseAllConnections();
  // A worker lists its context before serving it, and unlists it before
  // freeing it. A context listed after CloseAllConnections is closed at once.
  ContextPosition AddContext(TIdContext& context);
  void RemoveContext(ContextPosition position) noexcept;

  std::atomic<bool> active_ = false;
  bool handlers_set_up_ = false;
  std::string name_ = "IdHTTPProxyServer";
  std::uint16_t default_port_ = 8080;
  int listen_queue_ = 15;
  std::vector<SocketBinding> bindings_;
  std::unique_ptr<TIdSchedulerOfThreadDefault> scheduler_;
  std::vector<std::unique_ptr<TIdListenerThread>> listeners_;

  mutable std::mutex contexts_mutex_;
  std::list<TIdContext*> contexts_;
  bool contexts_closed_ = false;  // guarded by contexts_mutex_
};

}  // namespace clipwarden::proxy
