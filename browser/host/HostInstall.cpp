/*
 * Registers the host program with a user's browsers by writing manifest files, and takes them away
 * again. InstallPlaceOfThisProcess works out the home, the configuration folder, the host program
 * and the extension; installing and removing both check who owns the home and then walk the list
 * from BrowserPlaces. An existing file is overwritten or deleted only after its content passes
 * IsOurs or IsOurLauncher. A flatpak browser gets a launcher script as well, which its manifest
 * names in place of the host. Progress goes to `out`, refusals and failures to `errors`.
 */
#include "browser/host/HostInstall.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "browser/CompanionIds.h"
#include "browser/host/BrowserPlaces.h"

namespace clipwarden::browser {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using Family = BrowserPlace::Family;

// IsOurs compares this text exactly: after a change here, manifests written with the old text
// count as another program's and are neither rewritten nor removed.
constexpr const char* kDescription = "Clipwarden's browser companion host";
// The folder Debian's chromium wrapper loads every extension of, for every
// user (/etc/chromium.d/extensions).
constexpr const char* kDebianChromiumExtensions = "/usr/share/chromium/extensions";
// The start of every launcher --install writes; --uninstall removes a
// launcher only while it starts so.
constexpr std::string_view kLauncherHeader =
    "#!/bin/sh\n"
    "# Clipwarden's browser host, started outside this browser's flatpak sandbox.\n"
    "# Written by clipwarden-browser-host --install, removed by --uninstall.\n";

// A file that is missing or cannot be opened gives an empty string, which is neither valid JSON
// nor the start of a launcher, so both ownership tests fail on it.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* AllowedKey(const BrowserPlace& browser) {
  return browser.family == Family::kChromium ? "allowed_origins" : "allowed_extensions";
}

// A list of exactly one entry. IsOurs compares the whole list, so a manifest to which someone
// added a second extension no longer counts as ours.
Json Allowed(const BrowserPlace& browser) {
  return Json::array({std::string(browser.family == Family::kChromium ? kChromiumExtensionOrigin
                                                                      : kGeckoExtensionId)});
}

// The path is the launcher for a flatpak browser and the host program itself for the others. The
// ordered JSON type keeps the keys in the order they are set here.
Json ManifestFor(const BrowserPlace& browser, const InstallPlace& place) {
  const fs::path program = browser.launcher.empty() ? place.host_program : browser.launcher;
  Json manifest = {{"name", std::string(kHostName)},
                   {"description", kDescription},
                   {"path", program.string()},
                   {"type", "stdio"}};
  manifest[AllowedKey(browser)] = Allowed(browser);
  return manifest;
}

// The host's path in single quotes for sh, each ' written as '\''.
std::string ShellQuoted(const std::string& text) {
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and opens it again: /opt/it's/host becomes '/opt/it'\''s/host'.
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// exec replaces the shell, so no extra process stays between the browser and flatpak-spawn, and
// "$@" hands on the browser's arguments unchanged, whatever spaces they hold.
std::string LauncherFor(const InstallPlace& place) {
  // --watch-bus: the host ends with the browser's flatpak-spawn.
  return std::string(kLauncherHeader) + "exec flatpak-spawn --host --watch-bus " +
         ShellQuoted(place.host_program.string()) + " \"$@\"\n";
}

// True when the file is a manifest of ours: it names our host and only our
// extension, and points at a program of our host's name.
bool IsOurs(const fs::path& file, const BrowserPlace& browser) {
  // With false as the last argument a parse error gives a discarded value instead of an exception;
  // that is no object, so the next line turns it away.
  const Json manifest = Json::parse(ReadText(file), nullptr, false);
  if (!manifest.is_object()) return false;
  const auto path = manifest.find("path");
  const char* key = AllowedKey(browser);
  // Only the file name of the path is compared, so a manifest written by a host in another folder
  // is still ours and a new install can update it. The contains test must come before
  // manifest[key], because a const object may only be indexed by a key it has.
  return manifest.value("name", "") == kHostName &&
         manifest.value("description", "") == kDescription &&
         manifest.value("type", "") == "stdio" && path != manifest.end() && path->is_string() &&
         fs::path(path->get<std::string>()).filename() == kHostProgramName &&
         manifest.contains(key) && manifest[key] == Allowed(browser);
}

bool IsOurLauncher(const fs::path& file) { return ReadText(file).starts_with(kLauncherHeader); }

// Replaces the content of an existing file. An error from creating the folders needs no check of
// its own: the open then fails and the stream test reports it.
bool WriteFile(const fs::path& file, const std::string& text, fs::perms perms) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  std::ofstream out(file, std::ios::trunc | std::ios::binary);
  out << text;
  // Closing flushes the buffer, so a full disk shows up in the test below and not after success
  // was reported.
  out.close();
  if (!out) return false;
  // Set explicitly so that the final mode does not depend on the umask.
  fs::permissions(file, perms, error);
  return !error;
}

void SayChromiumAdd(const BrowserPlace& browser, const InstallPlace& place, std::ostream& out) {
  // Holds for /usr/share/chromium/extensions/clipwarden. The name test next to it keeps out the
  // flatpak build, which is called "Chromium (flatpak)" and cannot see that folder.
  const bool in_debian_folder = place.extension_folder.parent_path() == kDebianChromiumExtensions;
  if (browser.name == "Chromium" && in_debian_folder) {
    out << "  Debian's Chromium loads the extension from " << place.extension_folder.string()
        << " by itself: nothing to do but restart Chromium (a Chromium of another build: "
           "chrome://extensions, Developer mode, \"Load unpacked\", that folder)\n";
    return;
  }
  // The folder is empty when InstallPlaceOfThisProcess found no extension near the program; the
  // text then names the place where the package puts it.
  const std::string folder = place.extension_folder.empty()
                                 ? std::string(kDebianChromiumExtensions) +
                                       "/clipwarden (from the package webext-clipwarden)"
                                 : place.extension_folder.string();
  if (!browser.flatpak_app.empty()) {
    // /usr of the host is not visible inside the sandbox: a copy in the
    // Downloads folder, which these browsers may open, is.
    out << "  The sandbox cannot see " << folder << "; copy it where it can:\n"
        << "    cp -r " << folder << " \"$(xdg-user-dir DOWNLOAD)/clipwarden-extension\"\n"
        << "  then in " << browser.name
        << ": open chrome://extensions, switch on Developer mode, choose \"Load unpacked\" and "
           "pick that copy\n";
    return;
  }
  out << "  In " << browser.name
      << ": open chrome://extensions, switch on Developer mode, choose \"Load unpacked\" and pick "
      << folder << "\n";
}

void SayFirefoxAdd(const BrowserPlace& browser, const InstallPlace& place, std::ostream& out) {
  out << "  In " << browser.name
      << ": open about:addons, choose \"Install Add-on From File\" and pick "
      << (place.xpi.empty() ? std::string("/usr/share/webext/clipwarden/clipwarden-companion.xpi "
                                          "(from the package webext-clipwarden)")
                            : place.xpi.string())
      << "\n  (an unsigned add-on: Firefox ESR takes it once xpinstall.signatures.required is "
         "false in about:config; a Firefox that is not ESR refuses it, but loads it until it "
         "restarts from about:debugging, \"Load Temporary Add-on\")\n";
}

// Continues the "wrote" line that InstallFor prints just before, hence the opening "and". The
// command is shown and not run, so the user decides.
void SayFlatpakPermission(const BrowserPlace& browser, std::ostream& out) {
  out << "  and " << browser.launcher.string()
      << ", which starts the host outside the sandbox with flatpak-spawn --host.\n"
      << "  The browser may do that only once you allow it, for your user:\n"
      << "    flatpak override --user --talk-name=org.freedesktop.Flatpak " << browser.flatpak_app
      << "\n"
      << "  That lets the browser start any program outside its sandbox, so it is your choice "
         "and not done here; without it the extension says the host is not installed.\n";
}

bool WasUsed(const BrowserPlace& browser) {
  std::error_code error;
  for (const fs::path& folder : browser.browser_folders) {
    // The error overload makes a folder that cannot be examined count as absent instead of
    // throwing.
    if (fs::is_directory(folder, error)) return true;
  }
  return false;
}

// Firefox has two possible folders and gives "A or B do not exist"; a browser with one gives "A
// does not exist".
void SayNotUsed(const BrowserPlace& browser, std::ostream& out) {
  out << browser.name << ": ";
  const char* separator = "";
  for (const fs::path& folder : browser.browser_folders) {
    out << separator << folder.string();
    separator = " or ";
  }
  out << (browser.browser_folders.size() > 1 ? " do" : " does")
      << " not exist, so no manifest there\n";
}

// A home of another user (sudo keeping HOME) would get files it cannot
// remove; only the user's own home is written.
bool HomeIsOurs(const InstallPlace& place, std::ostream& errors) {
  struct stat info {};
  // stat follows links, so a home that is a link is judged by the owner of the folder it leads to.
  if (::stat(place.home.c_str(), &info) != 0) {
    errors << "clipwarden-browser-host: no home folder " << place.home.string() << '\n';
    return false;
  }
  // Under sudo the effective user is 0 while a kept HOME belongs to, say, user 1000, so the run
  // stops before anything is written.
  if (info.st_uid != ::geteuid()) {
    errors << "clipwarden-browser-host: " << place.home.string()
           << " is another user's home; run this as that user (not through sudo)\n";
    return false;
  }
  return true;
}

// Says how to add the extension in the browser.
void SayHowToAdd(const BrowserPlace& browser, const InstallPlace& place, std::ostream& out) {
  if (browser.family == Family::kChromium) {
    SayChromiumAdd(browser, place, out);
  } else {
    SayFirefoxAdd(browser, place, out);
  }
}

// True when the browser's manifest for every user (the package's) names this
// very host: a manifest in the home would only shadow it.
bool SystemManifestNamesThisHost(const BrowserPlace& browser, const InstallPlace& place) {
  std::error_code error;
  if (browser.system_manifest.empty() || !fs::is_regular_file(browser.system_manifest, error))
    return false;
  const Json manifest = Json::parse(ReadText(browser.system_manifest), nullptr, false);
  // IsOurs must come first: it proves that the file holds a JSON object, and value() throws on
  // anything else. The full path is compared here, stricter than the file name IsOurs looks at,
  // because another copy of the host would not do.
  return IsOurs(browser.system_manifest, browser) &&
         manifest.value("path", "") == place.host_program.string();
}

// True means that the browser now knows this host, through a file written here or through the
// system manifest. Every check comes before the first write, so a foreign launcher also leaves the
// manifest untouched.
bool InstallFor(const BrowserPlace& browser, const InstallPlace& place, std::ostream& out,
                std::ostream& errors) {
  std::error_code error;
  // The system manifest counts only while the home has none, since one in the home would take its
  // place; an existing one of ours is rewritten below.
  if (!fs::exists(browser.manifest, error) && SystemManifestNamesThisHost(browser, place)) {
    out << browser.name << ": " << browser.system_manifest.string()
        << " names this host for every user: nothing written\n";
    SayHowToAdd(browser, place, out);
    return true;
  }
  if (fs::exists(browser.manifest, error) && !IsOurs(browser.manifest, browser)) {
    errors << "clipwarden-browser-host: " << browser.manifest.string()
           << " is another program's: left as it is\n";
    return false;
  }
  if (!browser.launcher.empty() && fs::exists(browser.launcher, error) &&
      !IsOurLauncher(browser.launcher)) {
    errors << "clipwarden-browser-host: " << browser.launcher.string()
           << " is another program's: left as it is\n";
    return false;
  }
  // This is mode 0644. The launcher adds the three execute bits, giving 0755, because the browser
  // has to run it.
  const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                             fs::perms::group_read | fs::perms::others_read;
  if (!WriteFile(browser.manifest, ManifestFor(browser, place).dump(2) + "\n", readable) ||
      (!browser.launcher.empty() &&
       !WriteFile(
           browser.launcher, LauncherFor(place),
           readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec))) {
    errors << "clipwarden-browser-host: cannot write the files for " << browser.name << '\n';
    return false;
  }
  out << browser.name << ": wrote " << browser.manifest.string() << '\n';
  if (!browser.flatpak_app.empty()) SayFlatpakPermission(browser, out);
  SayHowToAdd(browser, place, out);
  return true;
}

// Removes `file` when `ours` says so, and then its folder if that is left
// empty; says what it did. True when the file was removed.
bool RemoveIfOurs(const BrowserPlace& browser, const fs::path& file, bool ours, std::ostream& out,
                  std::ostream& errors) {
  std::error_code error;
  // Must come before the test of `ours`: for a missing file the callers pass false, and it would
  // be reported as another program's. A missing file is passed over in silence.
  if (!fs::is_regular_file(file, error)) return false;
  if (!ours) {
    errors << "clipwarden-browser-host: " << file.string()
           << " is another program's: left as it is\n";
    return false;
  }
  if (!fs::remove(file, error)) {
    errors << "clipwarden-browser-host: cannot remove " << file.string() << ": " << error.message()
           << '\n';
    return false;
  }
  out << browser.name << ": removed " << file.string() << '\n';
  // Removes one level only, such as NativeMessagingHosts, and leaves it when other programs'
  // manifests remain in it.
  if (fs::is_empty(file.parent_path(), error)) fs::remove(file.parent_path(), error);
  return true;
}

}  // namespace

InstallPlace InstallPlaceOfThisProcess() {
  InstallPlace place;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    // An unset, empty or relative HOME falls back to the user database. If that has no entry
    // either, home stays empty and main stops with an error.
    place.home = home;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr) {
    place.home = entry->pw_dir;
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  place.config_home =
      config != nullptr && config[0] == '/' ? fs::path(config) : place.home / ".config";
  std::error_code error;
  // The kernel's link to the running program gives its full path however it was started. Browsers
  // need that in the manifest, as they do not search PATH for the host.
  place.host_program = fs::read_symlink("/proc/self/exe", error);
  const fs::path program_dir = place.host_program.parent_path();
  // Installed: <prefix>/lib/clipwarden/<host>, the extension in the package
  // webext-clipwarden; built: bin/<host> and share/ beside bin.
  const fs::path share = program_dir / "../../share";
  const fs::path built = program_dir / "../share/clipwarden/browser";
  const std::pair<fs::path, fs::path> layouts[] = {
      {share / "chromium/extensions/clipwarden", share / "webext/clipwarden"},
      {built / "extension", built}};
  // The first layout with a manifest.json wins, so an installed extension goes before a built one.
  // With neither, both extension paths stay empty and the instructions name the package's files.
  for (const auto& [extension, xpi_folder] : layouts) {
    if (!fs::is_regular_file(extension / "manifest.json", error)) continue;
    // Resolves the ".." parts: /usr/lib/clipwarden/../../share/chromium/extensions/clipwarden
    // becomes /usr/share/chromium/extensions/clipwarden. SayChromiumAdd compares the parent folder
    // as a path and would not match it otherwise.
    place.extension_folder = fs::weakly_canonical(extension, error);
    const fs::path xpi = xpi_folder / "clipwarden-companion.xpi";
    if (fs::is_regular_file(xpi, error)) place.xpi = fs::weakly_canonical(xpi, error);
    break;
  }
  return place;
}

// One browser's failure does not stop the others: the result is 0 as soon as one browser knows the
// host, and 1 when none does or the home is refused.
int InstallHostManifests(const InstallPlace& place, std::ostream& out, std::ostream& errors) {
  if (!HomeIsOurs(place, errors)) return 1;
  int known = 0;  // browsers that now know this host
  for (const BrowserPlace& browser : BrowserPlaces(place.home, place.config_home)) {
    if (!WasUsed(browser)) {
      SayNotUsed(browser, out);
      continue;
    }
    if (InstallFor(browser, place, out, errors)) ++known;
  }
  if (known == 0) {
    errors << "clipwarden-browser-host: no manifest written; start your browser once, then run "
              "clipwarden-browser-host --install again\n";
    return 1;
  }
  return 0;
}

// Visits browsers without a WasUsed test, so a manifest is found even where the browser's own
// folder is gone. A file that is kept is reported in `errors` and the walk goes on.
int UninstallHostManifests(const InstallPlace& place, std::ostream& out, std::ostream& errors) {
  if (!HomeIsOurs(place, errors)) return 1;
  for (const BrowserPlace& browser : BrowserPlaces(place.home, place.config_home)) {
    RemoveIfOurs(browser, browser.manifest, IsOurs(browser.manifest, browser), out, errors);
    // The advice below appears only when a launcher was really removed. Installing never ran the
    // override itself, so taking it back is left to the user too, who may need it for other
    // programs.
    if (browser.launcher.empty() ||
        !RemoveIfOurs(browser, browser.launcher, IsOurLauncher(browser.launcher), out, errors))
      continue;
    out << "  If you allowed " << browser.flatpak_app
        << " to start programs outside its sandbox for Clipwarden only, take it back with:\n"
        << "    flatpak override --user --no-talk-name=org.freedesktop.Flatpak "
        << browser.flatpak_app << "\n";
  }
  return 0;
}

}  // namespace clipwarden::browser
