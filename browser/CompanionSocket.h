#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/Descriptor.h"

namespace clipwarden::browser {

// Where the host and the running Clipwarden meet:
// $XDG_RUNTIME_DIR/clipwarden/companion.sock, in a folder only its user may
// enter (mode 0700). Clipwarden makes the folder and owns the socket; the
// host only connects.
inline constexpr std::string_view kCompanionFolderName = "clipwarden";
inline constexpr std::string_view kCompanionSocketName = "companion.sock";
inline constexpr std::string_view kCompanionLockName = "companion.lock";

// $XDG_RUNTIME_DIR when it is set to an absolute path; none otherwise.
std::optional<std::filesystem::path> RuntimeDirFromEnvironment();
std::filesystem::path CompanionFolder(const std::filesystem::path& runtime_dir);
std::filesystem::path CompanionSocketPath(const std::filesystem::path& runtime_dir);

// Empty when `folder` is a real folder (not a link) owned by this process's
// user that no one else may enter or list; otherwise the reason, one line.
std::string CheckPrivateFolder(const std::filesystem::path& folder);

// The user id of the process at the other end of a Unix socket, from the
// kernel (SO_PEERCRED); none when it cannot be read.
std::optional<uid_t> PeerUid(int socket_fd);

// A Unix stream socket connected to `path`, or a closed descriptor with the
// connect's errno in `error`.
base::Descriptor ConnectUnixSocket(const std::filesystem::path& path, int& error);

// Writes all of `bytes`, retrying after EINTR and short writes; false on any
// other failure (a socket is written with MSG_NOSIGNAL, so a peer that went
// away gives EPIPE and no signal).
bool WriteAll(int fd, std::string_view bytes);

}  // namespace clipwarden::browser
