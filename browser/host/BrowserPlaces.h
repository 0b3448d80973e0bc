#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace clipwarden::browser {

// Where a user's browser reads native-messaging host manifests from, for
// every browser --install knows: the Chromium family (Chromium, Google
// Chrome, Brave, Vivaldi, Microsoft Edge), Firefox, and the flatpak builds of
// Chromium, Chrome, Brave and Firefox, whose homes lie in ~/.var/app/<id>.
struct BrowserPlace {
  enum class Family { kChromium, kFirefox };

  std::string name;  // as the user knows it: "Google Chrome", "Brave (flatpak)"
  Family family;
  // One of them exists once the browser has been used in this home.
  std::vector<std::filesystem::path> browser_folders;
  std::filesystem::path manifest;
  // Where the browser reads a manifest for every user of the machine (the
  // package webext-clipwarden installs one there); empty where it reads none
  // that the package installs.
  std::filesystem::path system_manifest;
  // A flatpak browser's application ID, and the launcher its manifest names:
  // the host program in /usr is not visible inside the sandbox, so the
  // launcher (in the application's own folder, visible inside and outside
  // at the same path) starts it on the host through flatpak-spawn. Empty for
  // a browser outside flatpak.
  std::string flatpak_app;
  std::filesystem::path launcher;
};

// Every browser of the list, in the order --install names them, for the home
// and configuration folder given.
std::vector<BrowserPlace> BrowserPlaces(const std::filesystem::path& home,
                                        const std::filesystem::path& config_home);

}  // namespace clipwarden::browser
