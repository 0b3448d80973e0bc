#include "browser/host/BrowserPlaces.h"

#include "browser/CompanionIds.h"

namespace clipwarden::browser {

namespace fs = std::filesystem;

namespace {

fs::path ManifestFile() { return std::string(kHostName) + ".json"; }

// A browser of the Chromium family keeps its profile in <config>/<folder>
// and reads host manifests from <config>/<folder>/NativeMessagingHosts.
BrowserPlace ChromiumLike(std::string name, const fs::path& config, const fs::path& folder,
                          const fs::path& system_folder = {}) {
  return {std::move(name),
          BrowserPlace::Family::kChromium,
          {config / folder},
          config / folder / "NativeMessagingHosts" / ManifestFile(),
          system_folder.empty() ? fs::path() : system_folder / ManifestFile(),
          "",
          {}};
}

// A flatpak browser's folders lie in ~/.var/app/<app>: there its
// configuration folder is config/, and its ~/.mozilla is .mozilla/. The
// machine's /etc and /usr are not what its sandbox sees.
BrowserPlace Flatpak(BrowserPlace inside, const fs::path& home, const std::string& app) {
  inside.name += " (flatpak)";
  inside.system_manifest.clear();
  inside.flatpak_app = app;
  inside.launcher = home / ".var/app" / app / "clipwarden" / kHostProgramName;
  return inside;
}

}  // namespace

std::vector<BrowserPlace> BrowserPlaces(const fs::path& home, const fs::path& config_home) {
  // A Firefox that began on a new home keeps its profiles in <config>/mozilla,
  // an older one in ~/.mozilla; both read host manifests from ~/.mozilla only.
  const BrowserPlace firefox{"Firefox",
                             BrowserPlace::Family::kFirefox,
                             {home / ".mozilla", config_home / "mozilla"},
                             home / ".mozilla" / "native-messaging-hosts" / ManifestFile(),
                             fs::path("/usr/lib/mozilla/native-messaging-hosts") / ManifestFile(),
                             "",
                             {}};
  const fs::path var_app = home / ".var/app";
  const fs::path firefox_app = var_app / "org.mozilla.firefox" / ".mozilla";
  return {
      ChromiumLike("Chromium", config_home, "chromium", "/etc/chromium/native-messaging-hosts"),
      ChromiumLike("Google Chrome", config_home, "google-chrome",
                   "/etc/opt/chrome/native-messaging-hosts"),
      ChromiumLike("Brave", config_home, "BraveSoftware/Brave-Browser"),
      ChromiumLike("Vivaldi", config_home, "vivaldi"),
      ChromiumLike("Microsoft Edge", config_home, "microsoft-edge"),
      firefox,
      Flatpak(ChromiumLike("Chromium", var_app / "org.chromium.Chromium/config", "chromium"), home,
              "org.chromium.Chromium"),
      Flatpak(ChromiumLike("Google Chrome", var_app / "com.google.Chrome/config", "google-chrome"),
              home, "com.google.Chrome"),
      Flatpak(ChromiumLike("Brave", var_app / "com.brave.Browser/config",
                           "BraveSoftware/Brave-Browser"),
              home, "com.brave.Browser"),
      Flatpak({"Firefox",
               BrowserPlace::Family::kFirefox,
               {firefox_app},
               firefox_app / "native-messaging-hosts" / ManifestFile(),
               {},
               "",
               {}},
              home, "org.mozilla.firefox"),
  };
}

}  // namespace clipwarden::browser
