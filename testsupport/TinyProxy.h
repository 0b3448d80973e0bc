#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "testsupport/TempDir.h"

namespace clipwarden::testsupport {

// Debian's tinyproxy as a user's own network proxy: its configuration and
// log in a temporary folder, a free port on 127.0.0.1, run in the
// foreground. `extra_config` holds further configuration lines (a login,
// the address its own connections come from, ...). The constructor returns
// once the port accepts connections, or records a test failure after 5 s;
// the destructor stops the process by its pid (SIGTERM, then SIGKILL after
// 5 s) and reaps it.
class TinyProxy {
 public:
  explicit TinyProxy(const std::string& extra_config = {});
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  std::uint16_t Port() const { return port_; }
  // What tinyproxy logged so far (LogLevel Info: one line per request).
  std::string Log() const;

 private:
  TempDir dir_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace clipwarden::testsupport
