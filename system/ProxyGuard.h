#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace clipwarden::system {

// Keeps the desktop proxy setting from outliving the program. While capture
// is on, a watcher process (clipwarden-guard) holds one end of a socket pair
// whose other end only this process holds, close-on-exec, so that no program
// started from here keeps it open. A clean stop sends kStoppedCleanly and
// closes it; any other end of this process (SIGKILL, a crash, the display
// server gone, exit without a stop) closes it without that word, and the
// watcher then switches the desktop setting off exactly as StopCapture does:
// the values kept in the settings file come back, and only where the setting
// still points at this port (see ProxyGuardWatcher).
//
// The watcher runs in a session of its own and holds no descriptor of this
// process but its end of the pair; it ignores hang-up and termination
// signals, so that it ends only after this process (SIGKILL still ends it).
// It is reaped here, waiting at most kReapWaitMs, when the handle is told or
// destroyed.
// Owned by the capture session; GUI thread only.
class ProxyGuard {
 public:
  static constexpr std::string_view kStoppedCleanly = "stopped cleanly\n";
  static constexpr int kReapWaitMs = 5000;

  // Starts `program` with the arguments PORT SETTINGS_FILE and the pair on its
  // standard input. Returns null, with the reason in `error`, when it cannot
  // be started.
  static std::unique_ptr<ProxyGuard> Launch(const std::string& program, std::uint16_t port,
                                            const std::string& settings_file, std::string& error);

  // Closes the pair without the word: the watcher restores the setting.
  ~ProxyGuard();
  ProxyGuard(const ProxyGuard&) = delete;
  ProxyGuard& operator=(const ProxyGuard&) = delete;

  // The desktop setting has been given back: the watcher ends without
  // touching it.
  void ReportStoppedCleanly();

  pid_t Pid() const { return pid_; }

 private:
  ProxyGuard(pid_t pid, int channel) : pid_(pid), channel_(channel) {}
  // Closes the pair and reaps the watcher.
  void Release();

  pid_t pid_;
  int channel_;
};

// The watcher next to the running executable, or empty when the program has
// no application object to tell where it is.
std::string DefaultGuardProgram();

}  // namespace clipwarden::system
