#pragma once

// Finding the proxy guard that a running clipwarden started, from /proc.
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

namespace clipwarden::guard::tests {

// The state letter and parent of process `pid` from /proc; false when it is
// gone.
inline bool ProcessStat(pid_t pid, char& state, pid_t& parent) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses.
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 4 >= line.size()) return false;
  state = line[name_end + 2];
  parent = static_cast<pid_t>(std::stol(line.substr(name_end + 4)));
  return true;
}

// Whether `pid` still runs; a zombie waiting to be reaped has ended.
inline bool Alive(pid_t pid) {
  char state = 0;
  pid_t parent = 0;
  return ProcessStat(pid, state, parent) && state != 'Z' && state != 'X';
}

// The clipwarden-guard whose parent is `program`, 0 when there is none.
inline pid_t GuardOf(pid_t program) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    char state = 0;
    pid_t parent = 0;
    if (!ProcessStat(pid, state, parent) || parent != program || state == 'Z') continue;
    char target[PATH_MAX];
    const ssize_t size = ::readlink(("/proc/" + name + "/exe").c_str(), target, sizeof target);
    if (size <= 0) continue;
    const std::string exe(target, static_cast<std::size_t>(size));
    if (std::filesystem::path(exe).filename() == "clipwarden-guard") return pid;
  }
  return 0;
}

}  // namespace clipwarden::guard::tests
