#include "system/SystemProxyRedirector.h"

#include <exception>

#include "system/GnomeProxyBackend.h"
#include "system/KdeProxyBackend.h"
#include "system/NullProxyBackend.h"
#include "system/SettingsError.h"

namespace clipwarden::system {

std::vector<std::unique_ptr<DesktopProxyBackend>> PresentDesktopProxyBackends() {
  std::vector<std::unique_ptr<DesktopProxyBackend>> backends;
  if (GnomeProxyBackend::IsPresent()) backends.push_back(std::make_unique<GnomeProxyBackend>());
  if (KdeProxyBackend::IsPresent()) backends.push_back(std::make_unique<KdeProxyBackend>());
  if (backends.empty()) backends.push_back(std::make_unique<NullProxyBackend>());
  return backends;
}

SystemProxyRedirector::SystemProxyRedirector(
    SettingsStore& store, std::vector<std::unique_ptr<DesktopProxyBackend>> backends,
    DesktopProxySetting chromium_reads)
    : store_(store), backends_(std::move(backends)), chromium_reads_(chromium_reads) {}

bool SystemProxyRedirector::SetSystemProxy(bool enable, std::uint16_t port) {
  bool switched = false;
  std::exception_ptr first_failure;
  for (const auto& backend : backends_) {
    if (!backend->SwitchesDesktop()) continue;
    if (enable) {
      SwitchOn(*backend, port);
    } else {
      try {
        SwitchOff(*backend, port);
      } catch (...) {
        if (!first_failure) first_failure = std::current_exception();
      }
    }
    switched = true;
  }
  if (first_failure) std::rethrow_exception(first_failure);
  return switched;
}

std::vector<UserProxy> SystemProxyRedirector::UserProxies(std::uint16_t port) const {
  std::vector<UserProxy> proxies;
  for (const auto& backend : backends_) {
    if (!backend->SwitchesDesktop()) continue;
    const std::optional<SavedProxy> saved = store_.LoadSavedProxy(backend->Name());
    const bool left_over = backend->PointsAt(port) || (saved && backend->PointsAt(saved->port));
    proxies.push_back(
        backend->Describe(left_over && saved ? saved->values : backend->ReadValues()));
  }
  return proxies;
}

bool SystemProxyRedirector::SwitchesDesktop() const {
  for (const auto& backend : backends_) {
    if (backend->SwitchesDesktop()) return true;
  }
  return false;
}

bool SystemProxyRedirector::ChromiumFollows() const {
  if (chromium_reads_ == DesktopProxySetting::kNone) return false;
  for (const auto& backend : backends_) {
    if (backend->SwitchesDesktop() && backend->Setting() == chromium_reads_) return true;
  }
  return false;
}

void SystemProxyRedirector::SwitchOn(DesktopProxyBackend& backend, std::uint16_t port) {
  const std::string name = backend.Name();
  std::optional<SavedProxy> saved = store_.LoadSavedProxy(name);
  const bool left_over = backend.PointsAt(port) || (saved && backend.PointsAt(saved->port));
  if (!left_over) {
    saved = SavedProxy{port, backend.ReadValues()};
    store_.StoreSavedProxy(name, *saved);
  } else if (saved && saved->port != port) {
    saved->port = port;
    store_.StoreSavedProxy(name, *saved);
  }
  // Left over without kept values, the user's own setting is already lost.
  backend.SwitchOn(port, saved ? saved->values : ProxyValues{});
}

void SystemProxyRedirector::SwitchOff(DesktopProxyBackend& backend, std::uint16_t port) {
  const std::string name = backend.Name();
  if (backend.PointsAt(port)) {
    if (const auto saved = store_.LoadSavedProxy(name)) {
      backend.Restore(saved->values);
    } else {
      backend.SwitchOff();
    }
    // A settings service that no longer answers (dconf without its session
    // bus) drops the writes without an error: the kept values stay for the
    // next start to bring back.
    if (backend.PointsAt(port)) throw SettingsError::FailedToSet(name);
  }
  store_.ClearSavedProxy(name);
}

}  // namespace clipwarden::system
