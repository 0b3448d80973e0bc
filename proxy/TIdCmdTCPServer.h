#pragma once

#include <memory>
#include <string>
#include <vector>

#include "proxy/TIdCommandHandler.h"
#include "proxy/TIdCustomTCPServer.h"

namespace clipwarden::proxy {

// A line-oriented command server: each line read from a connection goes to
// the first handler whose command word it names; a line that names none is
// answered "400 " and the line. Nothing is sent when a connection opens.
// Handlers and replies are set up at the first activation and only read
// afterwards, by many workers at once.
class TIdCmdTCPServer : public TIdCustomTCPServer {
 public:
  TIdCmdTCPServer();

  const std::vector<TIdCommandHandler>& CommandHandlers() const { return handlers_; }
  TIdReply ReplyUnknownCommand{"400", {}};
  TIdReply HelpReply{"100", {"Help follows"}};
  TIdReply Greeting;

 protected:
  // Adds the Help handler (when HelpReply has a code) after the derived
  // class's handlers; derived classes append theirs first, then call this.
  void SetUpHandlers() override;
  bool ServeOneLine(TIdContext& context) override;
  TIdCommandHandler& AddHandler(std::string command);

 private:
  void DispatchLine(TIdContext& context, const std::string& line);
  void RunCommand(const TIdCommandHandler& handler, TIdContext& context, const std::string& line,
                  std::string param_text);
  void AnswerUnmatchedLine(TIdContext& context, const std::string& line);

  std::vector<TIdCommandHandler> handlers_;
};

}  // namespace clipwarden::proxy
