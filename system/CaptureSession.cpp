#include "system/CaptureSession.h"

#include <cstdint>
#include <exception>

namespace clipwarden::system {

CaptureSession::CaptureSession(proxy::TIdHTTPProxyServer& server,
                               SystemProxyRedirector& redirector, const AppSettings& settings)
    : server_(server), redirector_(redirector), settings_(settings) {}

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
  try {
    server_.SetActive(true);
  } catch (const std::exception& error) {
    result.error_text = error.what();
    return result;
  }
  try {
    result.desktop_switched = redirector_.SetSystemProxy(true, server_.DefaultPort());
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
}

}  // namespace clipwarden::system
