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
// configuration folder, /proc/self/exe, and the extension beside the program
// (an installed or a built tree).
InstallPlace InstallPlaceOfThisProcess();

// Writes the native-messaging host manifest of each browser whose own
// folder exists (Chromium: <config>/chromium, Firefox: ~/.mozilla or
// <config>/mozilla; Firefox's manifest always goes to ~/.mozilla), prints
// each file written and how to add the extension there. A file of the same
// name that is not ours is left alone, and said so. Status 0 when at least
// one manifest was written, 1 otherwise.
int InstallHostManifests(const InstallPlace& place, std::ostream& out, std::ostream& errors);

// Removes each manifest that --install wrote, and only when its content is
// still ours (our host name, our extension, a path to this host program's
// name); prints each file removed. Status 0.
int UninstallHostManifests(const InstallPlace& place, std::ostream& out, std::ostream& errors);

}  // namespace clipwarden::browser
