#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "system/SystemProxyRedirector.h"

namespace clipwarden::system {

// The watcher's side of ProxyGuard, run by clipwarden-guard. It reads the
// program's end of the socket pair until the program closes it (or ends,
// which closes it too). When the program said ProxyGuard::kStoppedCleanly,
// the desktop has its setting back and nothing is done. Otherwise the
// setting is switched off by SystemProxyRedirector, the code StopCapture runs:
// the values kept in the settings file come back only where the setting still
// points at `port`; a setting the user changed meanwhile is left alone. When
// the desktop's settings service no longer answers, nothing changes and the
// kept values stay for the program's next start to bring back. The desktop
// backends are opened only then, so that nothing ties the watcher to the
// desktop while it waits. Owns `channel`; one call of Run per watcher.
class ProxyGuardWatcher {
 public:
  enum class ProgramEnd { kStoppedCleanly, kVanished };
  using BackendSource = std::function<std::vector<std::unique_ptr<DesktopProxyBackend>>()>;

  explicit ProxyGuardWatcher(int channel) : channel_(channel) {}
  ~ProxyGuardWatcher();
  ProxyGuardWatcher(const ProxyGuardWatcher&) = delete;
  ProxyGuardWatcher& operator=(const ProxyGuardWatcher&) = delete;

  // Blocks until the program's end of the pair is closed.
  ProgramEnd WaitForProgramEnd();

  // Waits, then, when the program vanished, restores the desktop setting
  // switched to `port` from the values kept in `settings_file`. Returns what
  // happened; a failed restore throws SettingsError.
  ProgramEnd Run(const QString& settings_file, std::uint16_t port, const BackendSource& backends);

 private:
  int channel_;
};

}  // namespace clipwarden::system
