#include "system/ProxyGuard.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace clipwarden::system {
namespace {

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The watcher gets `channel` as its standard input and nothing else of
  // ours; its own session keeps a terminal's Ctrl+C and hang-up away from it,
  // and every signal starts unblocked with its default action.
  void Configure(int channel) {
    posix_spawn_file_actions_adddup2(&actions_, channel, STDIN_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(
        &attributes_,
        static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }

  const posix_spawn_file_actions_t* Actions() const { return &actions_; }
  const posix_spawnattr_t* Attributes() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::unique_ptr<ProxyGuard> ProxyGuard::Launch(const std::string& program, std::uint16_t port,
                                               const std::string& settings_file,
                                               std::string& error) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  SpawnSetup setup;
  setup.Configure(pair[1]);
  std::string port_text = std::to_string(port);
  std::string program_text = program;
  std::string settings_text = settings_file;
  std::vector<char*> arguments{program_text.data(), port_text.data(), settings_text.data(),
                               nullptr};
  pid_t pid = 0;
  const int failure = ::posix_spawn(&pid, program.c_str(), setup.Actions(), setup.Attributes(),
                                    arguments.data(), environ);
  ::close(pair[1]);
  if (failure != 0) {
    ::close(pair[0]);
    error = program + ": " + std::strerror(failure);
    return nullptr;
  }
  return std::unique_ptr<ProxyGuard>(new ProxyGuard(pid, pair[0]));
}

ProxyGuard::~ProxyGuard() { Release(); }

void ProxyGuard::ReportStoppedCleanly() {
  if (channel_ < 0) return;
  // MSG_NOSIGNAL: a watcher that is already gone must not end this process.
  std::string_view rest = kStoppedCleanly;
  while (!rest.empty()) {
    const ssize_t sent = ::send(channel_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  Release();
}

void ProxyGuard::Release() {
  if (channel_ < 0) return;
  ::close(channel_);
  channel_ = -1;
  // The watcher ends as soon as it has read the end of the pair (and, without
  // the word, restored the setting). One that takes longer is left to end on
  // its own; it is reaped with this process.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReapWaitMs);
  while (true) {
    const pid_t reaped = ::waitpid(pid_, nullptr, WNOHANG);
    if (reaped == pid_ || (reaped < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string DefaultGuardProgram() {
  if (QCoreApplication::instance() == nullptr) return {};
  return QFile::encodeName(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/clipwarden-guard"))
      .toStdString();
}

}  // namespace clipwarden::system
