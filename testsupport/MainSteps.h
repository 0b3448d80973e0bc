#pragma once

#include <functional>

namespace clipwarden::testsupport {

// What one test executable prepares around the shared test main
// (testsupport/GTestMain.cpp, testsupport/qt/QtTestMain.cpp). A file linked
// into the executable holds one static instance:
//
//   const testsupport::MainSteps kSteps{{.before_start = [] { ... }}};
//
// `before_start` runs first in main(), before GoogleTest or any Qt object
// reads the environment; `after_application` once the QApplication exists
// (the Qt main only); `at_end` after the tests have run and the
// QApplication is gone. Steps of several instances run in the order they
// were made.
class MainSteps {
 public:
  struct Steps {
    std::function<void()> before_start = nullptr;
    std::function<void()> after_application = nullptr;
    std::function<void()> at_end = nullptr;
  };
  explicit MainSteps(Steps steps);

  // Called by the shared mains.
  static void RunBeforeStart();
  static void RunAfterApplication();
  static void RunAtEnd();
};

}  // namespace clipwarden::testsupport
