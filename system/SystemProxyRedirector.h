#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "system/DesktopProxyBackend.h"
#include "system/SessionDesktop.h"
#include "system/SettingsStore.h"

namespace clipwarden::system {

// Every desktop proxy backend present on this machine; a NullProxyBackend
// alone when there is none.
std::vector<std::unique_ptr<DesktopProxyBackend>> PresentDesktopProxyBackends();

// Switches the desktop proxy setting of every backend, keeping the user's own
// setting. On: what the backend held is kept in the settings store (so that
// it survives a crash) before it is pointed at 127.0.0.1:port; a setting that
// already points at this program's proxy, left by a run that never stopped,
// is not taken for the user's, and the values kept then stay. Off: the kept
// values come back, but only while the setting still points at this program's
// proxy; one the user changed meanwhile is left alone; the kept values are
// dropped only once the setting no longer points here. Failures throw
// SettingsError: switching on stops at the first, switching off still tries
// every backend and then throws the first. `chromium_reads` is the setting
// that Chromium-family browsers follow in this session (by default as this
// process's environment tells). Called on the GUI thread.
class SystemProxyRedirector {
 public:
  SystemProxyRedirector(
      SettingsStore& store, std::vector<std::unique_ptr<DesktopProxyBackend>> backends,
      DesktopProxySetting chromium_reads = ChromiumProxySetting(SessionDesktop::FromEnvironment()));

  // Returns whether a desktop setting was switched, false when no backend can
  // switch one.
  bool SetSystemProxy(bool enable, std::uint16_t port);
  // The setting each backend held before capturing, as switching on keeps
  // it: the kept one where a run that never stopped left it pointing here.
  std::vector<UserProxy> UserProxies(std::uint16_t port) const;
  // Whether any backend switches a desktop setting.
  bool SwitchesDesktop() const;
  // Whether Chromium-family browsers follow what is switched: one of the
  // backends switches the setting they read on this desktop.
  bool ChromiumFollows() const;
  const SettingsStore& Store() const { return store_; }

 private:
  void SwitchOn(DesktopProxyBackend& backend, std::uint16_t port);
  void SwitchOff(DesktopProxyBackend& backend, std::uint16_t port);

  SettingsStore& store_;
  std::vector<std::unique_ptr<DesktopProxyBackend>> backends_;
  DesktopProxySetting chromium_reads_;
};

}  // namespace clipwarden::system
