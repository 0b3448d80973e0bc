/*
 * Finds a free display number, starts Xvfb on it and, if asked, openbox, using short-lived XCB
 * connections to tell when each is ready. display_ is set only once the server answers, and the
 * window manager is started after that because it needs the display. A missing or failing openbox
 * leaves the server usable, with WindowManagerRuns() false.
 */
#include "testsupport/qt/OwnXSession.h"

#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "testsupport/qt/Polling.h"

namespace clipwarden::testsupport {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// XCB allocates replies with malloc, so they must be released with free, not delete.
struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Whether an X server accepts connections on `display`.
bool Answers(const std::string& display) {
  // xcb_connect does not return null on failure; the error is kept in the connection object, which
  // must be disconnected even then.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

// Whether the root window names a window manager's check window.
bool SupportingCheck(xcb_connection_t* connection) {
  if (xcb_connection_has_error(connection) != 0) return false;
  constexpr char kName[] = "_NET_SUPPORTING_WM_CHECK";
  // The 0 asks the server to create the atom if nobody has yet, and the length leaves out the
  // terminating NUL.
  const XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr));
  if (!atom) return false;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
      nullptr));
  // A window id is 32 bits, so a set property holds 4 bytes; an absent one has length 0.
  return reply && xcb_get_property_value_length(reply.get()) == 4;
}

// SIGTERM, then SIGKILL when the process is still there after 5 s.
void End(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  if (process.waitForFinished(5000)) return;
  ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
  process.waitForFinished(5000);
}

}  // namespace

OwnXSession::OwnXSession(const Options& options) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  if (xvfb.isEmpty() || !StartServer(xvfb, options.screen)) return;
  if (!options.window_manager) return;
  const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
  if (!openbox.isEmpty()) StartWindowManager(openbox, options.environment);
}

OwnXSession::~OwnXSession() {
  // The window manager goes first, while the server it is connected to still runs.
  End(window_manager_);
  End(server_);
}

bool OwnXSession::StartServer(const QString& xvfb, const QString& screen) {
  // Each session takes a display number of its own, from a range that
  // differs between test processes; one another process took meanwhile makes
  // Xvfb end at once, and the next number is tried.
  static int next_number = 150 + ::getpid() % 600;
  for (int tries = 0; tries < 20; ++tries) {
    const std::string display = ":" + std::to_string(next_number++);
    // For ":184" the lock file is /tmp/.X184-lock. The probe also finds a server that has no lock
    // file there.
    if (fs::exists("/tmp/.X" + display.substr(1) + "-lock") || Answers(display)) continue;
    server_.start(xvfb, {QString::fromStdString(display), QStringLiteral("-screen"),
                         QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
                         QStringLiteral("tcp"), QStringLiteral("-noreset")});
    // A program that cannot be launched would fail on other numbers too, so no further one is
    // tried.
    if (!server_.waitForStarted(5000)) return false;
    // No event loop runs here, so waitForFinished(0) is what lets QProcess notice an early exit,
    // without blocking.
    if (WaitUntil([&] { return Answers(display) || server_.waitForFinished(0); }, 10s) &&
        server_.state() == QProcess::Running) {
      display_ = display;
      return true;
    }
    // The same QProcess is started again on the next try, so it must have ended first.
    End(server_);
  }
  return false;
}

void OwnXSession::StartWindowManager(const QString& openbox,
                                     const QProcessEnvironment& environment) {
  QProcessEnvironment with_display = environment;
  with_display.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display_));
  window_manager_.setProcessEnvironment(with_display);
  window_manager_.setProcessChannelMode(QProcess::ForwardedChannels);
  window_manager_.start(openbox, {QStringLiteral("--sm-disable")});
  if (!window_manager_.waitForStarted(5000)) return;
  xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
  // A running process is not enough: clients can rely on the window manager only once it has set
  // its property on the root window. One connection serves all the probes.
  window_manager_runs_ = WaitUntil(
      [&] { return window_manager_.state() == QProcess::Running && SupportingCheck(connection); },
      20s);
  xcb_disconnect(connection);
}

void OwnXSession::KillServer() {
  if (server_.state() == QProcess::NotRunning) return;
  // Kept from before the kill, because processId() is 0 once the process has ended and the lock is
  // compared with it below.
  const auto pid = static_cast<pid_t>(server_.processId());
  ::kill(pid, SIGKILL);
  server_.waitForFinished(5000);
  const std::string number = display_.substr(1);
  std::ifstream lock("/tmp/.X" + number + "-lock");
  pid_t holder = 0;
  // The lock holds the owner's process id as padded text, and >> skips the padding. If the lock is
  // missing or names another process, both files stay.
  if (lock >> holder && holder == pid) {
    std::error_code ignored;
    fs::remove("/tmp/.X11-unix/X" + number, ignored);
    fs::remove("/tmp/.X" + number + "-lock", ignored);
  }
}

}  // namespace clipwarden::testsupport
