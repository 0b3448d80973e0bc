#include "app/tests/AppTestEnvironment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace clipwarden::app::testing {
namespace {

std::filesystem::path& RootPath() {
  static std::filesystem::path root;
  return root;
}

std::filesystem::path XdgOpenLog() { return RootPath() / "xdg-open.log"; }

void Set(const char* name, const std::filesystem::path& value) {
  ::setenv(name, value.c_str(), 1);
}

// One call per line group: the argument count, then one argument a line.
void WriteFakeXdgOpen(const std::filesystem::path& bin) {
  const std::filesystem::path script = bin / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\n"
                        << "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '"
                        << XdgOpenLog().string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

}  // namespace

void IsolateDesktop() {
  std::string pattern = (std::filesystem::temp_directory_path() / "clipwarden-app-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  RootPath() = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(RootPath(), ignored);
  });
  const auto& root = RootPath();
  for (const char* folder : {"config", "data", "cache", "home", "bin", "runtime"}) {
    std::filesystem::create_directories(root / folder);
  }
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  WriteFakeXdgOpen(root / "bin");
  Set("HOME", root / "home");
  Set("XDG_CONFIG_HOME", root / "config");
  Set("XDG_DATA_HOME", root / "data");
  Set("XDG_CACHE_HOME", root / "cache");
  Set("XDG_RUNTIME_DIR", root / "runtime");
  Set("XDG_CONFIG_DIRS", root / "etc-xdg");
  Set("XDG_DATA_DIRS", "/usr/share");
  Set("PATH", (root / "bin").string() + ":/usr/bin:/bin");
  Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string());
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::unsetenv("GSETTINGS_SCHEMA_DIR");
  ::unsetenv("BROWSER");
  ::unsetenv("WAYLAND_DISPLAY");
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

const std::filesystem::path& Root() { return RootPath(); }
std::filesystem::path ConfigHome() { return RootPath() / "config"; }

std::vector<std::vector<std::string>> XdgOpenCalls() {
  std::ifstream log(XdgOpenLog());
  std::vector<std::vector<std::string>> calls;
  std::string line;
  while (std::getline(log, line)) {
    std::size_t count = 0;
    std::istringstream(line) >> count;
    std::vector<std::string> arguments(count);
    for (std::string& argument : arguments) std::getline(log, argument);
    calls.push_back(std::move(arguments));
  }
  return calls;
}

void ClearXdgOpenCalls() {
  std::error_code ignored;
  std::filesystem::remove(XdgOpenLog(), ignored);
}

}  // namespace clipwarden::app::testing

int main(int argc, char** argv) {
  clipwarden::app::testing::IsolateDesktop();
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
