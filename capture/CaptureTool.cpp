// clipwarden-capture: the capture engine without a window. Runs the relaying
// proxy on the loopback address and prints every newly captured video as one
// line, "URL<TAB>size" or a JSON object, on standard output. It never changes
// the desktop's proxy setting: point a browser at it by hand (or with curl -x).
// Where the network allows no direct connection, --parent-proxy relays
// through the network's own proxy.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/StopSignalPipe.h"
#include "capture/CaptureLines.h"
#include "capture/CaptureListing.h"
#include "capture/VideoCatalogue.h"
#include "proxy/Socket.h"
#include "proxy/TIdHTTPProxyServer.h"

namespace clipwarden::capture {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

std::string UsageText() {
  return "Usage: clipwarden-capture [--port N] [--parent-proxy HOST:PORT] [--json] [--media]\n"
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
         "             that allows no direct connection\n"
         "  --json     print each capture as one JSON object per line, with the fields\n"
         "             url, size, length, type, status, method and time (RFC 3339, UTC);\n"
         "             each ill-formed UTF-8 sequence in them is written as U+FFFD\n"
         "  --media    also list video/* and audio/* types, MP4, WebM and Ogg files, HLS\n"
         "             playlists (.m3u8) and DASH manifests (.mpd), never the segments\n"
         "             of a stream (.ts, .m4s); only answers with status 200 or 206\n"
         "  --help     show this text\n"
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
  bool help = false;
};

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "HOST:PORT", an IPv6 host in brackets; nothing when either part is missing.
std::optional<proxy::ParentProxy> ParseParentProxy(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  const std::optional<std::uint16_t> port = ParsePort(text.substr(colon + 1));
  if (host.empty() || !port) return std::nullopt;
  return proxy::ParentProxy{std::string(host), *port, {}};
}

// Accepts "--port N", "--port=N", "--parent-proxy HOST:PORT" (also with
// "="), "--json", "--media" and "--help"; anything else is a usage error.
std::optional<Options> ParseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    std::optional<std::string_view> port_text;
    std::optional<std::string_view> parent_text;
    if (argument == "--help" || argument == "-h") {
      options.help = true;
    } else if (argument == "--port" && i + 1 < argc) {
      port_text = argv[++i];
    } else if (argument.starts_with("--port=")) {
      port_text = argument.substr(std::string_view("--port=").size());
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--media") {
      options.media = true;
    } else if (argument == "--parent-proxy" && i + 1 < argc) {
      parent_text = argv[++i];
    } else if (argument.starts_with("--parent-proxy=")) {
      parent_text = argument.substr(std::string_view("--parent-proxy=").size());
    } else {
      return std::nullopt;
    }
    if (port_text) {
      const std::optional<std::uint16_t> port = ParsePort(*port_text);
      if (!port) return std::nullopt;
      options.port = *port;
    }
    if (parent_text) {
      const std::optional<proxy::ParentProxy> parent = ParseParentProxy(*parent_text);
      if (!parent) return std::nullopt;
      options.parent = *parent;
    }
  }
  return options;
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

// Runs on the proxy's worker threads: it only wakes the main thread, which
// drains and prints, so a slow reader of stdout never holds up the relay.
class WakingSink : public CatalogueUpdateSink {
 public:
  explicit WakingSink(const WakePipe& pipe) : pipe_(pipe) {}
  void UpdatesPending() override { pipe_.Notify(); }

 private:
  const WakePipe& pipe_;
};

// TextLine or JsonLine.
using LineFormat = std::string (*)(const Capture&);

void PrintListed(CaptureListing& listing, LineFormat format) {
  std::string text;
  for (const Capture& capture : listing.Take()) text += format(capture);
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
void ServeUntilStopped(CaptureListing& listing, LineFormat format, const WakePipe& pipe,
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
      PrintListed(listing, format);
    }
  }
}

int Run(int argc, char** argv) {
  const std::optional<Options> options = ParseArguments(argc, argv);
  if (!options) {
    std::fputs(UsageText().c_str(), stderr);
    return kExitUsage;
  }
  if (options->help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }

  // Ctrl+C and SIGTERM stop the tool; a closed stdout must not kill the
  // process in the middle of a relay.
  const base::StopSignalPipe stop({SIGINT, SIGTERM});
  const sigset_t wait_mask = stop.BlockInThisThread();
  std::signal(SIGPIPE, SIG_IGN);
  WakePipe pipe;
  if (!stop.IsOpen() || !pipe.IsOpen()) {
    std::fprintf(stderr, "clipwarden-capture: %s\n", std::strerror(errno));
    return kExitFailure;
  }
  WakingSink sink(pipe);
  CaptureListing listing(options->media ? ListingRule::kMedia : ListingRule::kFlv, sink);

  // Declared after everything its handler reaches, so it is gone first.
  proxy::TIdHTTPProxyServer server;
  server.SetDefaultPort(options->port);
  server.DefaultTransferMode = proxy::TIdHTTPProxyTransferMode::tmStreaming;
  server.OnHTTPResponse = [&listing](const proxy::TIdHTTPProxyServerContext& context) {
    listing.Consider(context);
  };
  server.Parent = options->parent;
  try {
    server.SetActive(true);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return kExitFailure;
  }
  std::fprintf(stderr, "clipwarden-capture: listening on %s\n", DescribeBindings(server).c_str());
  if (server.Parent.IsSet()) {
    std::fprintf(stderr, "clipwarden-capture: relaying through %s\n",
                 server.Parent.Address().c_str());
  }

  const LineFormat format = options->json ? JsonLine : TextLine;
  ServeUntilStopped(listing, format, pipe, stop, wait_mask);

  // Returns once every listener and worker thread has ended; what they
  // captured until then is still printed.
  server.SetActive(false);
  PrintListed(listing, format);
  return 0;
}

}  // namespace
}  // namespace clipwarden::capture

int main(int argc, char** argv) {
  try {
    return clipwarden::capture::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "clipwarden-capture: %s\n", error.what());
    return 1;
  }
}
