#pragma once

#include <string>
#include <vector>

namespace clipwarden::testsupport {

// A file to put in place of a system file inside the private network.
struct ReplacedFile {
  std::string target;  // e.g. "/etc/resolv.conf"
  std::string content;
};

// Moves this process into a network namespace and a mount namespace of its
// own: only a loopback interface (brought up), so nothing a test sends can
// leave the machine, and `files` bind-mounted over their targets, seen by
// this process only. As root it needs no more; otherwise it uses a user
// namespace where the system allows one. Call from main() while the process
// has one thread. Returns an empty text on success, else why it could not be
// done (tests that need it then skip with that text).
std::string EnterPrivateNetwork(const std::vector<ReplacedFile>& files);

}  // namespace clipwarden::testsupport
