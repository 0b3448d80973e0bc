#pragma once

#include <QString>

#include "system/DesktopProxyBackend.h"
#include "system/KdeConfigFile.h"

namespace clipwarden::system {

// KDE's proxy setting: group "Proxy Settings" of kioslaverc in the user's
// configuration folder. Written with kwriteconfig6 or kwriteconfig5 (one key
// per run, arguments as a list, no shell) and, where neither is installed,
// by editing the file's group in place; ProxyType is written last. Where
// ProxyType was 1 (proxies named by hand), switching on keeps httpsProxy,
// ftpProxy and socksProxy as they were; otherwise it empties them. Running
// KDE programs are then told to reread it through the D-Bus signal
// org.kde.KIO.Scheduler.reparseSlaveConfiguration; no session bus is no error.
// A failed write throws SettingsError naming the key.
class KdeProxyBackend final : public DesktopProxyBackend {
 public:
  // kwriteconfig6, else kwriteconfig5, on PATH; empty when neither.
  static QString FindWriteTool();
  static QString ConfigFilePath();
  // A configuration tool or an existing kioslaverc.
  static bool IsPresent();

  KdeProxyBackend();
  // `write_tool` empty: edit `config_path` directly.
  KdeProxyBackend(QString write_tool, QString config_path);

  std::string Name() const override { return "KDE"; }
  DesktopProxySetting Setting() const override { return DesktopProxySetting::kKioslaverc; }
  ProxyValues ReadValues() const override;
  bool PointsAt(std::uint16_t port) const override;
  void SwitchOn(std::uint16_t port, const ProxyValues& before) override;
  void SwitchOff() override;
  void Restore(const ProxyValues& values) override;
  UserProxy Describe(const ProxyValues& values) const override;

 private:
  void Write(const std::vector<kde_config::Edit>& edits);
  void RunWriteTool(const kde_config::Edit& edit);

  QString write_tool_;
  QString config_path_;
};

}  // namespace clipwarden::system
