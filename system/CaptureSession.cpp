#include "system/CaptureSession.h"

#include <QFile>
#include <QtGlobal>
#include <cstdint>
#include <exception>

namespace clipwarden::system {

CaptureSession::CaptureSession(proxy::TIdHTTPProxyServer& server, SystemProxyRedirector& redirector,
                               const AppSettings& settings, std::string guard_program)
    : server_(server),
      redirector_(redirector),
      settings_(settings),
      guard_program_(std::move(guard_program)) {}

CaptureStartResult CaptureSession::StartCapture() {
  CaptureStartResult result;
  const auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(settings_.proxy_port));
  // Port 0 would listen on a random port while the desktop points at port 0.
  if (port == 0) {
    result.error_text = "The proxy port " + std::to_string(settings_.proxy_port) +
                        " cannot be used. Choose a port from 1 to 65535 in Settings and "
                        "restart the program.";
    return result;
  }
  server_.SetDefaultPort(port);
  ChooseParent(port, result);
  try {
    server_.SetActive(true);
  } catch (const std::exception& error) {
    result.error_text = error.what();
    return result;
  }
  // The guard watches before anything is switched, so that no moment of the
  // switch is left uncovered.
  if (redirector_.SwitchesDesktop()) StartGuard();
  try {
    result.desktop_switched = redirector_.SetSystemProxy(true, server_.DefaultPort());
    result.chromium_follows = redirector_.ChromiumFollows();
  } catch (const std::exception& error) {
    result.error_text = error.what();
    return result;
  }
  result.ok = true;
  return result;
}

void CaptureSession::StopCapture() {
  if (!server_.Active()) return;
  server_.SetActive(false);
  redirector_.SetSystemProxy(false, server_.DefaultPort());
  if (guard_) guard_->ReportStoppedCleanly();
  guard_.reset();
}

void CaptureSession::ChooseParent(std::uint16_t port, CaptureStartResult& result) {
  ParentProxyChoice choice;
  try {
    choice = ChooseParentProxy(redirector_.UserProxies(port), port);
  } catch (const std::exception& error) {
    // Unreadable kept values: switching on reports them.
    qWarning("The previous proxy setting could not be read (%s).", error.what());
  }
  server_.Parent = choice.parent;
  result.previous_proxy_not_followed = choice.not_followed;
  if (!choice.parent.IsSet()) return;
  result.parent_proxy = choice.parent.Address();
  qInfo("Relaying through the desktop's previous proxy %s.", result.parent_proxy.c_str());
}

void CaptureSession::StartGuard() {
  if (guard_program_.empty()) return;
  std::string error;
  guard_ =
      ProxyGuard::Launch(guard_program_, server_.DefaultPort(),
                         QFile::encodeName(redirector_.Store().FilePath()).toStdString(), error);
  if (!guard_) {
    qWarning(
        "The desktop proxy guard did not start (%s): the proxy setting comes back only "
        "when Clipwarden stops normally.",
        error.c_str());
  }
}

}  // namespace clipwarden::system
