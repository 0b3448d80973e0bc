#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <string>

namespace clipwarden::testsupport {

// An X server of the test's own (Xvfb), and optionally the openbox window
// manager on it, so that a test never draws on another X server of this
// machine. Both are started in the constructor, on a display number that no
// server answers yet and no lock file claims, and ended by their process ids
// in the destructor. The server runs with -noreset: the test's probes connect
// and leave, and a server that resets when its last client leaves refuses
// whoever connects during the reset. Used from the test's own thread only.
class OwnXSession {
 public:
  struct Options {
    // Xvfb's screen 0, WIDTHxHEIGHTxDEPTH.
    QString screen = QStringLiteral("1280x1024x24");
    bool window_manager = false;
    // What the window manager runs in; DISPLAY is added.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  };

  explicit OwnXSession(const Options& options);
  ~OwnXSession();
  OwnXSession(const OwnXSession&) = delete;
  OwnXSession& operator=(const OwnXSession&) = delete;

  // ":N"; empty when Xvfb could not be started.
  const std::string& Display() const { return display_; }
  // Whether the window manager asked for runs and has announced itself on
  // the root window.
  bool WindowManagerRuns() const { return window_manager_runs_; }

  // Kills the server as a crash would. A killed server leaves its lock and
  // socket behind; they are removed while the lock still names it.
  void KillServer();

 private:
  bool StartServer(const QString& xvfb, const QString& screen);
  void StartWindowManager(const QString& openbox, const QProcessEnvironment& environment);

  QProcess server_;
  QProcess window_manager_;
  std::string display_;
  bool window_manager_runs_ = false;
};

}  // namespace clipwarden::testsupport
