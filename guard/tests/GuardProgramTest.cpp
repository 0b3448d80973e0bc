// The real clipwarden on an X server of the test's own (Xvfb) under the
// openbox window manager, with GSettings in a private key file: however the
// program ends, the desktop's proxy setting, as a fresh `gsettings` process
// reads it, is the user's again within 3 s, without a new start of the
// program; a setting the user changed during capture stays as the user left
// it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "guard/tests/GuardProcess.h"
#include "testsupport/SocketClient.h"
#include "testsupport/qt/OwnXSession.h"
#include "testsupport/qt/Polling.h"
#include "testsupport/qt/ProgramDesktop.h"

namespace clipwarden::guard {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tests::Alive;
using tests::GuardOf;

using testsupport::WaitUntil;

void EndProcess(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
  process.waitForFinished(5000);
}

enum class End { kKillProgram, kKillXServer, kStopSignal };

class GuardProgramTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EndProcess(program_);
    // A guard that outlived the test is ended too; the test started it.
    if (guard_ != 0 && Alive(guard_)) ::kill(guard_, SIGKILL);
  }

  // What the desktop's own tool reads, in GVariant text.
  std::string Gsettings(const QStringList& arguments) const {
    QProcess tool;
    tool.setProcessEnvironment(desktop_.Environment());
    tool.start(QStringLiteral("gsettings"), arguments);
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0) return "gsettings failed";
    return tool.readAllStandardOutput().trimmed().toStdString();
  }
  std::string DesktopProxy() const {
    return Gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"),
                      QStringLiteral("mode")}) +
           " " +
           Gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy.http"),
                      QStringLiteral("host")}) +
           ":" +
           Gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy.http"),
                      QStringLiteral("port")});
  }

 public:
  std::string PointingHere(const char* mode = "'manual'") const {
    return std::string(mode) + " '127.0.0.1':" + std::to_string(port_);
  }
  static constexpr char kUsersProxy[] = "'manual' '127.0.0.2':3128";

 protected:
  void UsersProxyBeforeTheStart() {
    Gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy.http"),
               QStringLiteral("host"), QStringLiteral("127.0.0.2")});
    Gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy.http"),
               QStringLiteral("port"), QStringLiteral("3128")});
    Gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"),
               QStringLiteral("mode"), QStringLiteral("manual")});
  }

  // Starts the program on `display` and waits until it captures with its guard.
  void StartCapturing(const std::string& display) {
    program_.setProcessEnvironment(desktop_.ProgramEnvironment("xcb", display));
    program_.setProcessChannelMode(QProcess::ForwardedChannels);
    program_.start(QStringLiteral(CLIPWARDEN_BINARY), {});
    ASSERT_TRUE(program_.waitForStarted(10000));
    ASSERT_TRUE(WaitUntil(
        [this] {
          return testsupport::SocketClient(port_).Connected() && DesktopProxy() == PointingHere();
        },
        20s))
        << DesktopProxy();
    guard_ = GuardOf(static_cast<pid_t>(program_.processId()));
    ASSERT_NE(guard_, 0) << "no clipwarden-guard runs beside the program";
  }

  testsupport::ProgramDesktop desktop_;
  const std::uint16_t port_ = desktop_.Port();
  QProcess program_;
  pid_t guard_ = 0;
};

TEST_F(GuardProgramTest, HoweverTheProgramEnds_TheUsersProxyIsBackWithin3s) {
  struct Case {
    const char* name;
    End end;
    bool user_picks_auto_meanwhile;
    std::function<std::string(const GuardProgramTest&)> desktop_after;
  };
  const Case cases[] = {
      {"program killed", End::kKillProgram, false, [](auto&) { return kUsersProxy; }},
      {"X server killed", End::kKillXServer, false, [](auto&) { return kUsersProxy; }},
      {"stop signal", End::kStopSignal, false, [](auto&) { return kUsersProxy; }},
      {"program killed after the user chose automatic", End::kKillProgram, true,
       [](const GuardProgramTest& test) { return test.PointingHere("'auto'"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsersProxyBeforeTheStart();
    ASSERT_EQ(DesktopProxy(), kUsersProxy);
    testsupport::OwnXSession session(
        {.window_manager = true, .environment = desktop_.Environment()});
    ASSERT_FALSE(session.Display().empty()) << "needs Xvfb (xvfb) and openbox";
    ASSERT_TRUE(session.WindowManagerRuns()) << "needs Xvfb (xvfb) and openbox";
    StartCapturing(session.Display());
    if (c.user_picks_auto_meanwhile) {
      Gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"),
                 QStringLiteral("mode"), QStringLiteral("auto")});
    }

    QElapsedTimer since_end;
    since_end.start();
    switch (c.end) {
      case End::kKillProgram:
        ::kill(static_cast<pid_t>(program_.processId()), SIGKILL);
        break;
      case End::kKillXServer:
        session.KillServer();
        break;
      case End::kStopSignal:
        ::kill(static_cast<pid_t>(program_.processId()), SIGTERM);
        break;
    }
    const std::string expected = c.desktop_after(*this);
    const bool back = WaitUntil([&] { return DesktopProxy() == expected; }, 3s);
    const qint64 elapsed = since_end.elapsed();
    EXPECT_TRUE(back) << DesktopProxy();
    std::printf("%s: the user's setting after %lld ms\n", c.name, static_cast<long long>(elapsed));
    ASSERT_TRUE(program_.waitForFinished(10000)) << "the program outlived its end";
    // The guard has done its work and is gone; what it left is final.
    EXPECT_TRUE(WaitUntil([this] { return !Alive(guard_); }, 10s));
    EXPECT_EQ(DesktopProxy(), expected);
    EXPECT_FALSE(testsupport::SocketClient(port_).Connected());
  }
}

}  // namespace
}  // namespace clipwarden::guard
