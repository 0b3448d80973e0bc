#include "app/WindowPlacement.h"

#include <QScreen>
#include <QWidget>

#include "app/FrameExtents.h"

namespace clipwarden::app {

QMargins WindowPlacement::FrameMargins() const {
  const QRect frame = window_.frameGeometry();
  const QRect client = window_.geometry();
  const QMargins known(client.left() - frame.left(), client.top() - frame.top(),
                       frame.right() - client.right(), frame.bottom() - client.bottom());
  if (!known.isNull()) return known;
  return RequestFrameExtents(window_).value_or(QMargins());
}

void WindowPlacement::PlaceOnScreen(const QMargins& frame) {
  if (window_.screen() == nullptr) return;
  const QRect area = window_.screen()->availableGeometry();
  const QSize frame_size(frame.left() + frame.right(), frame.top() + frame.bottom());
  // A side with no stored size keeps the client size it has. Stored sizes
  // of any value end up on the screen: never larger than the available
  // area (a maximised window comes back to that size when restored), never
  // smaller than the window's own minimum.
  const QSize wanted(wanted_outer_width_.value_or(window_.width() + frame_size.width()),
                     wanted_outer_height_.value_or(window_.height() + frame_size.height()));
  const QSize client =
      (wanted.boundedTo(area.size()) - frame_size).expandedTo(window_.minimumSizeHint());
  if (window_.isMaximized()) {
    window_.resize(client);
    return;
  }
  // Placed by its client area, which the window manager frames where it is;
  // a frame position would be taken for the client's while Qt does not know
  // the frame yet.
  const QSize outer = client + frame_size;
  const QPoint frame_at = area.center() - QPoint(outer.width() / 2, outer.height() / 2);
  window_.setGeometry(QRect(frame_at + QPoint(frame.left(), frame.top()), client));
}

}  // namespace clipwarden::app
