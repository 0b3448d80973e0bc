#pragma once

// The GNOME desktop the system tests switch: its backend alone, and the clean
// start each test takes.
#include <filesystem>
#include <memory>
#include <vector>

#include "system/GnomeProxyBackend.h"
#include "testsupport/qt/GnomeSettings.h"
#include "testsupport/qt/IsolatedDesktop.h"

namespace clipwarden::system {

// The GNOME backend alone, as a redirector's list of backends.
inline std::vector<std::unique_ptr<DesktopProxyBackend>> Gnome() {
  std::vector<std::unique_ptr<DesktopProxyBackend>> backends;
  backends.push_back(std::make_unique<GnomeProxyBackend>());
  return backends;
}

// The desktop's proxy keys at their defaults and no settings of this program.
inline void ResetDesktopAndSettings() {
  testsupport::ResetGnomeProxy();
  std::filesystem::remove_all(testsupport::ConfigHome() / "Clipwarden");
}

}  // namespace clipwarden::system
