#pragma once

#include <QString>

#include "proxy/ParentProxy.h"
#include "save/SaveRoute.h"

namespace clipwarden::app {

// The preview's way to a video: the way the browser's own requests take
// while capturing, minus this program. The HTTP proxy "http://host:port" of
// `parent` where it serves the URL's host and port, else an empty text for
// a direct connection (no parent, a host on its ignore list, or a URL that
// names no host). Never this program's own proxy: the player's fetch is no
// browser exchange to list.
QString PreviewRoute(const proxy::ParentProxy& parent, const QString& url);

// The same way for a save of the video at `url`: through `parent` where
// PreviewRoute goes through it, else direct.
save::SaveRoute SaveRouteFor(const proxy::ParentProxy& parent, const QString& url);

}  // namespace clipwarden::app
