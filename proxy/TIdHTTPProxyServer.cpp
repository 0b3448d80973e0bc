#include "proxy/TIdHTTPProxyServer.h"

#include "base/TextUtils.h"
#include "proxy/ProxyErrors.h"

namespace clipwarden::proxy {

namespace {

// Browsers send these to origin servers through a proxy too (CORS preflights,
// REST calls, device web pages). They are relayed only with an absolute http
// URL; any other line naming them ("OPTIONS * HTTP/1.1") stays unmatched.
constexpr const char* kOtherRelayedMethods[] = {"OPTIONS", "PUT", "DELETE", "PATCH"};

bool TargetIsAbsoluteHttpUrl(std::string_view param_text) {
  const std::vector<std::string> params = SplitParams(param_text, ' ');
  constexpr std::string_view kScheme = "http://";
  return !params.empty() && params.front().size() >= kScheme.size() &&
         base::EqualsIgnoringAsciiCase(std::string_view(params.front()).substr(0, kScheme.size()),
                                       kScheme);
}

}  // namespace

bool TIdHTTPProxyServer::RaisesResponseEvent(std::string_view command_word) {
  return command_word == "GET" || command_word == "POST" || command_word == "HEAD";
}

TIdHTTPProxyServer::TIdHTTPProxyServer() = default;

TIdHTTPProxyServer::~TIdHTTPProxyServer() {
  // Workers call into this object; they must end before it is destroyed.
  SetActive(false);
}

void TIdHTTPProxyServer::SetUpHandlers() {
  const auto add = [this](const char* command,
                          void (TIdHTTPProxyServer::*body)(TIdCommand&)) -> TIdCommandHandler& {
    TIdCommandHandler& handler = AddHandler(command);
    handler.ParseParams = true;
    handler.Disconnect = true;
    handler.OnCommand = [this, body](TIdCommand& command_record) { (this->*body)(command_record); };
    return handler;
  };
  add("GET", &TIdHTTPProxyServer::RelayRequest);
  add("POST", &TIdHTTPProxyServer::RelayRequest);
  add("HEAD", &TIdHTTPProxyServer::RelayRequest);
  add("CONNECT", &TIdHTTPProxyServer::OpenTunnel);
  for (const char* method : kOtherRelayedMethods) {
    TIdCommandHandler& handler = add(method, &TIdHTTPProxyServer::RelayRequest);
    handler.HelpVisible = false;
    handler.AcceptsParams = TargetIsAbsoluteHttpUrl;
  }
  TIdCmdTCPServer::SetUpHandlers();
}

TIdHTTPProxyServerContext& TIdHTTPProxyServer::BeginCommand(TIdCommand& command) {
  command.ReplyWanted = false;
  auto& context = static_cast<TIdHTTPProxyServerContext&>(*command.Context);
  context.CommandWord = command.Handler->Command;
  return context;
}

const std::string& TIdHTTPProxyServer::CommandTarget(const TIdCommand& command) {
  if (command.ParamList.empty()) throw EIdListIndexOutOfBounds(0);
  return command.ParamList.front();
}

std::unique_ptr<TIdContext> TIdHTTPProxyServer::MakeContext(
    std::unique_ptr<TIdTCPConnection> connection) {
  return std::make_unique<TIdHTTPProxyServerContext>(*this, std::move(connection), &resolver_);
}

void TIdHTTPProxyServer::RaiseEvent(const TOnHTTPContextEvent& event,
                                    TIdHTTPProxyServerContext& context,
                                    TIdHTTPProxyTransferDirection direction) {
  context.TransferMode = DefaultTransferMode;
  context.TransferDirection = direction;
  if (event) event(context);
}

}  // namespace clipwarden::proxy
