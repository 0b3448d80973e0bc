#include "app/CommandLine.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/TextUtils.h"

namespace clipwarden::app {
namespace {

// The options QGuiApplication, QApplication and the platform plugins take
// from the command line, by name without the leading dash.
constexpr std::array<std::string_view, 16> kQtOptionsWithValue = {
    "platform",        "platformpluginpath",
    "platformtheme",   "plugin",
    "qwindowgeometry", "geometry",
    "qwindowtitle",    "title",
    "qwindowicon",     "icon",
    "display",         "name",
    "visual",          "style",
    "stylesheet",      "session"};
constexpr std::array<std::string_view, 5> kQtFlags = {"reverse", "widgetcount", "sync", "nograb",
                                                      "dograb"};
// Those Qt also takes as "-name=value".
constexpr std::array<std::string_view, 3> kQtOptionsWithEquals = {"style", "stylesheet",
                                                                  "qmljsdebugger"};

template <std::size_t N>
bool OneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  for (const std::string_view known : names) {
    if (name == known) return true;
  }
  return false;
}

constexpr char kUnknownOption[] =
    ": unknown option, expected --help, --version, --media or one of Qt's options";

CommandLine UsageError(std::string text) {
  CommandLine line;
  line.request = CommandLine::Request::kUsageError;
  line.error = std::move(text);
  return line;
}

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      line.request = CommandLine::Request::kHelp;
      return line;
    }
    if (argument == "-v" || argument == "--version") {
      line.request = CommandLine::Request::kVersion;
      return line;
    }
    if (argument == "--media") {
      line.media = true;
      continue;
    }
    if (!argument.starts_with('-') || argument == "-" || argument == "--") {
      return UsageError(base::QuotedText(argument) + ": unexpected argument, expected an option");
    }
    // Qt reads its options with one dash or two.
    std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
    if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
      if (OneOf(name.substr(0, equals), kQtOptionsWithEquals)) continue;
      return UsageError(std::string(argument.substr(0, argument.find('='))) + kUnknownOption);
    }
    if (OneOf(name, kQtFlags)) continue;
    if (!OneOf(name, kQtOptionsWithValue))
      return UsageError(std::string(argument) + kUnknownOption);
    if (i + 1 >= argc) return UsageError(std::string(argument) + ": expected a value, got nothing");
    ++i;
    if (name == "platform") line.platform_given = true;
    if (name == "display") line.display_given = true;
  }
  return line;
}

std::string HelpText() {
  return "Usage: clipwarden [OPTION]...\n"
         "\n"
         "Lists the Flash videos the web browser loads, to preview or save them.\n"
         "While its window is open, it runs an HTTP proxy on 127.0.0.1 and points\n"
         "the desktop's proxy setting at it. It needs a graphical session (X11 or\n"
         "Wayland); to capture without a window, use clipwarden-capture.\n"
         "\n"
         "  --media           list today's media as well: MP4, WebM, Ogg, audio, HLS\n"
         "                    and DASH (also the setting ListAllMedia=1), and save\n"
         "                    them to a file from the window\n"
         "  -h, --help        show this text and exit\n"
         "  -v, --version     show the version and exit\n"
         "\n"
         "Qt's standard options are accepted as well, among them:\n"
         "  -platform NAME    the Qt platform plugin: xcb, wayland, offscreen, ...\n"
         "  -display DISPLAY  the X display to open\n"
         "  -style NAME       the widget style\n";
}

std::string VersionText() { return "clipwarden " CLIPWARDEN_VERSION "\n"; }

std::optional<int> AnswerBeforeWindowSystem(int argc, const char* const* argv) {
  const CommandLine line = ReadCommandLine(argc, argv);
  switch (line.request) {
    case CommandLine::Request::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    case CommandLine::Request::kVersion:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case CommandLine::Request::kUsageError:
      std::fprintf(stderr, "clipwarden: %s (see clipwarden --help)\n", line.error.c_str());
      return kExitUsage;
    case CommandLine::Request::kRun:
      break;
  }
  // A platform chosen explicitly (offscreen, a display named on the command
  // line) is Qt's to open; without any, Qt would try X11 on nothing and abort.
  if (!line.platform_given && !line.display_given && !Set("QT_QPA_PLATFORM") && !Set("DISPLAY") &&
      !Set("WAYLAND_DISPLAY")) {
    std::fputs(
        "clipwarden: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
        "to capture without a window, use clipwarden-capture\n",
        stderr);
    return kExitNoDisplay;
  }
  return std::nullopt;
}

}  // namespace clipwarden::app
