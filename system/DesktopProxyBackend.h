#pragma once

#include <cstdint>
#include <string>

#include "system/SavedProxy.h"
#include "system/SessionDesktop.h"
#include "system/UserProxy.h"

namespace clipwarden::system {

// One desktop's per-user proxy setting. Switching on points plain HTTP at
// 127.0.0.1 and the given port; the backend reports what it is about to
// overwrite so that the caller can keep it. Failed writes throw SettingsError.
// Called on the GUI thread.
class DesktopProxyBackend {
 public:
  virtual ~DesktopProxyBackend() = default;

  // Names the backend where its previous values are kept.
  virtual std::string Name() const = 0;
  // False for the stand-in used when no desktop setting can be switched.
  virtual bool SwitchesDesktop() const { return true; }
  // Which setting it switches, for telling which browsers follow it.
  virtual DesktopProxySetting Setting() const = 0;

  // The current values of every key that SwitchOn writes.
  virtual ProxyValues ReadValues() const = 0;
  // Whether the setting sends HTTP to 127.0.0.1 and this port now.
  virtual bool PointsAt(std::uint16_t port) const = 0;

  // `before` is what the setting held before this program first switched it
  // (ReadValues' form): where it named proxies by hand, every protocol but
  // plain HTTP keeps the route it had.
  virtual void SwitchOn(std::uint16_t port, const ProxyValues& before) = 0;
  // No proxy at all.
  virtual void SwitchOff() = 0;
  // Brings back values read by ReadValues; a key missing from them returns
  // to the desktop's default.
  virtual void Restore(const ProxyValues& values) = 0;
  // The proxy that values read by ReadValues send HTTP to, with the ignore
  // list as the desktop holds it now (switching never changes that list).
  virtual UserProxy Describe(const ProxyValues& /*values*/) const { return {}; }
};

}  // namespace clipwarden::system
