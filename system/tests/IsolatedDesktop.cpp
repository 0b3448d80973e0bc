#include "testsupport/qt/IsolatedDesktop.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  clipwarden::testsupport::IsolateDesktop("clipwarden-desktop");
  ::unsetenv("DISPLAY");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
