#include "proxy/TIdCmdTCPServer.h"

#include <algorithm>

#include "base/TextUtils.h"
#include "proxy/TIdContext.h"

namespace clipwarden::proxy {

TIdCmdTCPServer::TIdCmdTCPServer() = default;

TIdCommandHandler& TIdCmdTCPServer::AddHandler(std::string command) {
  handlers_.emplace_back();
  handlers_.back().Command = std::move(command);
  return handlers_.back();
}

void TIdCmdTCPServer::SetUpHandlers() {
  Greeting.Clear();
  if (HelpReply.Code.empty()) return;
  TIdCommandHandler& help = AddHandler("Help");
  help.Description = {"Displays commands that the servers supports."};
  help.NormalReply = HelpReply;

  std::vector<const TIdCommandHandler*> visible;
  for (const TIdCommandHandler& handler : handlers_) {
    if (handler.HelpVisible) visible.push_back(&handler);
  }
  const auto name = [](const TIdCommandHandler* h) { return h->Command + h->HelpSuperScript; };
  std::stable_sort(visible.begin(), visible.end(), [&](const auto* a, const auto* b) {
    return base::AsciiLower(name(a)) < base::AsciiLower(name(b));
  });
  std::vector<std::string> response;
  for (const TIdCommandHandler* handler : visible) {
    response.push_back(name(handler));
    for (const std::string& line : handler->Description) response.push_back("  " + line);
    response.emplace_back();
  }
  handlers_.back().Response = std::move(response);
}

bool TIdCmdTCPServer::ServeOneLine(TIdContext& context) {
  TIdTCPConnection& connection = context.Connection();
  if (!connection.IsOpen()) return false;
  const std::string line = connection.ReadLine();
  if (!line.empty()) DispatchLine(context, line);
  return connection.IsOpen();
}

void TIdCmdTCPServer::DispatchLine(TIdContext& context, const std::string& line) {
  std::string param_text;
  for (const TIdCommandHandler& handler : handlers_) {
    if (handler.MatchLine(line, param_text)) {
      RunCommand(handler, context, line, std::move(param_text));
      return;
    }
  }
  AnswerUnmatchedLine(context, line);
}

void TIdCmdTCPServer::RunCommand(const TIdCommandHandler& handler, TIdContext& context,
                                 const std::string& line, std::string param_text) {
  TIdCommand command;
  command.Handler = &handler;
  command.Line = line;
  command.ParamText = std::move(param_text);
  command.Context = &context;
  command.CloseAfter = handler.Disconnect;
  if (handler.ParseParams)
    command.ParamList = SplitParams(command.ParamText, handler.ParamDelimiter);

  TIdTCPConnection& connection = context.Connection();
  try {
    if (command.Reply.Code.empty() && !handler.NormalReply.Code.empty())
      command.Reply = handler.NormalReply;
    if (handler.OnCommand) handler.OnCommand(command);
    if (command.Reply.Code.empty()) command.Reply = handler.NormalReply;
    if (command.ReplyWanted) {
      command.ReplyWanted = false;
      connection.SendBytes(command.Reply.FormattedReply());
    }
    if (!command.ResponseLines.empty() || command.ResponseEvenIfEmpty) {
      connection.SendBytes(FormattedDotBlock(command.ResponseLines));
    } else if (!handler.Response.empty()) {
      connection.SendBytes(FormattedDotBlock(handler.Response));
    }
  } catch (...) {
    if (command.CloseAfter) connection.CloseDraining();
    throw;
  }
  if (command.CloseAfter) connection.CloseDraining();
}

void TIdCmdTCPServer::AnswerUnmatchedLine(TIdContext& context, const std::string& line) {
  TIdReply reply{ReplyUnknownCommand.Code, ReplyUnknownCommand.Text};
  reply.Text.push_back(line);
  context.Connection().SendBytes(reply.FormattedReply());
}

}  // namespace clipwarden::proxy
