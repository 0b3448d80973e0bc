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

// For an executable whose tests all run in the private network: enters it
// with `files` before GoogleTest starts (a step of the shared test main,
// while the process has one thread), and keeps the reason in `unavailable`
// when it cannot. A run that only lists the tests, as the build does to
// register them, needs no namespace and enters none.
void EnterPrivateNetworkBeforeTests(const std::vector<ReplacedFile>& files,
                                    std::string& unavailable);

}  // namespace clipwarden::testsupport
