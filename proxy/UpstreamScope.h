#pragma once

#include <cstdint>
#include <string_view>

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

// A port text read as a whole number (surrounding blanks allowed, decimal or
// "$"/"x"/"0x" hexadecimal, 32 bits), keeping its low 16 bits; `fallback`
// when the text is not a number.
std::uint16_t PortFromText(std::string_view text, std::uint16_t fallback);

}  // namespace clipwarden::proxy
