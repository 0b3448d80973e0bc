#pragma once

#include <string>

#include "proxy/TIdHTTPProxyServer.h"
#include "system/AppSettings.h"
#include "system/SystemProxyRedirector.h"

namespace clipwarden::system {

struct CaptureStartResult {
  // The proxy listens and, where a desktop setting exists, points at it.
  bool ok = false;
  // The text for the "Error" box when not ok.
  std::string error_text;
  // False when no desktop proxy setting could be switched: the user is to
  // be shown the address to set by hand.
  bool desktop_switched = false;
};

// The time during which the local proxy listens and the desktop's proxy
// setting points at it; active exactly while the server is. The port is read
// from `settings` at start (its low 16 bits). Owned by the main window, which
// also owns the server, the redirector and the settings; GUI thread only.
class CaptureSession {
 public:
  CaptureSession(proxy::TIdHTTPProxyServer& server, SystemProxyRedirector& redirector,
                 const AppSettings& settings);

  // Activates the proxy, then switches the desktop setting on. Errors are
  // returned, not thrown. A port whose low 16 bits are 0 is refused before
  // anything changes; a failed activation leaves the desktop untouched; a
  // failed switch leaves the proxy active, so StopCapture still runs.
  CaptureStartResult StartCapture();
  // Deactivates the proxy (every connection ended), then switches the desktop
  // setting off. Does nothing while inactive. Errors are thrown.
  void StopCapture();

  bool Active() const { return server_.Active(); }

 private:
  proxy::TIdHTTPProxyServer& server_;
  SystemProxyRedirector& redirector_;
  const AppSettings& settings_;
};

}  // namespace clipwarden::system
