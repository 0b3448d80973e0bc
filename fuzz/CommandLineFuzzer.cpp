// Feeds bytes to the proxy's line dispatcher.
//
// Input: one control byte (a second parameter delimiter to split with), then
// the bytes a client sends on one connection.
//
// Every line is checked against a model of command matching (the command
// word, ASCII case ignored, alone or followed by its delimiter) and of the
// parameter split (pieces between delimiters, empty ones dropped). The whole
// connection is then served by the proxy's own dispatcher, and what it sends
// back is compared with the model: "400 " and the line for an unmatched line,
// the command list for Help, nothing for an empty line, and nothing more once
// a proxy command has taken the connection. The proxy's commands never reach
// the network: the event raised before connecting upstream stops them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "proxy/ProxyErrors.h"
#include "proxy/TIdCommandHandler.h"
#include "proxy/TIdHTTPProxyServer.h"

namespace {

using namespace clipwarden::proxy;
using clipwarden::fuzz::PreloadedSocketPair;

constexpr std::size_t kMaxInput = 32 * 1024;  // one receive holds a whole piece
constexpr std::size_t kMaxLine = TIdTCPConnection::kMaxLineLength;

constexpr std::string_view kHelpAnswer =
    "100 Help follows\r\n"
    "CONNECT\r\n\r\n"
    "GET\r\n\r\n"
    "HEAD\r\n\r\n"
    "Help\r\n  Displays commands that the servers supports.\r\n\r\n"
    "POST\r\n\r\n"
    ".\r\n";

class StopBeforeConnect : public EIdException {
 public:
  StopBeforeConnect() : EIdException("stopped before connecting") {}
};

// The proxy with its handlers set up but never activated: connections are
// served one line at a time on the calling thread.
class InlineProxyServer final : public TIdHTTPProxyServer {
 public:
  InlineProxyServer() {
    OnHTTPBeforeCommand = [](TIdHTTPProxyServerContext&) { throw StopBeforeConnect(); };
    SetUpHandlers();
  }
  std::unique_ptr<TIdContext> Accept(Socket socket) {
    return MakeContext(std::make_unique<TIdTCPConnection>(std::move(socket)));
  }
  bool Serve(TIdContext& context) { return ServeOneLine(context); }
};

InlineProxyServer& Server() {
  static InlineProxyServer* server = new InlineProxyServer();  // lives for the run
  return *server;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ModelMatch(std::string_view command, char delimiter, std::string_view line,
                std::string& param_text) {
  if (line.size() < command.size()) return false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (LowerAscii(line[i]) != LowerAscii(command[i])) return false;
  }
  if (line.size() == command.size()) {
    param_text.clear();
    return true;
  }
  if (line[command.size()] != delimiter) return false;
  param_text = line.substr(command.size() + 1);
  return true;
}

std::vector<std::string> ModelSplit(std::string_view text, char delimiter) {
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : text) {
    if (c != delimiter) {
      piece.push_back(c);
    } else if (!piece.empty()) {
      pieces.push_back(std::move(piece));
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

// Whether the first parameter begins with "http://", letter case ignored.
bool ModelHttpTarget(std::string_view param_text) {
  const std::size_t start = param_text.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  constexpr std::string_view kScheme = "http://";
  if (param_text.size() - start < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (LowerAscii(param_text[start + i]) != kScheme[i]) return false;
  }
  return true;
}

// Matching and splitting of one line by every handler; returns the handler
// that the dispatcher must pick, or null.
const TIdCommandHandler* CheckMatching(std::string_view line, char extra_delimiter) {
  const TIdCommandHandler* picked = nullptr;
  for (const TIdCommandHandler& handler : Server().CommandHandlers()) {
    std::string param_text;
    std::string expected_param_text;
    const bool matched = handler.MatchLine(line, param_text);
    bool expected = ModelMatch(handler.Command, handler.CmdDelimiter, line, expected_param_text);
    // The methods relayed besides GET, POST and HEAD take only an absolute
    // http URL as their target.
    if (expected && handler.AcceptsParams) expected = ModelHttpTarget(expected_param_text);
    FUZZ_CHECK(matched == expected);
    if (!matched) continue;
    FUZZ_CHECK(param_text == expected_param_text);
    FUZZ_CHECK(SplitParams(param_text, handler.ParamDelimiter) ==
               ModelSplit(param_text, handler.ParamDelimiter));
    FUZZ_CHECK(SplitParams(param_text, extra_delimiter) == ModelSplit(param_text, extra_delimiter));
    if (picked == nullptr) picked = &handler;
  }
  return picked;
}

// The lines ReadLine gives for `input`, up to the first read that fails.
std::vector<std::string> ModelLines(std::string_view input) {
  std::vector<std::string> lines;
  for (;;) {
    const std::size_t lf = input.find('\n');
    if (lf == std::string_view::npos || lf > kMaxLine) return lines;
    std::size_t end = lf;
    if (end > 0 && input[end - 1] == '\r') --end;
    lines.emplace_back(input.substr(0, end));
    input.remove_prefix(lf + 1);
  }
}

std::string ExpectedAnswers(const std::vector<std::string>& lines, char extra_delimiter) {
  std::string answers;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    const TIdCommandHandler* handler = CheckMatching(line, extra_delimiter);
    if (handler == nullptr) {
      answers += "400 " + line + "\r\n";
    } else if (handler->Command == "Help") {
      answers += kHelpAnswer;
    } else {
      // A proxy command takes the connection; it answers nothing here.
      return answers;
    }
  }
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  const char extra_delimiter = static_cast<char>(data[0]);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  PreloadedSocketPair pair(bytes, 0);
  const std::string expected = ExpectedAnswers(ModelLines(pair.Delivered()), extra_delimiter);

  std::unique_ptr<TIdContext> context = Server().Accept(pair.TakeNear());
  std::string answers;
  try {
    // Drained after every line, so the dispatcher never waits to send.
    while (Server().Serve(*context)) answers += pair.DrainFar();
  } catch (const EIdException&) {
    // Every way a connection ends in the engine is one of its errors.
  }
  context.reset();
  answers += pair.DrainFar();
  FUZZ_CHECK(answers == expected);
  return 0;
}
