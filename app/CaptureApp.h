#pragma once

#include <cstdint>
#include <string>

#include "capture/CaptureEngine.h"
#include "capture/VideoCatalogue.h"
#include "proxy/ParentProxy.h"
#include "system/AppSettings.h"
#include "system/CaptureSession.h"
#include "system/SettingsStore.h"
#include "system/SystemProxyRedirector.h"

namespace clipwarden::app {

// The program's capture for its whole run, made before the main window and
// gone after it: the settings with their store, the desktop proxy switch, the
// engine (capture::CaptureEngine: the proxy server on the default port, the
// FLV listing rule with the user's decimal separator, the catalogue) and the
// capture session that switches them together. The window observes the
// catalogue and sends the commands below; it owns none of this.
//
// A capture runs in one plain sequence:
//   Start()  the proxy listens on the port of the settings, then the desktop
//            setting points at it and the guard watches this process;
//   Stop()   every connection ends, then the desktop setting comes back and
//            the guard is told; nothing while inactive.
// The window starts once, after its launch delay; its close, the stop
// signals (through that close), the desktop session's end and the window's
// destruction each stop. Destroying this object stops as well.
// GUI thread only; the catalogue's sink is called on the proxy's workers.
class CaptureApp {
 public:
  // `decimal_separator` is the user's, as UTF-8, for the size texts. The
  // engine lists by the FLV rule, or by the media rule when `list_all_media`
  // or the setting ListAllMedia asks for it.
  explicit CaptureApp(std::string decimal_separator = ".", bool list_all_media = false);
  ~CaptureApp();
  CaptureApp(const CaptureApp&) = delete;
  CaptureApp& operator=(const CaptureApp&) = delete;

  // Errors are returned, not thrown (see system::CaptureSession).
  system::CaptureStartResult Start();
  // Errors are thrown; the guard then stays and tries again at exit.
  void Stop();
  bool Active() const { return session_.Active(); }

  // What the window shows and reads.
  capture::VideoCatalogue& Catalogue() { return engine_.Catalogue(); }
  // The port clients reach (the one listening once started).
  std::uint16_t ListeningPort() const { return engine_.ListeningPort(); }
  // The user's own proxy that exchanges go through while capturing.
  const proxy::ParentProxy& Parent() const { return engine_.Server().Parent; }
  system::AppSettings& Settings() { return settings_; }
  const system::AppSettings& Settings() const { return settings_; }
  // Whether every kind of media is listed, not Flash video alone.
  bool ListsAllMedia() const {
    return engine_.Rule().GetScope() == capture::ListingRule::Scope::kMedia;
  }
  system::SettingsStore& Store() { return store_; }

  // The engine itself, for the program's wiring and for tests.
  capture::CaptureEngine& Engine() { return engine_; }

 private:
  system::AppSettings settings_;
  system::SettingsStore store_;
  system::SystemProxyRedirector redirector_;
  capture::CaptureEngine engine_;
  system::CaptureSession session_;
};

}  // namespace clipwarden::app
