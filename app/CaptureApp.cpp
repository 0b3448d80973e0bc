#include "app/CaptureApp.h"

#include <utility>

namespace clipwarden::app {

CaptureApp::CaptureApp(std::string decimal_separator, bool list_all_media)
    : redirector_(store_, system::PresentDesktopProxyBackends()),
      engine_(LoadOptions(std::move(decimal_separator), list_all_media)),
      session_(engine_.Server(), redirector_, settings_) {}

capture::CaptureOptions CaptureApp::LoadOptions(std::string decimal_separator,
                                                bool list_all_media) {
  try {
    store_.LoadCaptureSettings(settings_);
  } catch (...) {
    settings_error_ = std::current_exception();
  }
  capture::CaptureOptions options;
  // The session sets the port of the settings at each start, and chooses
  // the parent proxy from the desktop's previous setting.
  options.list_all_media = list_all_media || store_.LoadListAllMedia();
  save_connections_ = store_.LoadSaveConnections();
  options.decimal_separator = std::move(decimal_separator);
  options.browser_companion = true;
  options.companion_connected = [this](bool connected) {
    const std::lock_guard lock(companion_mutex_);
    if (companion_observer_) companion_observer_(connected);
  };
  return options;
}

void CaptureApp::SetCompanionObserver(std::function<void(bool connected)> observer) {
  const std::lock_guard lock(companion_mutex_);
  companion_observer_ = std::move(observer);
}

CaptureApp::~CaptureApp() {
  // Whoever forgot to stop, the desktop still gets its setting back.
  try {
    Stop();
  } catch (...) {
  }
}

void CaptureApp::ThrowIfSettingsFailed() const {
  if (settings_error_) std::rethrow_exception(settings_error_);
}

system::CaptureStartResult CaptureApp::Start() { return session_.StartCapture(); }

void CaptureApp::Stop() {
  if (session_.Active()) session_.StopCapture();
}

}  // namespace clipwarden::app
