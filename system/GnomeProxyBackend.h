#pragma once

#include <array>
#include <memory>

#include "system/DesktopProxyBackend.h"

using GSettingsSchemaSource = struct _GSettingsSchemaSource;

namespace clipwarden::system {

// The GSettings proxy schema org.gnome.system.proxy (GNOME and the desktops
// and browsers that read it). Switching on names 127.0.0.1:port for HTTP;
// where the mode before was "manual", HTTPS, FTP and SOCKS keep their hosts
// (with "use-same-proxy" true, the HTTP proxy is first written out for HTTPS
// and FTP, since that key now turns off), else they get no proxy. It then
// sets "use-same-proxy" false and the mode to "manual" last, so
// that a reader never sees "manual" with half-written hosts; every change is
// flushed before returning, since a write followed by exit is otherwise lost.
// Values are kept as GVariant text; a key the user never set is left out, and
// restoring it resets it to the schema default.
class GnomeProxyBackend final : public DesktopProxyBackend {
 public:
  // Whether the proxy schemas are all in `source` (which may be null).
  static bool SchemasInstalled(GSettingsSchemaSource* source);
  // The schemas are installed and GIO writes where browsers read: the dconf
  // backend, or one chosen explicitly through GSETTINGS_BACKEND. Anything else
  // is a file no browser reads.
  static bool IsPresent();

  // Only when IsPresent(): GSettings aborts the process on a missing schema.
  GnomeProxyBackend();
  ~GnomeProxyBackend() override;

  std::string Name() const override { return "GNOME"; }
  DesktopProxySetting Setting() const override { return DesktopProxySetting::kGSettings; }
  ProxyValues ReadValues() const override;
  bool PointsAt(std::uint16_t port) const override;
  void SwitchOn(std::uint16_t port, const ProxyValues& before) override;
  void SwitchOff() override;
  void Restore(const ProxyValues& values) override;
  UserProxy Describe(const ProxyValues& values) const override;

 private:
  struct Schemas;
  std::unique_ptr<Schemas> schemas_;
};

}  // namespace clipwarden::system
