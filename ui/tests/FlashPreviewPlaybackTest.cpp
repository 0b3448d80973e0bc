#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "testsupport/SkipOrFail.h"
#include "ui/FlashPreview.h"
#include "ui/ShockwaveEx.h"
#include "ui/tests/PlayerTestSupport.h"

namespace clipwarden::ui {
namespace {

constexpr int kWaitMs = 10000;

// Pixels of the test pattern: clearly coloured, unlike the black background
// and grey text.
int ColouredPixels(const QImage& image, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); y += 2) {
    for (int x = area.left(); x <= area.right(); x += 2) {
      const QColor colour = image.pixelColor(x, y);
      if (colour.saturation() > 100 && colour.value() > 60) ++count;
    }
  }
  return count;
}

struct Codec {
  const char* name;
  QStringList arguments;
};

void PrintTo(const Codec& codec, std::ostream* out) { *out << codec.name; }

// The preview as the main window wires it: the control fills a panel and
// its click toggles the preview.
class Playback : public ::testing::TestWithParam<Codec>, protected test::PreviewPanel {
 protected:
  void SetUp() override { ShowPanel(GetParam().arguments, QSize(480, 360)); }

  double Position() const { return player_.PlaybackPosition().value_or(-1); }

  bool AdvancesPast(double mark) {
    return QTest::qWaitFor([&] { return Position() > mark + 0.3; }, kWaitMs);
  }
};

TEST_P(Playback, SelectPlays_ClickPauses_NextClickResumes) {
  preview_.SelectItem(server_.Url("/clip.flv") + "\r\n");
  ASSERT_TRUE(AdvancesPast(0.0)) << "position " << Position();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player_.FrameDrawn(); }, kWaitMs));
  const QImage picture = player_.grab().toImage();
  EXPECT_GT(ColouredPixels(picture, picture.rect()), 100);

  QTest::mouseClick(&player_, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  EXPECT_FALSE(preview_.PreviewPlaying());
  ASSERT_TRUE(QTest::qWaitFor([&] { return player_.Paused(); }, kWaitMs));
  const double paused_at = Position();
  QTest::qWait(800);
  EXPECT_DOUBLE_EQ(Position(), paused_at) << "the position stays while paused";

  QTest::mouseClick(&player_, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  EXPECT_TRUE(preview_.PreviewPlaying());
  EXPECT_TRUE(AdvancesPast(paused_at)) << "paused at " << paused_at << ", now " << Position();
  EXPECT_TRUE(player_.StatusText().isEmpty());
}

TEST_P(Playback, WholePictureKeepsItsProportionsOnBlack) {
  preview_.SelectItem(server_.Url("/clip.flv") + "\r\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return player_.FrameDrawn(); }, kWaitMs));
  ASSERT_EQ(player_.size(), QSize(480, 360)) << "the control follows its panel";
  panel_.resize(600, 360);
  // A 4:3 picture in 600 x 360 is 480 wide, with 60 black columns each side.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QImage image = player_.grab().toImage();
        return ColouredPixels(image, QRect(0, 0, 50, 360)) == 0 &&
               ColouredPixels(image, QRect(550, 0, 50, 360)) == 0 &&
               ColouredPixels(image, QRect(70, 0, 460, 360)) > 100;
      },
      kWaitMs));
}

TEST_P(Playback, LoadingTheMovieAgain_StopsTheVideo) {
  preview_.SelectItem(server_.Url("/clip.flv") + "\r\n");
  ASSERT_TRUE(AdvancesPast(0.0));
  player_.SetMovie(FlashPreview::MoviePath());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !player_.PlaybackPosition().has_value(); }, kWaitMs));
  EXPECT_FALSE(player_.FrameDrawn());
}

// Under a real X server the frame must reach the screen, not just the widget.
TEST_P(Playback, ScreenshotShowsTheFrame) {
  if (QGuiApplication::platformName() != "xcb")
    CLIPWARDEN_SKIP_OR_FAIL_IN_CI("needs a real display (run under xvfb-run)");
  preview_.SelectItem(server_.Url("/clip.flv") + "\r\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return player_.FrameDrawn(); }, kWaitMs));
  QTest::qWait(300);
  const QImage shot = panel_.screen()->grabWindow(panel_.winId()).toImage();
  if (const QString keep = qEnvironmentVariable("CLIPWARDEN_TEST_SCREENSHOT_DIR");
      !keep.isEmpty()) {
    shot.save(keep + "/preview-" + GetParam().name + ".png");
  }
  EXPECT_GT(ColouredPixels(shot, shot.rect()), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, Playback,
    ::testing::Values(Codec{"SorensonSparkMp3", {"-c:v", "flv1", "-c:a", "libmp3lame"}},
                      Codec{"H264Aac", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}}),
    [](const ::testing::TestParamInfo<Codec>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace clipwarden::ui
