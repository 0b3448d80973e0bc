#pragma once

#include "system/DesktopProxyBackend.h"

namespace clipwarden::system {

// Stands in when no desktop proxy setting is present on this machine: every
// switch does nothing, and the user is shown the address to set by hand.
class NullProxyBackend final : public DesktopProxyBackend {
 public:
  std::string Name() const override { return "None"; }
  bool SwitchesDesktop() const override { return false; }
  DesktopProxySetting Setting() const override { return DesktopProxySetting::kNone; }
  ProxyValues ReadValues() const override { return {}; }
  bool PointsAt(std::uint16_t /*port*/) const override { return false; }
  void SwitchOn(std::uint16_t /*port*/, const ProxyValues& /*before*/) override {}
  void SwitchOff() override {}
  void Restore(const ProxyValues& /*values*/) override {}
};

}  // namespace clipwarden::system
