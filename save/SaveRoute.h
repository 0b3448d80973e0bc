#pragma once

#include <cstdint>
#include <string>

namespace clipwarden::save {

// The way a save reaches the server: straight to it, or through the HTTP
// proxy the user's network requires (host and port). The caller picks it,
// as the browser's own route; Clipwarden's own listener is never a route,
// since a save is not a capture. The process's `http_proxy` variable is
// ignored either way, so that a direct route is really direct.
class SaveRoute {
 public:
  static SaveRoute Direct() { return SaveRoute(); }
  static SaveRoute Proxy(std::string host, std::uint16_t port);
  // A proxy that wants a login (Basic): the user name and password live in
  // memory only.
  static SaveRoute Proxy(std::string host, std::uint16_t port, std::string user,
                         std::string password);

  bool IsDirect() const { return host_.empty(); }
  const std::string& Host() const { return host_; }
  std::uint16_t Port() const { return port_; }
  bool HasLogin() const { return !user_.empty(); }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // The value of FFmpeg's `http_proxy` option: "http://host:port/", or
  // "none" for a direct route (not an http:// URL, so no proxy at all).
  std::string ProxyOption() const;

 private:
  SaveRoute() = default;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string user_;
  std::string password_;
};

}  // namespace clipwarden::save
