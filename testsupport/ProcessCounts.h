#pragma once

// What /proc tells of this process, for checks that a test left no thread or
// descriptor behind and that each thread carries its name and priority.
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace clipwarden::testsupport {

// The entries of a /proc folder of this process, "." and ".." left out.
inline int ProcEntryCount(const char* folder) {
  int count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// This process's threads.
inline int ThreadCount() { return ProcEntryCount("/proc/self/task"); }

// This process's open descriptors.
inline int DescriptorCount() { return ProcEntryCount("/proc/self/fd"); }

// One thread of this process as /proc/self/task shows it.
struct Task {
  std::string comm;
  int nice = 0;
};

// The threads of this process; one that ends meanwhile is left out. The
// thread ids are listed first, in one quick pass, and only then is each
// thread's name and priority read: reading them along the listing is slow
// enough on a loaded machine for threads to end and new ones to start behind
// it, and the list would then hold more threads than ever lived at once.
inline std::vector<Task> Tasks() {
  std::vector<std::string> ids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return {};
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ids.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::vector<Task> tasks;
  for (const std::string& id : ids) {
    const std::string base = "/proc/self/task/" + id;
    Task task;
    std::string stat;
    if (!std::getline(std::ifstream(base + "/comm"), task.comm)) continue;
    if (!std::getline(std::ifstream(base + "/stat"), stat)) continue;
    // Fields after the name: state is the 3rd field, nice the 19th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
      if (i == 19) task.nice = std::atoi(field.c_str());
    }
    tasks.push_back(task);
  }
  return tasks;
}

}  // namespace clipwarden::testsupport
