#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "ui/FlashPreview.h"
#include "ui/ShockwaveFlashObjects_TLB.h"
#include "ui/tests/PlayerTestSupport.h"

namespace clipwarden::ui {
namespace {

constexpr int kWaitMs = 15000;

QString WriteMovie(const QTemporaryDir& dir, const QByteArray& text) {
  const QString path = dir.filePath("pvFLVPlayer.dat");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return {};
  return path;
}

bool AnyBrightPixel(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) > 100) return true;
    }
  }
  return false;
}

bool NoMessageBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) return false;
  }
  return QApplication::activeModalWidget() == nullptr;
}

TEST(TShockwaveFlash, StartsBlackAt346Square) {
  TShockwaveFlash player;
  EXPECT_EQ(player.size(), QSize(346, 346));
  EXPECT_EQ(player.sizeHint(), QSize(346, 346));
  const QImage image = player.grab().toImage();
  EXPECT_EQ(image.pixelColor(173, 173), QColor(0, 0, 0));
}

// A movie that cannot be read is shown in the player area like a video that
// cannot play; the player stays without a movie until one loads.
class UnreadableMovies : public ::testing::TestWithParam<const char*> {};

TEST_P(UnreadableMovies, ShowALineNamingTheFile_AndTakeNoVariables) {
  QTemporaryDir dir;
  const QString path = dir.filePath(GetParam());
  ASSERT_TRUE(QDir(dir.path()).mkpath("folder/pvFLVPlayer.dat"));
  test::LoopbackFileServer server;
  TShockwaveFlash player;
  player.show();
  player.SetMovie(WriteMovie(dir, "Menu=false\n"));

  EXPECT_NO_THROW(player.SetMovie(path));
  EXPECT_TRUE(player.StatusText().startsWith("Cannot play this video ("))
      << player.StatusText().toStdString();
  EXPECT_TRUE(player.StatusText().contains(path)) << player.StatusText().toStdString();
  EXPECT_TRUE(AnyBrightPixel(player.grab().toImage())) << "the line is painted";
  const QString line = player.StatusText();
  EXPECT_TRUE(player.Menu()) << "back to the player's own default";
  EXPECT_NO_THROW(
      player.SetMovieVariable("FLVPath", QString::fromStdString(server.Url("/x.flv") + "\r\n")));
  EXPECT_EQ(player.StatusText(), line) << "no movie takes the address";
  EXPECT_FALSE(player.PlaybackPosition().has_value());
  EXPECT_TRUE(NoMessageBox());

  player.SetMovie(FlashPreview::MoviePath());
  EXPECT_TRUE(player.StatusText().isEmpty()) << "a movie that loads clears the line";
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableMovies, ::testing::Values("absent/pvFLVPlayer.dat", "folder/pvFLVPlayer.dat"),
    [](const ::testing::TestParamInfo<const char*>& param) {
      return std::string(param.param).substr(0, std::string(param.param).find('/'));
    });

TEST(TShockwaveFlash, Menu_FollowsTheLoadedMovie) {
  QTemporaryDir dir;
  TShockwaveFlash player;
  EXPECT_TRUE(player.Menu());
  player.SetMovie(WriteMovie(dir, "Menu=false\n"));
  EXPECT_FALSE(player.Menu());
  player.SetMovie(FlashPreview::MoviePath());
  EXPECT_TRUE(player.Menu());
}

TEST(TShockwaveFlash, VariablesWithoutAMovie_AreAcceptedAndIgnored) {
  TShockwaveFlash player;
  EXPECT_NO_THROW(player.SetMovieVariable("FLVPlay", "any_value_here"));
  EXPECT_NO_THROW(player.SetMovieVariable("FLVPath", "http://127.0.0.1:1/x.flv\r\n"));
  EXPECT_FALSE(player.PlaybackPosition().has_value());
  EXPECT_TRUE(player.StatusText().isEmpty());
}

struct UnplayableCase {
  const char* name;
  std::string path;  // served path, or a whole address when it has a scheme
};

void PrintTo(const UnplayableCase& c, std::ostream* os) { *os << c.name; }

class UnplayableVideos : public ::testing::TestWithParam<UnplayableCase> {};

TEST_P(UnplayableVideos, ShowALineOfTextAndNoErrorBox) {
  test::LoopbackFileServer server;
  server.Serve("/page.flv", "text/html", "<html><body>This is no video at all.</body></html>");
  const std::string& path = GetParam().path;
  std::string url = path.find("://") != std::string::npos ? path : server.Url(path);
  if (path == "server-gone")
    url = "http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/clip.flv";

  TShockwaveFlash player;
  player.show();
  player.SetMovie(FlashPreview::MoviePath());
  player.SetMovieVariable("FLVPath", QString::fromStdString(url + "\r\n"));

  ASSERT_TRUE(QTest::qWaitFor([&] { return !player.StatusText().isEmpty(); }, kWaitMs)) << url;
  EXPECT_TRUE(player.StatusText().startsWith("Cannot play this video"))
      << player.StatusText().toStdString();
  EXPECT_TRUE(AnyBrightPixel(player.grab().toImage())) << "the line is painted";
  EXPECT_FALSE(player.FrameDrawn());
  EXPECT_TRUE(NoMessageBox());

  player.SetMovie(FlashPreview::MoviePath());
  EXPECT_TRUE(player.StatusText().isEmpty()) << "loading the movie anew clears the line";
}

INSTANTIATE_TEST_SUITE_P(Table, UnplayableVideos,
                         ::testing::Values(UnplayableCase{"NotFound", "/missing.flv"},
                                           UnplayableCase{"NotAVideo", "/page.flv"},
                                           UnplayableCase{"ServerGone", "server-gone"},
                                           UnplayableCase{"NotAWebAddress", "file:///etc/passwd"},
                                           UnplayableCase{"OtherScheme", "av://lavfi:testsrc"}),
                         [](const ::testing::TestParamInfo<UnplayableCase>& param) {
                           return std::string(param.param.name);
                         });

// A server that never answers must not hold up the window: loading the
// movie again and closing the player both return while the load hangs.
TEST(TShockwaveFlash, StalledServer_DoesNotHoldUpReloadOrTeardown) {
  test::LoopbackFileServer server;
  server.Stall("/stall.flv");
  auto player = std::make_unique<TShockwaveFlash>();
  player->show();
  player->SetMovie(FlashPreview::MoviePath());
  player->SetMovieVariable("FLVPath", QString::fromStdString(server.Url("/stall.flv") + "\r\n"));
  QTest::qWait(500);
  EXPECT_TRUE(player->StatusText().isEmpty());
  player->SetMovie(FlashPreview::MoviePath());
  player->SetMovieVariable("FLVPath", QString::fromStdString(server.Url("/stall.flv") + "\r\n"));
  QTest::qWait(300);
  player.reset();
  EXPECT_TRUE(NoMessageBox());
}

}  // namespace
}  // namespace clipwarden::ui
