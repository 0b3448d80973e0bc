#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "system/BrowserLauncher.h"
#include "testsupport/qt/IsolatedDesktop.h"

namespace clipwarden::system {
namespace {

using namespace testsupport;

// Each case runs LaunchBrowser in a child process with a desktop of its own:
// GIO reads the list of applications once per process. This process never
// calls GIO itself, so the child starts clean.
class BrowserLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(desktop_);
    std::filesystem::create_directories(desktop_ / "data-dirs");
  }

  // Installs a default browser whose program is `exec`.
  void InstallBrowser(const std::string& exec) {
    WriteFile(desktop_ / "data/applications/fake-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + exec +
                  " %u\nMimeType=x-scheme-handler/http;\n");
    WriteFile(desktop_ / "config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n");
  }

  // Returns the child's exit status: 0 when LaunchBrowser returned.
  int LaunchInChild() const {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("XDG_DATA_HOME", (desktop_ / "data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (desktop_ / "config").c_str(), 1);
      ::setenv("XDG_DATA_DIRS", (desktop_ / "data-dirs").c_str(), 1);
      LaunchBrowser();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  }

  bool WaitForRecord() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(record_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::filesystem::exists(record_);
  }

  std::filesystem::path desktop_ = Root() / "launcher";
  std::filesystem::path record_ = desktop_ / "browser-arguments";
};

TEST_F(BrowserLauncherTest, StartsTheDefaultBrowserWithNoAddress) {
  const auto browser = desktop_ / "fake-browser";
  WriteFile(browser,
            "#!/bin/sh\necho \"$# $*\" > '" + record_.string() + ".tmp'\nmv '" + record_.string() +
                ".tmp' '" + record_.string() + "'\n",
            true);
  InstallBrowser(browser.string());
  EXPECT_EQ(LaunchInChild(), 0);
  ASSERT_TRUE(WaitForRecord());
  EXPECT_EQ(ReadFile(record_), "0 \n");
}

TEST_F(BrowserLauncherTest, IsSilentWithoutABrowserOrWhenItCannotStart) {
  EXPECT_EQ(LaunchInChild(), 0);
  InstallBrowser((desktop_ / "missing-program").string());
  EXPECT_EQ(LaunchInChild(), 0);
  EXPECT_FALSE(std::filesystem::exists(record_));
}

}  // namespace
}  // namespace clipwarden::system
