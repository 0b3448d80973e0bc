#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <string>
#include <vector>

#include "ui/FlashPreview.h"
#include "ui/ShockwaveFlashObjects_TLB.h"

namespace clipwarden::ui {
namespace {

using Log = std::vector<std::string>;

// Records the player operations in order; can be told to fail one of them.
class RecordingPlayer : public TShockwaveFlash {
 public:
  Log log;
  std::string fail_on;

  void SetMovie(const QString& path) override {
    Record("Movie " + QFileInfo(path).fileName().toStdString());
  }
  bool Menu() override { return true; }
  void SetMovieVariable(const QString& name, const QString& value) override {
    Record(name.toStdString() + " " + value.toStdString());
  }

 private:
  void Record(const std::string& call) {
    if (!fail_on.empty() && call.rfind(fail_on, 0) == 0) throw PlayerError("player says no");
    log.push_back(call);
  }
};

const std::string kUrlA = "http://a.example:80/one.flv\r\n";
const std::string kUrlB = "http://b.example:80/two.flv\r\n";

TEST(FlashPreview, MoviePath_IsBesideTheExecutable) {
  EXPECT_EQ(FlashPreview::MoviePath(), QCoreApplication::applicationDirPath() + "/pvFLVPlayer.dat");
  EXPECT_TRUE(QFileInfo::exists(FlashPreview::MoviePath()))
      << "the build copies the movie beside the tests";
}

TEST(FlashPreview, SelectItem_LoadsMovieThenSendsUrlWithItsLineEnd) {
  RecordingPlayer player;
  FlashPreview preview(player);
  preview.SelectItem(kUrlA);
  EXPECT_EQ(player.log, (Log{"Movie pvFLVPlayer.dat", "FLVPath " + kUrlA}));
  EXPECT_TRUE(preview.PreviewPlaying());
}

// The list reports a moving selection as the old entry losing it, then the
// new one gaining it; a cleared selection as the old entry losing it.
struct SelectionCase {
  const char* name;
  std::vector<std::string> notified;
  Log expected;
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class SelectionChanges : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionChanges, StartAPreviewForEveryNotification) {
  RecordingPlayer player;
  FlashPreview preview(player);
  for (const std::string& url : GetParam().notified) preview.SelectItem(url);
  EXPECT_EQ(player.log, GetParam().expected);
  EXPECT_TRUE(preview.PreviewPlaying());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelectionChanges,
    ::testing::Values(SelectionCase{"AThenB",
                                    {kUrlA, kUrlA, kUrlB},
                                    Log{"Movie pvFLVPlayer.dat", "FLVPath " + kUrlA,
                                        "Movie pvFLVPlayer.dat", "FLVPath " + kUrlA,
                                        "Movie pvFLVPlayer.dat", "FLVPath " + kUrlB}},
                      SelectionCase{"AThenCleared",
                                    {kUrlA, kUrlA},
                                    Log{"Movie pvFLVPlayer.dat", "FLVPath " + kUrlA,
                                        "Movie pvFLVPlayer.dat", "FLVPath " + kUrlA}}),
    [](const ::testing::TestParamInfo<SelectionCase>& param) {
      return std::string(param.param.name);
    });

TEST(FlashPreview, ClicksBeforeAnySelection_PlayThenPause) {
  RecordingPlayer player;
  FlashPreview preview(player);
  preview.PlayerClick();
  EXPECT_TRUE(preview.PreviewPlaying());
  preview.PlayerClick();
  EXPECT_FALSE(preview.PreviewPlaying());
  EXPECT_EQ(player.log, (Log{"FLVPlay any_value_here", "FLVPause any_value_here"}));
}

TEST(FlashPreview, ClickAfterSelection_Pauses) {
  RecordingPlayer player;
  FlashPreview preview(player);
  preview.SelectItem(kUrlA);
  preview.PlayerClick();
  EXPECT_EQ(player.log.back(), "FLVPause any_value_here");
  EXPECT_FALSE(preview.PreviewPlaying());
}

struct FailureCase {
  const char* name;
  std::string failing_call;
  bool playing_before;
  Log expected;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PlayerFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PlayerFailures, PropagateAndKeepPreviewPlaying) {
  const FailureCase& c = GetParam();
  RecordingPlayer player;
  FlashPreview preview(player);
  if (c.playing_before) preview.PlayerClick();
  player.log.clear();
  player.fail_on = c.failing_call;
  if (c.failing_call == "FLVPlay" || c.failing_call == "FLVPause") {
    EXPECT_THROW(preview.PlayerClick(), PlayerError);
  } else {
    EXPECT_THROW(preview.SelectItem(kUrlA), PlayerError);
  }
  EXPECT_EQ(preview.PreviewPlaying(), c.playing_before);
  EXPECT_EQ(player.log, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlayerFailures,
    ::testing::Values(FailureCase{"MovieFails_UrlNotSent", "Movie", false, Log{}},
                      FailureCase{"MovieFailsWhilePlaying", "Movie", true, Log{}},
                      FailureCase{"PathFails", "FLVPath", false, Log{"Movie pvFLVPlayer.dat"}},
                      FailureCase{"PlayFails", "FLVPlay", false, Log{}},
                      FailureCase{"PauseFails", "FLVPause", true, Log{}}),
    [](const ::testing::TestParamInfo<FailureCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace clipwarden::ui
