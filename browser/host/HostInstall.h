#pragma once

#include <filesystem>
#include <ostream>

namespace clipwarden::browser {

// Where --install and --uninstall work: the user's home and configuration
// folders, the host program's own path (written into each manifest) and
// the folder the extension was installed into, when found.
struct InstallPlace {
  std::filesystem::path home;
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else home/.config
  std::filesystem::path host_program;
  std::filesystem::path extension_folder;  // empty when not found
  std::filesystem::path xpi;               // empty when not found
};

// The place for this process: $HOME (else the password database), the
// configuration folder, /proc/self/exe, and the extension beside the program:
// the package's (/usr/share/chromium/extensions/clipwarden and
// /usr/share/webext/clipwarden/clipwarden-companion.xpi for a host in
// /usr/lib/clipwarden) or a build tree's (share/clipwarden/browser beside bin).
InstallPlace InstallPlaceOfThisProcess();

// Writes the native-messaging host manifest of each browser of
// BrowserPlaces() whose own folder exists, and for a flatpak browser the
// launcher its manifest names; names every browser found and not found, each
// file written, and how to add the extension there (for a flatpak browser,
// also the `flatpak override` the user must run: it is not run here, as it
// lets the browser start any program outside its sandbox). A browser whose
// manifest for every user (the package's) names this very host gets none in
// the home, where it would shadow that one. A file of the same
// name that is not ours is left alone, and said so. Nothing is written when
// the home belongs to another user (sudo keeping HOME). Status 0 when at
// least one browser knows the host now, 1 otherwise.
int InstallHostManifests(const InstallPlace& place, std::ostream& out, std::ostream& errors);

// Removes each file that --install wrote, only while its content is still
// ours (a manifest: our host name, our extension, a path to this host
// program's name; a launcher: our launcher's header), and then the manifest
// and launcher folders where they are left empty; prints each file removed.
// Status 0; 1 when the home belongs to another user.
int UninstallHostManifests(const InstallPlace& place, std::ostream& out, std::ostream& errors);

}  // namespace clipwarden::browser
