#include "browser/host/HostInstall.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "browser/CompanionIds.h"

namespace clipwarden::browser {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kDescription = "Clipwarden's browser companion host";

struct BrowserPlace {
  const char* name;
  // One of them must exist: the browser has been used here.
  std::vector<fs::path> browser_folders;
  fs::path manifest;
  Json allowed;  // the key and value that name our extension
  const char* allowed_key;
};

std::vector<BrowserPlace> BrowserPlaces(const InstallPlace& place) {
  const std::string file = std::string(kHostName) + ".json";
  return {
      {"Chromium",
       {place.config_home / "chromium"},
       place.config_home / "chromium" / "NativeMessagingHosts" / file,
       Json::array({std::string(kChromiumExtensionOrigin)}),
       "allowed_origins"},
      // A Firefox that began on a new home keeps its profiles in
      // <config>/mozilla, an older one in ~/.mozilla; both read host
      // manifests from ~/.mozilla only.
      {"Firefox",
       {place.home / ".mozilla", place.config_home / "mozilla"},
       place.home / ".mozilla" / "native-messaging-hosts" / file,
       Json::array({std::string(kGeckoExtensionId)}),
       "allowed_extensions"},
  };
}

Json ManifestFor(const BrowserPlace& browser, const InstallPlace& place) {
  Json manifest = {{"name", std::string(kHostName)},
                   {"description", kDescription},
                   {"path", place.host_program.string()},
                   {"type", "stdio"}};
  manifest[browser.allowed_key] = browser.allowed;
  return manifest;
}

// True when the file is a manifest of ours: it names our host and only our
// extension, and points at a program of our host's name.
bool IsOurs(const fs::path& file, const BrowserPlace& browser) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const Json manifest = Json::parse(text.str(), nullptr, false);
  if (!manifest.is_object()) return false;
  const auto path = manifest.find("path");
  return manifest.value("name", "") == kHostName &&
         manifest.value("description", "") == kDescription &&
         manifest.value("type", "") == "stdio" && path != manifest.end() && path->is_string() &&
         fs::path(path->get<std::string>()).filename() == kHostProgramName &&
         manifest.contains(browser.allowed_key) && manifest[browser.allowed_key] == browser.allowed;
}

void SayHowToAdd(const BrowserPlace& browser, const InstallPlace& place, std::ostream& out) {
  if (std::string_view(browser.name) == "Chromium") {
    out << "  In Chromium: open chrome://extensions, switch on Developer mode, choose \"Load "
           "unpacked\" and pick "
        << (place.extension_folder.empty()
                ? fs::path("the extension folder of Clipwarden's package")
                : place.extension_folder)
               .string()
        << "\n";
  } else {
    out << "  In Firefox: open about:addons, choose \"Install Add-on From File\" and pick "
        << (place.xpi.empty() ? fs::path("the .xpi file of Clipwarden's package") : place.xpi)
               .string()
        << "\n  (an unsigned add-on: Firefox ESR takes it once xpinstall.signatures.required is "
           "false in about:config; any Firefox loads it until restart from about:debugging)\n";
  }
}

bool WasUsed(const BrowserPlace& browser) {
  std::error_code error;
  for (const fs::path& folder : browser.browser_folders) {
    if (fs::is_directory(folder, error)) return true;
  }
  return false;
}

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

}  // namespace

InstallPlace InstallPlaceOfThisProcess() {
  InstallPlace place;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    place.home = home;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr) {
    place.home = entry->pw_dir;
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  place.config_home =
      config != nullptr && config[0] == '/' ? fs::path(config) : place.home / ".config";
  std::error_code error;
  place.host_program = fs::read_symlink("/proc/self/exe", error);
  // Installed: <prefix>/lib/clipwarden/<host>, the extension in
  // <prefix>/share/clipwarden/browser; built: bin/<host> and share/ beside bin.
  const fs::path program_dir = place.host_program.parent_path();
  for (const fs::path& candidate : {program_dir / "../../share/clipwarden/browser",
                                    program_dir / "../share/clipwarden/browser"}) {
    if (fs::is_directory(candidate / "extension", error)) {
      const fs::path found = fs::weakly_canonical(candidate, error);
      place.extension_folder = found / "extension";
      if (fs::is_regular_file(found / "clipwarden-companion.xpi", error))
        place.xpi = found / "clipwarden-companion.xpi";
      break;
    }
  }
  return place;
}

int InstallHostManifests(const InstallPlace& place, std::ostream& out, std::ostream& errors) {
  int written = 0;
  std::error_code error;
  for (const BrowserPlace& browser : BrowserPlaces(place)) {
    if (!WasUsed(browser)) {
      SayNotUsed(browser, out);
      continue;
    }
    if (fs::exists(browser.manifest, error) && !IsOurs(browser.manifest, browser)) {
      errors << "clipwarden-browser-host: " << browser.manifest.string()
             << " is another program's: left as it is\n";
      continue;
    }
    fs::create_directories(browser.manifest.parent_path(), error);
    std::ofstream file(browser.manifest, std::ios::trunc);
    file << ManifestFor(browser, place).dump(2) << '\n';
    file.close();
    if (!file) {
      errors << "clipwarden-browser-host: cannot write " << browser.manifest.string() << '\n';
      continue;
    }
    ++written;
    out << browser.name << ": wrote " << browser.manifest.string() << '\n';
    SayHowToAdd(browser, place, out);
  }
  if (written == 0) {
    errors << "clipwarden-browser-host: no manifest written; start Chromium or Firefox once, "
              "then run clipwarden-browser-host --install again\n";
    return 1;
  }
  return 0;
}

int UninstallHostManifests(const InstallPlace& place, std::ostream& out, std::ostream& errors) {
  std::error_code error;
  for (const BrowserPlace& browser : BrowserPlaces(place)) {
    if (!fs::is_regular_file(browser.manifest, error)) continue;
    if (!IsOurs(browser.manifest, browser)) {
      errors << "clipwarden-browser-host: " << browser.manifest.string()
             << " is another program's: left as it is\n";
      continue;
    }
    if (fs::remove(browser.manifest, error)) {
      out << browser.name << ": removed " << browser.manifest.string() << '\n';
    } else {
      errors << "clipwarden-browser-host: cannot remove " << browser.manifest.string() << ": "
             << error.message() << '\n';
    }
  }
  return 0;
}

}  // namespace clipwarden::browser
