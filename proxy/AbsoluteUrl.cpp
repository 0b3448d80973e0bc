#include "proxy/AbsoluteUrl.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "base/DecimalText.h"
#include "base/TextUtils.h"
#include "proxy/TIdURI.h"

namespace clipwarden::proxy {
namespace {

bool IsControlOrBlank(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

bool IsIpv6Address(std::string_view text) {
  const std::string copy(text);
  in6_addr address{};
  return ::inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

// Splits "host[:port]" (userinfo already gone) into `url`; false when either
// part breaks the grammar.
bool SplitHostAndPort(std::string_view authority, AbsoluteUrl& url) {
  std::string_view port_text;
  bool has_port = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view address = authority.substr(1, close - 1);
    if (!IsIpv6Address(address)) return false;
    url.host = address;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      has_port = true;
      port_text = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.find_first_of("@[]") != std::string_view::npos) return false;
    url.host = host;
    if (colon != std::string_view::npos) {
      has_port = true;
      port_text = authority.substr(colon + 1);
    }
  }
  if (url.host.empty()) return false;
  if (!has_port || port_text.empty()) return true;
  const std::optional<std::uint16_t> port = base::ParsePort(port_text);
  if (!port) return false;
  url.port = *port;
  return true;
}

}  // namespace

std::optional<AbsoluteUrl> SplitAbsoluteUrl(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), IsControlOrBlank)) return std::nullopt;
  // Read as the relay reads it: the fragment is never part of a request,
  // and a backslash stands for "/".
  std::string url_text(text.substr(0, text.find('#')));
  std::replace(url_text.begin(), url_text.end(), '\\', '/');

  const std::size_t scheme_end = url_text.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  AbsoluteUrl url;
  url.scheme = base::AsciiLower(std::string_view(url_text).substr(0, scheme_end));
  if (url.scheme == "http") {
    url.port = 80;
  } else if (url.scheme == "https") {
    url.port = 443;
  } else {
    return std::nullopt;
  }

  const std::string_view rest = std::string_view(url_text).substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
  if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (!SplitHostAndPort(authority, url)) return std::nullopt;
  url.target = TIdURI(url_text).PathWithParams();
  return url;
}

}  // namespace clipwarden::proxy
