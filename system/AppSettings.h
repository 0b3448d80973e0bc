#pragma once

namespace clipwarden::system {

// The capture settings the main window holds in memory for the whole run.
// proxy_port is kept as entered; the proxy listens on its low 16 bits.
struct AppSettings {
  int proxy_port = 16888;
  bool auto_start = true;
};

}  // namespace clipwarden::system
