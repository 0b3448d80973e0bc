// The real clipwarden executable's command line, as a user meets it in a
// terminal: what it prints where, and the exit status, with and without a
// display to open.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <string>
#include <vector>

#include "testsupport/SocketClient.h"
#include "testsupport/qt/OwnXSession.h"
#include "testsupport/qt/Polling.h"
#include "testsupport/qt/ProgramDesktop.h"

namespace clipwarden::app {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  QProcess::ExitStatus exit_status = QProcess::CrashExit;
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Where the program is started: no display at all, a live X server of the
// test's own, or a Wayland compositor that is not there.
enum class Display { kNone, kX11, kAbsentWayland };

struct Case {
  const char* name;
  std::vector<const char*> arguments;
  Display display;
  int status;
  // Standard output exactly, or "*" for any text with `out_has` in it.
  const char* out;
  const char* out_has;
  // What the last line on standard error holds ("" for none at all).
  const char* err_has;
};

// clang-format off
const Case kCases[] = {
    {"help without a display", {"--help"}, Display::kNone, 0,
     "*", "Usage: clipwarden [OPTION]...\n", ""},
    {"help with a display", {"-h"}, Display::kX11, 0,
     "*", "  -v, --version ", ""},
    {"version without a display", {"--version"}, Display::kNone, 0,
     "clipwarden " CLIPWARDEN_VERSION "\n", "", ""},
    {"version with a display", {"-v"}, Display::kX11, 0,
     "clipwarden " CLIPWARDEN_VERSION "\n", "", ""},
    {"help names the media option", {"--media", "--help"}, Display::kNone, 0,
     "*", "  --media           list today's media as well", ""},
    {"the media option takes no value", {"--media=1"}, Display::kNone, 2,
     "", "", "clipwarden: --media: unknown option, expected --help, --version, --media or "
             "one of Qt's options (see clipwarden --help)"},
    {"the media option still needs a display", {"--media"}, Display::kNone, 1,
     "", "", "clipwarden: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
             "to capture without a window, use clipwarden-capture"},
    {"Qt's own options pass with their values", {"-platform", "offscreen", "-style=Fusion",
     "--version"}, Display::kNone, 0, "clipwarden " CLIPWARDEN_VERSION "\n", "", ""},
    {"unknown option", {"--frobnicate"}, Display::kX11, 2,
     "", "", "clipwarden: --frobnicate: unknown option, expected --help, --version, --media or "
             "one of Qt's options (see clipwarden --help)"},
    {"unknown option without a display", {"-x"}, Display::kNone, 2,
     "", "", "clipwarden: -x: unknown option, expected --help, --version, --media or one of "
             "Qt's options (see clipwarden --help)"},
    {"unknown option with a value", {"--frobnicate=1"}, Display::kNone, 2,
     "", "", "clipwarden: --frobnicate: unknown option, expected --help, --version, --media or "
             "one of Qt's options (see clipwarden --help)"},
    {"a stray argument", {"http://example.test/"}, Display::kX11, 2,
     "", "", "clipwarden: \"http://example.test/\": unexpected argument, expected an option "
             "(see clipwarden --help)"},
    {"a lone dash", {"-"}, Display::kNone, 2,
     "", "", "clipwarden: \"-\": unexpected argument, expected an option (see clipwarden --help)"},
    {"a stray argument that would break the line", {"a\nb"}, Display::kNone, 2,
     "", "", "clipwarden: \"a\\x0ab\": unexpected argument, expected an option "
             "(see clipwarden --help)"},
    {"a Qt option without its value", {"-platform"}, Display::kNone, 2,
     "", "", "clipwarden: -platform: expected a value, got nothing (see clipwarden --help)"},
    {"no display", {}, Display::kNone, 1,
     "", "", "clipwarden: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
             "to capture without a window, use clipwarden-capture"},
    {"a display that does not answer", {}, Display::kAbsentWayland, 1,
     "", "", "clipwarden: the display could not be opened; "
             "to capture without a window, use clipwarden-capture"},
};
// clang-format on

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

class CommandLineTest : public ::testing::Test {
 protected:
  Outcome Start(const std::vector<const char*>& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    QStringList list;
    for (const char* argument : arguments) list << QString::fromUtf8(argument);
    process.start(QStringLiteral(CLIPWARDEN_BINARY), list);
    Outcome run;
    if (!process.waitForStarted(10000) || !process.waitForFinished(30000)) {
      process.kill();
      process.waitForFinished(5000);
      return run;
    }
    run.exit_status = process.exitStatus();
    run.exit_code = process.exitCode();
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
  }

  testsupport::ProgramDesktop desktop_;
};

TEST_F(CommandLineTest, EachRequest_EndsWithItsStatus_AndSaysSoWhereTheUserLooks) {
  const testsupport::OwnXSession x_server({.screen = QStringLiteral("640x480x24")});
  ASSERT_FALSE(x_server.Display().empty()) << "needs Xvfb";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The private desktop holds no display; each case adds the one it names.
    QProcessEnvironment environment = desktop_.Environment();
    if (c.display == Display::kX11) {
      environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x_server.Display()));
      environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    } else if (c.display == Display::kAbsentWayland) {
      environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("no-compositor-here"));
    }
    const Outcome run = Start(c.arguments, environment);
    EXPECT_EQ(run.exit_status, QProcess::NormalExit) << run.err;
    EXPECT_EQ(run.exit_code, c.status) << run.err;
    if (std::string(c.out) == "*") {
      EXPECT_NE(run.out.find(c.out_has), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.out, c.out);
    }
    if (*c.err_has == '\0') {
      EXPECT_EQ(run.err, "");
      continue;
    }
    // The program's own answer is one line, the last; Qt may have said
    // before it which display it could not open.
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(c.err_has, 0), 0u) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    if (c.display != Display::kAbsentWayland) {
      EXPECT_EQ(lines.size(), 1u) << run.err;
    }
  }
}

TEST_F(CommandLineTest, Help_NamesEveryOptionAndTheHeadlessTool) {
  const Outcome run = Start({"--help"}, desktop_.Environment());
  ASSERT_EQ(run.exit_code, 0);
  for (const char* text : {"-h, --help", "-v, --version", "-platform NAME", "-display DISPLAY",
                           "clipwarden-capture"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << " in\n" << run.out;
  }
}

// Qt's options reach Qt: the window opens offscreen as -platform asks, with
// no display variable at all, and captures until it is stopped.
TEST_F(CommandLineTest, PlatformOption_ReachesQt_AndTheProgramRuns) {
  QProcess process;
  process.setProcessEnvironment(desktop_.Environment());
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(QStringLiteral(CLIPWARDEN_BINARY),
                {QStringLiteral("-platform"), QStringLiteral("offscreen")});
  ASSERT_TRUE(process.waitForStarted(10000));
  const bool listening = testsupport::WaitUntil(
      [&] {
        return testsupport::SocketClient(desktop_.Port()).Connected() ||
               process.state() == QProcess::NotRunning;
      },
      20s, 50ms);
  EXPECT_TRUE(listening && process.state() == QProcess::Running);
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  ASSERT_TRUE(process.waitForFinished(20000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
}

}  // namespace
}  // namespace clipwarden::app

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
