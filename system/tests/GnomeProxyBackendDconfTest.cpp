// The GNOME backend on the desktop's own settings store: GIO's default dconf
// backend, writing through dconf-service on a private session bus (the test
// runs under dbus-run-session), read back by separate `gsettings` processes
// as browsers and desktop tools read it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <cstdio>
#include <cstdlib>

#include "system/GnomeProxyBackend.h"
#include "system/ProxyGuard.h"
#include "system/SystemProxyRedirector.h"
#include "system/tests/GnomeDesktop.h"
#include "testsupport/qt/GnomeSettings.h"
#include "testsupport/qt/IsolatedDesktop.h"

namespace clipwarden::system {
namespace {

using namespace testsupport;

constexpr std::uint16_t kPort = 16888;

// One key as a fresh `gsettings` process reads it, in GVariant text.
std::string Read(const char* schema, const char* key) {
  QProcess reader;
  reader.start(QStringLiteral("gsettings"),
               {QStringLiteral("get"), QString::fromLatin1(schema), QString::fromLatin1(key)});
  if (!reader.waitForFinished(10000) || reader.exitCode() != 0) {
    return "gsettings failed: " + reader.readAllStandardError().toStdString();
  }
  return reader.readAllStandardOutput().trimmed().toStdString();
}

std::string DesktopProxy() {
  return Read("org.gnome.system.proxy", "mode") + " " +
         Read("org.gnome.system.proxy.http", "host") + ":" +
         Read("org.gnome.system.proxy.http", "port");
}

class GnomeProxyBackendDconfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDesktopAndSettings();
    SetUsersManualProxy();
    ASSERT_EQ(DesktopProxy(), kUsers);
  }
  static constexpr char kUsers[] = "'manual' 'proxy.corp':3128";
  static constexpr char kHere[] = "'manual' '127.0.0.1':16888";
};

TEST_F(GnomeProxyBackendDconfTest, DconfIsTheDefaultAndCountsAsPresent) {
  EXPECT_TRUE(GnomeProxyBackend::IsPresent());
  // The user's values reached dconf's database in the private folder.
  EXPECT_TRUE(std::filesystem::exists(ConfigHome() / "dconf/user"));
}

TEST_F(GnomeProxyBackendDconfTest, SwitchingOnAndOff_IsWhatOtherProgramsRead) {
  SettingsStore store;
  SystemProxyRedirector redirector(store, Gnome());
  EXPECT_TRUE(redirector.SetSystemProxy(true, kPort));
  EXPECT_EQ(DesktopProxy(), kHere);
  // The user's proxy served every protocol ("use-same-proxy"): HTTPS keeps
  // it, now named outright, as that key is off while capturing.
  EXPECT_EQ(Read("org.gnome.system.proxy", "use-same-proxy"), "false");
  EXPECT_EQ(Read("org.gnome.system.proxy.https", "host"), "'proxy.corp'");
  EXPECT_EQ(Read("org.gnome.system.proxy.https", "port"), "3128");

  EXPECT_TRUE(redirector.SetSystemProxy(false, kPort));
  EXPECT_EQ(DesktopProxy(), kUsers);
  EXPECT_EQ(Read("org.gnome.system.proxy", "use-same-proxy"), "true");
}

TEST_F(GnomeProxyBackendDconfTest, GuardRestoresThroughDconfWhenTheProgramVanishes) {
  SettingsStore store;
  SystemProxyRedirector(store, Gnome()).SetSystemProxy(true, kPort);
  ASSERT_EQ(DesktopProxy(), kHere);
  std::string error;
  auto guard =
      ProxyGuard::Launch(CLIPWARDEN_GUARD_PROGRAM, kPort, store.FilePath().toStdString(), error);
  ASSERT_TRUE(guard) << error;
  guard.reset();  // closed without the word, as when the program is killed
  EXPECT_EQ(DesktopProxy(), kUsers);
}

TEST_F(GnomeProxyBackendDconfTest, GuardWithoutTheSettingsService_EndsAndKeepsTheUsersValues) {
  SettingsStore store;
  SystemProxyRedirector(store, Gnome()).SetSystemProxy(true, kPort);
  ASSERT_EQ(DesktopProxy(), kHere);
  // The session bus, and with it dconf-service, is out of the guard's reach.
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (Root() / "gone").string()).c_str(), 1);
  std::string error;
  auto guard =
      ProxyGuard::Launch(CLIPWARDEN_GUARD_PROGRAM, kPort, store.FilePath().toStdString(), error);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  ASSERT_TRUE(guard) << error;
  const pid_t pid = guard->Pid();
  guard.reset();
  EXPECT_NE(::kill(pid, 0), 0) << "the guard hangs without the settings service";
  EXPECT_EQ(DesktopProxy(), kHere);

  // What the user had is still kept, and the next run gives it back.
  EXPECT_TRUE(store.LoadSavedProxy("GNOME"));
  SystemProxyRedirector next_run(store, Gnome());
  next_run.SetSystemProxy(true, kPort);
  next_run.SetSystemProxy(false, kPort);
  EXPECT_EQ(DesktopProxy(), kUsers);
}

// Points the services the bus starts (dconf-service) at this test's private
// folders; the bus was started before they existed. False when the bus does
// not take it, or when dconf-service already runs with the user's folders.
bool PrepareBus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariantBuilder environment;
  g_variant_builder_init(&environment, G_VARIANT_TYPE("a{ss}"));
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                           "XDG_RUNTIME_DIR", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) {
    g_variant_builder_add(&environment, "{ss}", name, std::getenv(name));
  }
  GVariant* updated = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "UpdateActivationEnvironment", g_variant_new("(a{ss})", &environment), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "ca.desrt.dconf"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, nullptr);
  gboolean dconf_running = TRUE;
  if (owned != nullptr) g_variant_get(owned, "(b)", &dconf_running);
  if (updated != nullptr) g_variant_unref(updated);
  if (owned != nullptr) g_variant_unref(owned);
  g_object_unref(bus);
  return updated != nullptr && dconf_running == FALSE;
}

}  // namespace
}  // namespace clipwarden::system

int main(int argc, char** argv) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') {
    std::fprintf(stderr, "run this test under dbus-run-session\n");
    return 1;
  }
  const std::string private_bus = bus;
  clipwarden::testsupport::IsolateDesktop("clipwarden-dconf");
  ::unsetenv("DISPLAY");
  // GIO's own choice, as on a desktop: dconf.
  ::unsetenv("GSETTINGS_BACKEND");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", private_bus.c_str(), 1);
  if (!clipwarden::system::PrepareBus()) {
    std::fprintf(stderr, "the private session bus cannot start dconf-service for this test\n");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
