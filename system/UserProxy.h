#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/ParentProxy.h"

namespace clipwarden::system {

// How a desktop sent web traffic before capturing pointed it here, in a form
// every backend shares. Holds no credentials: a "user:password@" in the
// desktop's address is dropped when the address is read.
struct UserProxy {
  enum class Mode {
    kDirect,       // no proxy, or none named for HTTP
    kManual,       // host:port, except for the ignore_hosts
    kNotFollowed,  // a script (PAC), auto-detection, or another source this
                   // program cannot follow
  };
  Mode mode = Mode::kDirect;
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> ignore_hosts;
};

// A proxy address as desktops write it: "proxy.corp", "proxy.corp:3128",
// "http://user:pass@proxy.corp:3128/" or KDE's "http://proxy.corp 3128".
// The scheme, the credentials and any path are dropped; `default_port`
// applies when none is named. Nothing when no host is left.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<HostPort> ParseProxyAddress(std::string_view text, std::uint16_t default_port);

// What capturing does about the proxy the user had before.
struct ParentProxyChoice {
  // Set when exchanges are to go through the user's proxy.
  proxy::ParentProxy parent;
  // The user's setting is of a kind this program cannot follow: pages that
  // need it may fail while capturing.
  bool not_followed = false;
};

// The first manual proxy among the desktops' settings that is not this
// program's own (a loopback address at `own_port`) becomes the parent.
// Without one, a setting that cannot be followed is reported.
ParentProxyChoice ChooseParentProxy(const std::vector<UserProxy>& settings, std::uint16_t own_port);

}  // namespace clipwarden::system
