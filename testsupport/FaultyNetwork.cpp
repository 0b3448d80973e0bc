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
#include <cstdlib>

extern char** environ;

namespace clipwarden::testsupport {

namespace {

// Runs a program found on PATH; true when it ran and exited with 0. Its
// standard output goes to `output` when given, else is discarded, as is its
// error output.
bool Spawn(const std::vector<const char*>& argv, std::string* output = nullptr) {
  std::vector<char*> args;
  for (const char* arg : argv) args.push_back(const_cast<char*>(arg));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (output != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    ::close(pipe_fds[1]);
    if (spawned == 0) {
      char buffer[4096];
      for (;;) {
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got > 0) {
          output->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          break;
        }
      }
    }
    ::close(pipe_fds[0]);
  }
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Spawn(const std::vector<std::string>& argv, std::string* output = nullptr) {
  std::vector<const char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(arg.c_str());
  return Spawn(pointers, output);
}

int EnterNamespace(const std::string& name) {
  const std::string path = "/run/netns/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = ::setns(fd, CLONE_NEWNET);
  ::close(fd);
  return result;
}

// The sum of the numbers that follow each `word` in `text`; -1 when the
// word is not there.
long long SumAfter(const std::string& text, const std::string& word) {
  long long sum = -1;
  for (std::size_t at = text.find(word); at != std::string::npos;
       at = text.find(word, at + word.size())) {
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str() + at + word.size(), &end, 10);
    if (end == text.c_str() + at + word.size()) continue;
    sum = (sum < 0 ? 0 : sum) + value;
  }
  return sum;
}

// The loss rule's table: one chain on the input hook that drops 15 in 1000
// of the packets arriving through `link`, at random, and counts them. The
// loss is made on the receiving end: a packet dropped on its way out is
// reported to the sending TCP at once, which sends it again as if nothing
// had happened, while one lost on the way in is missed as on a real link.
constexpr const char* kLossTable = "clipwarden_loss";

std::vector<std::vector<std::string>> LossRules(const std::string& ns, const std::string& link) {
  const std::vector<std::string> nft = {"ip", "netns", "exec", ns, "nft"};
  const auto command = [&nft](std::initializer_list<std::string> words) {
    std::vector<std::string> argv = nft;
    argv.insert(argv.end(), words);
    return argv;
  };
  return {
      command({"add", "table", "inet", kLossTable}),
      command({"add", "chain", "inet", kLossTable, "in",
               "{ type filter hook input priority 0; policy accept; }"}),
      command({"add", "rule", "inet", kLossTable, "in", "iifname", "\"" + link + "\"", "numgen",
               "random", "mod", "1000", "<", "15", "counter", "drop"}),
  };
}

}  // namespace

bool FaultyNetwork::Run(const std::string& what, std::initializer_list<const char*> argv) {
  if (Spawn(std::vector<const char*>(argv))) return true;
  skip_reason_ = what;
  return false;
}

bool FaultyNetwork::RunAll(const std::string& what,
                           const std::vector<std::vector<std::string>>& commands) {
  for (const std::vector<std::string>& argv : commands) {
    if (!Spawn(argv)) {
      skip_reason_ = what;
      return false;
    }
  }
  return true;
}

// Delay with jitter, loss and reordering, the same on both ends.
bool FaultyNetwork::ApplyNetem() {
  const auto netem = [](const std::string& ns, const std::string& link) {
    return std::vector<std::string>{"tc",   "-n",   ns,        "qdisc", "add", "dev",
                                    link,   "root", "netem",   "delay", "5ms", "2ms",
                                    "loss", "1.5%", "reorder", "5%",    "50%"};
  };
  if (!Spawn(netem(near_, near_link_))) return false;
  if (!RunAll("tc netem works on one end of the link but not on the other",
              {netem(far_, far_link_)})) {
    return false;
  }
  netem_ = true;
  impairment_ = "tc netem on both ends: 5 ms delay with 2 ms jitter, 1.5 % loss, 5 % reordering";
  return true;
}

// Without netem: each end sends one segment per packet (so that a loss is
// one segment, as on a real link), nftables drops 1.5 % of what each end
// receives, and tbf holds each end to 40 Mbit/s with up to 40 ms of queue.
bool FaultyNetwork::ApplyFallback() {
  const auto ends = {std::pair{near_, near_link_}, std::pair{far_, far_link_}};
  for (const auto& [ns, link] : ends) {
    const bool done =
        RunAll("the link cannot be set to one segment per packet",
               {{"ip", "-n", ns, "link", "set", "dev", link, "gso_max_segs", "1"}}) &&
        RunAll("tc tbf is not available (the kernel lacks sch_tbf, or tc is missing)",
               {{"tc", "-n", ns, "qdisc", "add", "dev", link, "root", "tbf", "rate", "40mbit",
                 "burst", "16kb", "latency", "40ms"}}) &&
        RunAll(
            "neither tc netem nor nftables' random loss is available (the kernel lacks "
            "sch_netem, and nft or nf_tables with numgen is missing)",
            LossRules(ns, link));
    if (!done) return false;
  }
  impairment_ =
      "no netem in this kernel, so instead on both ends: nftables drops 1.5 % of packets at "
      "random (numgen), tbf limits the rate to 40 Mbit/s with up to 40 ms of queue";
  return true;
}

FaultyNetwork::FaultyNetwork() {
  const std::string id = std::to_string(::getpid());
  near_ = "cw-near-" + id;
  far_ = "cw-far-" + id;
  near_link_ = "cwn" + id;
  far_link_ = "cwf" + id;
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
  ready_ =
      Run("a second network namespace cannot be made", {"ip", "netns", "add", far_.c_str()}) &&
      Run("a veth pair cannot be made",
          {"ip", "link", "add", near_link_.c_str(), "netns", near_.c_str(), "type", "veth", "peer",
           "name", far_link_.c_str(), "netns", far_.c_str()}) &&
      Run("addresses cannot be set",
          {"ip", "-n", near_.c_str(), "addr", "add", "10.77.0.1/24", "dev", near_link_.c_str()}) &&
      Run("addresses cannot be set",
          {"ip", "-n", far_.c_str(), "addr", "add", "10.77.0.2/24", "dev", far_link_.c_str()}) &&
      (ApplyNetem() || (skip_reason_.empty() && ApplyFallback())) &&
      Run("links cannot be brought up", {"ip", "-n", near_.c_str(), "link", "set", "lo", "up"}) &&
      Run("links cannot be brought up", {"ip", "-n", far_.c_str(), "link", "set", "lo", "up"}) &&
      Run("links cannot be brought up",
          {"ip", "-n", near_.c_str(), "link", "set", near_link_.c_str(), "up"}) &&
      Run("links cannot be brought up",
          {"ip", "-n", far_.c_str(), "link", "set", far_link_.c_str(), "up"});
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
  Spawn(std::vector<const char*>{"ip", "netns", "del", far_.c_str()});
  Spawn(std::vector<const char*>{"ip", "netns", "del", near_.c_str()});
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
    if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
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

long long FaultyNetwork::DroppedPackets() const {
  if (!ready_) return -1;
  long long total = 0;
  for (const auto& [ns, link] : {std::pair{near_, near_link_}, std::pair{far_, far_link_}}) {
    std::string listing;
    const bool listed =
        netem_ ? Spawn({"tc", "-n", ns, "-s", "qdisc", "show", "dev", link}, &listing)
               : Spawn({"ip", "netns", "exec", ns, "nft", "list", "table", "inet", kLossTable},
                       &listing);
    const long long dropped = SumAfter(listing, netem_ ? "dropped " : "counter packets ");
    if (!listed || dropped < 0) return -1;
    total += dropped;
  }
  return total;
}

long long FaultyNetwork::RetransmittedSegments() const {
  if (!ready_) return -1;
  // nstat: absolute values (-a), zeros shown (-z), its history left alone (-s).
  std::string listing;
  if (!Spawn({"ip", "netns", "exec", far_, "nstat", "-asz", "TcpRetransSegs"}, &listing)) {
    return -1;
  }
  return SumAfter(listing, "TcpRetransSegs");
}

}  // namespace clipwarden::testsupport
