#include "testsupport/FaultyNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace clipwarden::testsupport {

namespace {

// Runs a program found on PATH with its output discarded; true when it ran
// and exited with 0.
bool RunQuietly(const std::vector<const char*>& argv) {
  std::vector<char*> args;
  for (const char* arg : argv) args.push_back(const_cast<char*>(arg));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int EnterNamespace(const std::string& name) {
  const std::string path = "/run/netns/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = ::setns(fd, CLONE_NEWNET);
  ::close(fd);
  return result;
}

}  // namespace

bool FaultyNetwork::Run(const std::string& what, std::initializer_list<const char*> argv) {
  if (RunQuietly(std::vector<const char*>(argv))) return true;
  skip_reason_ = what;
  return false;
}

FaultyNetwork::FaultyNetwork() {
  const std::string id = std::to_string(::getpid());
  near_ = "cw-near-" + id;
  far_ = "cw-far-" + id;
  const std::string near_link = "cwn" + id;
  const std::string far_link = "cwf" + id;
  home_fd_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home_fd_ < 0) {
    skip_reason_ = "this thread's network namespace cannot be opened";
    return;
  }
  if (!Run("network namespaces cannot be made here (needs root and iproute2)",
           {"ip", "netns", "add", near_.c_str()})) {
    return;
  }
  made_ = true;
  // Delay with jitter, loss and reordering, the same on both ends.
  const auto netem = [](const std::string& ns, const std::string& link) {
    return std::vector<std::string>{"tc", "-n", ns, "qdisc", "add", "dev", link, "root",
                                    "netem", "delay", "5ms", "2ms", "loss", "1.5%",
                                    "reorder", "5%", "50%"};
  };
  const auto run_vector = [this](const std::string& what, const std::vector<std::string>& v) {
    std::vector<const char*> argv;
    for (const std::string& arg : v) argv.push_back(arg.c_str());
    if (RunQuietly(argv)) return true;
    skip_reason_ = what;
    return false;
  };
  ready_ =
      Run("a second network namespace cannot be made", {"ip", "netns", "add", far_.c_str()}) &&
      Run("a veth pair cannot be made",
          {"ip", "link", "add", near_link.c_str(), "netns", near_.c_str(), "type", "veth", "peer",
           "name", far_link.c_str(), "netns", far_.c_str()}) &&
      Run("addresses cannot be set",
          {"ip", "-n", near_.c_str(), "addr", "add", "10.77.0.1/24", "dev", near_link.c_str()}) &&
      Run("addresses cannot be set",
          {"ip", "-n", far_.c_str(), "addr", "add", "10.77.0.2/24", "dev", far_link.c_str()}) &&
      Run("links cannot be brought up", {"ip", "-n", near_.c_str(), "link", "set", "lo", "up"}) &&
      Run("links cannot be brought up", {"ip", "-n", far_.c_str(), "link", "set", "lo", "up"}) &&
      Run("links cannot be brought up",
          {"ip", "-n", near_.c_str(), "link", "set", near_link.c_str(), "up"}) &&
      Run("links cannot be brought up",
          {"ip", "-n", far_.c_str(), "link", "set", far_link.c_str(), "up"}) &&
      run_vector("tc netem is not available (the kernel lacks sch_netem, or tc is missing)",
                 netem(near_, near_link)) &&
      run_vector("tc netem is not available on the far end", netem(far_, far_link));
  if (ready_ && EnterNamespace(near_) != 0) {
    skip_reason_ = "this thread cannot enter the namespace (needs CAP_SYS_ADMIN)";
    ready_ = false;
  }
}

FaultyNetwork::~FaultyNetwork() {
  if (home_fd_ >= 0) {
    ::setns(home_fd_, CLONE_NEWNET);
    ::close(home_fd_);
  }
  if (!made_) return;
  RunQuietly({"ip", "netns", "del", far_.c_str()});
  RunQuietly({"ip", "netns", "del", near_.c_str()});
}

int FaultyNetwork::ListenInFarNamespace(std::uint16_t& port) const {
  const int back = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (back < 0) return -1;
  int fd = -1;
  if (EnterNamespace(far_) == 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, FarAddress(), &address.sin_addr);
    socklen_t length = sizeof address;
    if (fd >= 0 &&
        (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
         ::listen(fd, 64) != 0 ||
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)) {
      ::close(fd);
      fd = -1;
    }
    port = ntohs(address.sin_port);
  }
  ::setns(back, CLONE_NEWNET);
  ::close(back);
  return fd;
}

}  // namespace clipwarden::testsupport
