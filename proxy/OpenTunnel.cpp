#include <poll.h>

#include <cerrno>
#include <string>

#include "proxy/ProxyErrors.h"
#include "proxy/TIdHTTPProxyServer.h"
#include "proxy/TextUtils.h"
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

}  // namespace

void TIdHTTPProxyServer::OpenTunnel(TIdCommand& command) {
  TIdHTTPProxyServerContext& context = BeginCommand(command);
  UpstreamScope upstream(context);
  const std::string& target = CommandTarget(command);
  const auto colon = target.find(':');
  upstream.Client().Host = target.substr(0, colon);
  upstream.Client().Port = colon == std::string::npos
                               ? std::uint16_t{443}
                               : PortFromText(std::string_view(target).substr(colon + 1), 443);

  TIdTCPConnection& browser = context.Connection();
  ReadHeaderBlock(browser, context.HeaderList);
  RaiseEvent(OnHTTPBeforeCommand, context, TIdHTTPProxyTransferDirection::tdFromClient);
  TIdTCPClient& far_end = *context.UpstreamClient();
  far_end.Connect();
  browser.SendBytes(kEstablished);

  // Bytes the browser sent ahead of the answer go on at once.
  if (browser.HasBufferedInput()) ForwardBuffered(browser, far_end);
  while (browser.IsConnected() && far_end.IsConnected()) {
    WaitAndReceive(browser, far_end);
    if (browser.HasBufferedInput()) ForwardBuffered(browser, far_end);
    if (far_end.HasBufferedInput()) ForwardBuffered(far_end, browser);
  }
  if (far_end.IsConnected() && browser.HasBufferedInput()) ForwardBuffered(browser, far_end);
  if (browser.IsConnected() && far_end.HasBufferedInput()) ForwardBuffered(far_end, browser);
}

}  // namespace clipwarden::proxy
