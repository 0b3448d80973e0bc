#include "proxy/TIdCustomTCPServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <utility>

#include "proxy/TIdContext.h"
#include "proxy/TIdListenerThread.h"
#include "proxy/TIdSchedulerOfThreadDefault.h"
#include "proxy/TIdTCPConnection.h"

namespace clipwarden::proxy {

namespace {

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

TIdCustomTCPServer::TIdCustomTCPServer() = default;

TIdCustomTCPServer::~TIdCustomTCPServer() {
  // Derived parts are gone by now, so the owner must deactivate first; this
  // is the safety net for owners that did not.
  Deactivate();
}

WorkerCounts TIdCustomTCPServer::SchedulerCounts() const {
  return scheduler_ ? scheduler_->Counts() : WorkerCounts{};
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
  {
    std::lock_guard lock(contexts_mutex_);
    contexts_closed_ = false;
  }
  try {
    scheduler_ =
        std::make_unique<TIdSchedulerOfThreadDefault>(name_, static_cast<ContextServer&>(*this));
    OpenListeners();
  } catch (...) {
    Deactivate();
    throw;
  }
  active_ = true;
}

void TIdCustomTCPServer::OpenListeners() {
  std::vector<Socket> sockets;
  for (SocketBinding& binding : bindings_) {
    Socket socket = MakeStreamSocket(binding.IPVersion);
    BindSocket(socket, binding.IPVersion, binding.Address, binding.Port);
    // Port 0 asks the system for a free port; every binding then shares it
    // and later activations reuse it.
    if (binding.Port == 0) {
      const std::uint16_t chosen = LocalPort(socket);
      for (SocketBinding& other : bindings_) other.Port = chosen;
    }
    sockets.push_back(std::move(socket));
  }
  int number = 0;
  for (Socket& socket : sockets) {
    PrepareListeningSocket(socket);
    ListenSocket(socket, listen_queue_);
    listeners_.push_back(std::make_unique<TIdListenerThread>(
        name_, static_cast<ContextFactory&>(*this), *scheduler_, std::move(socket), ++number));
    listeners_.back()->Start();
  }
}

void TIdCustomTCPServer::Deactivate() {
  active_ = false;
  CloseListeners();
  CloseAllConnections();
  if (scheduler_) {
    scheduler_->WaitForWorkers();
    scheduler_.reset();
  }
}

void TIdCustomTCPServer::CloseListeners() {
  // Each listener releases its spare worker as its last cycle ends.
  for (auto& listener : listeners_) listener->Stop();
  listeners_.clear();
}

void TIdCustomTCPServer::CloseAllConnections() {
  std::lock_guard lock(contexts_mutex_);
  contexts_closed_ = true;
  for (TIdContext* context : contexts_) context->Abort();
}

TIdCustomTCPServer::ContextPosition TIdCustomTCPServer::AddContext(TIdContext& context) {
  std::lock_guard lock(contexts_mutex_);
  const ContextPosition position = contexts_.insert(contexts_.end(), &context);
  // A worker started just before deactivation closed the connections.
  if (contexts_closed_) context.Abort();
  return position;
}

void TIdCustomTCPServer::RemoveContext(ContextPosition position) noexcept {
  std::lock_guard lock(contexts_mutex_);
  contexts_.erase(position);
}

void TIdCustomTCPServer::ServeContext(TIdContext& context,
                                      const std::atomic<bool>& terminated) noexcept {
  try {
    const ContextPosition listed = AddContext(context);
    try {
      while (!terminated && ServeOneLine(context)) {
      }
    } catch (...) {
      // An error ends the connection silently.
    }
    RemoveContext(listed);
  } catch (...) {
    // No memory to list the context: the connection closes unserved.
  }
}

std::unique_ptr<TIdContext> TIdCustomTCPServer::MakeContext(
    std::unique_ptr<TIdTCPConnection> connection) {
  return std::make_unique<TIdContext>(*this, std::move(connection));
}

}  // namespace clipwarden::proxy
