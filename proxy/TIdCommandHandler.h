#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace clipwarden::proxy {

class TIdContext;
class TIdCommandHandler;

// A numbered text reply. Wire form: nothing without a code and text; the code
// alone without text; otherwise "code-line" for every text line but the last
// and "code line" for the last, each ended by CR LF.
struct TIdReply {
  std::string Code;
  std::vector<std::string> Text;

  void Clear() {
    Code.clear();
    Text.clear();
  }
  std::string FormattedReply() const;
};

// Lines as a dot-terminated block: a line starting with "." gets another "."
// in front; a line "." ends the block. Every line ends with CR LF.
std::string FormattedDotBlock(const std::vector<std::string>& lines);

// What a command body receives for one dispatched line.
struct TIdCommand {
  const TIdCommandHandler* Handler = nullptr;
  bool CloseAfter = false;
  std::vector<std::string> ParamList;
  bool ReplyWanted = true;
  std::string Line;
  TIdReply Reply;
  std::vector<std::string> ResponseLines;
  TIdContext* Context = nullptr;
  std::string ParamText;
  bool ResponseEvenIfEmpty = false;
};

// One command word of a line-oriented server and the body that serves it.
// Set up before the server is first activated, read-only afterwards.
class TIdCommandHandler {
 public:
  std::string Command;
  char CmdDelimiter = ' ';
  char ParamDelimiter = ' ';
  bool ParseParams = true;
  bool Disconnect = false;
  TIdReply NormalReply{"200", {}};
  std::vector<std::string> Response;
  std::vector<std::string> Description;
  bool HelpVisible = true;
  std::string HelpSuperScript;
  std::function<void(TIdCommand&)> OnCommand;
  // When set, a line that names the command is this command's only when its
  // parameter text passes; otherwise the next handler is tried.
  std::function<bool(std::string_view param_text)> AcceptsParams;

  // Whether `line` is this command (ASCII case ignored): the word alone, or
  // the word followed by CmdDelimiter, and AcceptsParams (when set) passes;
  // then `param_text` is what follows.
  bool MatchLine(std::string_view line, std::string& param_text) const;
};

// The pieces of `text` between delimiters, unchanged; empty pieces dropped.
std::vector<std::string> SplitParams(std::string_view text, char delimiter);

}  // namespace clipwarden::proxy
