// clipwarden-capture: the capture engine without a window. Runs the relaying
// proxy on the loopback address and prints every newly captured video as one
// line, "URL<TAB>size" or a JSON object, on standard output. It never changes
// the desktop's proxy setting: point a browser at it by hand (or with curl -x).
// Where the network allows no direct connection, --parent-proxy relays
// through the network's own proxy; --save also saves what it lists.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/DecimalText.h"
#include "base/StopSignalPipe.h"
#include "base/TextUtils.h"
#include "capture/CaptureEngine.h"
#include "capture/VideoCatalogue.h"
#include "proxy/Socket.h"
#include "proxy/TIdHTTPProxyServer.h"
#include "save/Variants.h"
#include "tool/CaptureLines.h"
#include "tool/CaptureSaves.h"

namespace clipwarden::tool {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::string UsageText() {
  return "Usage: clipwarden-capture [--port N] [--parent-proxy HOST:PORT] [--json] [--media]\n"
         "                          [--save DIR [--save-quality best|worst|HEIGHT]\n"
         "                                      [--save-connections N]]\n"
         "\n"
         "Runs Clipwarden's HTTP proxy on 127.0.0.1 and prints each newly captured\n"
         "FLV video on standard output as one line: its URL, a tab, its size.\n"
         "The desktop's proxy setting is left alone; point the browser (or\n"
         "curl -x http://127.0.0.1:N) at the proxy yourself. Ctrl+C or SIGTERM stops it.\n"
         "\n"
         "  --port N   listen on port N (1 to 65535) instead of " +
         std::to_string(proxy::kDefaultProxyPort) +
         "\n"
         "  --parent-proxy HOST:PORT\n"
         "             relay every exchange through that HTTP proxy, for a network\n"
         "             that allows no direct connection; as\n"
         "             http://USER:PASSWORD@HOST:PORT (percent-encoded), the saves of\n"
         "             --save give that proxy this login when it asks for one\n"
         "  --json     print each capture as one JSON object per line, with the fields\n"
         "             url, size, length, type, status, method, time (RFC 3339, UTC) and\n"
         "             source (proxy, or browser for what the browser companion reported);\n"
         "             each ill-formed UTF-8 sequence in them is written as U+FFFD\n"
         "  --media    also list video/* and audio/* types, MP4, WebM and Ogg files, HLS\n"
         "             playlists (.m3u8) and DASH manifests (.mpd), never the segments\n"
         "             of a stream (.ts, .m4s); only answers with status 200 or 206\n"
         "  --save DIR also save each listed video into the folder DIR: a single file\n"
         "             as the server sends it, an HLS or DASH stream joined into one\n"
         "             MP4 file (a live or encrypted one is refused); names come from\n"
         "             the URL and never replace a file. Each save ends in one line on\n"
         "             standard error, \"saved URL as FILE\" or \"not saved: URL: why\";\n"
         "             a stop cancels the saves still running\n"
         "  --save-quality best|worst|HEIGHT\n"
         "             which quality of a stream that offers several --save takes: the\n"
         "             best (the default: the largest picture, then the highest bit\n"
         "             rate), the worst, or the tallest not taller than HEIGHT pixels\n"
         "             (such as 720; the smallest when all are taller)\n"
         "  --save-connections N\n"
         "             fetch up to N segments of a stream at once (1 to 16, default 6)\n"
         "  --help     show this text\n"
         "  --version  show the version\n"
         "\n"
         "Examples:\n"
         "  clipwarden-capture --json | jq --unbuffered -r 'select(.status == 200) | .url'\n"
         "  clipwarden-capture --media &\n"
         "  http_proxy=http://127.0.0.1:" +
         std::to_string(proxy::kDefaultProxyPort) +
         " ffplay -autoexit http://tv.example/live.m3u8\n";
}

struct Options {
  std::uint16_t port = proxy::kDefaultProxyPort;
  bool json = false;
  bool media = false;
  proxy::ParentProxy parent;
  // The parent's login, for the saves only: never printed.
  std::string proxy_user;
  std::string proxy_password;
  std::optional<std::filesystem::path> save_folder;
  save::Quality save_quality;
  int save_connections = save::SaveQueue::kDefaultConnections;
  bool help = false;
  bool version = false;
};

// What the command line asked for, or the one line that says which
// argument is wrong and what was expected there.
struct ParsedArguments {
  Options options;
  std::string error;  // empty when the arguments are right
};

constexpr std::string_view kPortExpected = "a port number from 1 to 65535";
constexpr std::string_view kParentExpected =
    "HOST:PORT or http://[USER:PASSWORD@]HOST:PORT (a port from 1 to 65535)";
constexpr std::string_view kFolderExpected = "a folder to save into";
constexpr std::string_view kQualityExpected = "best, worst or a height in pixels such as 720";
constexpr std::string_view kConnectionsExpected = "a number of connections from 1 to 16";

// The parent proxy and the login its saves carry.
struct ParentArgument {
  proxy::ParentProxy parent;
  std::string user;
  std::string password;
};

// %XX decoded; nothing when a '%' is not followed by two hex digits.
std::optional<std::string> PercentDecoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
    i += 2;
  }
  return decoded;
}

// The user-info of "http://USER:PASSWORD@HOST:PORT/", or of
// "USER:PASSWORD@HOST:PORT", taken off `text`; empty when there is none.
std::string_view TakeUserInfo(std::string_view& text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return {};
  const std::string_view user_info = text.substr(0, at);
  text.remove_prefix(at + 1);
  return user_info;
}

// "HOST:PORT", an IPv6 host in brackets, or the same as an http:// URL with
// a login as its user-info (percent-encoded) and an optional "/"; nothing
// when a part is missing or wrong.
std::optional<ParentArgument> ParseParentProxy(std::string_view text) {
  if (text.starts_with("http://")) {
    text.remove_prefix(std::string_view("http://").size());
    if (text.ends_with('/')) text.remove_suffix(1);
  }
  ParentArgument argument;
  if (const std::string_view user_info = TakeUserInfo(text); !user_info.empty()) {
    const std::size_t colon = user_info.find(':');
    const std::optional<std::string> user = PercentDecoded(user_info.substr(0, colon));
    const std::optional<std::string> password = PercentDecoded(
        colon == std::string_view::npos ? std::string_view() : user_info.substr(colon + 1));
    if (!user || !password || user->empty()) return std::nullopt;
    argument.user = *user;
    argument.password = *password;
  }
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const std::optional<std::uint16_t> port = base::ParsePort(text.substr(colon + 1));
  if (host.empty() || !port || host.find_first_of("/@") != std::string_view::npos) {
    return std::nullopt;
  }
  argument.parent = proxy::ParentProxy{std::string(host), *port, {}};
  return argument;
}

// `text` as an error line may quote it: a password in its user-info is
// replaced by "***", so that it never reaches the terminal or a log.
std::string WithoutPassword(std::string_view text) {
  std::string_view rest = text;
  const std::size_t scheme = rest.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t at = rest.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  const std::size_t colon = rest.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + "***" + std::string(text.substr(at));
}

std::string ExpectedError(std::string_view option, std::string_view expected,
                          std::optional<std::string_view> got) {
  std::string line = std::string(option) + ": expected " + std::string(expected);
  line += got ? ", got " + base::QuotedText(*got) : ", got nothing";
  return line;
}

// Accepts "--port N", "--port=N", "--parent-proxy HOST:PORT", "--save DIR",
// "--save-quality best|worst|HEIGHT" (also with "="), "--json", "--media", "--help" and
// "--version"; the first
// argument that is none of those, or whose value is wrong, is the error.
ParsedArguments ParseArguments(int argc, char** argv) {
  ParsedArguments parsed;
  Options& options = parsed.options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const std::size_t equals = argument.find('=');
    const std::string_view name =
        argument.starts_with("--") ? argument.substr(0, equals) : argument;
    std::optional<std::string_view> value;
    if (argument.starts_with("--") && equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    }
    const bool takes_value = name == "--port" || name == "--parent-proxy" || name == "--save" ||
                             name == "--save-quality" || name == "--save-connections";
    if (takes_value && !value && i + 1 < argc) value = argv[++i];

    if (name == "--help" || name == "-h" || name == "--version" || name == "--json" ||
        name == "--media") {
      if (value) {
        parsed.error = std::string(name) + ": expected no value, got " + base::QuotedText(*value);
        return parsed;
      }
      if (name == "--json") {
        options.json = true;
      } else if (name == "--media") {
        options.media = true;
      } else if (name == "--version") {
        options.version = true;
      } else {
        options.help = true;
      }
    } else if (name == "--port") {
      const std::optional<std::uint16_t> port = value ? base::ParsePort(*value) : std::nullopt;
      if (!port) {
        parsed.error = ExpectedError(name, kPortExpected, value);
        return parsed;
      }
      options.port = *port;
    } else if (name == "--parent-proxy") {
      std::optional<ParentArgument> parent = value ? ParseParentProxy(*value) : std::nullopt;
      if (!parent) {
        const std::optional<std::string> shown =
            value ? std::optional<std::string>(WithoutPassword(*value)) : std::nullopt;
        parsed.error = ExpectedError(name, kParentExpected, shown);
        return parsed;
      }
      options.parent = std::move(parent->parent);
      options.proxy_user = std::move(parent->user);
      options.proxy_password = std::move(parent->password);
    } else if (name == "--save") {
      if (!value || value->empty() || value->starts_with("--")) {
        parsed.error = ExpectedError(name, kFolderExpected, value);
        return parsed;
      }
      const std::string problem = CaptureSaves::FolderProblem(std::string(*value));
      if (!problem.empty()) {
        parsed.error = ExpectedError(name, kFolderExpected, value) + " (" + problem + ")";
        return parsed;
      }
      options.save_folder = std::filesystem::path(std::string(*value));
    } else if (name == "--save-quality") {
      const std::optional<save::Quality> quality =
          value ? save::Quality::Parse(*value) : std::nullopt;
      if (!quality) {
        parsed.error = ExpectedError(name, kQualityExpected, value);
        return parsed;
      }
      options.save_quality = *quality;
    } else if (name == "--save-connections") {
      const std::optional<std::uint64_t> count =
          value ? base::ParseDecimal(*value, 16) : std::nullopt;
      if (!count || *count < 1) {
        parsed.error = ExpectedError(name, kConnectionsExpected, value);
        return parsed;
      }
      options.save_connections = static_cast<int>(*count);
    } else if (argument.starts_with('-')) {
      parsed.error = std::string(name) +
                     ": unknown option, expected --port, --parent-proxy, --json, --media, --save, "
                     "--save-quality, --save-connections, --help or --version";
      return parsed;
    } else {
      parsed.error =
          base::QuotedText(argument) + ": unexpected argument, expected an option such as --port N";
      return parsed;
    }
  }
  return parsed;
}

// A non-blocking pipe that wakes the main thread. Notify is safe from any
// thread; a full pipe already holds a pending wake, so a failed write is fine.
class WakePipe {
 public:
  WakePipe() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_end_ = base::Descriptor(fds[0]);
    write_end_ = base::Descriptor(fds[1]);
  }

  bool IsOpen() const { return read_end_.IsOpen(); }
  int ReadFd() const { return read_end_.Get(); }
  void Notify() const {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(write_end_.Get(), &byte, 1);
  }
  void Drain() const {
    char buffer[256];
    while (::read(read_end_.Get(), buffer, sizeof buffer) > 0) {
    }
  }

 private:
  base::Descriptor read_end_;
  base::Descriptor write_end_;
};

// The tool's subscription to the catalogue. It is told on the sources'
// threads and only wakes the main thread, which drains and prints, so a slow
// reader of stdout never holds up the relay.
class WakingSink : public capture::CatalogueUpdateSink {
 public:
  explicit WakingSink(const WakePipe& pipe) : pipe_(pipe) {}
  void UpdatesPending() override { pipe_.Notify(); }

 private:
  const WakePipe& pipe_;
};

// TextLine or JsonLine.
using LineFormat = std::string (*)(const capture::CatalogueEntry&);

// Prints what was listed since the last call and hands it to the saves, if any.
void PrintListed(capture::VideoCatalogue& catalogue, const WakingSink& sink, LineFormat format,
                 CaptureSaves* saves) {
  std::string text;
  for (const capture::CatalogueUpdate& update : catalogue.TakeUpdates(sink)) {
    if (!update.appended) continue;
    const capture::CatalogueEntry& entry = update.entry;
    text += format(entry);
    if (saves != nullptr) saves->Add(entry);
  }
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string DescribeBindings(const proxy::TIdHTTPProxyServer& server) {
  std::string text;
  for (const proxy::SocketBinding& binding : server.Bindings()) {
    if (!text.empty()) text += " and ";
    const bool v6 = binding.IPVersion == proxy::TIdIPVersion::Id_IPv6;
    text += v6 ? "[" + binding.Address + "]" : binding.Address;
    text += ":" + std::to_string(binding.Port);
  }
  return text;
}

// Prints captures as they come until a stop signal arrives. The stop
// signals are blocked in every thread and unblocked only while the main
// thread waits in ppoll, so no worker is ever interrupted by them.
void ServeUntilStopped(capture::VideoCatalogue& catalogue, const WakingSink& sink,
                       LineFormat format, CaptureSaves* saves, const WakePipe& pipe,
                       const base::StopSignalPipe& stop, const sigset_t& wait_mask) {
  for (;;) {
    pollfd entries[2] = {{stop.ReadFd(), POLLIN, 0}, {pipe.ReadFd(), POLLIN, 0}};
    const int ready = ::ppoll(entries, 2, nullptr, &wait_mask);
    if (ready < 0 && errno != EINTR) {
      std::fprintf(stderr, "clipwarden-capture: poll failed: %s\n", std::strerror(errno));
      return;
    }
    if (!stop.TakeSignals().empty()) return;
    if (ready > 0 && (entries[1].revents & POLLIN) != 0) {
      pipe.Drain();
      PrintListed(catalogue, sink, format, saves);
    }
  }
}

// Ctrl+C and SIGTERM stop the tool; a closed stdout must not kill the
// process in the middle of a relay. Returns the signal mask ppoll waits with.
sigset_t PrepareSignals(const base::StopSignalPipe& stop) {
  const sigset_t wait_mask = stop.BlockInThisThread();
  std::signal(SIGPIPE, SIG_IGN);
  return wait_mask;
}

// Starts the engine's server; false, with the reason on standard error,
// when it cannot listen.
bool StartListening(capture::CaptureEngine& engine) {
  try {
    engine.Server().SetActive(true);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return false;
  }
  return true;
}

void AnnounceListening(const proxy::TIdHTTPProxyServer& server) {
  std::fprintf(stderr, "clipwarden-capture: listening on %s\n", DescribeBindings(server).c_str());
  if (server.Parent.IsSet()) {
    std::fprintf(stderr, "clipwarden-capture: relaying through %s\n",
                 server.Parent.Address().c_str());
  }
}

int Run(int argc, char** argv) {
  const ParsedArguments parsed = ParseArguments(argc, argv);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "clipwarden-capture: %s\n", parsed.error.c_str());
    return kExitUsage;
  }
  const Options& options = parsed.options;
  if (options.help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs("clipwarden-capture " CLIPWARDEN_VERSION "\n", stdout);
    return 0;
  }

  const base::StopSignalPipe stop({SIGINT, SIGTERM});
  const sigset_t wait_mask = PrepareSignals(stop);
  WakePipe pipe;
  if (!stop.IsOpen() || !pipe.IsOpen()) {
    std::fprintf(stderr, "clipwarden-capture: %s\n", std::strerror(errno));
    return kExitFailure;
  }
  WakingSink sink(pipe);
  // Declared after everything its subscriber reaches, so it is gone first.
  capture::CaptureOptions capture_options;
  capture_options.port = options.port;
  capture_options.list_all_media = options.media;
  capture_options.parent = options.parent;
  capture_options.browser_companion = true;
  capture::CaptureEngine engine(std::move(capture_options));
  engine.Catalogue().Subscribe(sink);
  if (!StartListening(engine)) return kExitFailure;
  AnnounceListening(engine.Server());
  // After the listening line, which scripts wait for first.
  if (!engine.Browser()->Listening()) {
    std::fprintf(stderr, "clipwarden-capture: %s\n", engine.Browser()->StateText().c_str());
  }

  std::unique_ptr<CaptureSaves> saves;
  if (options.save_folder) {
    saves = std::make_unique<CaptureSaves>(*options.save_folder, options.parent, stderr,
                                           options.proxy_user, options.proxy_password,
                                           options.save_quality, options.save_connections);
  }
  const LineFormat format = options.json ? JsonLine : TextLine;
  ServeUntilStopped(engine.Catalogue(), sink, format, saves.get(), pipe, stop, wait_mask);

  // Returns once every listener and worker thread has ended; what they
  // captured until then is still printed. Saves still running are
  // cancelled, each with its line.
  engine.Server().SetActive(false);
  PrintListed(engine.Catalogue(), sink, format, nullptr);
  if (saves) saves->Stop();
  engine.Catalogue().Unsubscribe(sink);
  return 0;
}

}  // namespace
}  // namespace clipwarden::tool

int main(int argc, char** argv) {
  try {
    return clipwarden::tool::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "clipwarden-capture: %s\n", error.what());
    return 1;
  }
}
