#include <algorithm>
#include <memory>
#include <string>

#include "base/IntegerText.h"
#include "base/TextUtils.h"
#include "proxy/ProxyErrors.h"
#include "proxy/SpliceRelay.h"
#include "proxy/StatusLine.h"
#include "proxy/TIdHTTPProxyServer.h"
#include "proxy/TIdURI.h"
#include "proxy/UpstreamScope.h"

namespace clipwarden::proxy {

namespace {

// The announced body length: -1 when absent or empty; nullopt when present
// but negative or not a number (the message is then refused).
std::optional<std::int64_t> BodyLength(const TIdHeaderList& headers) {
  const std::string text = headers.ValueByName("Content-Length");
  if (text.empty()) return -1;
  const auto number = base::ParseInteger(base::Trim(text), 64);
  if (!number || *number < 0) return std::nullopt;
  return number;
}

// Answers the browser in place of a message whose length is refused: the
// browser's own request (400) or the origin's response (502).
void SendRefusal(TIdTCPConnection& browser, bool request_from_browser) {
  browser.SendBytes(request_from_browser ? "HTTP/1.0 400 Bad Request\r\n\r\n"
                                         : "HTTP/1.0 502 Bad Gateway\r\n\r\n");
}

// The request goes upstream as HTTP/1.0 with the path alone (a parent proxy
// needs the absolute URL); the browser's own request line is not forwarded.
std::string RequestLine(const TIdHTTPProxyServerContext& context) {
  const TIdTCPClient* upstream = context.UpstreamClient();
  const std::string target = upstream != nullptr && upstream->ViaParent()
                                 ? AbsoluteTarget(*upstream, context.RequestTarget)
                                 : context.RequestTarget;
  return context.CommandWord + " " + target + " HTTP/1.0\r\n";
}

// Sends the request line (if any), the head and the body bytes that came with
// the head in one send (one system call and one segment fewer), then the rest
// of the body as it arrives.
void StreamMessage(const TIdHTTPProxyServerContext& context, TIdTCPConnection& source,
                   TIdTCPConnection& destination, const std::string& request_line,
                   std::int64_t length) {
  const bool until_close = length == -1;
  std::size_t early = source.BufferedSize();
  if (!until_close)
    early =
        static_cast<std::size_t>(std::min<std::int64_t>(length, static_cast<std::int64_t>(early)));
  std::string first = request_line + HeaderBlockText(context.HeaderList);
  first.append(source.Buffered().substr(0, early));
  source.Consume(early);
  destination.SendBytes(first);
  const std::int64_t left = until_close ? -1 : length - static_cast<std::int64_t>(early);
  if (!until_close && left == 0) return;
  if (SpliceRelay(source, destination, left, until_close)) return;
  TIdTCPStream sink(destination);
  ReadIntoStream(source, sink, left, until_close);
}

// Whether a response that came through the parent proxy is the parent's
// own: a 407 asks for the login to the parent itself (an origin's answer
// never reaches us with that status through a proxy that wants a login). The
// browser gets it unchanged, but it says nothing about the origin.
bool IsParentsOwnAnswer(const TIdHeaderList& head) {
  return head.Count() > 0 && StatusCodeOf(head[0]) == 407;
}

}  // namespace

void TIdHTTPProxyServer::RelayRequest(TIdCommand& command) {
  TIdHTTPProxyServerContext& context = BeginCommand(command);
  UpstreamScope upstream(context);
  const TIdURI uri(CommandTarget(command));
  upstream.Client().Host = uri.Host;
  upstream.Client().Port = base::PortFromText(uri.Port, 80);
  context.RequestTarget = uri.PathWithParams();

  ReadHeaderBlock(context.Connection(), context.HeaderList);
  RaiseEvent(OnHTTPBeforeCommand, context, TIdHTTPProxyTransferDirection::tdFromClient);
  // The event may have changed where the request goes.
  TIdTCPClient& client = *context.UpstreamClient();
  Parent.Route(client);
  client.Connect();
  if (!RelayMessage(context, context.Connection(), client)) return;
  ReadHeaderBlock(client, context.HeaderList);
  static const TOnHTTPContextEvent kNoEvent;
  const bool origins_answer = !client.ViaParent() || !IsParentsOwnAnswer(context.HeaderList);
  RaiseEvent(RaisesResponseEvent(context.CommandWord) && origins_answer ? OnHTTPResponse : kNoEvent,
             context, TIdHTTPProxyTransferDirection::tdFromServer);
  RelayMessage(context, client, context.Connection());
}

bool TIdHTTPProxyServer::RelayMessage(TIdHTTPProxyServerContext& context, TIdTCPConnection& source,
                                      TIdTCPConnection& destination) {
  const bool from_client = context.TransferDirection == TIdHTTPProxyTransferDirection::tdFromClient;
  const std::optional<std::int64_t> length = BodyLength(context.HeaderList);
  if (!length) {
    SendRefusal(from_client ? source : destination, from_client);
    return false;
  }
  const std::string request_line = from_client ? RequestLine(context) : std::string();
  const bool has_body = !from_client || *length > 0;
  if (!has_body) {
    destination.SendBytes(request_line + HeaderBlockText(context.HeaderList));
  } else if (context.TransferMode == TIdHTTPProxyTransferMode::tmFullDocument) {
    SendWholeDocument(context, source, destination, request_line, *length);
  } else {
    StreamMessage(context, source, destination, request_line, *length);
  }
  return true;
}

void TIdHTTPProxyServer::SendWholeDocument(TIdHTTPProxyServerContext& context,
                                           TIdTCPConnection& source, TIdTCPConnection& destination,
                                           const std::string& request_line, std::int64_t length) {
  // The request line goes before the body is read.
  if (!request_line.empty()) destination.SendBytes(request_line);
  std::unique_ptr<BodyStream> body = std::make_unique<MemoryStream>();
  ReadIntoStream(source, *body, length, length == -1);
  body->SetPosition(0);
  if (OnHTTPDocument) OnHTTPDocument(context, body);
  destination.SendBytes(HeaderBlockText(context.HeaderList));
  WriteStream(destination, *body);
}

}  // namespace clipwarden::proxy
