#pragma once

#include "proxy/TIdHTTPProxyServerContext.h"

namespace clipwarden::proxy {

// Creates the context's upstream client for one command and, on every way
// out, closes and frees it.
class UpstreamScope {
 public:
  explicit UpstreamScope(TIdHTTPProxyServerContext& context)
      : context_(context), client_(context.CreateUpstreamClient()) {}
  ~UpstreamScope() { context_.FreeUpstreamClient(); }
  UpstreamScope(const UpstreamScope&) = delete;
  UpstreamScope& operator=(const UpstreamScope&) = delete;

  TIdTCPClient& Client() { return client_; }

 private:
  TIdHTTPProxyServerContext& context_;
  TIdTCPClient& client_;
};

}  // namespace clipwarden::proxy
