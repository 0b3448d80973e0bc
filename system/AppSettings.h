#pragma once

#include "proxy/DefaultPort.h"

namespace clipwarden::system {

// The port the proxy listens on unless the settings name another.
inline constexpr int kDefaultProxyPort = proxy::kDefaultProxyPort;

// The capture settings the program holds in memory for the whole run.
// proxy_port is kept as entered; the proxy listens on its low 16 bits.
struct AppSettings {
  int proxy_port = kDefaultProxyPort;
  bool auto_start = true;
};

}  // namespace clipwarden::system
