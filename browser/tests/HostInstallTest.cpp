// clipwarden-browser-host --install and --uninstall in a private home, with
// each browser's folder there or not, flatpak homes included; as the user
// who owns the home, as a plain user, and against a home of another user.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "browser/CompanionIds.h"
#include "browser/tests/CompanionFixtures.h"
#include "testsupport/SkipOrFail.h"

namespace clipwarden::browser {
namespace {

namespace fs = std::filesystem;
using testing::RunHost;
using testing::RunProgram;

// Browsers look a native messaging host up by file name, so this must be the host's name plus
// ".json"; the manifests' "name" field is checked against kHostName.
constexpr const char* kManifestName = "org.example.clipwarden.json";
// Used as user and as group ID when files are given away, and equal to the number that the setpriv
// commands take.
constexpr uid_t kNobody = 65534;

// A browser as the user meets it: the name --install prints, the folder
// (relative to the home) that exists once it has been used, where its host
// manifest goes, and for a flatpak build its application ID.
struct Browser {
  // Also the key by which a BrowsersCase picks its browsers, so it must match letter for letter.
  const char* name;
  const char* folder;
  const char* manifest_folder;
  // Decides which key of the manifest lists the extension and which installation steps are
  // printed.
  bool chromium;
  // Null for a browser outside flatpak. LauncherOf builds a path from it, so it may be called only
  // when this is set.
  const char* flatpak_app;
};

// The order matters in one place: the install test takes index 5 for the Firefox outside flatpak,
// so a row put in before it means changing that index.
const Browser kBrowsers[] = {
    {"Chromium", ".config/chromium", ".config/chromium/NativeMessagingHosts", true, nullptr},
    {"Google Chrome", ".config/google-chrome", ".config/google-chrome/NativeMessagingHosts", true,
     nullptr},
    {"Brave", ".config/BraveSoftware/Brave-Browser",
     ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts", true, nullptr},
    {"Vivaldi", ".config/vivaldi", ".config/vivaldi/NativeMessagingHosts", true, nullptr},
    {"Microsoft Edge", ".config/microsoft-edge", ".config/microsoft-edge/NativeMessagingHosts",
     true, nullptr},
    {"Firefox", ".mozilla", ".mozilla/native-messaging-hosts", false, nullptr},
    {"Chromium (flatpak)", ".var/app/org.chromium.Chromium/config/chromium",
     ".var/app/org.chromium.Chromium/config/chromium/NativeMessagingHosts", true,
     "org.chromium.Chromium"},
    {"Google Chrome (flatpak)", ".var/app/com.google.Chrome/config/google-chrome",
     ".var/app/com.google.Chrome/config/google-chrome/NativeMessagingHosts", true,
     "com.google.Chrome"},
    {"Brave (flatpak)", ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser",
     ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/NativeMessagingHosts", true,
     "com.brave.Browser"},
    {"Firefox (flatpak)", ".var/app/org.mozilla.firefox/.mozilla",
     ".var/app/org.mozilla.firefox/.mozilla/native-messaging-hosts", false, "org.mozilla.firefox"},
};

// Relative to the home, like the folders in the table; for Brave it gives
// .var/app/com.brave.Browser/clipwarden/clipwarden-browser-host. It lies beside the browser's own
// config folder, not inside it.
fs::path LauncherOf(const Browser& browser) {
  return fs::path(".var/app") / browser.flatpak_app / "clipwarden/clipwarden-browser-host";
}

// A file that is missing reads as empty text, which then fails the caller's check instead of
// throwing.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every file and folder under `folder`.
std::set<fs::path> EntriesUnder(const fs::path& folder) {
  // Folders are in the set as well as files, so an empty folder left behind makes two snapshots
  // differ. Being ordered, the set does not depend on the order of the walk. It holds paths only:
  // changed contents do not show. A folder that cannot be opened gives an empty set.
  std::set<fs::path> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    entries.insert(it->path());
  }
  return entries;
}

// The browsers used in the home (by name), and for Firefox outside flatpak
// the folder it began in: ~/.mozilla, or on a new home the configuration
// folder.
struct BrowsersCase {
  const char* name;
  // Names from kBrowsers. A name that matches no row is not noticed: the browser simply counts as
  // unused.
  std::vector<std::string> used;
  // Only the Firefox outside flatpak looks at this; the other browsers keep the folder from the
  // table.
  const char* firefox_folder = ".mozilla";
};

void PrintTo(const BrowsersCase& c, std::ostream* out) { *out << c.name; }

// Compares a std::string with a C string, thus by text and not by address.
bool Used(const BrowsersCase& c, const Browser& browser) {
  return std::find(c.used.begin(), c.used.end(), browser.name) != c.used.end();
}

class HostInstallTest : public ::testing::TestWithParam<BrowsersCase> {
 protected:
  testing::PrivateUser user_;
  fs::path Home() const { return user_.home.Path(); }

  // The folder whose presence means that the browser has been used. It can differ from where the
  // manifest goes: with ".config/mozilla/firefox" as the Firefox folder, the manifest is still
  // expected below ~/.mozilla.
  fs::path UsedFolder(const Browser& browser) const {
    const bool firefox = std::string_view(browser.name) == "Firefox";
    return Home() / (firefox ? GetParam().firefox_folder : browser.folder);
  }

  // Checks the manifest (and for a flatpak browser the launcher) of one
  // browser that was used, and what --install said of it.
  void CheckWritten(const Browser& browser, const std::string& out) const {
    SCOPED_TRACE(browser.name);
    const fs::path manifest = Home() / browser.manifest_folder / kManifestName;
    EXPECT_TRUE(Contains(out, std::string(browser.name) + ": wrote " + manifest.string())) << out;
    // Without exceptions a broken or missing manifest parses to a discarded value, which the
    // is_object check turns into an ordinary failure that names the file.
    const nlohmann::json json =
        nlohmann::json::parse(ReadText(manifest), nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(json.is_object()) << manifest;
    EXPECT_EQ(json["name"], kHostName);
    EXPECT_EQ(json["type"], "stdio");
    // The manifest must hold the resolved path, so symbolic links and ".." in the build's path are
    // worked out before comparing.
    const fs::path host = fs::canonical(CLIPWARDEN_BROWSER_HOST);
    // A flatpak browser runs in a sandbox and cannot start the host directly, so its manifest
    // points to the launcher in the home instead.
    const fs::path program = browser.flatpak_app == nullptr ? host : Home() / LauncherOf(browser);
    EXPECT_EQ(json["path"], program.string());
    // Chromium browsers list the extension's origin, Firefox its ID. Each manifest must hold its
    // own key with just that one entry, and must not hold the other family's key.
    const char* key = browser.chromium ? "allowed_origins" : "allowed_extensions";
    const char* other = browser.chromium ? "allowed_extensions" : "allowed_origins";
    EXPECT_EQ(json[key], nlohmann::json::array({std::string(
                             browser.chromium ? kChromiumExtensionOrigin : kGeckoExtensionId)}));
    EXPECT_FALSE(json.contains(other));
    if (browser.chromium) {
      EXPECT_TRUE(Contains(out, "\"Load unpacked\""));
      EXPECT_TRUE(Contains(out, "share/clipwarden/browser/extension")) << out;
    } else {
      EXPECT_TRUE(Contains(out, "Install Add-on From File"));
      EXPECT_TRUE(Contains(out, "clipwarden-companion.xpi")) << out;
      EXPECT_TRUE(Contains(out, "xpinstall.signatures.required")) << out;
    }
    if (browser.flatpak_app != nullptr) CheckLauncher(browser, out);
  }

  // The launcher, run with a stand-in for flatpak-spawn that takes the same
  // options and starts the program, reaches the real host.
  void CheckLauncher(const Browser& browser, const std::string& out) const {
    const fs::path launcher = Home() / LauncherOf(browser);
    // The newline belongs to the check: the printed command has to end right after the application
    // ID.
    EXPECT_TRUE(Contains(out, "flatpak override --user --talk-name=org.freedesktop.Flatpak " +
                                  std::string(browser.flatpak_app) + "\n"))
        << out;
    const fs::perms perms = fs::status(launcher).permissions();
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none) << launcher;
    testsupport::TempDir bin;
    std::ofstream(bin.Path() / "flatpak-spawn")
        << "#!/bin/sh\n[ \"$1\" = --host ] && [ \"$2\" = --watch-bus ] || exit 99\n"
           "shift 2\nexec \"$@\"\n";
    fs::permissions(bin.Path() / "flatpak-spawn", fs::perms::owner_all);
    const testing::HostRun run =
        RunProgram({launcher.string(), "--help"}, "",
                   {"PATH=" + bin.Path().string() + ":/usr/bin:/bin", "HOME=" + Home().string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Usage: clipwarden-browser-host")) << run.out;
  }
};

TEST_P(HostInstallTest, WritesForEachBrowserUsedNamesEveryOneAndRemovesExactlyThat) {
  for (const Browser& browser : kBrowsers) {
    // Made before the snapshot, so the folders of the used browsers belong to the state that
    // --uninstall must restore.
    if (Used(GetParam(), browser)) fs::create_directories(UsedFolder(browser));
  }
  const std::set<fs::path> before = EntriesUnder(Home());

  const testing::HostRun install = RunHost({"--install"}, "", user_.Environment());
  // With no browser used there is nothing to write, and that alone makes the run fail; one used
  // browser is enough for 0.
  EXPECT_EQ(install.status, GetParam().used.empty() ? 1 : 0) << install.err;
  for (const Browser& browser : kBrowsers) {
    SCOPED_TRACE(browser.name);
    const fs::path manifest = Home() / browser.manifest_folder / kManifestName;
    if (Used(GetParam(), browser)) {
      CheckWritten(browser, install.out);
      continue;
    }
    EXPECT_FALSE(fs::exists(manifest));
    // A browser that was not found is still listed, with the folder that was looked for, so that
    // the user can see why it was passed over.
    EXPECT_TRUE(Contains(install.out,
                         std::string(browser.name) + ": " + (Home() / browser.folder).string()))
        << install.out;
    // Nothing is made for a browser that was never used here.
    if (browser.flatpak_app != nullptr) {
      // The whole application folder must be absent, which covers the launcher as well as the
      // manifest.
      EXPECT_FALSE(fs::exists(Home() / ".var/app" / browser.flatpak_app));
    } else if (std::string_view(browser.name) != "Firefox") {
      EXPECT_FALSE(fs::exists(Home() / browser.folder));
    }
  }
  if (GetParam().used.empty()) {
    EXPECT_TRUE(Contains(install.err, "no manifest written")) << install.err;
    // A run that failed must not leave so much as an empty folder.
    EXPECT_EQ(EntriesUnder(Home()), before);
  }

  // Uninstalling runs on the home just as --install left it, and has to succeed even when nothing
  // had been written.
  const testing::HostRun uninstall = RunHost({"--uninstall"}, "", user_.Environment());
  EXPECT_EQ(uninstall.status, 0);
  EXPECT_EQ(uninstall.err, "");
  for (const Browser& browser : kBrowsers) {
    if (!Used(GetParam(), browser)) continue;
    const fs::path manifest = Home() / browser.manifest_folder / kManifestName;
    EXPECT_TRUE(
        Contains(uninstall.out, std::string(browser.name) + ": removed " + manifest.string()))
        << uninstall.out;
    if (browser.flatpak_app != nullptr) {
      // The permission for the flatpak was granted by a command the user runs, so --uninstall
      // prints the one that takes it back.
      EXPECT_TRUE(Contains(uninstall.out,
                           "flatpak override --user --no-talk-name=org.freedesktop.Flatpak " +
                               std::string(browser.flatpak_app)))
          << uninstall.out;
    }
  }
  // A Firefox that keeps its profiles in the configuration folder reads host
  // manifests from ~/.mozilla all the same, which stays, empty.
  std::set<fs::path> expected = before;
  // Index 5 is the Firefox outside flatpak. For FirefoxOfANewHomeOnly the snapshot holds
  // .config/mozilla/firefox and its parents, and the end state is that plus .mozilla, with
  // native-messaging-hosts inside it gone again. The std::string makes this a comparison of text,
  // not of pointers.
  if (Used(GetParam(), kBrowsers[5]) && GetParam().firefox_folder != std::string(".mozilla"))
    expected.insert(Home() / ".mozilla");
  // Equality works both ways: what --install added, launcher folders included, must be gone, and
  // what was there before must remain.
  EXPECT_EQ(EntriesUnder(Home()), expected);
}

// None covers the failing run, FirefoxOfANewHomeOnly the split between profile and manifest
// folder, and ChromiumInAndOutOfFlatpak one browser that needs two manifests, one naming the host
// and one naming the launcher. The names in braces must be those of kBrowsers.
INSTANTIATE_TEST_SUITE_P(
    Browsers, HostInstallTest,
    ::testing::Values(
        BrowsersCase{"None", {}}, BrowsersCase{"ChromiumOnly", {"Chromium"}},
        BrowsersCase{"FirefoxOnly", {"Firefox"}},
        BrowsersCase{"FirefoxOfANewHomeOnly", {"Firefox"}, ".config/mozilla/firefox"},
        BrowsersCase{"ChromiumAndFirefox", {"Chromium", "Firefox"}},
        BrowsersCase{"ChromeBraveVivaldiEdge",
                     {"Google Chrome", "Brave", "Vivaldi", "Microsoft Edge"}},
        BrowsersCase{"FlatpakChromiumOnly", {"Chromium (flatpak)"}},
        BrowsersCase{"FlatpakFirefoxOnly", {"Firefox (flatpak)"}},
        BrowsersCase{"FlatpakChromeAndBrave", {"Google Chrome (flatpak)", "Brave (flatpak)"}},
        BrowsersCase{"ChromiumInAndOutOfFlatpak",
                     {"Chromium", "Chromium (flatpak)", "Firefox (flatpak)"}},
        BrowsersCase{"Every",
                     {"Chromium", "Google Chrome", "Brave", "Vivaldi", "Microsoft Edge", "Firefox",
                      "Chromium (flatpak)", "Google Chrome (flatpak)", "Brave (flatpak)",
                      "Firefox (flatpak)"}}),
    [](const ::testing::TestParamInfo<BrowsersCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(HostInstallForeignTest, AnotherProgramsFilesOfTheSameNameAndFolderAreLeftAlone) {
  testing::PrivateUser user;
  const fs::path home = user.home.Path();
  const fs::path chromium = home / ".config/chromium/NativeMessagingHosts" / kManifestName;
  const fs::path firefox = home / ".mozilla/native-messaging-hosts" / kManifestName;
  // Another host's manifest in the folder where Firefox's will be written; it is there to keep
  // that folder from being empty at the end.
  const fs::path neighbour = firefox.parent_path() / "org.example.other.json";
  const fs::path launcher = home / ".var/app/com.brave.Browser/clipwarden/clipwarden-browser-host";
  fs::create_directories(chromium.parent_path());
  fs::create_directories(firefox.parent_path());
  fs::create_directories(launcher.parent_path());
  // Makes the flatpak Brave count as used, so that --install really comes to the launcher that is
  // in its way.
  fs::create_directories(home / ".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser");
  // The same host name and type as Clipwarden's own manifest, but another program's path and
  // another extension: the file name and the "name" field alone must not make it Clipwarden's.
  const std::string foreign =
      R"({"name":"org.example.clipwarden","path":"/opt/other/clipwarden-browser-host","type":"stdio",)"
      R"("allowed_origins":["chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"]})";
  std::ofstream(chromium) << foreign;
  std::ofstream(neighbour) << R"({"name":"org.example.other"})";
  std::ofstream(launcher) << "#!/bin/sh\nexec /opt/other/host \"$@\"\n";

  const testing::HostRun install = RunHost({"--install"}, "", user.Environment());
  // Two browsers were turned down, yet one manifest written is enough for success; the refusals
  // show in the error output.
  EXPECT_EQ(install.status, 0);  // Firefox's was written
  EXPECT_TRUE(Contains(install.err, chromium.string() + " is another program's: left as it is"))
      << install.err;
  EXPECT_TRUE(Contains(install.err, launcher.string() + " is another program's: left as it is"))
      << install.err;
  // Climbs from the launcher to .var/app/com.brave.Browser. As the launcher could not be written,
  // no manifest may be there either, since it would send the browser to the other program's file.
  EXPECT_FALSE(fs::exists(launcher.parent_path().parent_path() /
                          "config/BraveSoftware/Brave-Browser/NativeMessagingHosts"));
  EXPECT_TRUE(fs::exists(firefox));

  const testing::HostRun uninstall = RunHost({"--uninstall"}, "", user.Environment());
  EXPECT_EQ(uninstall.status, 0);
  EXPECT_FALSE(fs::exists(firefox));
  // Compared as text, because a file that was rewritten would still exist.
  EXPECT_EQ(ReadText(chromium), foreign);
  EXPECT_TRUE(fs::exists(neighbour));  // and so its folder
  EXPECT_EQ(ReadText(launcher), "#!/bin/sh\nexec /opt/other/host \"$@\"\n");
}

// Run as root with the HOME of another user (sudo keeping HOME), the host
// writes nothing there: those files would be root's in a user's home.
TEST(HostInstallOwnerTest, AHomeOfAnotherUserIsNotWritten) {
  if (::geteuid() != 0) CLIPWARDEN_SKIP_OR_FAIL_IN_CI("needs root to give the home away");
  testing::PrivateUser user;
  const fs::path home = user.home.Path();
  // Both browsers look used, so the only thing that stands in the way of writing is who owns the
  // home.
  fs::create_directories(home / ".config/chromium");
  fs::create_directories(home / ".mozilla");
  // The listing leaves out the folder it starts from, so the home itself is given away separately
  // below.
  for (const fs::path& entry : EntriesUnder(home))
    ASSERT_EQ(::chown(entry.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  const std::set<fs::path> before = EntriesUnder(home);

  // Both options have to refuse: removing files in another user's home is no more allowed than
  // adding them.
  for (const char* option : {"--install", "--uninstall"}) {
    const testing::HostRun run = RunHost({option}, "", user.Environment());
    EXPECT_EQ(run.status, 1) << option;
    EXPECT_TRUE(Contains(run.err, home.string() + " is another user's home")) << run.err;
    EXPECT_EQ(EntriesUnder(home), before) << option;
  }
}

// A plain user (nobody) in a home of their own: the files are theirs, and
// --uninstall takes them all back.
TEST(HostInstallOwnerTest, APlainUserInstallsAndUninstallsInTheirOwnHome) {
  if (::geteuid() != 0) CLIPWARDEN_SKIP_OR_FAIL_IN_CI("needs root to become a plain user");
  // A copy of the host the plain user may run, wherever the build lies.
  testsupport::TempDir programs;
  // This is mode 0755. A plain user needs to enter the folder and read the program, which a
  // private temporary folder would not allow.
  fs::permissions(programs.Path(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  const fs::path host = programs.Path() / "clipwarden-browser-host";
  fs::copy_file(CLIPWARDEN_BROWSER_HOST, host);
  fs::permissions(host, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  testing::PrivateUser user;
  const fs::path home = user.home.Path();
  fs::create_directories(home / ".config/chromium");
  fs::create_directories(home / ".var/app/org.mozilla.firefox/.mozilla");
  // Everything made so far is root's and has to be handed over first, or the plain user could not
  // write in these folders.
  for (const fs::path& entry : EntriesUnder(home))
    ASSERT_EQ(::chown(entry.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(home.c_str(), kNobody, kNobody), 0);
  const std::set<fs::path> before = EntriesUnder(home);
  // The host comes last, so an option pushed onto a copy of this vector becomes the host's and not
  // setpriv's.
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups", host.string()};

  std::vector<std::string> install = as_nobody;
  install.push_back("--install");
  const testing::HostRun installed = RunProgram(install, "", user.Environment());
  EXPECT_EQ(installed.status, 0) << installed.err;
  // One Chromium outside flatpak and one Firefox inside it give three files: two manifests and a
  // launcher.
  const fs::path written[] = {
      home / ".config/chromium/NativeMessagingHosts" / kManifestName,
      home / ".var/app/org.mozilla.firefox/.mozilla/native-messaging-hosts" / kManifestName,
      home / ".var/app/org.mozilla.firefox/clipwarden/clipwarden-browser-host"};
  for (const fs::path& file : written) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file << "\n" << installed.out << installed.err;
    EXPECT_EQ(info.st_uid, kNobody) << file;
    // The launcher is a shell script and parses to a discarded value, so the name is checked only
    // for the two manifests while the owner is checked for all three.
    const nlohmann::json json = nlohmann::json::parse(ReadText(file), nullptr, false);
    if (json.is_object()) {
      EXPECT_EQ(json["name"], kHostName);
    }
  }
  // Without the extension beside the copied host, it says where the
  // package puts it.
  EXPECT_TRUE(Contains(installed.out, "/usr/share/chromium/extensions/clipwarden"))
      << installed.out;
  EXPECT_TRUE(Contains(installed.out, "/usr/share/webext/clipwarden/clipwarden-companion.xpi"))
      << installed.out;

  std::vector<std::string> uninstall = as_nobody;
  uninstall.push_back("--uninstall");
  const testing::HostRun uninstalled = RunProgram(uninstall, "", user.Environment());
  EXPECT_EQ(uninstalled.status, 0) << uninstalled.err;
  EXPECT_EQ(uninstalled.err, "");
  // As in the root case this compares paths, so the folders made on the way to the three files
  // must be gone too.
  EXPECT_EQ(EntriesUnder(home), before);
}

}  // namespace
}  // namespace clipwarden::browser
