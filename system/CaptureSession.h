#pragma once

#include <memory>
#include <string>

#include "proxy/TIdHTTPProxyServer.h"
#include "system/AppSettings.h"
#include "system/ProxyGuard.h"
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
  // Whether Chromium, Google Chrome and the other browsers built on Chromium
  // follow the switched setting on this desktop. When a setting was switched
  // but they do not, the user is to be told how to point them at the proxy.
  bool chromium_follows = false;
  // The user's own proxy that exchanges go through ("host:port", never with
  // credentials); empty when they go direct.
  std::string parent_proxy;
  // The user's previous setting was of a kind that cannot be followed
  // (a proxy script, say): pages that need it may fail while capturing.
  bool previous_proxy_not_followed = false;
};

// The time during which the local proxy listens and the desktop's proxy
// setting points at it; active exactly while the server is. Where the desktop
// sent HTTP to a proxy of its own before, the server relays through that
// parent proxy (chosen anew at each start). The port is read
// from `settings` at start (its low 16 bits). While a desktop setting is
// switched, a ProxyGuard watches this process, so that the setting comes back
// however the program ends; an empty `guard_program`, or one that cannot be
// started, leaves that to the next clean stop (a warning is printed). Owned,
// with the server, the redirector and the settings, by the program's capture
// (app::CaptureApp), which the main window tells to start and stop; GUI
// thread only.
class CaptureSession {
 public:
  CaptureSession(proxy::TIdHTTPProxyServer& server, SystemProxyRedirector& redirector,
                 const AppSettings& settings, std::string guard_program = DefaultGuardProgram());

  // Activates the proxy, then switches the desktop setting on. Errors are
  // returned, not thrown. A port whose low 16 bits are 0 is refused before
  // anything changes; a failed activation leaves the desktop untouched; a
  // failed switch leaves the proxy active, so StopCapture still runs.
  CaptureStartResult StartCapture();
  // Deactivates the proxy (every connection ended), then switches the desktop
  // setting off and tells the guard. Does nothing while inactive. Errors are
  // thrown; the guard then stays and tries again when the program ends.
  void StopCapture();

  bool Active() const { return server_.Active(); }
  // The running guard's process, 0 when none.
  pid_t GuardPid() const { return guard_ ? guard_->Pid() : 0; }

 private:
  void StartGuard();
  // Points the server at the user's previous proxy, if any; before activation.
  void ChooseParent(std::uint16_t port, CaptureStartResult& result);

  proxy::TIdHTTPProxyServer& server_;
  SystemProxyRedirector& redirector_;
  const AppSettings& settings_;
  std::string guard_program_;
  std::unique_ptr<ProxyGuard> guard_;
};

}  // namespace clipwarden::system
