// The browser companion as the window shows it: the real host program,
// started as a browser starts it, connects to the running window, reports a
// video, and goes.

#include <QProcess>
#include <QTableWidget>
#include <QTest>
#include <string>

#include "app/tests/MainFormFixture.h"
#include "browser/NativeFrame.h"

namespace clipwarden::app {
namespace {

class CompanionPanelTest : public TMainFormTest {
 protected:
  // The host as Chromium starts it, its standard input a pipe the test writes.
  void StartHost() {
    host_.setProgram(QStringLiteral(CLIPWARDEN_BROWSER_HOST));
    host_.setArguments({QStringLiteral("chrome-extension://dmelackjhjcplgodpphdjhkgblgdbbgp/")});
    host_.start();
    ASSERT_TRUE(host_.waitForStarted(10000)) << host_.errorString().toStdString();
  }
  void TearDown() override {
    if (host_.state() != QProcess::NotRunning) {
      host_.closeWriteChannel();
      host_.waitForFinished(10000);
    }
  }

  QProcess host_;
};

TEST_F(CompanionPanelTest, ShowsAConnectedCompanionAndItsEntries) {
  ShowAndCapture();
  EXPECT_FALSE(Form().CompanionPanel()->isVisible()) << "no companion has come yet";

  StartHost();
  ASSERT_TRUE(WaitRunningEvents([this] { return Form().CompanionPanel()->isVisible(); }));
  EXPECT_EQ(Form().CompanionPanel()->text(), QStringLiteral("Browser: on"));

  const std::string report =
      R"({"type":"report","url":"https://cdn.test/v/clip.flv","method":"GET","status":200,)"
      R"("content_type":"video/x-flv","size":1536,"time":1700000000000,"cookie":"s=1"})";
  const std::string frame = browser::EncodeFrame(report);
  host_.write(frame.data(), static_cast<qint64>(frame.size()));
  ASSERT_TRUE(WaitRunningEvents([this] { return Form().ListView()->rowCount() == 1; }));
  QTableWidgetItem* link = Form().ListView()->item(0, 0);
  EXPECT_EQ(link->text(), QStringLiteral("https://cdn.test:443/v/clip.flv"));
  EXPECT_EQ(Form().ListView()->item(0, 1)->text(), QStringLiteral("1.5KB"));
  EXPECT_TRUE(link->toolTip().contains(QStringLiteral("browser companion")))
      << link->toolTip().toStdString();
  EXPECT_FALSE(link->toolTip().contains(QStringLiteral("s=1")));
  EXPECT_EQ(Form().StatusPanel()->text(), StatusText(1));

  // The browser closes the host: the companion is gone.
  host_.closeWriteChannel();
  ASSERT_TRUE(host_.waitForFinished(10000));
  EXPECT_EQ(host_.exitCode(), 0) << host_.readAllStandardError().toStdString();
  ASSERT_TRUE(WaitRunningEvents(
      [this] { return Form().CompanionPanel()->text() == QStringLiteral("Browser: off"); }));
  EXPECT_TRUE(Form().CompanionPanel()->isVisible());
}

TEST_F(CompanionPanelTest, AProxyEntryKeepsItsPlainTooltip) {
  ShowAndCapture();
  const std::string url = AddVideo(false);
  EXPECT_EQ(Form().ListView()->item(0, 0)->toolTip().toStdString(), UrlWithoutLineEnd(url));
}

}  // namespace
}  // namespace clipwarden::app
