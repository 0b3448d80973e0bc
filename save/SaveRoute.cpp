#include "save/SaveRoute.h"

#include <utility>

namespace clipwarden::save {

SaveRoute SaveRoute::Proxy(std::string host, std::uint16_t port) {
  SaveRoute route;
  route.host_ = std::move(host);
  route.port_ = port;
  return route;
}

std::string SaveRoute::ProxyOption() const {
  if (IsDirect()) return "";
  // An IPv6 literal needs its brackets in a URL.
  const bool bare_ipv6 = host_.find(':') != std::string::npos && host_.front() != '[';
  const std::string host = bare_ipv6 ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(port_) + "/";
}

}  // namespace clipwarden::save
