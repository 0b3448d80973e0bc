#pragma once

#include <QProcessEnvironment>
#include <cstdint>
#include <filesystem>
#include <string>

#include "testsupport/TempDir.h"

namespace clipwarden::testsupport {

// The private desktop the real clipwarden executable is started in, owned by
// one test: config, data, cache, home, bin and runtime folders (runtime
// 0700, as a session's runtime folder is) under a fresh temporary root that
// goes with the object; the program's settings file naming a free loopback
// port for the proxy, with the start at login off; and the environment that
// sends every desktop lookup of the program and of the desktop's tools there.
class ProgramDesktop {
 public:
  ProgramDesktop();
  ProgramDesktop(const ProgramDesktop&) = delete;
  ProgramDesktop& operator=(const ProgramDesktop&) = delete;

  // `relative` under the root, as a string for environments and QSettings.
  std::string Path(const char* relative) const;
  // The port the program's proxy listens on.
  std::uint16_t Port() const { return port_; }
  // The program's own settings (IniFormat).
  QString SettingsFile() const;
  // GSettings of the desktop, as GIO's key file backend keeps them.
  std::filesystem::path Keyfile() const;

  // HOME, the XDG folders, PATH with the private bin/ first, a session bus
  // address where no bus listens, GSettings in Keyfile() under a GNOME
  // desktop, and the null audio output: for the program and for the
  // desktop's tools (gsettings, the window manager).
  const QProcessEnvironment& Environment() const { return environment_; }
  // Environment() with the Qt platform plugin `platform` and, when given, the
  // X display.
  QProcessEnvironment ProgramEnvironment(const char* platform,
                                         const std::string& display = {}) const;

 private:
  TempDir root_;
  std::uint16_t port_ = 0;
  QProcessEnvironment environment_;
};

}  // namespace clipwarden::testsupport
