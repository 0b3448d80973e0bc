#pragma once

#include <QMargins>
#include <optional>

class QWidget;

namespace clipwarden::app {

// The frame the window manager will put around `window`, asked before the
// window is mapped (_NET_REQUEST_FRAME_EXTENTS, answered in
// _NET_FRAME_EXTENTS), so that a stored outer size can be turned into the
// client size before the window first shows. Nothing when not on X11, when
// the window manager does not offer the request, or when it has not answered
// within half a second. GUI thread; the window must have its native window.
std::optional<QMargins> RequestFrameExtents(QWidget& window);

}  // namespace clipwarden::app
