#pragma once

#include <atomic>
#include <memory>

namespace clipwarden::proxy {

class TIdContext;
class TIdTCPConnection;

// What a listener needs of its server: a context for each connection it
// accepts. Called on the listener's thread; an error it raises drops that
// connection, and the listener goes on.
class ContextFactory {
 public:
  virtual std::unique_ptr<TIdContext> MakeContext(std::unique_ptr<TIdTCPConnection> connection) = 0;

 protected:
  ~ContextFactory() = default;
};

// What a worker needs of its server: serving one context on the worker's own
// thread, from the first line to the end of the connection, or until
// `terminated` is set. Nothing leaves it: an error ends the serving silently.
class ContextServer {
 public:
  virtual void ServeContext(TIdContext& context, const std::atomic<bool>& terminated) noexcept = 0;

 protected:
  ~ContextServer() = default;
};

}  // namespace clipwarden::proxy
