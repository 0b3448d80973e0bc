#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <thread>

#include "system/GnomeProxyBackend.h"
#include "system/KdeProxyBackend.h"
#include "system/ProxyGuard.h"
#include "system/ProxyGuardWatcher.h"
#include "system/tests/GnomeDesktop.h"
#include "testsupport/qt/GnomeSettings.h"
#include "testsupport/qt/IsolatedDesktop.h"
#include "testsupport/qt/KdeTools.h"

extern char** environ;

namespace clipwarden::system {
namespace {

using namespace testsupport;
using ProgramEnd = ProxyGuardWatcher::ProgramEnd;

constexpr std::uint16_t kPort = 16888;

std::string GnomeProxy() {
  return GnomeString("org.gnome.system.proxy", "mode") + " " +
         GnomeString("org.gnome.system.proxy.http", "host") + ":" +
         std::to_string(GnomeInt("org.gnome.system.proxy.http", "port"));
}

// The watcher in this process, over the in-memory GSettings; the test plays
// the program on the other end of the pair.
TEST(ProxyGuardWatcherTest, RestoresOnlyWhenTheProgramVanishedAndTheSettingStillPointsHere) {
  struct Case {
    const char* name;
    std::string sent;
    bool user_picks_auto;
    ProgramEnd end;
    std::string desktop_after;
  };
  const std::string users = "manual proxy.corp:3128";
  const Case cases[] = {
      {"clean stop", std::string(ProxyGuard::kStoppedCleanly), false, ProgramEnd::kStoppedCleanly,
       "manual 127.0.0.1:16888"},
      {"vanished", "", false, ProgramEnd::kVanished, users},
      {"ended while telling", "stopped", false, ProgramEnd::kVanished, users},
      {"more than the word", std::string(ProxyGuard::kStoppedCleanly) + "x", false,
       ProgramEnd::kVanished, users},
      {"user changed it meanwhile", "", true, ProgramEnd::kVanished, "auto 127.0.0.1:16888"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDesktopAndSettings();
    SetUsersManualProxy();
    SettingsStore store;
    SystemProxyRedirector(store, Gnome()).SetSystemProxy(true, kPort);
    ASSERT_EQ(GnomeProxy(), "manual 127.0.0.1:16888");

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ProgramEnd end{};
    std::thread watching(
        [&] { end = ProxyGuardWatcher(pair[1]).Run(store.FilePath(), kPort, Gnome); });
    if (c.user_picks_auto) {
      GSettings* proxy = g_settings_new("org.gnome.system.proxy");
      g_settings_set_string(proxy, "mode", "auto");
      g_object_unref(proxy);
      g_settings_sync();
    }
    ASSERT_EQ(::write(pair[0], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    ::close(pair[0]);
    watching.join();
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(GnomeProxy(), c.desktop_after);
  }
}

// The real clipwarden-guard, started as the capture session starts it. KDE's
// file is what both processes share here; the guard finds the desktop the
// way the program does.
class ProxyGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(ConfigHome());
    WriteFile(Kioslaverc(), "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy.corp 3128\n");
    redirector_.SetSystemProxy(true, kPort);
    ASSERT_EQ(HttpProxy(), "http://127.0.0.1 16888");
  }

  static std::filesystem::path Kioslaverc() { return ConfigHome() / "kioslaverc"; }
  // What KDE programs read.
  static std::string HttpProxy() {
    const QString tool = testsupport::KdeConfigTool(QStringLiteral("read"));
    if (tool.isEmpty()) {
      return testsupport::KdeConfigToolMissing(QStringLiteral("read")).toStdString();
    }
    QProcess reader;
    reader.start(tool, {QStringLiteral("--file"), QString::fromStdString(Kioslaverc()),
                        QStringLiteral("--group"), QStringLiteral("Proxy Settings"),
                        QStringLiteral("--key"), QStringLiteral("httpProxy")});
    if (!reader.waitForFinished(10000)) return tool.toStdString() + " failed";
    return reader.readAllStandardOutput().trimmed().toStdString();
  }
  static bool Running(pid_t pid) { return ::kill(pid, 0) == 0; }

  std::unique_ptr<ProxyGuard> Launch() {
    std::string error;
    auto guard =
        ProxyGuard::Launch(CLIPWARDEN_GUARD_PROGRAM, kPort, store_.FilePath().toStdString(), error);
    EXPECT_TRUE(guard) << error;
    return guard;
  }

  // Kept away from the default place, so that the guard must use the file it
  // is given.
  SettingsStore store_{QString::fromStdString((Root() / "elsewhere/Clipwarden.conf").string())};
  SystemProxyRedirector redirector_{store_, [] {
                                      std::vector<std::unique_ptr<DesktopProxyBackend>> kde;
                                      kde.push_back(std::make_unique<KdeProxyBackend>());
                                      return kde;
                                    }()};
};

TEST_F(ProxyGuardTest, CleanStop_EndsTheGuardWithoutTouchingTheSetting) {
  auto guard = Launch();
  ASSERT_TRUE(guard);
  const pid_t pid = guard->Pid();
  guard->ReportStoppedCleanly();
  EXPECT_FALSE(Running(pid));
  EXPECT_EQ(HttpProxy(), "http://127.0.0.1 16888");
}

TEST_F(ProxyGuardTest, ProgramGone_RestoresEvenWhileAProgramItStartedLivesOn) {
  auto guard = Launch();
  ASSERT_TRUE(guard);
  const pid_t pid = guard->Pid();
  // Started after the guard, as a browser is: it inherits every descriptor
  // that is not close-on-exec.
  pid_t browser = 0;
  char sleep_program[] = "/bin/sleep";
  char seconds[] = "60";
  char* arguments[] = {sleep_program, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&browser, sleep_program, nullptr, nullptr, arguments, environ), 0);

  guard.reset();  // what the end of this process does to the pair
  EXPECT_FALSE(Running(pid)) << "the guard still waits";
  EXPECT_EQ(HttpProxy(), "http://proxy.corp 3128");
  ::kill(browser, SIGKILL);
  ::waitpid(browser, nullptr, 0);
}

// A desktop that had no kioslaverc before the start has none once the guard
// has restored the setting after the program vanished (as a SIGKILL leaves
// the pair: closed without the word).
TEST_F(ProxyGuardTest, ProgramGone_RemovesTheFileTheSwitchCreated) {
  redirector_.SetSystemProxy(false, kPort);
  std::filesystem::remove(Kioslaverc());
  redirector_.SetSystemProxy(true, kPort);
  ASSERT_EQ(HttpProxy(), "http://127.0.0.1 16888");
  auto guard = Launch();
  ASSERT_TRUE(guard);
  const pid_t pid = guard->Pid();
  guard.reset();
  EXPECT_FALSE(Running(pid)) << "the guard still waits";
  EXPECT_FALSE(std::filesystem::exists(Kioslaverc()));
}

TEST_F(ProxyGuardTest, MissingProgram_IsReportedAndNothingStarts) {
  std::string error;
  const auto guard =
      ProxyGuard::Launch((Root() / "no-such-guard").string(), kPort, "unused", error);
  EXPECT_FALSE(guard);
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_EQ(HttpProxy(), "http://127.0.0.1 16888");
}

TEST(ProxyGuardArguments, BadArgumentsEndTheGuardAtOnceWithAMessage) {
  const QStringList cases[] = {
      {},
      {QStringLiteral("16888")},
      {QStringLiteral("0"), QStringLiteral("x.conf")},
      {QStringLiteral("65536"), QStringLiteral("x.conf")},
      {QStringLiteral("port"), QStringLiteral("x.conf")},
      {QStringLiteral("-1"), QStringLiteral("x.conf")},
      {QStringLiteral("16888"), QStringLiteral("x.conf"), QStringLiteral("extra")},
  };
  for (const QStringList& arguments : cases) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    QProcess guard;
    guard.start(QStringLiteral(CLIPWARDEN_GUARD_PROGRAM), arguments);
    ASSERT_TRUE(guard.waitForFinished(10000)) << "waits instead of refusing";
    EXPECT_EQ(guard.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(guard.exitCode(), 2);
    EXPECT_FALSE(guard.readAllStandardError().isEmpty());
  }
}

}  // namespace
}  // namespace clipwarden::system
