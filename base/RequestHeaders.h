#pragma once

#include <string>

namespace clipwarden::base {

// What the browser's request for a video carried besides its URL, for a
// later preview or save of the same video. The cookie, Origin and
// Authorization are secrets: they live in memory only, go only to the host
// the video's URL names, and are never written, logged, printed or shown.
struct RequestHeaders {
  std::string page_url;
  std::string referer;
  std::string user_agent;
  std::string cookie;
  std::string origin;
  std::string authorization;
};

}  // namespace clipwarden::base
