#pragma once

#include <optional>
#include <string>

namespace clipwarden::app {

// What the program's arguments ask for. They are read before any window
// system is opened, so that help, the version and usage errors work without
// a display. Qt's own options (-platform NAME, -display DISPLAY, -style NAME
// and the rest QApplication takes, with one dash or two) are accepted and
// left in place for QApplication to consume; any other argument is a usage
// error.
struct CommandLine {
  enum class Request { kRun, kHelp, kVersion, kUsageError };
  Request request = Request::kRun;
  // For kUsageError: what is wrong, without a line end.
  std::string error;
  // Whether -platform names the Qt platform plugin.
  bool platform_given = false;
  // Whether -display names the X display.
  bool display_given = false;
  // --media: list every kind of media, not Flash video alone.
  bool media = false;
};

CommandLine ReadCommandLine(int argc, const char* const* argv);

// The text of --help, ending in a line end.
std::string HelpText();
// The text of --version, ending in a line end.
std::string VersionText();

// Exit statuses of a start that ends before the window.
inline constexpr int kExitNoDisplay = 1;
inline constexpr int kExitUsage = 2;

// Answers what can be answered before QApplication is made: help and version
// on standard output (status 0), a usage error as one line on standard error
// (status 2), and a start without any display (status 1, one line naming the
// headless tool). Nothing when the program is to go on and open its window.
std::optional<int> AnswerBeforeWindowSystem(int argc, const char* const* argv);

}  // namespace clipwarden::app
