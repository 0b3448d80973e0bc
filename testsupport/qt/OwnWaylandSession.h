#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <memory>
#include <string>

#include "testsupport/TempDir.h"
#include "testsupport/qt/OwnXSession.h"

namespace clipwarden::testsupport {

// A Wayland compositor of the test's own: weston with its desktop shell, in
// a private runtime folder (0700, as a session's is), started in the
// constructor and ended by its process id in the destructor. Its socket is
// named by an absolute path, so that clients find it whatever their own
// XDG_RUNTIME_DIR is.
//
// weston's headless backend has no seat: no keyboard, no pointer, and so no
// clipboard, which Wayland hands out through a seat. A session with a seat
// runs weston's X11 backend on an X server of the test's own instead: the
// X server's keyboard and pointer become the seat. Used from the test's own
// thread only.
class OwnWaylandSession {
 public:
  struct Options {
    bool seat = false;
    int width = 1280;
    int height = 1024;
  };

  explicit OwnWaylandSession(const Options& options);
  ~OwnWaylandSession();
  OwnWaylandSession(const OwnWaylandSession&) = delete;
  OwnWaylandSession& operator=(const OwnWaylandSession&) = delete;

  // The compositor's socket, for WAYLAND_DISPLAY; empty when it could not
  // be started.
  const std::string& Socket() const { return socket_; }
  // Why it could not be started: the compositor's own output.
  std::string Failure() const { return failure_; }

 private:
  TempDir runtime_;
  std::unique_ptr<OwnXSession> x_server_;
  QProcess compositor_;
  std::string socket_;
  std::string failure_;
};

}  // namespace clipwarden::testsupport
