#include "browser/CompanionListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "browser/CompanionSocket.h"
#include "browser/NativeFrame.h"

namespace clipwarden::browser {

namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

std::string Failure(const std::string& what, const std::filesystem::path& path) {
  return "browser entries are off: cannot " + what + " " + path.string() + ": " +
         std::strerror(errno);
}

}  // namespace

// One connected host: its socket and the frames it has begun.
struct CompanionListener::Host {
  base::Descriptor socket;
  // Frames past the limit are not skipped: a host that sends one is closed.
  FrameDecoder decoder{kMaxFrameBytes, kMaxFrameBytes};
  bool greeted = false;
};

CompanionListener::CompanionListener(Callbacks callbacks, std::filesystem::path runtime_dir)
    : callbacks_(std::move(callbacks)) {
  Open(std::move(runtime_dir));
  if (state_ != State::kListening) return;
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    state_ = State::kUnavailable;
    state_text_ = "browser entries are off: no pipe: " + std::string(std::strerror(errno));
    return;
  }
  stop_read_ = base::Descriptor(pipe_ends[0]);
  stop_write_ = base::Descriptor(pipe_ends[1]);
  thread_ = std::thread([this] { Run(); });
}

CompanionListener::~CompanionListener() {
  if (thread_.joinable()) {
    const char byte = 0;
    (void)!::write(stop_write_.Get(), &byte, 1);
    thread_.join();
  }
  if (state_ != State::kListening) return;
  // Only the file this listener bound: a successor's socket stays.
  struct stat info {};
  if (::lstat(socket_path_.c_str(), &info) == 0 && info.st_ino == socket_inode_ &&
      info.st_dev == socket_device_)
    ::unlink(socket_path_.c_str());
}

void CompanionListener::Open(std::filesystem::path runtime_dir) {
  if (runtime_dir.empty()) {
    const std::optional<std::filesystem::path> from_environment = RuntimeDirFromEnvironment();
    if (!from_environment) {
      state_text_ = "browser entries are off: XDG_RUNTIME_DIR is not set";
      return;
    }
    runtime_dir = *from_environment;
  }
  const std::filesystem::path folder = CompanionFolder(runtime_dir);
  socket_path_ = CompanionSocketPath(runtime_dir);
  if (socket_path_.native().size() >= sizeof(sockaddr_un::sun_path)) {
    state_text_ =
        "browser entries are off: the socket path " + socket_path_.string() + " is too long";
    return;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    state_text_ = Failure("make", folder);
    return;
  }
  // The folder is this program's own: one that lost its privacy gets it
  // back; one that is not ours is left alone.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
      (info.st_mode & 077) != 0)
    ::chmod(folder.c_str(), 0700);
  if (const std::string reason = CheckPrivateFolder(folder); !reason.empty()) {
    state_text_ = "browser entries are off: " + reason;
    return;
  }
  const std::filesystem::path lock_path = folder / kCompanionLockName;
  lock_ =
      base::Descriptor(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_.IsOpen()) {
    state_text_ = Failure("open", lock_path);
    return;
  }
  if (::flock(lock_.Get(), LOCK_EX | LOCK_NB) != 0 || !TakeSocketFile()) {
    lock_.Close();
    state_ = State::kTaken;
    state_text_ =
        "another Clipwarden receives the browser's entries: this one goes on without them";
    return;
  }
  listen_ = base::Descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path_.c_str(), socket_path_.native().size() + 1);
  if (!listen_.IsOpen() ||
      ::bind(listen_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socket_path_.c_str(), 0600) != 0 || ::listen(listen_.Get(), 16) != 0) {
    state_text_ = Failure("listen on", socket_path_);
    listen_.Close();
    return;
  }
  if (::lstat(socket_path_.c_str(), &info) == 0) {
    socket_inode_ = info.st_ino;
    socket_device_ = info.st_dev;
  }
  state_ = State::kListening;
}

// With the lock held: false when a live program still answers on the
// socket (one that lost its lock file); a dead one's file is removed.
bool CompanionListener::TakeSocketFile() {
  struct stat info {};
  if (::lstat(socket_path_.c_str(), &info) != 0) return true;
  int error = 0;
  if (ConnectUnixSocket(socket_path_, error).IsOpen()) return false;
  ::unlink(socket_path_.c_str());
  return true;
}

void CompanionListener::Run() {
  std::vector<Host> hosts;
  std::vector<pollfd> entries;
  for (;;) {
    entries.assign({{stop_read_.Get(), POLLIN, 0}, {listen_.Get(), POLLIN, 0}});
    for (const Host& host : hosts) entries.push_back({host.socket.Get(), POLLIN, 0});
    if (::poll(entries.data(), entries.size(), -1) < 0) {
      if (errno == EINTR) continue;
      Notice("the browser companion's listener stopped: " + std::string(std::strerror(errno)));
      break;
    }
    if (entries[0].revents != 0) break;
    // Hosts first, by their index in `entries`, before Accept adds any.
    for (std::size_t i = hosts.size(); i-- > 0;) {
      if (entries[i + 2].revents == 0) continue;
      if (Serve(hosts[i])) continue;
      SetGreeted(hosts[i], false);
      hosts.erase(hosts.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (entries[1].revents != 0) Accept(hosts);
  }
  for (Host& host : hosts) SetGreeted(host, false);
}

void CompanionListener::Accept(std::vector<Host>& hosts) {
  base::Descriptor socket(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!socket.IsOpen()) return;
  const std::optional<uid_t> uid = PeerUid(socket.Get());
  if (!uid || *uid != ::geteuid()) {
    Notice("refused a browser host connection from user " +
           (uid ? std::to_string(*uid) : std::string("unknown")));
    return;
  }
  if (hosts.size() >= kMaxHosts) {
    Notice("refused a browser host connection: " + std::to_string(kMaxHosts) +
           " are connected already");
    return;
  }
  hosts.push_back(Host{std::move(socket)});
}

bool CompanionListener::Serve(Host& host) {
  char piece[kReadPiece];
  const ssize_t got = ::recv(host.socket.Get(), piece, sizeof piece, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (got <= 0) return false;
  host.decoder.Feed(std::string_view(piece, static_cast<std::size_t>(got)));
  while (std::optional<FrameDecoder::Event> event = host.decoder.Next()) {
    if (event->kind != FrameDecoder::Event::Kind::kFrame) {
      Notice("closed a browser host connection: a frame of " + std::to_string(event->length) +
             " bytes is past the limit of " + std::to_string(kMaxFrameBytes));
      return false;
    }
    Handle(host, std::move(event->body));
  }
  return true;
}

void CompanionListener::Handle(Host& host, std::string body) {
  CompanionMessage message = ParseCompanionMessage(body);
  if (const auto* refusal = std::get_if<FrameRefusal>(&message)) {
    Notice("refused a frame from the browser host: " + refusal->reason);
  } else if (std::holds_alternative<CompanionHello>(message)) {
    SetGreeted(host, true);
  } else if (!host.greeted) {
    Notice("refused a frame from the browser host: a report before its hello");
  } else if (callbacks_.on_report) {
    callbacks_.on_report(std::get<CompanionReport>(message));
  }
}

void CompanionListener::SetGreeted(Host& host, bool greeted) {
  if (host.greeted == greeted) return;
  host.greeted = greeted;
  const int before = greeted ? hosts_greeted_.fetch_add(1) : hosts_greeted_.fetch_sub(1);
  const int after = before + (greeted ? 1 : -1);
  if ((before == 0) != (after == 0) && callbacks_.on_connected) callbacks_.on_connected(after > 0);
}

void CompanionListener::Notice(const std::string& line) const {
  if (callbacks_.on_notice) callbacks_.on_notice(line);
}

}  // namespace clipwarden::browser
