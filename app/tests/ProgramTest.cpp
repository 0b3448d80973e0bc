// The real clipwarden executable, started as a user's session would start it,
// each run with a private desktop: its own config, data and runtime folders,
// GSettings in a key file there, a free proxy port and no browser launch.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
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
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/tests/GuardProcess.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/SocketClient.h"
#include "testsupport/TempDir.h"

namespace clipwarden::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
  return true;
}

// One value of GIO's key file settings backend, as GVariant text; "" when unset.
std::string KeyfileValue(const fs::path& keyfile, const char* group, const char* key) {
  GKeyFile* file = g_key_file_new();
  std::string text;
  if (g_key_file_load_from_file(file, keyfile.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* value = g_key_file_get_value(file, group, key, nullptr)) {
      text = value;
      g_free(value);
    }
  }
  g_key_file_free(file);
  return text;
}

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Sends WM_DELETE_WINDOW, as a window manager's close box does, to the mapped
// top-level window of process `pid` whose caption, as the window manager
// shows it, is exactly `title`. False
// when there is no such window (yet).
bool CloseWindowOf(const std::string& display, qint64 pid, const std::string& title) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return false;
  }
  const auto atom = [connection](const char* name) {
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  };
  const auto property = [connection](xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 256), nullptr));
    if (!reply) return std::string();
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  };
  const xcb_atom_t wm_pid = atom("_NET_WM_PID");
  const xcb_atom_t wm_name = atom("_NET_WM_NAME");
  const xcb_atom_t utf8 = atom("UTF8_STRING");
  const xcb_atom_t protocols = atom("WM_PROTOCOLS");
  const xcb_atom_t delete_window = atom("WM_DELETE_WINDOW");
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const XcbReply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
  bool sent = false;
  const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
  const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
  for (int i = 0; i < count && !sent; ++i) {
    const xcb_window_t window = children[i];
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    const std::string pid_bytes = property(window, wm_pid, XCB_ATOM_CARDINAL);
    std::uint32_t window_pid = 0;
    if (pid_bytes.size() != sizeof window_pid) continue;
    std::memcpy(&window_pid, pid_bytes.data(), sizeof window_pid);
    if (window_pid != pid || property(window, wm_name, utf8) != title) continue;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = protocols;
    event.data.data32[0] = delete_window;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
    sent = true;
  }
  xcb_disconnect(connection);
  return sent;
}

// An X server of the test's own (Xvfb), so that no other server on this
// machine is used; ended by its PID. Display() is empty when none started.
class OwnXServer {
 public:
  OwnXServer() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) return;
    for (int n = 150 + ::getpid() % 300, tries = 0; tries < 10; ++n, ++tries) {
      const std::string number = std::to_string(n);
      if (fs::exists("/tmp/.X" + number + "-lock")) continue;
      process_.start(xvfb, {QString::fromStdString(":" + number), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1024x768x24"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                            // The window probes come and go: without this the
                            // server resets when the last one leaves, and a
                            // program connecting then fails to start.
                            QStringLiteral("-noreset")});
      if (!process_.waitForStarted(5000)) return;
      const bool up = WaitUntil(
          [&] {
            return fs::exists("/tmp/.X11-unix/X" + number) ||
                   process_.state() == QProcess::NotRunning;
          },
          10s);
      if (up && process_.state() == QProcess::Running) {
        display_ = ":" + number;
        return;
      }
      process_.waitForFinished(2000);
    }
  }
  ~OwnXServer() {
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    process_.waitForFinished(5000);
  }
  const std::string& Display() const { return display_; }

 private:
  QProcess process_;
  std::string display_;
};

// A window manager (openbox) on the test's own X server, ended by its PID.
// Runs() is false when none could be started.
class OwnWindowManager {
 public:
  explicit OwnWindowManager(const std::string& display) {
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty()) return;
    // Held open meanwhile: an X server resets when its last client leaves,
    // refusing whoever connects during the reset.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    process_.setProcessEnvironment(environment);
    process_.start(openbox, {});
    if (process_.waitForStarted(5000)) {
      runs_ = WaitUntil(
          [&] { return process_.state() == QProcess::Running && SupportingCheck(connection); },
          20s);
    }
    xcb_disconnect(connection);
  }
  ~OwnWindowManager() {
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    process_.waitForFinished(5000);
  }
  bool Runs() const { return runs_; }

 private:
  // The root window names the window manager's check window.
  static bool SupportingCheck(xcb_connection_t* connection) {
    if (xcb_connection_has_error(connection) != 0) return false;
    constexpr char kName[] = "_NET_SUPPORTING_WM_CHECK";
    const XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr));
    if (!atom) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    return reply && xcb_get_property_value_length(reply.get()) == 4;
  }

  QProcess process_;
  bool runs_ = false;
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"config", "data", "cache", "home", "bin", "runtime"}) {
      fs::create_directories(Path(folder));
    }
    fs::permissions(Path("runtime"), fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(Path("bin/xdg-open")) << "#!/bin/sh\nexit 0\n";
    fs::permissions(Path("bin/xdg-open"), fs::perms::owner_all, fs::perm_options::replace);
    port_ = testsupport::UnusedPort();
    {
      QSettings settings(QString::fromStdString(Path("config/Clipwarden/Clipwarden.conf")),
                         QSettings::IniFormat);
      settings.setValue(QStringLiteral("ProxyPort"), port_);
      settings.setValue(QStringLiteral("AutoStart"), 0);
    }
    // The user's own proxy before the program starts.
    fs::create_directories(Keyfile().parent_path());
    std::ofstream(Keyfile()) << "[system/proxy]\nmode='manual'\n\n"
                                "[system/proxy/http]\nhost='127.0.0.2'\nport=3128\n";
  }

  void TearDown() override {
    for (QProcess* process : {&first_, &second_}) {
      if (process->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(process->processId()), SIGKILL);
        process->waitForFinished(5000);
      }
    }
  }

  std::string Path(const char* relative) const { return (root_.Path() / relative).string(); }
  fs::path Keyfile() const { return root_.Path() / "config/glib-2.0/settings/keyfile"; }
  fs::path LockFile() const { return root_.Path() / "runtime/ClipwardenProcess.lock"; }

  std::string DesktopProxy() const {
    return KeyfileValue(Keyfile(), "system/proxy", "mode") + " " +
           KeyfileValue(Keyfile(), "system/proxy/http", "host") + ":" +
           KeyfileValue(Keyfile(), "system/proxy/http", "port");
  }
  std::string PointingHere() const { return "'manual' '127.0.0.1':" + std::to_string(port_); }
  static constexpr char kUsersProxy[] = "'manual' '127.0.0.2':3128";

  void Start(QProcess& process, const char* platform, const std::string& display = {}) {
    QProcessEnvironment environment;
    const auto set = [&](const char* name, const std::string& value) {
      environment.insert(QString::fromLatin1(name), QString::fromStdString(value));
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
    set("QT_QPA_PLATFORM", platform);
    set("CLIPWARDEN_AUDIO_NULL", "1");
    if (!display.empty()) set("DISPLAY", display);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(CLIPWARDEN_BINARY), {});
    ASSERT_TRUE(process.waitForStarted(10000));
  }

  // Capturing: the proxy answers on the port and the desktop points at it.
  bool Capturing() const {
    return testsupport::SocketClient(port_).Connected() && DesktopProxy() == PointingHere();
  }

  void ExpectEndsCleanly(QProcess& process) {
    ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
  }

  testsupport::TempDir root_;
  std::uint16_t port_ = 0;
  QProcess first_;
  QProcess second_;
};

TEST_F(ProgramTest, StopSignals_RestoreTheDesktopProxyBeforeTheProgramEnds) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal_number));
    Start(first_, "offscreen");
    ASSERT_TRUE(WaitUntil([this] { return Capturing(); })) << DesktopProxy();
    ::kill(static_cast<pid_t>(first_.processId()), signal_number);
    ExpectEndsCleanly(first_);
    EXPECT_EQ(DesktopProxy(), kUsersProxy);
    EXPECT_FALSE(testsupport::SocketClient(port_).Connected());
    const QSettings settings(QString::fromStdString(Path("config/Clipwarden/Clipwarden.conf")),
                             QSettings::IniFormat);
    EXPECT_TRUE(settings.contains(QStringLiteral("WindowWidth"))) << "the close sequence ran";
  }
}

TEST_F(ProgramTest, SecondStart_IsRefusedWithAMessage_AndTheFirstKeepsCapturing) {
  const OwnXServer x_server;
  if (x_server.Display().empty()) GTEST_SKIP() << "needs Xvfb";
  Start(first_, "offscreen");
  ASSERT_TRUE(WaitUntil([this] { return Capturing(); }));

  Start(second_, "xcb", x_server.Display());
  // The refusal is a box captioned "Error"; the user closes it. A close that
  // arrives while the box is still being mapped may be dropped, so it is
  // repeated until the program has ended.
  bool box_seen = false;
  ASSERT_TRUE(WaitUntil([&] {
    box_seen = CloseWindowOf(x_server.Display(), second_.processId(), "Error") || box_seen;
    return second_.waitForFinished(200);
  }));
  EXPECT_TRUE(box_seen);
  ExpectEndsCleanly(second_);

  EXPECT_EQ(first_.state(), QProcess::Running);
  EXPECT_TRUE(Capturing());
  EXPECT_TRUE(fs::exists(LockFile()));
  ::kill(static_cast<pid_t>(first_.processId()), SIGTERM);
  ExpectEndsCleanly(first_);
  EXPECT_EQ(DesktopProxy(), kUsersProxy);
}

TEST_F(ProgramTest, ThreeRunsUnderAWindowManager_KeepTheSameOuterSize) {
  const OwnXServer x_server;
  if (x_server.Display().empty()) GTEST_SKIP() << "needs Xvfb";
  const OwnWindowManager window_manager(x_server.Display());
  ASSERT_TRUE(window_manager.Runs()) << "needs openbox";
  std::vector<std::pair<int, int>> stored;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    Start(first_, "xcb", x_server.Display());
    ASSERT_TRUE(WaitUntil([this] { return Capturing(); }));
    ::kill(static_cast<pid_t>(first_.processId()), SIGTERM);
    ExpectEndsCleanly(first_);
    const QSettings settings(QString::fromStdString(Path("config/Clipwarden/Clipwarden.conf")),
                             QSettings::IniFormat);
    stored.emplace_back(settings.value(QStringLiteral("WindowWidth")).toInt(),
                        settings.value(QStringLiteral("WindowHeight")).toInt());
  }
  EXPECT_GT(stored[0].first, 0);
  EXPECT_EQ(stored[1], stored[0]);
  EXPECT_EQ(stored[2], stored[0]);
}

TEST_F(ProgramTest, LockOfAKilledHolder_IsTakenOver_AndTheUsersProxyStillComesBack) {
  Start(first_, "offscreen");
  ASSERT_TRUE(WaitUntil([this] { return Capturing(); }));
  // The program and its guard both killed: nothing of this run restores.
  const pid_t guard = tests::GuardOf(static_cast<pid_t>(first_.processId()));
  ASSERT_NE(guard, 0);
  ::kill(guard, SIGKILL);
  ::kill(static_cast<pid_t>(first_.processId()), SIGKILL);
  ASSERT_TRUE(first_.waitForFinished(10000));
  ASSERT_TRUE(fs::exists(LockFile()));
  ASSERT_EQ(DesktopProxy(), PointingHere()) << "a killed program cannot restore anything";

  Start(second_, "offscreen");
  ASSERT_TRUE(WaitUntil([this] { return testsupport::SocketClient(port_).Connected(); }));
  EXPECT_EQ(second_.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(second_.processId()), SIGTERM);
  ExpectEndsCleanly(second_);
  EXPECT_EQ(DesktopProxy(), kUsersProxy);
}

}  // namespace
}  // namespace clipwarden::app

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
