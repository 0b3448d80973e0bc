#include <gtest/gtest.h>

#include <QApplication>

// The player tests drive real widgets: headless unless a platform is named,
// silent audio unless asked otherwise.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("CLIPWARDEN_AUDIO_NULL")) qputenv("CLIPWARDEN_AUDIO_NULL", "1");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
