/*
 * Moves the calling process into mount and network namespaces of its own, where chosen system
 * files are replaced and only loopback is up. The order is fixed: namespaces, private mounts, bind
 * mounts, then the interface. The first step that fails ends the sequence and returns its reason
 * with errno's message; an empty text means success.
 */
#include "testsupport/PrivateNetwork.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "testsupport/TempDir.h"

namespace clipwarden::testsupport {

namespace {

std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  // Flushing makes the kernel's verdict on the write show up here; a file that did not open also
  // gives false.
  return static_cast<bool>(file.flush());
}

// Without privileges, a user namespace maps this user to root inside it,
// which allows the other namespaces.
std::string EnterUserNamespace(int flags) {
  // Read before unshare, since the new namespace has no mapping yet and would show the overflow
  // id.
  const std::string uid = std::to_string(::getuid());
  const std::string gid = std::to_string(::getgid());
  if (::unshare(CLONE_NEWUSER | flags) != 0) return Failed("unshare (user namespace)");
  // An unprivileged process may write gid_map only after setgroups is denied. For user 1000 the
  // uid line is "0 1000 1": one id, 0 inside, 1000 outside.
  if (!WriteFile("/proc/self/setgroups", "deny") ||
      !WriteFile("/proc/self/uid_map", "0 " + uid + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + gid + " 1")) {
    return Failed("user namespace mapping");
  }
  return "";
}

std::string BringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = Failed("SIOCGIFFLAGS lo");
  } else {
    // Adds to the flags just read, so the others keep their values.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = Failed("SIOCSIFFLAGS lo");
  }
  ::close(fd);
  return error;
}

}  // namespace

std::string EnterPrivateNetwork(const std::vector<ReplacedFile>& files) {
  constexpr int kFlags = CLONE_NEWNS | CLONE_NEWNET;
  if (::unshare(kFlags) != 0) {
    // Only missing privilege is worth a second try through a user namespace.
    if (errno != EPERM) return Failed("unshare");
    if (std::string error = EnterUserNamespace(kFlags); !error.empty()) return error;
  }
  // Mounts made from here on stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Failed("making / private");
  }
  // Kept for the life of the process, which the mounts need.
  static const auto sources = std::make_unique<TempDir>();
  int index = 0;
  for (const ReplacedFile& file : files) {
    // Numbered names keep two targets with the same file name apart.
    const std::string source = (sources->Path() / std::to_string(index++)).string();
    if (!WriteFile(source, file.content)) return Failed("writing " + source);
    if (::mount(source.c_str(), file.target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return Failed("bind mount over " + file.target);
    }
  }
  return BringLoopbackUp();
}

void EnterPrivateNetworkBeforeTests(const std::vector<ReplacedFile>& files,
                                    std::string& unavailable) {
  // GoogleTest has not read the arguments yet: look for the listing flag in
  // the process's own command line.
  std::ifstream command_line("/proc/self/cmdline", std::ios::binary);
  for (std::string argument; std::getline(command_line, argument, '\0');) {
    // Matches at the start of the argument, so "--gtest_list_tests=1" counts too.
    if (argument.rfind("--gtest_list_tests", 0) == 0) return;
  }
  unavailable = EnterPrivateNetwork(files);
}

}  // namespace clipwarden::testsupport
