#include <algorithm>
#include <memory>
#include <string>

#include "proxy/ProxyErrors.h"
#include "proxy/SpliceRelay.h"
#include "proxy/TIdHTTPProxyServer.h"
#include "proxy/TIdURI.h"
#include "proxy/TextUtils.h"
#include "proxy/UpstreamScope.h"

namespace clipwarden::proxy {

namespace {

// The announced body length: -1 when absent or empty; nullopt when present
// but negative or not a number (the message is then refused).
std::optional<std::int64_t> BodyLength(const TIdHeaderList& headers) {
  const std::string text = headers.ValueByName("Content-Length");
  if (text.empty()) return -1;
  const auto number = ParseInteger(Trim(text), 64);
  if (!number || *number < 0) return std::nullopt;
  return number;
}

}  // namespace

void TIdHTTPProxyServer::RelayRequest(TIdCommand& command) {
  command.ReplyWanted = false;
  auto& context = static_cast<TIdHTTPProxyServerContext&>(*command.Context);
  context.CommandWord = command.Handler->Command;
  UpstreamScope upstream(context);
  if (command.ParamList.empty()) throw EIdListIndexOutOfBounds(0);
  const TIdURI uri(command.ParamList.front());
  upstream.Client().Host = uri.Host;
  upstream.Client().Port = PortFromText(uri.Port, 80);
  context.RequestTarget = uri.PathWithParams();

  ReadHeaderBlock(context.Connection(), context.HeaderList);
  RaiseEvent(OnHTTPBeforeCommand, context, TIdHTTPProxyTransferDirection::tdFromClient);
  // The event may have changed where the request goes.
  TIdTCPClient& client = *context.UpstreamClient();
  client.Connect();
  if (!RelayMessage(context, context.Connection(), client)) return;
  ReadHeaderBlock(client, context.HeaderList);
  static const TOnHTTPContextEvent kNoEvent;
  RaiseEvent(RaisesResponseEvent(context.CommandWord) ? OnHTTPResponse : kNoEvent, context,
             TIdHTTPProxyTransferDirection::tdFromServer);
  RelayMessage(context, client, context.Connection());
}

bool TIdHTTPProxyServer::RelayMessage(TIdHTTPProxyServerContext& context,
                                      TIdTCPConnection& source, TIdTCPConnection& destination) {
  const bool from_client =
      context.TransferDirection == TIdHTTPProxyTransferDirection::tdFromClient;
  const std::optional<std::int64_t> length = BodyLength(context.HeaderList);
  if (!length) {
    TIdTCPConnection& browser = from_client ? source : destination;
    browser.SendBytes(from_client ? "HTTP/1.0 400 Bad Request\r\n\r\n"
                                  : "HTTP/1.0 502 Bad Gateway\r\n\r\n");
    return false;
  }
  // The request goes upstream as HTTP/1.0 with the path alone; the browser's
  // own request line is not forwarded.
  std::string head;
  if (from_client) head = context.CommandWord + " " + context.RequestTarget + " HTTP/1.0\r\n";

  const bool has_body = !from_client || *length > 0;
  if (has_body &&
      context.TransferMode == TIdHTTPProxyTransferMode::tmFullDocument) {
    if (!head.empty()) destination.SendBytes(head);
    std::unique_ptr<TIdStream> body = std::make_unique<TIdMemoryStream>();
    ReadIntoStream(source, *body, *length, *length == -1);
    body->SetPosition(0);
    if (OnHTTPDocument) OnHTTPDocument(context, body);
    destination.SendBytes(HeaderBlockText(context.HeaderList));
    WriteStream(destination, *body);
    return true;
  }
  // Request line, head and the body bytes that arrived with the head (the
  // first piece) go out in one send: one system call and one segment fewer.
  head += HeaderBlockText(context.HeaderList);
  if (!has_body) {
    destination.SendBytes(head);
    return true;
  }
  const bool until_close = *length == -1;
  std::int64_t left = *length;
  std::size_t early = source.BufferedSize();
  if (!until_close) early = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(early)));
  head.append(source.Buffered().substr(0, early));
  source.Consume(early);
  destination.SendBytes(head);
  if (!until_close) left -= static_cast<std::int64_t>(early);
  if ((until_close || left > 0) && !SpliceRelay(source, destination, left, until_close)) {
    TIdTCPStream sink(destination);
    ReadIntoStream(source, sink, left, until_close);
  }
  return true;
}

}  // namespace clipwarden::proxy
