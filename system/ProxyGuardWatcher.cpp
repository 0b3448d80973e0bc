#include "system/ProxyGuardWatcher.h"

#include <unistd.h>

#include <cerrno>

#include "system/ProxyGuard.h"
#include "system/SettingsStore.h"

namespace clipwarden::system {

ProxyGuardWatcher::~ProxyGuardWatcher() {
  if (channel_ >= 0) ::close(channel_);
}

ProxyGuardWatcher::ProgramEnd ProxyGuardWatcher::WaitForProgramEnd() {
  // Only the word itself counts; anything longer or different is not it.
  std::string received;
  char buffer[64];
  while (true) {
    const ssize_t count = ::read(channel_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    if (received.size() <= ProxyGuard::kStoppedCleanly.size()) {
      received.append(buffer, static_cast<std::size_t>(count));
    }
  }
  return received == ProxyGuard::kStoppedCleanly ? ProgramEnd::kStoppedCleanly
                                                 : ProgramEnd::kVanished;
}

ProxyGuardWatcher::ProgramEnd ProxyGuardWatcher::Run(const QString& settings_file,
                                                     std::uint16_t port,
                                                     const BackendSource& backends) {
  const ProgramEnd end = WaitForProgramEnd();
  if (end == ProgramEnd::kStoppedCleanly) return end;
  SettingsStore store(settings_file);
  SystemProxyRedirector redirector(store, backends());
  redirector.SetSystemProxy(false, port);
  return end;
}

}  // namespace clipwarden::system
