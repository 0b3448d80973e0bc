#pragma once

#include <atomic>
#include <string>

#include "save/SaveRoute.h"

namespace clipwarden::save {

// Whether the proxy of `route` asks for a login (answers 407) for a request
// of `url` with the route's own login, if any. FFmpeg reports a proxy's 407
// as any other 4xx status, so a save through a proxy that was refused with
// one asks the proxy itself: a HEAD of an http:// URL, or a CONNECT for an
// https:// one, with the route's Proxy-Authorization, and only the status
// line read. A 401 (what some proxies answer a wrong login with) is asked
// again as a CONNECT, which only the proxy can answer. Gives up (false) after a few seconds, on any
// network error, or within 100 ms of `cancel` being set.
//
// Runs on the saving thread; the login goes to the proxy only.
bool ProxyAsksForLogin(const SaveRoute& route, const std::string& url,
                       const std::atomic<bool>& cancel);

}  // namespace clipwarden::save
