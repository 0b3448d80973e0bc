#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "proxy/BodyStream.h"
#include "proxy/DefaultPort.h"
#include "proxy/HostResolver.h"
#include "proxy/ParentProxy.h"
#include "proxy/TIdCmdTCPServer.h"
#include "proxy/TIdHTTPProxyServerContext.h"

namespace clipwarden::proxy {

using TOnHTTPContextEvent = std::function<void(TIdHTTPProxyServerContext& context)>;
// The handler may replace the body stream; the replacement is sent instead.
using TOnHTTPDocument =
    std::function<void(TIdHTTPProxyServerContext& context, std::unique_ptr<BodyStream>& stream)>;

// The local HTTP proxy: GET, POST and HEAD are relayed to the origin server
// named in the request URL (as HTTP/1.0, header lines unchanged), and so are
// OPTIONS, PUT, DELETE and PATCH with an absolute http URL; CONNECT is
// tunnelled; the browser's connection is closed after each command.
// OnHTTPResponse is raised for GET, POST and HEAD only. Events
// run on the connection's worker thread, many at once; each is raised only
// when assigned. Assign events and settings while the server is inactive.
class TIdHTTPProxyServer : public TIdCmdTCPServer {
 public:
  TIdHTTPProxyServer();
  ~TIdHTTPProxyServer() override;

  TIdHTTPProxyTransferMode DefaultTransferMode = TIdHTTPProxyTransferMode::tmFullDocument;
  TOnHTTPContextEvent OnHTTPBeforeCommand;
  TOnHTTPContextEvent OnHTTPResponse;
  TOnHTTPDocument OnHTTPDocument;
  // Where exchanges go when the user's network needs a proxy of its own;
  // none by default.
  ParentProxy Parent;

 protected:
  void SetUpHandlers() override;
  std::unique_ptr<TIdContext> MakeContext(std::unique_ptr<TIdTCPConnection> connection) override;

 private:
  // The command bodies.
  void RelayRequest(TIdCommand& command);
  void OpenTunnel(TIdCommand& command);
  // Asks the parent for the tunnel; false when it refused, its answer then
  // relayed to the browser.
  bool OpenParentTunnel(TIdHTTPProxyServerContext& context, TIdTCPClient& parent);
  // What both bodies do first: the dispatcher is to send nothing (the body
  // writes all the browser gets, and an error leaves it unanswered), and the
  // context takes the command word in capitals. Returns the proxy context.
  static TIdHTTPProxyServerContext& BeginCommand(TIdCommand& command);
  // The request target, the first parameter; EIdListIndexOutOfBounds(0)
  // when the line had none.
  static const std::string& CommandTarget(const TIdCommand& command);
  // Moves one message; returns false when it was refused.
  bool RelayMessage(TIdHTTPProxyServerContext& context, TIdTCPConnection& source,
                    TIdTCPConnection& destination);
  // Full-document mode: reads the whole body, raises OnHTTPDocument, then
  // sends head and body (the request line first, before the body is read).
  void SendWholeDocument(TIdHTTPProxyServerContext& context, TIdTCPConnection& source,
                         TIdTCPConnection& destination, const std::string& request_line,
                         std::int64_t length);
  // Whether OnHTTPResponse is raised for an exchange with this command word.
  static bool RaisesResponseEvent(std::string_view command_word);
  void RaiseEvent(const TOnHTTPContextEvent& event, TIdHTTPProxyServerContext& context,
                  TIdHTTPProxyTransferDirection direction);

  // Shared by every connection's upstream lookups, so that a name is asked
  // once per time to live; it outlives the workers, which the destructor
  // ends before the members go.
  HostResolver resolver_;
};

}  // namespace clipwarden::proxy
