#include <gtest/gtest.h>

#include <functional>

#include "system/GnomeProxyBackend.h"
#include "system/NullProxyBackend.h"
#include "system/SettingsError.h"
#include "system/SystemProxyRedirector.h"
#include "system/tests/GnomeDesktop.h"
#include "testsupport/qt/GnomeSettings.h"
#include "testsupport/qt/IsolatedDesktop.h"

namespace clipwarden::system {
namespace {

using namespace testsupport;

constexpr std::uint16_t kPort = 16888;

class SystemProxyRedirectorTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDesktopAndSettings(); }

  static std::string Mode() { return GnomeString("org.gnome.system.proxy", "mode"); }
  static std::string HttpProxy() {
    return GnomeString("org.gnome.system.proxy.http", "host") + ":" +
           std::to_string(GnomeInt("org.gnome.system.proxy.http", "port"));
  }

  SettingsStore store_;
};

TEST_F(SystemProxyRedirectorTest, SwitchingOffBringsBackWhatTheUserHad) {
  struct Case {
    const char* name;
    std::function<void()> users_setting;
    std::string mode;
    std::string http;
  };
  const Case cases[] = {
      {"no proxy", [] {}, "none", ":8080"},
      {"a manual proxy", SetUsersManualProxy, "manual", "proxy.corp:3128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetGnomeProxy();
    c.users_setting();
    SystemProxyRedirector redirector(store_, Gnome());
    EXPECT_TRUE(redirector.SetSystemProxy(true, kPort));
    EXPECT_EQ(Mode(), "manual");
    EXPECT_EQ(HttpProxy(), "127.0.0.1:16888");
    ASSERT_TRUE(store_.LoadSavedProxy("GNOME"));

    EXPECT_TRUE(redirector.SetSystemProxy(false, kPort));
    EXPECT_EQ(Mode(), c.mode);
    EXPECT_EQ(HttpProxy(), c.http);
    EXPECT_FALSE(store_.LoadSavedProxy("GNOME"));
  }
}

TEST_F(SystemProxyRedirectorTest, AfterACrash_TheLeftoverIsNotTakenForTheUsersSetting) {
  SetUsersManualProxy();
  {
    // The run that crashed: switched on, never switched off.
    SystemProxyRedirector crashed(store_, Gnome());
    crashed.SetSystemProxy(true, kPort);
  }
  for (const std::uint16_t next_port : {kPort, std::uint16_t{4464}}) {
    SCOPED_TRACE(next_port);
    SettingsStore next_store;
    SystemProxyRedirector next_run(next_store, Gnome());
    next_run.SetSystemProxy(true, next_port);
    EXPECT_EQ(HttpProxy(), "127.0.0.1:" + std::to_string(next_port));
    // Crash again, still pointing at this program.
  }
  SystemProxyRedirector last_run(store_, Gnome());
  last_run.SetSystemProxy(true, kPort);
  last_run.SetSystemProxy(false, kPort);
  EXPECT_EQ(Mode(), "manual");
  EXPECT_EQ(HttpProxy(), "proxy.corp:3128");
}

TEST_F(SystemProxyRedirectorTest, LeftoverWithNothingKept_SwitchesOffToNoProxy) {
  GnomeProxyBackend().SwitchOn(kPort, {});  // pointing at this program already
  SystemProxyRedirector redirector(store_, Gnome());
  redirector.SetSystemProxy(true, kPort);
  redirector.SetSystemProxy(false, kPort);
  EXPECT_EQ(Mode(), "none");
}

TEST_F(SystemProxyRedirectorTest, SettingTheUserChangedMeanwhile_IsLeftAlone) {
  SystemProxyRedirector redirector(store_, Gnome());
  redirector.SetSystemProxy(true, kPort);
  SetUsersManualProxy();
  redirector.SetSystemProxy(false, kPort);
  EXPECT_EQ(Mode(), "manual");
  EXPECT_EQ(HttpProxy(), "proxy.corp:3128");
  EXPECT_FALSE(store_.LoadSavedProxy("GNOME"));
}

TEST_F(SystemProxyRedirectorTest, KeptValuesThatCannotBeStored_LeaveTheDesktopUntouched) {
  WriteFile(ConfigHome() / "Clipwarden", "not a folder");
  SystemProxyRedirector redirector(store_, Gnome());
  EXPECT_THROW(redirector.SetSystemProxy(true, kPort), SettingsError);
  EXPECT_EQ(Mode(), "none");
  std::filesystem::remove(ConfigHome() / "Clipwarden");
}

TEST_F(SystemProxyRedirectorTest, NoBackendPresent_ReportsNothingSwitched) {
  std::vector<std::unique_ptr<DesktopProxyBackend>> none;
  none.push_back(std::make_unique<NullProxyBackend>());
  SystemProxyRedirector redirector(store_, std::move(none));
  EXPECT_FALSE(redirector.SetSystemProxy(true, kPort));
  EXPECT_FALSE(redirector.SetSystemProxy(false, kPort));
  EXPECT_FALSE(std::filesystem::exists(store_.FilePath().toStdString()));
}

}  // namespace
}  // namespace clipwarden::system
