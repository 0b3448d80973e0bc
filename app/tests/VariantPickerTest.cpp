// The window's choice of quality, driven through the real window: a master
// playlist or a manifest with three variants (made by the ffmpeg program,
// served on loopback), saved with "Save video as...": the question lists
// each variant with its picture size and bit rate, best first and selected,
// and the variant the user clicks is the one saved, with its audio.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/VariantPicker.h"
#include "app/tests/MainFormFixture.h"
#include "capture/ListingRule.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/StreamMedia.h"
#include "testsupport/TempDir.h"

namespace clipwarden::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::StreamMedia;

class VariantPickerTest : public TMainFormTest {
 protected:
  void SetUp() override {
    TMainFormTest::SetUp();
    ASSERT_TRUE(StreamMedia::Get().Ready()) << "the ffmpeg program could not make the streams";
    capture_ = std::make_unique<CaptureApp>(".", true);
    listed_word_ = QStringLiteral("Media");
    ShowAndCapture();
  }

  // Answers the quality question with the row that starts with `pick`
  // (clicked, then OK), or Cancel when `pick` is empty, and the save dialog
  // with `destination`; records the rows as the question showed them.
  void AnswerWith(const QString& pick, const fs::path& destination) {
    modal_ = std::make_unique<ModalDriver>([=, this](QDialog& dialog) {
      // The box that says the qualities are still being read (on a slow
      // machine) closes by itself.
      if (dialog.objectName() == QStringLiteral("VariantWaitDialog")) return;
      if (auto* picker = qobject_cast<VariantDialog*>(&dialog)) {
        QListWidget* list = picker->List();
        selected_at_start_ = list->currentRow();
        for (int i = 0; i < list->count(); ++i) rows_.push_back(list->item(i)->text());
        auto* buttons = picker->findChild<QDialogButtonBox*>();
        ASSERT_NE(buttons, nullptr);
        if (pick.isEmpty()) {
          QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
          return;
        }
        const QList<QListWidgetItem*> found = list->findItems(pick, Qt::MatchStartsWith);
        ASSERT_EQ(found.size(), 1) << pick.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(found[0]).center());
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        return;
      }
      auto* files = qobject_cast<QFileDialog*>(&dialog);
      ASSERT_NE(files, nullptr) << dialog.metaObject()->className();
      ++file_dialogs_;
      auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      name->setText(QString::fromStdString(destination.string()));
      static_cast<QDialog*>(files)->accept();
    });
  }

  testsupport::FolderOrigin origin_{StreamMedia::Get().Root()};
  testsupport::TempDir out_;
  std::vector<QString> rows_;
  int selected_at_start_ = -1;
  int file_dialogs_ = 0;
};

struct PickCase {
  const char* name;
  const char* path;
  const char* type;
  const char* pick;  // the start of the row the user clicks
  int height;        // of the saved video
};

void PrintTo(const PickCase& c, std::ostream* os) { *os << c.name; }

class PickedQuality : public VariantPickerTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(PickedQuality, ListsEachVariantWithSizeAndBitRate_AndSavesTheOnePicked) {
  const PickCase& c = GetParam();
  AddMedia(origin_.Url(c.path), c.type);
  const fs::path destination = out_.Path() / "saved.mp4";
  AnswerWith(QString::fromUtf8(c.pick), destination);

  QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  ASSERT_TRUE(WaitRunningEvents([&] { return fs::exists(destination); }, 60s));

  // Best first, and the best selected until the user picks another.
  ASSERT_EQ(rows_.size(), 3u);
  const char* sizes[] = {"640\u00d7360, ", "320\u00d7180, ", "160\u00d790, "};
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    EXPECT_TRUE(rows_[i].startsWith(QString::fromUtf8(sizes[i]))) << rows_[i].toStdString();
    EXPECT_TRUE(rows_[i].endsWith(QStringLiteral(" kbit/s")) ||
                rows_[i].endsWith(QStringLiteral(" Mbit/s")))
        << rows_[i].toStdString();
  }
  EXPECT_EQ(selected_at_start_, 0);
  EXPECT_EQ(file_dialogs_, 1);
  const testsupport::MediaProbe saved = testsupport::Probe(destination);
  EXPECT_EQ(saved.video_height, c.height);
  EXPECT_EQ(saved.video_streams, 1);
  EXPECT_EQ(saved.audio_streams, 1);
  EXPECT_TRUE(testsupport::DecodesCleanly(destination));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PickedQuality,
                         ::testing::Values(PickCase{"HlsMaster", "hls/master.m3u8",
                                                    "application/vnd.apple.mpegurl", "320\u00d7180",
                                                    180},
                                           PickCase{"DashManifest", "dash/manifest.mpd",
                                                    "application/dash+xml", "160\u00d790", 90}),
                         [](const ::testing::TestParamInfo<PickCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST_F(VariantPickerTest, CancelInTheQuestionSavesNothing_AndOneVariantIsNotAsked) {
  AddMedia(origin_.Url("hls/master.m3u8"), "application/vnd.apple.mpegurl");
  AnswerWith(QString(), out_.Path() / "cancelled.mp4");
  QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  ASSERT_TRUE(WaitRunningEvents([&] { return !rows_.empty(); }));
  ASSERT_TRUE(WaitRunningEvents([] { return QApplication::activeModalWidget() == nullptr; }));
  QTest::qWait(100);
  EXPECT_EQ(rows_.size(), 3u);
  EXPECT_EQ(file_dialogs_, 0);

  // A master playlist of one variant: straight to the save dialog.
  rows_.clear();
  AddMedia(origin_.Url("muxed.m3u8"), "application/vnd.apple.mpegurl");
  const fs::path destination = out_.Path() / "plain.mp4";
  AnswerWith(QStringLiteral("unused"), destination);
  QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  ASSERT_TRUE(WaitRunningEvents([&] { return fs::exists(destination); }, 60s));
  EXPECT_TRUE(rows_.empty());
  EXPECT_EQ(file_dialogs_, 1);
  EXPECT_EQ(testsupport::Probe(destination).video_height, 180);
  EXPECT_EQ(std::vector<fs::path>{destination},
            std::vector<fs::path>(fs::directory_iterator(out_.Path()), {}));
}

}  // namespace
}  // namespace clipwarden::app
