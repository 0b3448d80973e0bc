/*
 * Runs a real tinyproxy process for as long as the object lives. The constructor writes the
 * configuration, spawns the program and tries the port until it answers; the destructor ends the
 * process. Log() reads the file afresh on each call, so it also works while the proxy runs.
 */
#include "testsupport/TinyProxy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "testsupport/LoopbackOrigin.h"
#include "testsupport/SocketClient.h"

extern char** environ;

namespace clipwarden::testsupport {

using namespace std::chrono_literals;

TinyProxy::TinyProxy(const std::string& extra_config) : port_(UnusedPort()) {
  const std::string config = (dir_.Path() / "tinyproxy.conf").string();
  std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                        << "MaxClients 50\nLogLevel Info\n"
                        << "LogFile \"" << (dir_.Path() / "tinyproxy.log").string() << "\"\n"
                        << extra_config;
  const std::string output = (dir_.Path() / "output").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT, 0600);
  // Must follow the open above, so that stderr joins stdout in the output file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const char* argv[] = {CLIPWARDEN_TINYPROXY, "-d", "-c", config.c_str(), nullptr};
  const int spawned = posix_spawn(&pid_, CLIPWARDEN_TINYPROXY, &actions, nullptr,
                                  const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With -1 the wait loop below is skipped and the destructor returns before it signals anything.
  if (spawned != 0) pid_ = -1;
  for (int i = 0; i < 500 && pid_ > 0; ++i) {
    if (SocketClient(port_).Connected()) return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "tinyproxy did not start on port " << port_;
}

TinyProxy::~TinyProxy() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    // WNOHANG returns 0 while the process still runs; the call that returns its pid has also
    // reaped it.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string TinyProxy::Log() const {
  std::ifstream log(dir_.Path() / "tinyproxy.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
}

}  // namespace clipwarden::testsupport
