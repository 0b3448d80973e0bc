#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ui/FlashPreview.h"
#include "ui/PlayerMovie.h"

namespace clipwarden::ui {
namespace {

struct MovieCase {
  const char* name;
  QByteArray text;
  bool menu;
  QString quality;
  QString scale;
  QColor background;
};

void PrintTo(const MovieCase& c, std::ostream* os) { *os << c.name; }

class MovieFiles : public ::testing::TestWithParam<MovieCase> {};

TEST_P(MovieFiles, AreReadIntoSettings) {
  const PlayerMovie settings = PlayerMovie::Parse(GetParam().text);
  EXPECT_EQ(settings.menu, GetParam().menu);
  EXPECT_EQ(settings.quality, GetParam().quality);
  EXPECT_EQ(settings.scale, GetParam().scale);
  EXPECT_EQ(settings.background, GetParam().background);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MovieFiles,
    ::testing::Values(
        MovieCase{"Empty_KeepsDefaults", "", true, "High", "ShowAll", QColor(0, 0, 0)},
        MovieCase{"AllKeys",
                  "[Player]\nQuality=Low\nScale=ExactFit\nBackground=336699\nMenu=false\n", false,
                  "Low", "ExactFit", QColor(0x33, 0x66, 0x99)},
        MovieCase{"CommentsBlanksAndCase", "# c\n; c\n\n  menu = 0 \nQUALITY=Best\n", false, "Best",
                  "ShowAll", QColor(0, 0, 0)},
        MovieCase{"BadValues_KeepDefaults", "Menu=maybe\nBackground=nonsense\nnoequals\n=x\n", true,
                  "High", "ShowAll", QColor(0, 0, 0)},
        MovieCase{"SwitchOnAsMinusOne", "Menu=-1\n", true, "High", "ShowAll", QColor(0, 0, 0)},
        MovieCase{"CrLfLinesAndHashColour", "Scale=NoBorder\r\nBackground=#FF8000\r\nMenu=no\r\n",
                  false, "High", "NoBorder", QColor(0xff, 0x80, 0x00)},
        MovieCase{"LastValueWins_NoFinalLineEnd", "Quality=Low\nQuality=Medium", true, "Medium",
                  "ShowAll", QColor(0, 0, 0)},
        MovieCase{"ValueMayHoldEquals", "Scale=a=b\n", true, "High", "a=b", QColor(0, 0, 0)},
        MovieCase{"BinaryJunk_KeepsDefaults", QByteArray("\x00\xff\xfe=\x01\n\x80menu", 11), true,
                  "High", "ShowAll", QColor(0, 0, 0)}),
    [](const ::testing::TestParamInfo<MovieCase>& param) { return std::string(param.param.name); });

TEST(PlayerMovie, InstalledMovie_HasTheInitialSettings) {
  QString error;
  const std::optional<PlayerMovie> settings = PlayerMovie::Read(FlashPreview::MoviePath(), error);
  ASSERT_TRUE(settings.has_value()) << error.toStdString();
  EXPECT_EQ(settings->window_mode, "Window");
  EXPECT_EQ(settings->quality, "High");
  EXPECT_EQ(settings->scale, "ShowAll");
  EXPECT_EQ(settings->background, QColor(0, 0, 0));
  EXPECT_TRUE(settings->menu);
}

TEST(PlayerMovie, Read_TakesTheFileAsParseDoes) {
  QTemporaryDir dir;
  const QByteArray text = "Quality=Low\r\nMenu=false\r\n";
  QFile file(dir.filePath("movie.dat"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
  file.close();
  QString error;
  const std::optional<PlayerMovie> settings = PlayerMovie::Read(file.fileName(), error);
  ASSERT_TRUE(settings.has_value()) << error.toStdString();
  EXPECT_EQ(settings->quality, "Low");
  EXPECT_FALSE(settings->menu);
}

class UnreadableFiles : public ::testing::TestWithParam<const char*> {};

TEST_P(UnreadableFiles, GiveNothing_AndAReasonNamingTheFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath("folder"));
  const QString path = dir.filePath(GetParam());
  QString error;
  EXPECT_FALSE(PlayerMovie::Read(path, error).has_value());
  EXPECT_TRUE(error.contains("\"" + path + "\"")) << error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadableFiles, ::testing::Values("absent.dat", "folder"));

}  // namespace
}  // namespace clipwarden::ui
