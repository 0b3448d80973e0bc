/*
 * Checks the lock that admits one running program: where its file lies, that a holder shuts out a
 * second one, and which message a refused start shows.
 */
#include <gtest/gtest.h>

#include <QLockFile>

#include "app/SingleInstance.h"
#include "app/tests/AppTestEnvironment.h"
#include "testsupport/qt/ModalDriver.h"

namespace clipwarden::app {
namespace {

TEST(SingleInstanceTest, LockLivesInTheSessionRuntimeFolder) {
  EXPECT_EQ(SingleInstance::LockPath().toStdString(),
            (testing::Root() / "runtime" / "ClipwardenProcess.lock").string());
}

TEST(SingleInstanceTest, SecondGuard_IsRefusedWhileTheFirstHolds_AndAdmittedAfter) {
  {
    // The inner scope ends the first holder, whose destructor has to free the lock. The failed
    // attempt by second must not disturb that, or next would be refused.
    SingleInstance first;
    ASSERT_TRUE(first.TryAcquire());
    SingleInstance second;
    EXPECT_FALSE(second.TryAcquire());
  }
  SingleInstance next;
  EXPECT_TRUE(next.TryAcquire());
}

TEST(SingleInstanceTest, Refusal_ShowsTheMessageCaptionedError) {
  testsupport::ModalDriver driver;
  SingleInstance::ShowAlreadyRunning();
  ASSERT_EQ(driver.Messages().size(), 1u);
  EXPECT_EQ(driver.Messages()[0].caption, QStringLiteral("Error"));
  EXPECT_EQ(driver.Messages()[0].text,
            QStringLiteral("Another Clipwarden is running. Only one process is allowed."));
  EXPECT_EQ(driver.Messages()[0].icon, QMessageBox::Information);
}

}  // namespace
}  // namespace clipwarden::app
