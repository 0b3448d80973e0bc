#pragma once

#include <filesystem>
#include <string>

namespace clipwarden::testsupport {

// Points every desktop setting this process (and the programs it starts)
// could reach at a fresh temporary folder named after `prefix`: XDG folders,
// HOME and the runtime folder, PATH with a private bin/ first, GSettings in
// memory under a GNOME desktop with GIO's GNOME proxy resolver, and a session
// bus address where no bus listens. Called from a test main before anything
// reads the environment; the folder is removed when the process ends.
void IsolateDesktop(const std::string& prefix);

// The temporary root and its parts.
const std::filesystem::path& Root();
std::filesystem::path ConfigHome();
std::filesystem::path BinDir();

// Writes `text` to `path`, creating its folders; optionally executable.
void WriteFile(const std::filesystem::path& path, const std::string& text, bool executable = false);
std::string ReadFile(const std::filesystem::path& path);

}  // namespace clipwarden::testsupport
