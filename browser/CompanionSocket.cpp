/*
 * Builds the path of the companion socket below the runtime folder and gives both ends the calls
 * to check that folder, connect, ask who the peer is and write a whole message. Failures come back
 * as values: an empty optional, a reason in words, an errno or false.
 */
#include "browser/CompanionSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace clipwarden::browser {

std::optional<std::filesystem::path> RuntimeDirFromEnvironment() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  // An empty value fails here too, since its first character is the terminating null and not a
  // slash.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::filesystem::path CompanionFolder(const std::filesystem::path& runtime_dir) {
  return runtime_dir / kCompanionFolderName;
}

std::filesystem::path CompanionSocketPath(const std::filesystem::path& runtime_dir) {
  return CompanionFolder(runtime_dir) / kCompanionSocketName;
}

std::string CheckPrivateFolder(const std::filesystem::path& folder) {
  struct stat info {};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below.
  if (::lstat(folder.c_str(), &info) != 0) {
    return folder.string() + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return folder.string() + " is not a folder";
  if (info.st_uid != ::geteuid()) {
    return folder.string() + " belongs to user " + std::to_string(info.st_uid) + ", not to " +
           std::to_string(::geteuid());
  }
  // 0700 & 077 is 0 and passes; 0750 & 077 is 050 and is reported as mode 0750.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
    return folder.string() + " is open to other users (mode " + mode + ")";
  }
  return "";
}

std::optional<uid_t> PeerUid(int socket_fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}

base::Descriptor ConnectUnixSocket(const std::filesystem::path& path, int& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path and its terminating null must both fit, so a path exactly as long as sun_path is
  // refused.
  if (text.size() >= sizeof address.sun_path) {
    error = ENAMETOOLONG;
    return {};
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  base::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.IsOpen()) {
    error = errno;
    return {};
  }
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    return {};
  }
  error = 0;
  return socket;
}

bool WriteAll(int fd, std::string_view bytes) {
  struct stat info {};
  // send works on sockets only, so a pipe such as standard output takes write, which has no
  // MSG_NOSIGNAL; main ignores SIGPIPE for that case.
  const bool is_socket = ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
  while (!bytes.empty()) {
    const ssize_t wrote = is_socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                    : ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

}  // namespace clipwarden::browser
