#include "proxy/TIdHTTPProxyServerContext.h"

namespace clipwarden::proxy {

TIdTCPClient& TIdHTTPProxyServerContext::CreateUpstreamClient() {
  auto client = std::make_unique<TIdTCPClient>(resolver_);
  std::lock_guard lock(upstream_mutex_);
  if (aborted_) client->Abort();
  upstream_ = std::move(client);
  return *upstream_;
}

void TIdHTTPProxyServerContext::FreeUpstreamClient() {
  std::unique_ptr<TIdTCPClient> client;
  {
    std::lock_guard lock(upstream_mutex_);
    client = std::move(upstream_);
  }
  if (client) client->CloseConnection();
}

void TIdHTTPProxyServerContext::Abort() {
  TIdContext::Abort();
  std::lock_guard lock(upstream_mutex_);
  aborted_ = true;
  if (upstream_) upstream_->Abort();
}

}  // namespace clipwarden::proxy
