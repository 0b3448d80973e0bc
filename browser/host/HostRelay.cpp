#include "browser/host/HostRelay.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include "browser/CompanionSocket.h"

namespace clipwarden::browser {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;
// A Clipwarden that stops reading for this long is taken as gone, so that
// the browser's frames do not pile up behind it.
constexpr int kSendTimeoutSeconds = 2;
// How often a host without Clipwarden looks for it again while the browser
// is quiet, so that the button clears soon after Clipwarden starts.
constexpr int kLookAgainMs = 2000;

}  // namespace

HostRelay::HostRelay(int in, int out, std::ostream& errors,
                     std::optional<std::filesystem::path> runtime_dir)
    : in_(in), out_(out), errors_(errors), runtime_dir_(std::move(runtime_dir)) {}

int HostRelay::Run() {
  TellRunning(Connect());
  bool done = false;
  int status = 0;
  while (!done && !out_closed_) {
    pollfd entries[2] = {{in_, POLLIN, 0}, {program_.Get(), POLLIN, 0}};
    const nfds_t count = program_.IsOpen() ? 2 : 1;
    const int ready = ::poll(entries, count, program_.IsOpen() ? -1 : kLookAgainMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Say("stopped: " + std::string(std::strerror(errno)));
      return 1;
    }
    if (ready == 0) {
      TellRunning(Connect());
      continue;
    }
    if (count == 2 && entries[1].revents != 0) {
      // Clipwarden sends nothing: readable means it went away.
      char byte;
      const ssize_t got = ::recv(program_.Get(), &byte, 1, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        Disconnect();
        TellRunning(false);
      }
    }
    if (entries[0].revents != 0) ReadBrowser(done, status);
  }
  return status;
}

void HostRelay::ReadBrowser(bool& done, int& status) {
  char piece[kReadPiece];
  const ssize_t got = ::read(in_, piece, sizeof piece);
  if (got < 0 && errno == EINTR) return;
  if (got <= 0) {
    if (decoder_.InsideFrame()) Say("the browser's input ended inside a frame");
    done = true;
    return;
  }
  decoder_.Feed(std::string_view(piece, static_cast<std::size_t>(got)));
  while (std::optional<FrameDecoder::Event> event = decoder_.Next()) {
    switch (event->kind) {
      case FrameDecoder::Event::Kind::kUnreadable:
        Say("stopped: a frame of " + std::to_string(event->length) +
            " bytes is longer than any browser sends; the input cannot be followed");
        done = true;
        status = 1;
        return;
      case FrameDecoder::Event::Kind::kOversized:
        Say("refused a frame of " + std::to_string(event->length) + " bytes: past the limit of " +
            std::to_string(kMaxFrameBytes));
        continue;
      case FrameDecoder::Event::Kind::kFrame:
        break;
    }
    const CompanionMessage message = ParseCompanionMessage(event->body);
    if (const auto* refusal = std::get_if<FrameRefusal>(&message)) {
      Say("refused a frame: " + refusal->reason);
    } else if (const auto* report = std::get_if<CompanionReport>(&message)) {
      Forward(*report);
    } else {
      Say("refused a frame: type \"hello\" is not the browser's");
    }
  }
}

void HostRelay::Forward(const CompanionReport& report) {
  const std::string frame = EncodeFrame(EncodeCompanionReport(report));
  if (frame.size() > kFrameHeaderBytes + kMaxFrameBytes) {
    Say("refused a frame: its report is past the limit of " + std::to_string(kMaxFrameBytes));
    return;
  }
  // A connection that broke since the last report gets one new try, so
  // that a Clipwarden started again meanwhile receives this report.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!program_.IsOpen() && !Connect()) break;
    if (WriteAll(program_.Get(), frame)) {
      TellRunning(true);
      return;
    }
    Disconnect();
  }
  TellRunning(false);
}

bool HostRelay::Connect() {
  std::string problem;
  if (!runtime_dir_) {
    problem = "XDG_RUNTIME_DIR is not set: Clipwarden's socket cannot be found";
  } else if (const std::filesystem::path folder = CompanionFolder(*runtime_dir_);
             std::filesystem::is_directory(folder) || std::filesystem::is_symlink(folder)) {
    problem = CheckPrivateFolder(folder);
    if (problem.empty()) {
      int error = 0;
      program_ = ConnectUnixSocket(CompanionSocketPath(*runtime_dir_), error);
      if (!program_.IsOpen() && error != ENOENT && error != ECONNREFUSED)
        problem = "cannot connect to Clipwarden: " + std::string(std::strerror(error));
    }
  }
  if (program_.IsOpen()) {
    const std::optional<uid_t> uid = PeerUid(program_.Get());
    if (!uid || *uid != ::geteuid()) {
      problem = "refused Clipwarden's socket: it is served by user " +
                (uid ? std::to_string(*uid) : std::string("unknown"));
      Disconnect();
    }
  }
  if (!problem.empty() && problem != last_connect_problem_) Say(problem);
  last_connect_problem_ = problem;
  if (!program_.IsOpen()) return false;
  const timeval timeout{kSendTimeoutSeconds, 0};
  ::setsockopt(program_.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (!WriteAll(program_.Get(), EncodeFrame(EncodeCompanionHello()))) {
    Disconnect();
    return false;
  }
  return true;
}

void HostRelay::Disconnect() { program_.Close(); }

void HostRelay::TellRunning(bool running) {
  if (told_running_ == running || out_closed_) return;
  told_running_ = running;
  const std::string body =
      running ? R"({"type":"status","running":true})" : R"({"type":"status","running":false})";
  if (!WriteAll(out_, EncodeFrame(body))) out_closed_ = true;
}

void HostRelay::Say(const std::string& line) {
  errors_ << "clipwarden-browser-host: " << line << '\n' << std::flush;
}

}  // namespace clipwarden::browser
