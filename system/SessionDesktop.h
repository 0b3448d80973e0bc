#pragma once

#include <cstdint>
#include <string>

namespace clipwarden::system {

// The per-user proxy settings a desktop keeps, as a browser reads them.
enum class DesktopProxySetting {
  kNone,        // none: the browser reads only its command line and environment
  kGSettings,   // GNOME's org.gnome.system.proxy
  kKioslaverc,  // KDE's kioslaverc
};

// What the session's environment says about its desktop: the variables that
// Chromium looks at to choose which desktop proxy setting to read.
struct SessionDesktop {
  std::string current_desktop = {};  // XDG_CURRENT_DESKTOP, a colon-separated list
  std::string desktop_session = {};  // DESKTOP_SESSION
  std::string kde_version = {};      // KDE_SESSION_VERSION
  bool gnome_session_id = false;     // GNOME_DESKTOP_SESSION_ID is set

  // This process's environment.
  static SessionDesktop FromEnvironment();
};

// The desktop proxy setting that Chromium, Google Chrome and the other
// browsers built on Chromium follow in `desktop`. Decided as they decide it:
// the first name of XDG_CURRENT_DESKTOP they know (so "Budgie:GNOME" is
// GNOME, "XFCE:GNOME" is XFCE); without one, DESKTOP_SESSION; without that,
// the older session variables. GNOME, Cinnamon, Pantheon, Unity, Deepin and
// UKUI read GSettings; KDE Plasma 5 and 6 read kioslaverc in ~/.config;
// XFCE, LXQt, the desktops they do not know, and a KDE that does not give its
// version (read in the KDE 3 and 4 folders, which nothing here writes) read
// neither.
DesktopProxySetting ChromiumProxySetting(const SessionDesktop& desktop);

// A proxy auto-config rule for those browsers, as a data: URL for their
// --proxy-pac-url option: plain HTTP through 127.0.0.1 and `port`, falling
// back to a direct connection whenever nothing listens there (so the browser
// keeps working once this program has ended); everything else direct.
std::string ChromiumProxyAutoConfigUrl(std::uint16_t port);

}  // namespace clipwarden::system
