#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/TIdTCPClient.h"

namespace clipwarden::proxy {

// The proxy the user's network needed before capturing began: exchanges go
// through it instead of straight to the origin, except for hosts on its
// ignore list. An empty host means none: every exchange goes direct, exactly
// as without this setting. Holds no credentials; a parent that wants them
// asks the browser (407), whose answer passes through unchanged.
//
// Ignore entries, matched against the host as the request names it (ASCII
// letter case ignored, blanks around an entry dropped):
//   "example.com", ".example.com", "*.example.com"  that name or any name
//                                                   under it;
//   "192.168.1.1", "::1"                            that address, written as
//                                                   an address;
//   "10.0.0.0/8", "fe80::/10"                       any address in the range;
//   any of the above followed by ":port"            (IPv6 in brackets) only
//                                                   for that port;
//   "*"                                             every host.
// Names match names only and addresses addresses only: "localhost" does not
// cover "127.0.0.1", which is why desktops list both.
struct ParentProxy {
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> ignore_hosts;

  bool IsSet() const { return !host.empty() && port != 0; }
  // Whether an exchange with `target_host`:`target_port` goes through the
  // parent.
  bool Serves(std::string_view target_host, std::uint16_t target_port) const;
  // Whether an exchange for the absolute http:// or https:// `url` goes
  // through the parent, by the host and port it names (SplitAbsoluteUrl,
  // default ports filled in). A text that is no such URL goes direct.
  bool ServesUrl(std::string_view url) const;
  // Sets `client` to dial the parent when it serves the client's Host and
  // Port; leaves it dialling the origin otherwise.
  void Route(TIdTCPClient& client) const;
  // "host:port", IPv6 in brackets: for messages. Never holds credentials.
  std::string Address() const;
};

// Whether one ignore entry covers the host and port.
bool IgnoreEntryMatches(std::string_view entry, std::string_view host, std::uint16_t port);

// The request target a parent needs instead of the path alone: the absolute
// "http://host:port/path?query" of the client's origin.
std::string AbsoluteTarget(const TIdTCPClient& client, std::string_view path_with_params);

// "host:port", IPv6 in brackets.
std::string HostAndPort(std::string_view host, std::uint16_t port);

}  // namespace clipwarden::proxy
