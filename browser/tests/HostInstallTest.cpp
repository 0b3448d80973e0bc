// clipwarden-browser-host --install and --uninstall in a private home, with
// each browser's folder there or not.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "browser/CompanionIds.h"
#include "browser/tests/CompanionFixtures.h"

namespace clipwarden::browser {
namespace {

namespace fs = std::filesystem;
using testing::RunHost;

const fs::path kChromiumManifest =
    ".config/chromium/NativeMessagingHosts/org.example.clipwarden.json";
const fs::path kFirefoxManifest = ".mozilla/native-messaging-hosts/org.example.clipwarden.json";

nlohmann::json ReadJson(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, false);
}

// `firefox_folder`: where Firefox keeps its profiles in the home, if it was
// used there: ~/.mozilla for a Firefox that began long ago, the
// configuration folder for one that began on a new home.
struct BrowsersCase {
  const char* name;
  bool chromium;
  const char* firefox_folder;
};

void PrintTo(const BrowsersCase& c, std::ostream* out) { *out << c.name; }

class HostInstallTest : public ::testing::TestWithParam<BrowsersCase> {
 protected:
  testing::PrivateUser user_;
  fs::path Home() const { return user_.home.Path(); }
};

TEST_P(HostInstallTest, WritesAManifestForEachBrowserPresentAndRemovesOnlyThose) {
  if (GetParam().chromium) fs::create_directories(Home() / ".config/chromium");
  const bool firefox = GetParam().firefox_folder != nullptr;
  if (firefox) fs::create_directories(Home() / GetParam().firefox_folder);
  const std::vector<fs::path> before = testing::FilesUnder(Home());

  const testing::HostRun install = RunHost({"--install"}, "", user_.Environment());
  const bool any = GetParam().chromium || firefox;
  EXPECT_EQ(install.status, any ? 0 : 1) << install.err;
  EXPECT_EQ(fs::exists(Home() / kChromiumManifest), GetParam().chromium);
  EXPECT_EQ(fs::exists(Home() / kFirefoxManifest), firefox) << install.out;
  // Nothing is made for a browser that was never used here.
  if (!GetParam().chromium) {
    EXPECT_FALSE(fs::exists(Home() / ".config/chromium"));
  }
  if (!firefox) {
    EXPECT_FALSE(fs::exists(Home() / ".mozilla"));
  }

  const fs::path host = fs::canonical(CLIPWARDEN_BROWSER_HOST);
  if (GetParam().chromium) {
    const nlohmann::json manifest = ReadJson(Home() / kChromiumManifest);
    EXPECT_EQ(manifest["name"], kHostName);
    EXPECT_EQ(manifest["type"], "stdio");
    EXPECT_EQ(manifest["path"], host.string());
    EXPECT_EQ(manifest["allowed_origins"],
              nlohmann::json::array({std::string(kChromiumExtensionOrigin)}));
    EXPECT_FALSE(manifest.contains("allowed_extensions"));
    EXPECT_NE(install.out.find("Chromium: wrote " + (Home() / kChromiumManifest).string()),
              std::string::npos);
    EXPECT_NE(install.out.find("Load unpacked"), std::string::npos);
    EXPECT_NE(install.out.find("share/clipwarden/browser/extension"), std::string::npos)
        << install.out;
  }
  if (firefox) {
    const nlohmann::json manifest = ReadJson(Home() / kFirefoxManifest);
    EXPECT_EQ(manifest["path"], host.string());
    EXPECT_EQ(manifest["allowed_extensions"],
              nlohmann::json::array({std::string(kGeckoExtensionId)}));
    EXPECT_FALSE(manifest.contains("allowed_origins"));
    EXPECT_NE(install.out.find("clipwarden-companion.xpi"), std::string::npos) << install.out;
  }

  const testing::HostRun uninstall = RunHost({"--uninstall"}, "", user_.Environment());
  EXPECT_EQ(uninstall.status, 0);
  EXPECT_EQ(uninstall.err, "");
  EXPECT_FALSE(fs::exists(Home() / kChromiumManifest));
  EXPECT_FALSE(fs::exists(Home() / kFirefoxManifest));
  EXPECT_EQ(testing::FilesUnder(Home()), before);
}

INSTANTIATE_TEST_SUITE_P(Browsers, HostInstallTest,
                         ::testing::Values(BrowsersCase{"Neither", false, nullptr},
                                           BrowsersCase{"ChromiumOnly", true, nullptr},
                                           BrowsersCase{"FirefoxOnly", false, ".mozilla"},
                                           BrowsersCase{"FirefoxOfANewHomeOnly", false,
                                                        ".config/mozilla/firefox"},
                                           BrowsersCase{"Both", true, ".mozilla"}),
                         [](const ::testing::TestParamInfo<BrowsersCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(HostInstallForeignTest, AnotherProgramsManifestOfTheSameNameIsLeftAlone) {
  testing::PrivateUser user;
  const fs::path home = user.home.Path();
  fs::create_directories((home / kChromiumManifest).parent_path());
  fs::create_directories(home / ".mozilla");
  const std::string foreign =
      R"({"name":"org.example.clipwarden","path":"/opt/other/clipwarden-browser-host","type":"stdio",)"
      R"("allowed_origins":["chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"]})";
  std::ofstream(home / kChromiumManifest) << foreign;

  const testing::HostRun install = RunHost({"--install"}, "", user.Environment());
  EXPECT_EQ(install.status, 0);  // Firefox's was written
  EXPECT_NE(install.err.find(kChromiumManifest.string() + " is another program's: left as it is"),
            std::string::npos)
      << install.err;
  EXPECT_TRUE(fs::exists(home / kFirefoxManifest));

  const testing::HostRun uninstall = RunHost({"--uninstall"}, "", user.Environment());
  EXPECT_EQ(uninstall.status, 0);
  EXPECT_FALSE(fs::exists(home / kFirefoxManifest));
  std::ifstream in(home / kChromiumManifest);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), foreign);
}

}  // namespace
}  // namespace clipwarden::browser
