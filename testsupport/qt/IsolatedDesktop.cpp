/*
 * Builds a throwaway folder tree and rewrites the process environment to point into it, so that
 * programs started afterwards inherit the same settings. IsolateDesktop has to run first: it
 * stores the new folder in the single path behind RootPath, which the accessors and the exit
 * handler read later. WriteFile and ReadFile work on whatever path they are given.
 */
#include "testsupport/qt/IsolatedDesktop.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace clipwarden::testsupport {
namespace {

// The static is constructed by IsolateDesktop's first call, before it registers the exit handler,
// so at exit the handler runs while the path still exists.
std::filesystem::path& RootPath() {
  static std::filesystem::path root;
  return root;
}

void Set(const char* name, const std::filesystem::path& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace

void IsolateDesktop(const std::string& prefix) {
  // mkdtemp replaces the six X's in place, so it needs a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX"));
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  RootPath() = pattern;
  // atexit takes a plain function pointer, so the lambda captures nothing and asks RootPath for
  // the folder.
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
  Set("HOME", root / "home");
  Set("XDG_CONFIG_HOME", root / "config");
  Set("XDG_DATA_HOME", root / "data");
  Set("XDG_CACHE_HOME", root / "cache");
  Set("XDG_RUNTIME_DIR", root / "runtime");
  // This folder is not created, so lookups of system-wide configuration find nothing.
  Set("XDG_CONFIG_DIRS", root / "etc-xdg");
  Set("XDG_DATA_DIRS", "/usr/share");
  Set("PATH", (root / "bin").string() + ":/usr/bin:/bin");
  Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string());
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  ::setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::unsetenv("GSETTINGS_SCHEMA_DIR");
  ::unsetenv("BROWSER");
  ::unsetenv("WAYLAND_DISPLAY");
}

const std::filesystem::path& Root() { return RootPath(); }
std::filesystem::path ConfigHome() { return RootPath() / "config"; }
std::filesystem::path BinDir() { return RootPath() / "bin"; }

void WriteFile(const std::filesystem::path& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is flushed before the
  // mode changes.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (executable) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  // A missing or empty file gives an empty string.
  text << file.rdbuf();
  return text.str();
}

}  // namespace clipwarden::testsupport
