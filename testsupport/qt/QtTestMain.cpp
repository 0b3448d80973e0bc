// The main of the tests that drive widgets: GoogleTest in a QApplication,
// headless (offscreen) unless the run names a platform, around the steps the
// executable registered (testsupport/MainSteps.h).
#include <gtest/gtest.h>

#include <QApplication>

#include "testsupport/MainSteps.h"

int main(int argc, char** argv) {
  using clipwarden::testsupport::MainSteps;
  MainSteps::RunBeforeStart();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int result = 0;
  {
    QApplication application(argc, argv);
    MainSteps::RunAfterApplication();
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  MainSteps::RunAtEnd();
  return result;
}
