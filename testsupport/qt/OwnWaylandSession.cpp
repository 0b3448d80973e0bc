/*
 * Runs weston in a private folder and reports its socket once connections succeed. The constructor
 * prepares the environment, starts an X server first if a seat is wanted, then launches weston and
 * probes it. Each failure fills failure_ and returns early, leaving socket_ empty; socket_ is set
 * only as the last step.
 */
#include "testsupport/qt/OwnWaylandSession.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QStandardPaths>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "testsupport/qt/Polling.h"

namespace clipwarden::testsupport {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whether a compositor accepts connections on the socket at `path`.
bool Answers(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit with its terminating NUL, which the copy below includes: with Linux's
  // 108-byte field, 107 characters is the longest accepted.
  if (path.size() >= sizeof address.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A socket file alone is not enough: connecting succeeds only when a process listens on it.
  const bool answers =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answers;
}

}  // namespace

OwnWaylandSession::OwnWaylandSession(const Options& options) {
  const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
  if (weston.isEmpty()) {
    failure_ = "weston is not installed";
    return;
  }
  // A runtime folder has to be accessible to its owner only, whatever mode the folder was created
  // with.
  fs::permissions(runtime_.Path(), fs::perms::owner_all, fs::perm_options::replace);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                     QString::fromStdString(runtime_.Path().string()));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  QStringList arguments = {QStringLiteral("--socket=wayland-test"),
                           QStringLiteral("--no-config"),
                           QStringLiteral("--idle-time=0"),
                           QStringLiteral("--use-pixman"),
                           QStringLiteral("--width=%1").arg(options.width),
                           QStringLiteral("--height=%1").arg(options.height)};
  if (options.seat) {
    // The screen is 64 pixels larger each way, so 1280x1024 asks for 1344x1088x24 and weston's
    // window fits.
    x_server_ = std::make_unique<OwnXSession>(OwnXSession::Options{
        .screen = QStringLiteral("%1x%2x24").arg(options.width + 64).arg(options.height + 64)});
    if (x_server_->Display().empty()) {
      failure_ = "Xvfb could not be started for weston's X11 backend";
      return;
    }
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x_server_->Display()));
    arguments << QStringLiteral("--backend=x11-backend.so");
  } else {
    environment.remove(QStringLiteral("DISPLAY"));
    arguments << QStringLiteral("--backend=headless-backend.so");
  }
  compositor_.setProcessEnvironment(environment);
  // Error output joins standard output, so that readAll below returns both for failure_.
  compositor_.setProcessChannelMode(QProcess::MergedChannels);
  compositor_.start(weston, arguments);
  // weston creates its socket in XDG_RUNTIME_DIR under the --socket name, so this must match both
  // settings above.
  const std::string socket = (runtime_.Path() / "wayland-test").string();
  if (!compositor_.waitForStarted(5000) ||
      !WaitUntil([&] { return Answers(socket) || compositor_.state() != QProcess::Running; },
                 20s) ||
      compositor_.state() != QProcess::Running) {
    // Gives a failing weston a second to finish writing its output; one that is still alive is
    // ended by the destructor.
    compositor_.waitForFinished(1000);
    failure_ = "weston did not start: " + compositor_.readAll().toStdString();
    return;
  }
  socket_ = socket;
}

OwnWaylandSession::~OwnWaylandSession() {
  // processId() is 0 for a process that is not running, and kill with 0 would signal the test's
  // own process group. weston is ended here, before the members are destroyed, so its X server and
  // runtime folder outlast it.
  if (compositor_.state() == QProcess::NotRunning) return;
  const auto pid = static_cast<pid_t>(compositor_.processId());
  ::kill(pid, SIGTERM);
  if (compositor_.waitForFinished(5000)) return;
  ::kill(pid, SIGKILL);
  compositor_.waitForFinished(5000);
}

}  // namespace clipwarden::testsupport
