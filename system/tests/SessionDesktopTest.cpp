#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "system/SessionDesktop.h"

namespace clipwarden::system {
namespace {

using enum DesktopProxySetting;

// Measured with Debian's chromium under Xvfb, with dconf on a private session
// bus: Chromium went through the GSettings proxy exactly where this says
// kGSettings, and through a kioslaverc proxy in ~/.config only under KDE with
// KDE_SESSION_VERSION 5 or 6.
TEST(SessionDesktopTest, ChromiumProxySetting_FollowsChromiumsDesktopNames) {
  struct Case {
    const char* current_desktop;
    const char* desktop_session;
    DesktopProxySetting expected;
    const char* kde_version = "";
  };
  const Case cases[] = {
      {"GNOME", "", kGSettings},
      {"ubuntu:GNOME", "", kGSettings},
      {"Budgie:GNOME", "", kGSettings},
      {"X-Cinnamon", "", kGSettings},
      {"Pantheon", "", kGSettings},
      {"Unity", "", kGSettings},
      {"Unity", "gnome-fallback", kGSettings},
      {"Deepin", "", kGSettings},
      {"UKUI", "", kGSettings},
      {"KDE", "", kKioslaverc, "5"},
      {"KDE", "plasma", kKioslaverc, "6"},
      {"KDE", "plasma", kNone},  // KDE 4 to Chromium: it reads ~/.kde
      {"KDE", "plasma", kNone, "4"},
      {"XFCE", "", kNone},
      {"XFCE", "gnome", kNone},   // a name Chromium knows decides
      {"XFCE:GNOME", "", kNone},  // the first known name decides
      {"LXQt", "", kNone},
      {"MATE", "", kNone},
      {"", "", kNone},
      {"i3", "", kNone},
      {"sway", "sway", kNone},
      {"Hyprland", "hyprland", kNone},
      {"gnome", "", kNone},  // names compare exactly
      {" GNOME ", "", kGSettings},
      {"::GNOME:", "", kGSettings},
      // Sessions whose XDG_CURRENT_DESKTOP names nothing Chromium knows.
      {"MATE", "mate", kGSettings},
      {"", "gnome", kGSettings},
      {"", "deepin", kGSettings},
      {"", "ukui", kGSettings},
      {"", "kde-plasma", kNone, "5"},  // KDE 4 to Chromium
      {"", "kde", kNone},
      {"", "xfce", kNone},
      {"", "xubuntu", kNone},
      {"", "lxde", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("XDG_CURRENT_DESKTOP='") + c.current_desktop + "' DESKTOP_SESSION='" +
                 c.desktop_session + "' KDE_SESSION_VERSION='" + c.kde_version + "'");
    const SessionDesktop desktop{.current_desktop = c.current_desktop,
                                 .desktop_session = c.desktop_session,
                                 .kde_version = c.kde_version};
    EXPECT_EQ(ChromiumProxySetting(desktop), c.expected);
  }
}

TEST(SessionDesktopTest, ChromiumProxySetting_OlderSessionVariablesComeLast) {
  EXPECT_EQ(ChromiumProxySetting({.gnome_session_id = true}), kGSettings);
  EXPECT_EQ(ChromiumProxySetting({.current_desktop = "XFCE", .gnome_session_id = true}), kNone);
  EXPECT_EQ(ChromiumProxySetting({.desktop_session = "xfce", .gnome_session_id = true}), kNone);
}

TEST(SessionDesktopTest, FromEnvironment_ReadsTheSessionVariables) {
  ::setenv("XDG_CURRENT_DESKTOP", "Budgie:GNOME", 1);
  ::setenv("DESKTOP_SESSION", "budgie-desktop", 1);
  ::setenv("KDE_SESSION_VERSION", "6", 1);
  ::setenv("GNOME_DESKTOP_SESSION_ID", "", 1);  // set, though empty
  const SessionDesktop desktop = SessionDesktop::FromEnvironment();
  EXPECT_EQ(desktop.current_desktop, "Budgie:GNOME");
  EXPECT_EQ(desktop.desktop_session, "budgie-desktop");
  EXPECT_EQ(desktop.kde_version, "6");
  EXPECT_TRUE(desktop.gnome_session_id);
  ::unsetenv("GNOME_DESKTOP_SESSION_ID");
  ::unsetenv("DESKTOP_SESSION");
  ::unsetenv("KDE_SESSION_VERSION");
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
}

// What the window and the manual give to paste into a shell; real Chromium's
// use of it is checked by the end-to-end test.
TEST(SessionDesktopTest, ChromiumProxyAutoConfigUrl_IsOneShellWordWithADirectFallback) {
  const std::string url = ChromiumProxyAutoConfigUrl(4464);
  EXPECT_EQ(url.rfind("data:,function FindProxyForURL(", 0), 0U) << url;
  EXPECT_NE(url.find("'PROXY 127.0.0.1:4464; DIRECT'"), std::string::npos) << url;
  EXPECT_EQ(url.find_first_of("\"?#%$`\\!"), std::string::npos) << url;
}

}  // namespace
}  // namespace clipwarden::system
