#include "save/SaveRoute.h"

#include <utility>

namespace clipwarden::save {

SaveRoute SaveRoute::Proxy(std::string host, std::uint16_t port) {
  SaveRoute route;
  route.host_ = std::move(host);
  route.port_ = port;
  return route;
}

SaveRoute SaveRoute::Proxy(std::string host, std::uint16_t port, std::string user,
                           std::string password) {
  SaveRoute route = Proxy(std::move(host), port);
  route.user_ = std::move(user);
  route.password_ = std::move(password);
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
  return "http://" + host + ":" + std::to_string(port_) + "/";
}

}  // namespace clipwarden::save
