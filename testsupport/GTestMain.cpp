// The main of the tests without a QApplication: GoogleTest's, around the
// steps the executable registered (testsupport/MainSteps.h).
#include <gtest/gtest.h>

#include "testsupport/MainSteps.h"

int main(int argc, char** argv) {
  using clipwarden::testsupport::MainSteps;
  MainSteps::RunBeforeStart();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  MainSteps::RunAtEnd();
  return result;
}
