// The real clipwarden on an X server of the test's own (Xvfb) under the
// openbox window manager, with GSettings in a private key file: however the
// program ends, the desktop's proxy setting, as a fresh `gsettings` process
// reads it, is the user's again within 3 s, without a new start of the
// program; a setting the user changed during capture stays as the user left
// it.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/tests/GuardProcess.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/SocketClient.h"
#include "testsupport/TempDir.h"

namespace clipwarden::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tests::Alive;
using tests::GuardOf;

// The condition is tested before the deadline, so it is tried at least once. The sleep runs no Qt
// events: a condition about a QProcess must call one of its waiting functions to see a change.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(20);
  }
  return true;
}

// May be called for a process that never started or has ended. The early return matters, since
// processId() is then 0 and kill(0) would hit the test's own process group. The wait reaps the
// child and updates the QProcess state.
void EndProcess(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
  process.waitForFinished(5000);
}

// Whether an X server accepts connections on `display`.
bool Answers(const std::string& display) {
  // The connection object is never null, even when no server answers, so it is disconnected in
  // both cases.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

// Whether a window manager has announced itself on the root window.
bool WindowManagerRunning(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  bool running = false;
  if (xcb_connection_has_error(connection) == 0) {
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    // The 1 asks only for an atom that exists already: on a fresh server a missing atom simply
    // means that no manager has announced itself. `sizeof name - 1` leaves out the terminating
    // zero.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
    if (atom != nullptr && atom->atom != XCB_ATOM_NONE) {
      const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
      xcb_get_property_reply_t* property = xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
          nullptr);
      // One 32-bit unit was asked for, so a set property gives exactly 4 bytes.
      running = property != nullptr && xcb_get_property_value_length(property) == 4;
      std::free(property);
    }
    std::free(atom);
  }
  xcb_disconnect(connection);
  return running;
}

// Xvfb and openbox, started by the test and ended by their PIDs.
class XSession {
 public:
  // Starts the server first, then the window manager on it. A failure at any step leaves or makes
  // display_ empty, which is the only sign the caller gets; the destructor still ends whatever did
  // start.
  explicit XSession(const QProcessEnvironment& environment) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (xvfb.isEmpty() || openbox.isEmpty()) return;
    // Each session takes a display number of its own that no server, of this
    // machine or of another namespace sharing its sockets, answers yet.
    static int next_number = 600 + ::getpid() % 300;
    // Numbers begin between 600 and 899, by process id: id 12345 gives 645. The counter is static,
    // so a later session goes on from the last number tried; after 20 failed tries the session
    // gives up.
    for (int tries = 0; tries < 20 && display_.empty(); ++tries) {
      const std::string display = ":" + std::to_string(next_number++);
      // The two checks complete each other: a lock file shows a server that does not answer, and a
      // connection shows one whose lock file is not visible here.
      if (fs::exists("/tmp/.X" + display.substr(1) + "-lock") || Answers(display)) continue;
      server_.start(
          xvfb, {QString::fromStdString(display), QStringLiteral("-screen"), QStringLiteral("0"),
                 QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                 // No reset after the probe's connection ends.
                 QStringLiteral("-noreset")});
      if (!server_.waitForStarted(5000)) return;
      // waitForFinished(0) lets QProcess notice that Xvfb has exited, for example because the
      // number was taken after the check. It ends the wait early, and the state then tells success
      // from exit.
      if (WaitUntil([&] { return Answers(display) || server_.waitForFinished(0); }, 10s) &&
          server_.state() == QProcess::Running) {
        display_ = display;
      } else {
        // Ends a server that never answered, so that server_ can be started again with the next
        // number.
        EndProcess(server_);
      }
    }
    if (display_.empty()) return;
    QProcessEnvironment with_display = environment;
    with_display.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display_));
    window_manager_.setProcessEnvironment(with_display);
    window_manager_.setProcessChannelMode(QProcess::ForwardedChannels);
    window_manager_.start(openbox, {QStringLiteral("--sm-disable")});
    window_manager_.waitForStarted(5000);
    // The manager counts as started only once it has announced itself; until then windows might
    // appear without a frame.
    if (!WaitUntil([&] { return WindowManagerRunning(display_); }, 10s)) display_.clear();
  }
  // The manager goes first, while its server still runs. The server gets SIGTERM, which lets it
  // remove its own lock and socket, and SIGKILL only if it is still there after 5 s.
  ~XSession() {
    EndProcess(window_manager_);
    if (server_.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(server_.processId()), SIGTERM);
      server_.waitForFinished(5000);
    }
    EndProcess(server_);
  }

  // Empty when Xvfb or openbox could not be started.
  const std::string& Display() const { return display_; }
  // A killed server leaves its lock and socket behind; they are removed
  // while the lock still names it.
  void KillServer() {
    // Read before the kill, because processId() is 0 once the process has finished.
    const auto pid = static_cast<pid_t>(server_.processId());
    ::kill(pid, SIGKILL);
    server_.waitForFinished(5000);
    const std::string number = display_.substr(1);
    std::ifstream lock("/tmp/.X" + number + "-lock");
    pid_t holder = 0;
    // The lock file holds the owner's process id as text. If another server has taken the number
    // meanwhile, the ids differ and its files stay.
    if (lock >> holder && holder == pid) {
      std::error_code ignored;
      fs::remove("/tmp/.X11-unix/X" + number, ignored);
      fs::remove("/tmp/.X" + number + "-lock", ignored);
    }
  }

 private:
  QProcess server_;
  QProcess window_manager_;
  std::string display_;
};

// kKillProgram sends SIGKILL, which a program cannot handle, so another process has to put the
// proxy back. kStopSignal sends SIGTERM, which it can handle itself.
enum class End { kKillProgram, kKillXServer, kStopSignal };

// Gives the program, the guard and the gsettings tool one private environment under root_. The
// variables set in SetUp replace the test's own, so the developer's desktop settings are neither
// read nor changed.
class GuardProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"config", "data", "cache", "home", "bin", "runtime"}) {
      fs::create_directories(Path(folder));
    }
    // The runtime folder must be open to its owner alone, whatever the umask gave it.
    fs::permissions(Path("runtime"), fs::perms::owner_all, fs::perm_options::replace);
    port_ = testsupport::UnusedPort();
    QSettings settings(QString::fromStdString(Path("config/Clipwarden/Clipwarden.conf")),
                       QSettings::IniFormat);
    // These values reach the file when `settings` goes out of scope at the end of SetUp, before a
    // test starts the program.
    settings.setValue(QStringLiteral("ProxyPort"), port_);
    settings.setValue(QStringLiteral("AutoStart"), 0);
    // The bus address names a socket that SetUp does not create, so the processes find no session
    // bus; the keyfile backend keeps GSettings in a file below XDG_CONFIG_HOME instead.
    const auto set = [this](const char* name, const std::string& value) {
      environment_.insert(QString::fromLatin1(name), QString::fromStdString(value));
    };
    set("HOME", Path("home"));
    set("XDG_CONFIG_HOME", Path("config"));
    set("XDG_DATA_HOME", Path("data"));
    set("XDG_CACHE_HOME", Path("cache"));
    set("XDG_RUNTIME_DIR", Path("runtime"));
    set("XDG_CONFIG_DIRS", Path("etc-xdg"));
    set("PATH", Path("bin") + ":/usr/bin:/bin");
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + Path("no-bus"));
    set("GSETTINGS_BACKEND", "keyfile");
    set("XDG_CURRENT_DESKTOP", "GNOME");
    set("CLIPWARDEN_AUDIO_NULL", "1");
  }

  // The guard is not a QProcess of this test, so it is ended by the id that StartCapturing noted;
  // 0 means that none was found.
  void TearDown() override {
    EndProcess(program_);
    // A guard that outlived the test is ended too; the test started it.
    if (guard_ != 0 && Alive(guard_)) ::kill(guard_, SIGKILL);
  }

  std::string Path(const char* relative) const { return (root_.Path() / relative).string(); }

  // What the desktop's own tool reads, in GVariant text.
  std::string Gsettings(const QStringList& arguments) const {
    // A new process for each read sees what is stored, not a cached value. The failure text
    // matches no expected setting, so a polling caller just tries again.
    QProcess tool;
    tool.setProcessEnvironment(environment_);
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
  // The mode is set last, so manual takes effect only when host and port are in place.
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
    QProcessEnvironment environment = environment_;
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program_.setProcessEnvironment(environment);
    program_.setProcessChannelMode(QProcess::ForwardedChannels);
    program_.start(QStringLiteral(CLIPWARDEN_BINARY), {});
    ASSERT_TRUE(program_.waitForStarted(10000));
    // Both must hold: the port accepts connections and the desktop points at it. Ending the
    // program earlier would test a run that had not changed the setting yet.
    ASSERT_TRUE(WaitUntil(
        [this] {
          return testsupport::SocketClient(port_).Connected() && DesktopProxy() == PointingHere();
        },
        20s))
        << DesktopProxy();
    // Noted while the program runs, so that the test can still follow the guard after its program
    // is gone.
    guard_ = GuardOf(static_cast<pid_t>(program_.processId()));
    ASSERT_NE(guard_, 0) << "no clipwarden-guard runs beside the program";
  }

  // Declared first and so destroyed last, after the QProcess that uses the folder.
  testsupport::TempDir root_;
  QProcessEnvironment environment_;
  std::uint16_t port_ = 0;
  QProcess program_;
  pid_t guard_ = 0;
};

TEST_F(GuardProgramTest, HoweverTheProgramEnds_TheUsersProxyIsBackWithin3s) {
  // The expected setting is a function because one case needs port_, which is chosen only at run
  // time.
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
  // The cases share one fixture, so each sets the user's proxy again and gets an X session of its
  // own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsersProxyBeforeTheStart();
    ASSERT_EQ(DesktopProxy(), kUsersProxy);
    XSession session(environment_);
    ASSERT_FALSE(session.Display().empty()) << "needs Xvfb (xvfb) and openbox";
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
    // Includes the last gsettings runs and the polling step, so it is printed only; the 3 s limit
    // is judged by `back`.
    const qint64 elapsed = since_end.elapsed();
    EXPECT_TRUE(back) << DesktopProxy();
    std::printf("%s: the user's setting after %lld ms\n", c.name, static_cast<long long>(elapsed));
    // Also reaps the program, so that program_ can be started again for the next case.
    ASSERT_TRUE(program_.waitForFinished(10000)) << "the program outlived its end";
    // The guard has done its work and is gone; what it left is final.
    EXPECT_TRUE(WaitUntil([this] { return !Alive(guard_); }, 10s));
    // Read a second time, now that the guard is gone, to catch a late write that undid the
    // restored setting.
    EXPECT_EQ(DesktopProxy(), expected);
    EXPECT_FALSE(testsupport::SocketClient(port_).Connected());
  }
}

}  // namespace
}  // namespace clipwarden::app

// The application object serves Qt's classes; no event loop is run, and the waiting calls drive
// the processes.
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
