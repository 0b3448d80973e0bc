#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>

#include "testsupport/qt/ModalDriver.h"
#include "ui/FlashPreview.h"
#include "ui/ShockwaveEx.h"
#include "ui/tests/PlayerTestSupport.h"

// This executable is built into a directory of its own that holds no player
// movie, as an installation that lost the file would be.
namespace clipwarden::ui {
namespace {

int BrightPixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) > 100) ++count;
    }
  }
  return count;
}

// The preview as the main window wires it: the control fills a panel, its
// click toggles the preview, and a failure would be shown in a message box.
class WithoutMovie : public ::testing::Test, protected test::PreviewPanel {
 protected:
  void SetUp() override {
    ASSERT_FALSE(QFileInfo::exists(FlashPreview::MoviePath()))
        << "this test must run where there is no movie";
    ShowPanel({"-c:v", "flv1", "-c:a", "libmp3lame"}, QSize(346, 346));
  }

  testsupport::ModalDriver boxes_;
};

TEST_F(WithoutMovie, SelectingAnEntry_ShowsTheLineInThePanel_AndNoBox) {
  EXPECT_NO_THROW(preview_.SelectItem(server_.Url("/clip.flv") + "\r\n"));
  EXPECT_TRUE(preview_.PreviewPlaying());
  EXPECT_TRUE(player_.StatusText().startsWith("Cannot play this video ("))
      << player_.StatusText().toStdString();
  EXPECT_TRUE(player_.StatusText().contains(FlashPreview::MoviePath()))
      << player_.StatusText().toStdString();
  EXPECT_GT(BrightPixels(panel_.grab().toImage()), 50) << "the line is painted in the panel";
  EXPECT_FALSE(player_.PlaybackPosition().has_value()) << "no movie, so nothing plays";

  // The list reports the entry losing the selection too; a click pauses.
  EXPECT_NO_THROW(preview_.SelectItem(server_.Url("/clip.flv") + "\r\n"));
  QTest::mouseClick(&player_, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  EXPECT_FALSE(preview_.PreviewPlaying());
  EXPECT_TRUE(player_.StatusText().startsWith("Cannot play this video ("));
  EXPECT_TRUE(boxes_.Messages().empty()) << boxes_.Messages()[0].text.toStdString();
}

}  // namespace
}  // namespace clipwarden::ui
