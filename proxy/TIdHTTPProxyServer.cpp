#include "proxy/TIdHTTPProxyServer.h"

namespace clipwarden::proxy {

TIdHTTPProxyServer::TIdHTTPProxyServer() = default;

TIdHTTPProxyServer::~TIdHTTPProxyServer() {
  // Workers call into this object; they must end before it is destroyed.
  SetActive(false);
}

void TIdHTTPProxyServer::SetUpHandlers() {
  const auto add = [this](const char* command, void (TIdHTTPProxyServer::*body)(TIdCommand&)) {
    TIdCommandHandler& handler = AddHandler(command);
    handler.ParseParams = true;
    handler.Disconnect = true;
    handler.OnCommand = [this, body](TIdCommand& command_record) { (this->*body)(command_record); };
  };
  add("GET", &TIdHTTPProxyServer::RelayRequest);
  add("POST", &TIdHTTPProxyServer::RelayRequest);
  add("HEAD", &TIdHTTPProxyServer::RelayRequest);
  add("CONNECT", &TIdHTTPProxyServer::OpenTunnel);
  TIdCmdTCPServer::SetUpHandlers();
}

std::unique_ptr<TIdContext> TIdHTTPProxyServer::MakeContext(
    std::unique_ptr<TIdTCPConnection> connection) {
  return std::make_unique<TIdHTTPProxyServerContext>(*this, std::move(connection));
}

void TIdHTTPProxyServer::RaiseEvent(const TOnHTTPContextEvent& event,
                                    TIdHTTPProxyServerContext& context,
                                    TIdHTTPProxyTransferDirection direction) {
  context.TransferMode = DefaultTransferMode;
  context.TransferDirection = direction;
  if (event) event(context);
}

}  // namespace clipwarden::proxy
