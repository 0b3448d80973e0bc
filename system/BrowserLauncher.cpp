#include "system/BrowserLauncher.h"

#include "system/GioPtr.h"

namespace clipwarden::system {

void LaunchBrowser() {
  const GObjectPtr<GAppInfo> browser(g_app_info_get_default_for_uri_scheme("http"));
  if (!browser) return;
  GError* error = nullptr;
  if (!g_app_info_launch(browser.get(), nullptr, nullptr, &error)) g_clear_error(&error);
}

}  // namespace clipwarden::system
