// The main of the tests that start programs and wait for them through Qt's
// event loop: GoogleTest in a QCoreApplication, which needs no display and
// chooses no platform, around the steps the executable registered
// (testsupport/MainSteps.h).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "testsupport/MainSteps.h"

int main(int argc, char** argv) {
  using clipwarden::testsupport::MainSteps;
  MainSteps::RunBeforeStart();
  int result = 0;
  {
    QCoreApplication application(argc, argv);
    MainSteps::RunAfterApplication();
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  MainSteps::RunAtEnd();
  return result;
}
