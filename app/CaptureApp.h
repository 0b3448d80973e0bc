#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "capture/CaptureEngine.h"
#include "capture/VideoCatalogue.h"
#include "proxy/ParentProxy.h"
#include "system/AppSettings.h"
#include "system/CaptureSession.h"
#include "system/SettingsStore.h"
#include "system/SystemProxyRedirector.h"

namespace clipwarden::app {

// The program's application object, made before the main window and gone
// after it: it reads the settings once, builds the capture from them
// (capture::CaptureEngine, made as clipwarden-capture makes it: the proxy
// server on the default port, the listing rule with the user's decimal
// separator, the catalogue) and adds what only the window program has: the
// settings store, the desktop proxy switch and the capture session that
// switches them together. The window subscribes to the catalogue and sends
// the commands below; it owns none of this.
//
// A capture runs in one plain sequence:
//   Start()  the proxy listens on the port of the settings, then the desktop
//            setting points at it and the guard watches this process;
//   Stop()   every connection ends, then the desktop setting comes back and
//            the guard is told; nothing while inactive.
// The window starts once, after its launch delay; its close, the stop
// signals (through that close) and the desktop session's end each stop.
// Destroying this object stops as well.
// GUI thread only; the catalogue's subscribers are told on the sources' threads.
class CaptureApp {
 public:
  // `decimal_separator` is the user's, as UTF-8, for the size texts. The
  // capture settings (port, auto-start) are read here; the engine lists by
  // the FLV rule, or by the media rule when `list_all_media` or the setting
  // ListAllMedia asks for it.
  explicit CaptureApp(std::string decimal_separator = ".", bool list_all_media = false);
  ~CaptureApp();
  CaptureApp(const CaptureApp&) = delete;
  CaptureApp& operator=(const CaptureApp&) = delete;

  // Throws what reading the capture settings threw, if it did: the window
  // reports it at its first show and then starts no capture.
  void ThrowIfSettingsFailed() const;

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
  bool ListsAllMedia() const { return engine_.ListsAllMedia(); }
  // Segments of a stream each save fetches at once (SaveConnections).
  int SaveConnections() const { return save_connections_; }
  system::SettingsStore& Store() { return store_; }

  // Told whether a browser companion is connected, on the companion
  // listener's thread, each time that changes; an empty one stops it. The
  // observer is never called after this returns with another.
  void SetCompanionObserver(std::function<void(bool connected)> observer);
  bool CompanionConnected() const {
    return engine_.Browser() != nullptr && engine_.Browser()->CompanionConnected();
  }

  // The engine itself, for the program's wiring and for tests.
  capture::CaptureEngine& Engine() { return engine_; }

 private:
  // Reads the capture settings into `settings_` and says what the engine is
  // made from.
  capture::CaptureOptions LoadOptions(std::string decimal_separator, bool list_all_media);

  system::AppSettings settings_;
  system::SettingsStore store_;
  std::exception_ptr settings_error_;
  int save_connections_ = 6;
  std::mutex companion_mutex_;
  std::function<void(bool)> companion_observer_;
  system::SystemProxyRedirector redirector_;
  capture::CaptureEngine engine_;
  system::CaptureSession session_;
};

}  // namespace clipwarden::app
