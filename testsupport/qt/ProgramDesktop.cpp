/*
 * Prepares folders, settings and environment variables for a program that runs as a separate
 * process. The constructor writes the settings file and collects the variables in environment_,
 * leaving the test's own environment alone; ProgramEnvironment then gives each start a copy with
 * its platform and display added.
 */
#include "testsupport/qt/ProgramDesktop.h"

#include <QSettings>

#include "testsupport/LoopbackOrigin.h"

namespace clipwarden::testsupport {

namespace fs = std::filesystem;

ProgramDesktop::ProgramDesktop() : port_(UnusedPort()) {
  for (const char* folder : {"config", "data", "cache", "home", "bin", "runtime"}) {
    fs::create_directories(Path(folder));
  }
  fs::permissions(Path("runtime"), fs::perms::owner_all, fs::perm_options::replace);
  {
    // QSettings writes its changes at the latest when destroyed, so this scope puts the file on
    // disk before a program can be started.
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("ProxyPort"), port_);
    settings.setValue(QStringLiteral("AutoStart"), 0);
  }
  const auto set = [this](const char* name, const std::string& value) {
    environment_.insert(QString::fromLatin1(name), QString::fromStdString(value));
  };
  set("HOME", Path("home"));
  set("XDG_CONFIG_HOME", Path("config"));
  set("XDG_DATA_HOME", Path("data"));
  set("XDG_CACHE_HOME", Path("cache"));
  set("XDG_RUNTIME_DIR", Path("runtime"));
  set("XDG_CONFIG_DIRS", Path("etc-xdg"));
  set("PATH", Path("bin") + ":/usr/bin:/bin");
  set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Path("no-bus"));
  set("GSETTINGS_BACKEND", "keyfile");
  set("XDG_CURRENT_DESKTOP", "GNOME");
  set("CLIPWARDEN_AUDIO_NULL", "1");
}

// Only joins the names; nothing is created.
std::string ProgramDesktop::Path(const char* relative) const {
  return (root_.Path() / relative).string();
}

QString ProgramDesktop::SettingsFile() const {
  return QString::fromStdString(Path("config/Clipwarden/Clipwarden.conf"));
}

fs::path ProgramDesktop::Keyfile() const {
  // Where GLib's keyfile backend, chosen in the constructor, stores its settings under
  // XDG_CONFIG_HOME.
  return root_.Path() / "config/glib-2.0/settings/keyfile";
}

QProcessEnvironment ProgramDesktop::ProgramEnvironment(const char* platform,
                                                       const std::string& display) const {
  QProcessEnvironment environment = environment_;
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
  // An empty display adds no DISPLAY, as for a platform that needs no X server.
  if (!display.empty()) {
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
  }
  return environment;
}

}  // namespace clipwarden::testsupport
