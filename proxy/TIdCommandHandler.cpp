#include "proxy/TIdCommandHandler.h"

#include "base/TextUtils.h"

namespace clipwarden::proxy {

std::string TIdReply::FormattedReply() const {
  std::string result;
  if (Code.empty()) {
    for (const std::string& line : Text) result.append(line).append("\r\n");
    return result;
  }
  if (Text.empty()) return Code + "\r\n";
  for (std::size_t i = 0; i < Text.size(); ++i) {
    result.append(Code);
    result.push_back(i + 1 < Text.size() ? '-' : ' ');
    result.append(Text[i]).append("\r\n");
  }
  return result;
}

std::string FormattedDotBlock(const std::vector<std::string>& lines) {
  std::string result;
  for (const std::string& line : lines) {
    if (!line.empty() && line.front() == '.') result.push_back('.');
    result.append(line).append("\r\n");
  }
  result.append(".\r\n");
  return result;
}

bool TIdCommandHandler::MatchLine(std::string_view line, std::string& param_text) const {
  if (line.size() < Command.size()) return false;
  if (!base::EqualsIgnoringAsciiCase(line.substr(0, Command.size()), Command)) return false;
  std::string_view params;
  if (line.size() > Command.size()) {
    if (line[Command.size()] != CmdDelimiter) return false;
    params = line.substr(Command.size() + 1);
  }
  if (AcceptsParams && !AcceptsParams(params)) return false;
  param_text.assign(params);
  return true;
}

std::vector<std::string> SplitParams(std::string_view text, char delimiter) {
  std::vector<std::string> pieces;
  while (!text.empty()) {
    const auto at = text.find(delimiter);
    const std::string_view piece = text.substr(0, at);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

}  // namespace clipwarden::proxy
