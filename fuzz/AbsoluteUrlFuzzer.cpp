// Feeds URLs to the strict absolute-URL split.
//
// Input: the URL text. What it accepts must hold together: an http or https
// scheme, a host that is not empty and holds no separator (an IPv6 address
// where it holds ":"), a port that is never 0 (the scheme's default when
// none is written), a target from "/" without a fragment, and no control
// byte or blank anywhere in the text. It must agree with the relay's own
// split (TIdURI) on host, port and target, and the URL written back from
// its parts ("scheme://host:port/target") must split into the same parts.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/TextUtils.h"
#include "fuzz/FuzzSupport.h"
#include "proxy/AbsoluteUrl.h"
#include "proxy/ParentProxy.h"
#include "proxy/TIdURI.h"

namespace {

using clipwarden::proxy::AbsoluteUrl;
using clipwarden::proxy::SplitAbsoluteUrl;

constexpr std::size_t kMaxInput = 4096;

bool HasControlOrBlank(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

bool IsIpv6(const std::string& text) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

void CheckAccepted(const std::string& text, const AbsoluteUrl& url) {
  FUZZ_CHECK(url.scheme == "http" || url.scheme == "https");
  FUZZ_CHECK(!url.host.empty());
  FUZZ_CHECK(url.host.find_first_of("/?#@[]\\") == std::string::npos);
  if (url.host.find(':') != std::string::npos) FUZZ_CHECK(IsIpv6(url.host));
  FUZZ_CHECK(url.port != 0);
  FUZZ_CHECK(url.target.starts_with('/'));
  FUZZ_CHECK(url.target.find('#') == std::string::npos);

  // The relay's split of the same text, the fragment left out.
  const clipwarden::proxy::TIdURI relay(text.substr(0, text.find('#')));
  FUZZ_CHECK(relay.Host == url.host);
  const std::uint16_t default_port = url.scheme == "https" ? 443 : 80;
  FUZZ_CHECK(clipwarden::base::PortFromText(relay.Port, default_port) == url.port);
  FUZZ_CHECK(relay.PathWithParams() == url.target);

  const std::string rebuilt =
      url.scheme + "://" + clipwarden::proxy::HostAndPort(url.host, url.port) + url.target;
  const std::optional<AbsoluteUrl> again = SplitAbsoluteUrl(rebuilt);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->scheme == url.scheme && again->host == url.host && again->port == url.port &&
             again->target == url.target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<AbsoluteUrl> url = SplitAbsoluteUrl(text);
  if (HasControlOrBlank(text)) FUZZ_CHECK(!url.has_value());
  if (url) CheckAccepted(text, *url);

  // The route by URL agrees with the route by the split's host and port.
  const clipwarden::proxy::ParentProxy parent{"proxy.test", 3128, {"*.example", "[::1]:8080"}};
  FUZZ_CHECK(parent.ServesUrl(text) == (url && parent.Serves(url->host, url->port)));
  return 0;
}
