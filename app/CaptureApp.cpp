#include "app/CaptureApp.h"

#include <utility>

namespace clipwarden::app {

CaptureApp::CaptureApp(std::string decimal_separator, bool list_all_media)
    : redirector_(store_, system::PresentDesktopProxyBackends()),
      engine_(static_cast<std::uint16_t>(system::kDefaultProxyPort),
              capture::ListingRule(list_all_media || store_.LoadListAllMedia()
                                       ? capture::ListingRule::Scope::kMedia
                                       : capture::ListingRule::Scope::kFlv,
                                   std::move(decimal_separator))),
      session_(engine_.Server(), redirector_, settings_) {}

CaptureApp::~CaptureApp() {
  // Whoever forgot to stop, the desktop still gets its setting back.
  try {
    Stop();
  } catch (...) {
  }
}

system::CaptureStartResult CaptureApp::Start() { return session_.StartCapture(); }

void CaptureApp::Stop() {
  if (session_.Active()) session_.StopCapture();
}

}  // namespace clipwarden::app
