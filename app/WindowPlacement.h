#pragma once

#include <QMargins>
#include <optional>

class QWidget;

namespace clipwarden::app {

// Where the main window goes at its first show: the outer size the stored
// geometry asked for (each side when stored), fitted to the screen's
// available area and centred there. Holds the wanted size; works on the
// window it is given, which owns it. GUI thread only.
class WindowPlacement {
 public:
  explicit WindowPlacement(QWidget& window) : window_(window) {}

  void SetWantedOuterWidth(int width) { wanted_outer_width_ = width; }
  void SetWantedOuterHeight(int height) { wanted_outer_height_ = height; }

  // The frame around the client area: as Qt knows it once the window is
  // managed, else as the window manager says it will be; empty when neither
  // knows (no window manager, no frame).
  QMargins FrameMargins() const;
  // Gives the window the wanted outer size with `frame` around its client
  // area, fitted to the screen's available area, and centres it there
  // (where the window system lets a program place its window: Wayland
  // does not).
  void PlaceOnScreen(const QMargins& frame);

 private:
  QWidget& window_;
  std::optional<int> wanted_outer_width_;
  std::optional<int> wanted_outer_height_;
};

}  // namespace clipwarden::app
