// The real clipwarden executable, started as a user's session would start it,
// each run with a private desktop: its own config, data and runtime folders,
// GSettings in a key file there, a free proxy port and no browser launch.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "guard/tests/GuardProcess.h"
#include "testsupport/SkipOrFail.h"
#include "testsupport/SocketClient.h"
#include "testsupport/qt/OwnXSession.h"
#include "testsupport/qt/Polling.h"
#include "testsupport/qt/ProgramDesktop.h"

namespace clipwarden::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  return testsupport::WaitUntil(done, limit, 50ms);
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

// The mapped top-level window of process `pid` whose caption, as the window
// manager shows it, is exactly `title`; none when there is no such window (yet).
std::optional<xcb_window_t> WindowOf(const std::string& display, qint64 pid,
                                     const std::string& title) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return std::nullopt;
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
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const XcbReply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
  std::optional<xcb_window_t> found;
  const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
  const int count = tree ? xcb_query_tree_children_length(tree.get()) : 0;
  for (int i = 0; i < count && !found; ++i) {
    const xcb_window_t window = children[i];
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    const std::string pid_bytes = property(window, wm_pid, XCB_ATOM_CARDINAL);
    std::uint32_t window_pid = 0;
    if (pid_bytes.size() != sizeof window_pid) continue;
    std::memcpy(&window_pid, pid_bytes.data(), sizeof window_pid);
    if (window_pid != pid || property(window, wm_name, utf8) != title) continue;
    found = window;
  }
  xcb_disconnect(connection);
  return found;
}

// Answers the box in `window` as a user does from the keyboard: focuses it
// and presses Enter, which its default button (OK) takes. Under Qt 6.8
// (Debian 13) the box was seen to leave a WM_DELETE_WINDOW from another
// client unanswered for 20 s while it takes Enter at once, so the keyboard
// is the way that holds on every release.
bool PressEnterIn(const std::string& display, xcb_window_t window) {
  QProcess xdotool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
  xdotool.setProcessEnvironment(environment);
  xdotool.start(QStringLiteral(CLIPWARDEN_XDOTOOL),
                {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window),
                 QStringLiteral("key"), QStringLiteral("Return")});
  return xdotool.waitForFinished(5000) && xdotool.exitCode() == 0;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(desktop_.Path("bin/xdg-open")) << "#!/bin/sh\nexit 0\n";
    fs::permissions(desktop_.Path("bin/xdg-open"), fs::perms::owner_all, fs::perm_options::replace);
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

  fs::path Keyfile() const { return desktop_.Keyfile(); }
  fs::path LockFile() const { return desktop_.Path("runtime/ClipwardenProcess.lock"); }

  std::string DesktopProxy() const {
    return KeyfileValue(Keyfile(), "system/proxy", "mode") + " " +
           KeyfileValue(Keyfile(), "system/proxy/http", "host") + ":" +
           KeyfileValue(Keyfile(), "system/proxy/http", "port");
  }
  std::string PointingHere() const { return "'manual' '127.0.0.1':" + std::to_string(port_); }
  static constexpr char kUsersProxy[] = "'manual' '127.0.0.2':3128";

  void Start(QProcess& process, const char* platform, const std::string& display = {}) {
    process.setProcessEnvironment(desktop_.ProgramEnvironment(platform, display));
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

  testsupport::ProgramDesktop desktop_;
  const std::uint16_t port_ = desktop_.Port();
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
    const QSettings settings(desktop_.SettingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(settings.contains(QStringLiteral("WindowWidth"))) << "the close sequence ran";
  }
}

TEST_F(ProgramTest, SecondStart_IsRefusedWithAMessage_AndTheFirstKeepsCapturing) {
  const testsupport::OwnXSession x_server({.screen = QStringLiteral("1024x768x24")});
  if (x_server.Display().empty()) CLIPWARDEN_SKIP_OR_FAIL_IN_CI("needs Xvfb");
  Start(first_, "offscreen");
  ASSERT_TRUE(WaitUntil([this] { return Capturing(); }));

  Start(second_, "xcb", x_server.Display());
  // The refusal is a box captioned "Error"; the user answers it with Enter.
  // A key that arrives while the box is still being mapped may be dropped,
  // so it is pressed again until the program has ended.
  bool box_seen = false;
  ASSERT_TRUE(WaitUntil([&] {
    if (const auto box = WindowOf(x_server.Display(), second_.processId(), "Error")) {
      box_seen = true;
      PressEnterIn(x_server.Display(), *box);
    }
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
  const testsupport::OwnXSession x_server(
      {.screen = QStringLiteral("1024x768x24"), .window_manager = true});
  if (x_server.Display().empty()) CLIPWARDEN_SKIP_OR_FAIL_IN_CI("needs Xvfb");
  ASSERT_TRUE(x_server.WindowManagerRuns()) << "needs openbox";
  std::vector<std::pair<int, int>> stored;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    Start(first_, "xcb", x_server.Display());
    ASSERT_TRUE(WaitUntil([this] { return Capturing(); }));
    ::kill(static_cast<pid_t>(first_.processId()), SIGTERM);
    ExpectEndsCleanly(first_);
    const QSettings settings(desktop_.SettingsFile(), QSettings::IniFormat);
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
  const pid_t guard = clipwarden::guard::tests::GuardOf(static_cast<pid_t>(first_.processId()));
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
