#include "system/SessionDesktop.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace clipwarden::system {

namespace {

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// One name of XDG_CURRENT_DESKTOP; nothing for a name Chromium does not know,
// which passes the decision to the next name. Names compare exactly.
std::optional<DesktopProxySetting> ByCurrentDesktopName(std::string_view name,
                                                        std::string_view kde_version) {
  for (std::string_view gnome_like :
       {"GNOME", "X-Cinnamon", "Pantheon", "Unity", "Deepin", "UKUI"}) {
    if (name == gnome_like) return DesktopProxySetting::kGSettings;
  }
  if (name == "KDE") {
    return kde_version == "5" || kde_version == "6" ? DesktopProxySetting::kKioslaverc
                                                    : DesktopProxySetting::kNone;
  }
  if (name == "XFCE" || name == "LXQt") return DesktopProxySetting::kNone;
  return std::nullopt;
}

// The older DESKTOP_SESSION, for sessions whose XDG_CURRENT_DESKTOP names no
// desktop Chromium knows (a MATE session that also says "mate" here is taken
// for GNOME). The KDE names here mean KDE 3 or 4 to Chromium.
std::optional<DesktopProxySetting> ByDesktopSession(std::string_view session) {
  for (std::string_view gnome_like : {"gnome", "mate", "deepin", "ukui"}) {
    if (session == gnome_like) return DesktopProxySetting::kGSettings;
  }
  for (std::string_view none : {"kde", "kde4", "kde-plasma", "xubuntu"}) {
    if (session == none) return DesktopProxySetting::kNone;
  }
  if (session.find("xfce") != std::string_view::npos) return DesktopProxySetting::kNone;
  return std::nullopt;
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

SessionDesktop SessionDesktop::FromEnvironment() {
  return SessionDesktop{
      .current_desktop = Variable("XDG_CURRENT_DESKTOP"),
      .desktop_session = Variable("DESKTOP_SESSION"),
      .kde_version = Variable("KDE_SESSION_VERSION"),
      .gnome_session_id = std::getenv("GNOME_DESKTOP_SESSION_ID") != nullptr,
  };
}

DesktopProxySetting ChromiumProxySetting(const SessionDesktop& desktop) {
  std::string_view names = desktop.current_desktop;
  while (!names.empty()) {
    const auto colon = names.find(':');
    const std::string_view name = Trimmed(names.substr(0, colon));
    names = colon == std::string_view::npos ? std::string_view() : names.substr(colon + 1);
    if (const auto setting = ByCurrentDesktopName(name, desktop.kde_version)) return *setting;
  }
  if (const auto setting = ByDesktopSession(desktop.desktop_session)) return *setting;
  // Then KDE_FULL_SESSION, which means KDE 3 or 4 to Chromium as well.
  if (desktop.gnome_session_id) return DesktopProxySetting::kGSettings;
  return DesktopProxySetting::kNone;
}

std::string ChromiumProxyAutoConfigUrl(std::uint16_t port) {
  // HTTPS stays direct, as it does with the desktop setting. No double quote,
  // '?', '#' or '%', so that the URL fits in one double-quoted shell word and
  // no part of the script is taken for a query, a fragment or an escape.
  return "data:,function FindProxyForURL(u,h){if(u.startsWith('http:'))return 'PROXY "
         "127.0.0.1:" +
         std::to_string(port) + "; DIRECT';return 'DIRECT'}";
}

}  // namespace clipwarden::system
