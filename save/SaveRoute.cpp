#include "save/SaveRoute.h"

#include <utility>

namespace clipwarden::save {
namespace {

// RFC 3986's unreserved characters stay; every other byte becomes %XX, so
// that a ':', '@' or '/' in a login cannot end its part of the URL.
std::string PercentEncoded(const std::string& text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      encoded.push_back(c);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[byte >> 4]);
      encoded.push_back(kHex[byte & 0x0F]);
    }
  }
  return encoded;
}

}  // namespace

SaveRoute SaveRoute::Proxy(std::string host, std::uint16_t port, std::string user,
                           std::string password) {
  SaveRoute route;
  route.host_ = std::move(host);
  route.port_ = port;
  route.user_ = std::move(user);
  route.password_ = route.user_.empty() ? std::string() : std::move(password);
  return route;
}

std::string SaveRoute::ProxyOption() const {
  // A value that is not an http:// URL turns FFmpeg's proxy off, the
  // environment's included; an empty one would not be passed on by the DASH
  // demuxer to the segments it opens itself.
  if (IsDirect()) return "none";
  // An IPv6 literal needs its brackets in a URL.
  const bool bare_ipv6 = host_.find(':') != std::string::npos && host_.front() != '[';
  const std::string host = bare_ipv6 ? "[" + host_ + "]" : host_;
  const std::string login =
      HasLogin() ? PercentEncoded(user_) + ":" + PercentEncoded(password_) + "@" : std::string();
  return "http://" + login + host + ":" + std::to_string(port_) + "/";
}

}  // namespace clipwarden::save
