#include "app/tests/AppTestEnvironment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/ProgramSetup.h"
#include "app/tests/DesktopWindows.h"
#include "testsupport/MainSteps.h"
#include "testsupport/qt/IsolatedDesktop.h"

namespace clipwarden::app::testing {
namespace {

std::filesystem::path XdgOpenLog() { return testsupport::Root() / "xdg-open.log"; }

// One call per line group: the argument count, one argument a line, then
// "end". The shell writes a group in several writes, so a reader that comes
// in between sees a group without its "end" and leaves it for later.
void WriteFakeXdgOpen(const std::filesystem::path& bin) {
  const std::filesystem::path script = bin / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\n"
                        << "{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                           "echo end; } >> '"
                        << XdgOpenLog().string() << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

}  // namespace

void IsolateDesktop() {
  testsupport::IsolateDesktop("clipwarden-app");
  WriteFakeXdgOpen(testsupport::BinDir());
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

std::vector<std::vector<std::string>> XdgOpenCalls() {
  std::ifstream log(XdgOpenLog());
  std::vector<std::vector<std::string>> calls;
  std::string line;
  while (std::getline(log, line)) {
    std::size_t count = 0;
    std::istringstream(line) >> count;
    std::vector<std::string> arguments(count);
    for (std::string& argument : arguments) {
      if (!std::getline(log, argument)) return calls;
    }
    std::string end;
    if (!std::getline(log, end) || end != "end") return calls;
    calls.push_back(std::move(arguments));
  }
  return calls;
}

void ClearXdgOpenCalls() {
  std::error_code ignored;
  std::filesystem::remove(XdgOpenLog(), ignored);
}

namespace {

// Made before the application, ended after it: Qt reads what the window
// manager supports once.
std::optional<TestWindowManager> window_manager;

const testsupport::MainSteps kPrivateDesktop{{
    .before_start =
        [] {
          IsolateDesktop();
          window_manager.emplace();
        },
    .after_application = [] { SetUpApplication(); },
    .at_end = [] { window_manager.reset(); },
}};

}  // namespace
}  // namespace clipwarden::app::testing
