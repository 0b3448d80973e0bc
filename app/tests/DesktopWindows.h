#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

namespace clipwarden::app::testing {

// What the X server and its window manager show of a window: read over a
// connection of the test's own, as a pager or a task bar would read it.
class DesktopWindows {
 public:
  // Connects to $DISPLAY; Connected() is false without an X server.
  DesktopWindows();
  ~DesktopWindows();
  DesktopWindows(const DesktopWindows&) = delete;
  DesktopWindows& operator=(const DesktopWindows&) = delete;

  bool Connected() const;
  // Whether a window manager that follows the desktop conventions runs.
  bool WindowManagerRuns() const;
  // The caption the window manager shows: _NET_WM_NAME, UTF-8.
  QString Caption(const QWidget& window) const;
  // The width and height of the largest picture in _NET_WM_ICON; empty
  // when the window carries no icon.
  QSize LargestIcon(const QWidget& window) const;
  // The window with its frame, in screen coordinates: the client window's
  // place on the screen grown by the _NET_FRAME_EXTENTS the window manager
  // set. Empty before the window manager has framed the window.
  QRect FramedGeometry(const QWidget& window) const;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

// Starts the window manager named by CLIPWARDEN_TEST_WINDOW_MANAGER (for
// example "openbox") on $DISPLAY, when set, and waits until it runs; ends it,
// by its process id, when destroyed.
class TestWindowManager {
 public:
  TestWindowManager();
  ~TestWindowManager();
  TestWindowManager(const TestWindowManager&) = delete;
  TestWindowManager& operator=(const TestWindowManager&) = delete;

 private:
  long long pid_ = 0;
};

}  // namespace clipwarden::app::testing
