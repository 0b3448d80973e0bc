#include <poll.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "base/TextUtils.h"
#include "proxy/ProxyErrors.h"
#include "proxy/TIdHTTPProxyServer.h"
#include "proxy/UpstreamScope.h"

namespace clipwarden::proxy {

namespace {

constexpr std::string_view kEstablished =
    "HTTP/1.0 200 Connection established\r\n"
    "Proxy-agent: Clipwarden-Proxy/1.1\r\n"
    "\r\n";

void ForwardBuffered(TIdTCPConnection& source, TIdTCPConnection& destination) {
  destination.SendBytes(source.Buffered());
  source.Consume(source.BufferedSize());
}

// Waits without limit until either connection is readable (or hung up), and
// receives once from each readable one. A connection the peer has closed is
// no longer waited on.
void WaitAndReceive(TIdTCPConnection& browser, TIdTCPConnection& upstream) {
  pollfd entries[2] = {
      {browser.PeerClosed() ? -1 : browser.Handle(), POLLIN, 0},
      {upstream.PeerClosed() ? -1 : upstream.Handle(), POLLIN, 0},
  };
  int ready = 0;
  do {
    ready = ::poll(entries, 2, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) RaiseSocketError(errno);
  if (entries[0].revents != 0) browser.ReceiveStep();
  if (entries[1].revents != 0) upstream.ReceiveStep();
}

// "HTTP/1.x 2xx ...": the parent has opened the tunnel.
bool IsSuccessStatus(const TIdHeaderList& answer) {
  if (answer.Count() == 0) return false;
  const std::string_view line = answer[0];
  const auto space = line.find(' ');
  if (!line.starts_with("HTTP/") || space == std::string_view::npos) return false;
  const std::string_view code = line.substr(space + 1, 3);
  return code.size() == 3 && code[0] == '2' && std::isdigit(static_cast<unsigned char>(code[1])) &&
         std::isdigit(static_cast<unsigned char>(code[2]));
}

}  // namespace

bool TIdHTTPProxyServer::OpenParentTunnel(TIdHTTPProxyServerContext& context,
                                          TIdTCPClient& parent) {
  // The browser's header lines go along: a Proxy-Authorization among them
  // is its answer to an earlier 407 of the parent.
  parent.SendBytes("CONNECT " + HostAndPort(parent.Host, parent.Port) + " HTTP/1.0\r\n" +
                   HeaderBlockText(context.HeaderList));
  ReadHeaderBlock(parent, context.HeaderList);
  if (IsSuccessStatus(context.HeaderList)) return true;
  // Relayed as any answer, body included, so that the browser can show it
  // or answer a 407.
  context.TransferMode = TIdHTTPProxyTransferMode::tmStreaming;
  context.TransferDirection = TIdHTTPProxyTransferDirection::tdFromServer;
  RelayMessage(context, parent, context.Connection());
  return false;
}

void TIdHTTPProxyServer::OpenTunnel(TIdCommand& command) {
  TIdHTTPProxyServerContext& context = BeginCommand(command);
  UpstreamScope upstream(context);
  const std::string& target = CommandTarget(command);
  const auto colon = target.find(':');
  upstream.Client().Host = target.substr(0, colon);
  upstream.Client().Port =
      colon == std::string::npos
          ? std::uint16_t{443}
          : base::PortFromText(std::string_view(target).substr(colon + 1), 443);

  TIdTCPConnection& browser = context.Connection();
  ReadHeaderBlock(browser, context.HeaderList);
  RaiseEvent(OnHTTPBeforeCommand, context, TIdHTTPProxyTransferDirection::tdFromClient);
  TIdTCPClient& far_end = *context.UpstreamClient();
  Parent.Route(far_end);
  far_end.Connect();
  if (far_end.ViaParent() && !OpenParentTunnel(context, far_end)) return;
  browser.SendBytes(kEstablished);

  // Bytes the browser sent ahead of the answer go on at once, and so do any
  // that came from the far end behind a parent's answer.
  if (browser.HasBufferedInput()) ForwardBuffered(browser, far_end);
  if (far_end.HasBufferedInput()) ForwardBuffered(far_end, browser);
  while (browser.IsConnected() && far_end.IsConnected()) {
    WaitAndReceive(browser, far_end);
    if (browser.HasBufferedInput()) ForwardBuffered(browser, far_end);
    if (far_end.HasBufferedInput()) ForwardBuffered(far_end, browser);
  }
  if (far_end.IsConnected() && browser.HasBufferedInput()) ForwardBuffered(browser, far_end);
  if (browser.IsConnected() && far_end.HasBufferedInput()) ForwardBuffered(far_end, browser);
}

}  // namespace clipwarden::proxy
