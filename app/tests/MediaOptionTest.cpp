// The window's media option, driven through the real window, its real proxy
// and origins on loopback: what it lists with the option off and on, the
// preview of today's media, and saving a media entry to a file with the
// progress bar, a cancel and the sentences of a save that fails.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/MediaSaveFlow.h"
#include "app/SaveProgressPanel.h"
#include "app/tests/MediaOptionFixture.h"
#include "capture/ListingRule.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/SocketClient.h"
#include "testsupport/TempDir.h"
#include "testsupport/qt/LoopbackFileServer.h"
#include "testsupport/qt/Pictures.h"
#include "ui/ShockwaveEx.h"

namespace clipwarden::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::MediaFault;
using testsupport::MediaFiles;
using testsupport::MediaOrigin;

// Fetches `url` through the proxy at `port` as a media player does: ffmpeg
// reads the whole stream (a playlist's segments included) and throws the
// packets away.
bool PlayThroughProxy(std::uint16_t port, const std::string& url) {
  return testsupport::RunCommand("http_proxy=http://127.0.0.1:" + std::to_string(port) +
                                 " ffmpeg -nostdin -v error -i '" + url +
                                 "' -map 0 -c copy -f null - 2>&1");
}

// ------------------------------------------------------------ listing

class MediaListing : public MediaOptionTest, public ::testing::WithParamInterface<Option> {};

TEST_P(MediaListing, EachKindIsListedOnceWithoutItsSegments_OnlyWithTheOptionOn) {
  const bool on = GetParam() != Option::kOff;
  StartRun(GetParam());
  ShowAndCapture();
  MediaOrigin origin;
  const std::string flv_body(2048, 'F');
  testsupport::LoopbackOrigin flv(testsupport::LoopbackOrigin::Replying(
      "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 2048\r\n\r\n" + flv_body));
  const std::string flv_url = "http://127.0.0.1:" + std::to_string(flv.Port()) + "/v/clip.flv";

  for (const char* name : {"clip.mp4", "clip.webm", "index.m3u8", "manifest.mpd"}) {
    EXPECT_TRUE(PlayThroughProxy(port_, origin.Url(name))) << name;
  }
  // A second play lists nothing new; a missing file is no video.
  EXPECT_TRUE(PlayThroughProxy(port_, origin.Url("clip.mp4")));
  for (const std::string& url : {flv_url, origin.Url("gone.mp4")}) {
    testsupport::SocketClient browser(port_);
    browser.Send("GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    browser.ReadUntilClose();
  }

  // The segments went through the proxy too.
  std::set<std::string> fetched;
  for (const std::string& request : origin.Requests()) {
    fetched.insert(request.substr(0, request.find(" HTTP/")));
  }
  EXPECT_TRUE(fetched.contains("GET /seg1.ts"));
  EXPECT_TRUE(fetched.contains("GET /chunk-stream0-00002.m4s"));

  const std::size_t expected_count = on ? 5 : 1;
  ASSERT_TRUE(WaitRunningEvents([&] { return Form().Catalogue().Count() >= expected_count; }));
  WaitForScreen();
  ExpectRowsInCatalogueOrder();
  std::map<std::string, std::string> rows;
  for (const capture::CatalogueEntry& entry : Form().Catalogue().Snapshot()) {
    rows[UrlWithoutLineEnd(entry.url_text)] = entry.size_text;
  }
  std::map<std::string, std::string> expected = {{flv_url, "2KB"}};
  if (on) {
    const auto size_of = [&](const char* name) {
      return capture::MakeSizeText(std::to_string(fs::file_size(media_.Root() / name)));
    };
    expected[origin.Url("clip.mp4")] = size_of("clip.mp4");
    expected[origin.Url("clip.webm")] = size_of("clip.webm");
    expected[origin.Url("index.m3u8")] = "Unknown";
    expected[origin.Url("manifest.mpd")] = "Unknown";
  }
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(Form().StatusPanel()->text(), StatusText(expected_count));

  // The menus keep their designed items and captions either way.
  const std::vector<std::pair<const char*, const char*>> items = {
      {"MMSaveVideo", "Save video as..."}, {"MMCopyVideoURL", "Copy video URL"},
      {"MMSettings", "Settings..."},       {"MMExit", "Exit"},
      {"PMSaveVideo", "Save video as..."}, {"PMCopyVideoURL", "Copy video URL"}};
  for (const auto& [name, caption] : items) {
    const auto* action = Form().findChild<QAction*>(QString::fromLatin1(name));
    ASSERT_NE(action, nullptr) << name;
    EXPECT_EQ(action->text(), QString::fromLatin1(caption));
  }
  EXPECT_EQ(Form().findChild<QWidget*>(QStringLiteral("SavePanel")) != nullptr, on);
}

INSTANTIATE_TEST_SUITE_P(Options, MediaListing,
                         ::testing::Values(Option::kOff, Option::kSetting, Option::kCommandLine),
                         OptionName);

TEST_F(MediaOptionTest, TheSettingIsOnlyRead_AndOtherValuesLeaveTheOptionOff) {
  for (const char* value : {"0", "yes", ""}) {
    SCOPED_TRACE(value);
    EndRun();
    WriteSetting("ListAllMedia", QString::fromLatin1(value));
    capture_ = std::make_unique<CaptureApp>();
    EXPECT_FALSE(Capture().ListsAllMedia());
    EXPECT_EQ(Form().StatusPanel()->text(), QStringLiteral("Videos Listed: 0"));
  }
  EndRun();
  const fs::path file = system::SettingsStore().FilePath().toStdString();
  fs::remove(file);
  capture_ = std::make_unique<CaptureApp>(".", true);
  Form().show();
  Form().close();
  // The run wrote what it always writes, and no ListAllMedia.
  EXPECT_FALSE(ReadSetting("ListAllMedia").isValid());
}

// ------------------------------------------------------------ preview

TEST_F(MediaOptionTest, PreviewShowsMovingPicturesForEachKind) {
  StartRun(Option::kCommandLine);
  ShowAndCapture();
  MediaOrigin origin;
  QWidget* panel = Form().findChild<QWidget*>(QStringLiteral("PreviewPanel"));
  ASSERT_NE(panel, nullptr);
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"clip.mp4", "video/mp4"},
           {"clip.webm", "video/webm"},
           {"index.m3u8", "application/vnd.apple.mpegurl"},
           {"manifest.mpd", "application/dash+xml"}}) {
    SCOPED_TRACE(name);
    AddMedia(origin.Url(name), type);
    EXPECT_EQ(testsupport::MovingPictureProblem(*panel), "");
    EXPECT_TRUE(Form().PreviewPlaying());
  }
}

// A stream the preview cannot play: where it fails, and the words the
// panel must hold.
struct UnplayableCase {
  const char* name;
  // The playlist or file, made from the server's URL of a path and a port
  // where nothing listens.
  std::function<QByteArray(const std::string& dead_url)> body;
  const char* type;
  bool served;  // false: the entry names the port where nothing listens
  const char* words;
  // The entry is a browser's, with a cookie: the preview goes through its
  // loopback relay, which must say the same.
  bool with_login = false;
};

void PrintTo(const UnplayableCase& c, std::ostream* os) { *os << c.name; }

QByteArray TwoSegmentPlaylist(const std::string& first, const std::string& second) {
  return QByteArray::fromStdString(
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
      "#EXTINF:2.0,\n" +
      first + "\n#EXTINF:2.0,\n" + second + "\n#EXT-X-ENDLIST\n");
}

class PreviewCannotPlay : public MediaOptionTest,
                          public ::testing::WithParamInterface<UnplayableCase> {};

// The panel says why in words, whatever failed: the server's refusal of
// every segment, a host that does not answer, bytes that are no video.
TEST_P(PreviewCannotPlay, SaysWhyInThePanel) {
  const UnplayableCase& c = GetParam();
  StartRun(Option::kCommandLine);
  ShowAndCapture();
  testsupport::LoopbackFileServer server;
  const std::string dead =
      "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/media/";
  server.Serve("/media/stream", c.type, c.body(dead));
  const std::string url = c.served ? server.Url("/media/stream") : dead + "stream";
  capture::CatalogueEntry entry;
  entry.url_text = url + "\r\n";
  entry.size_text = "Unknown";
  entry.media_type = c.type;
  entry.kind = capture::ClassifyMedia(c.type, url).kind;
  if (c.with_login) {
    auto request = std::make_shared<base::RequestHeaders>();
    request->cookie = "session=7";
    entry.request = request;
  }
  Form().Catalogue().AddIfAbsent(entry);
  WaitForScreen();
  Form().ListView()->selectRow(Form().ListView()->rowCount() - 1);
  ui::TShockwaveFlashEx* player = Form().FlashPlayer();
  ASSERT_TRUE(WaitRunningEvents([&] { return !player->StatusText().isEmpty(); }, 60s))
      << "the panel says nothing";
  EXPECT_TRUE(player->StatusText().startsWith(QStringLiteral("Cannot play this video: ")))
      << player->StatusText().toStdString();
  EXPECT_TRUE(player->StatusText().contains(QString::fromLatin1(c.words)))
      << player->StatusText().toStdString();
  // The words are on the screen, not only in the widget.
  const QImage shown = player->grab().toImage();
  EXPECT_GT(std::count_if(reinterpret_cast<const QRgb*>(shown.constBits()),
                          reinterpret_cast<const QRgb*>(shown.constBits()) +
                              shown.sizeInBytes() / static_cast<qsizetype>(sizeof(QRgb)),
                          [](QRgb pixel) { return qGray(pixel) > 150; }),
            20)
      << "the panel is dark";
}

const UnplayableCase kUnplayable[] = {
    {"SegmentsAnswer404",
     [](const std::string&) { return TwoSegmentPlaylist("seg0.ts", "seg1.ts"); },
     "application/vnd.apple.mpegurl", true, "server refused it (HTTP 404"},
    {"SegmentsOnAHostThatDoesNotAnswer",
     [](const std::string& dead) { return TwoSegmentPlaylist(dead + "seg0.ts", dead + "seg1.ts"); },
     "application/vnd.apple.mpegurl", true, "server cannot be reached (Connection refused"},
    {"PlaylistOnAHostThatDoesNotAnswer", [](const std::string&) { return QByteArray(); },
     "application/vnd.apple.mpegurl", false, "server cannot be reached (Connection refused"},
    {"BytesThatAreNoVideo", [](const std::string&) { return QByteArray(20000, '\x5a'); },
     "video/mp4", true, "the player cannot decode it"},
    {"SegmentsAnswer404_WithALogin",
     [](const std::string&) { return TwoSegmentPlaylist("seg0.ts", "seg1.ts"); },
     "application/vnd.apple.mpegurl", true, "server refused it (HTTP 404", true},
    {"PlaylistWithALoginOnAHostThatDoesNotAnswer", [](const std::string&) { return QByteArray(); },
     "application/vnd.apple.mpegurl", false, "server cannot be reached (Connection refused", true},
};

INSTANTIATE_TEST_SUITE_P(Streams, PreviewCannotPlay, ::testing::ValuesIn(kUnplayable),
                         [](const ::testing::TestParamInfo<UnplayableCase>& c) {
                           return std::string(c.param.name);
                         });

// ------------------------------------------------------------ saving

struct SaveKind {
  const char* name;
  const char* file;
  const char* type;
  const char* suggested;  // the name the dialog offers
  bool byte_for_byte;
};

void PrintTo(const SaveKind& c, std::ostream* os) { *os << c.name; }

class MediaSave : public MediaOptionTest, public ::testing::WithParamInterface<SaveKind> {};

TEST_P(MediaSave, AsksWhere_ShowsTheProgressToTheEnd_AndTheFilePlays) {
  const SaveKind& c = GetParam();
  StartRun(Option::kCommandLine);
  ShowAndCapture();
  MediaOrigin origin;
  AddMedia(origin.Url(c.file), c.type);
  const fs::path destination = out_.Path() / "saved.mp4";
  ModalDriver& driver = DriverSavingTo(destination);

  QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  ASSERT_TRUE(WaitRunningEvents([&] { return driver.DialogsSeen() == 1; }));
  EXPECT_EQ(fs::path(dialog_start_).filename(), c.suggested);
  ASSERT_TRUE(WaitRunningEvents([&] { return Form().SavePanel()->isVisible(); }));
  const std::vector<int> values = WaitForSaveEnd();

  SaveRow* row = FirstRow();
  ASSERT_NE(row, nullptr);
  QProgressBar* bar = row->Bar();
  EXPECT_TRUE(std::any_of(values.begin(), values.end(), [bar](int v) {
    return v > 0 && v < bar->maximum();
  })) << "the bar never stood between its start and its end";
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(bar->format(), QStringLiteral("saved.mp4: saved"));
  EXPECT_FALSE(row->CancelBtn()->isVisible());
  EXPECT_TRUE(row->ClearBtn()->isVisible());
  EXPECT_TRUE(driver.Messages().empty());
  // The ended row stays until the user clears it.
  QTest::mouseClick(row->ClearBtn(), Qt::LeftButton);
  EXPECT_TRUE(WaitRunningEvents([&] { return Form().SavePanel()->RowCount() == 0; }));
  EXPECT_FALSE(Form().SavePanel()->isVisible());
  EXPECT_TRUE(testing::XdgOpenCalls().empty()) << "a media entry went to the browser";

  EXPECT_EQ(FilesIn(out_.Path()), std::vector<std::string>{"saved.mp4"});
  if (c.byte_for_byte) {
    EXPECT_TRUE(testsupport::ReadFileBytes(destination) ==
                testsupport::ReadFileBytes(media_.Root() / c.file))
        << "the file differs from the server's";
  }
  EXPECT_TRUE(testsupport::DecodesCleanly(destination));
  EXPECT_NEAR(testsupport::ProbeDuration(destination), media_.SourceSeconds(),
              MediaFiles::kSegmentSeconds);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MediaSave,
    ::testing::Values(
        SaveKind{"Mp4", "clip.mp4", "video/mp4", "clip.mp4", true},
        SaveKind{"Hls", "index.m3u8", "application/vnd.apple.mpegurl", "index.mp4", false},
        SaveKind{"Dash", "manifest.mpd", "application/dash+xml", "manifest.mp4", false}),
    [](const ::testing::TestParamInfo<SaveKind>& kind) { return std::string(kind.param.name); });

struct SaveEnd {
  const char* name;
  const char* file;
  const char* faulty_file;
  MediaFault fault;
  const char* sentence;  // empty: the user cancels, and nothing is said
};

void PrintTo(const SaveEnd& c, std::ostream* os) { *os << c.name; }

class MediaSaveWithoutFile : public MediaOptionTest,
                             public ::testing::WithParamInterface<SaveEnd> {};

TEST_P(MediaSaveWithoutFile, LeavesNoFile_AndSaysWhyInOneSentence) {
  const SaveEnd& c = GetParam();
  StartRun(Option::kSetting);
  ShowAndCapture();
  MediaOrigin origin(c.faulty_file, c.fault);
  AddMedia(origin.Url(c.file), "video/mp4");
  ModalDriver& driver = DriverSavingTo(out_.Path() / "saved.mp4");
  Form().findChild<QAction*>(QStringLiteral("MMSaveVideo"))->trigger();
  ASSERT_TRUE(WaitRunningEvents([&] { return Form().SaveFlow()->Saving(); }));
  if (c.fault == MediaFault::kStallHalf) {
    ASSERT_TRUE(WaitRunningEvents([&] { return origin.Stalled(); }));
    QTest::mouseClick(FirstRow()->CancelBtn(), Qt::LeftButton);
  }
  WaitForSaveEnd();
  QTest::qWait(50);

  EXPECT_TRUE(FilesIn(out_.Path()).empty());
  if (*c.sentence == '\0') {
    // A cancelled save's row goes with it.
    EXPECT_EQ(Form().SavePanel()->RowCount(), 0);
    EXPECT_FALSE(Form().SavePanel()->isVisible());
    EXPECT_TRUE(driver.Messages().empty());
  } else {
    ASSERT_EQ(driver.Messages().size(), 1u);
    EXPECT_EQ(driver.Messages()[0].caption, QStringLiteral("Clipwarden"));
    EXPECT_EQ(driver.Messages()[0].text, QString::fromLatin1(c.sentence));
    EXPECT_EQ(driver.Messages()[0].icon, QMessageBox::Warning);
    // The row says it too, until the user clears it.
    ASSERT_EQ(Form().SavePanel()->RowCount(), 1);
    SaveRow* row = FirstRow();
    EXPECT_EQ(row->Bar()->format(),
              QStringLiteral("saved.mp4: ") + QString::fromLatin1(c.sentence));
    EXPECT_FALSE(row->CancelBtn()->isVisible());
    QTest::mouseClick(row->ClearBtn(), Qt::LeftButton);
    EXPECT_TRUE(WaitRunningEvents([&] { return !Form().SavePanel()->isVisible(); }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, MediaSaveWithoutFile,
    ::testing::Values(
        SaveEnd{"CancelledHalfway", "clip.mp4", "clip.mp4", MediaFault::kStallHalf, ""},
        SaveEnd{"CancelledHalfwayThroughAPlaylist", "index.m3u8", "seg2.ts", MediaFault::kStallHalf,
                ""},
        SaveEnd{"ServerStopsHalfway", "clip.mp4", "clip.mp4", MediaFault::kCutHalf,
                "The server stopped sending before the video was complete."},
        SaveEnd{"ServerStopsHalfwayThroughAPlaylist", "index.m3u8", "seg2.ts", MediaFault::kCutHalf,
                "The server stopped sending before the video was complete."},
        SaveEnd{"Encrypted", "encrypted.m3u8", "", MediaFault::kNone,
                "This stream is encrypted, so it cannot be saved this way."},
        SaveEnd{"Live", "live.m3u8", "", MediaFault::kNone,
                "This is a live stream, which cannot be saved this way."},
        SaveEnd{"Refused", "gone.mp4", "", MediaFault::kNone,
                "The server refused the download (HTTP status 404)."}),
    [](const ::testing::TestParamInfo<SaveEnd>& end) { return std::string(end.param.name); });

TEST_F(MediaOptionTest, DuringASave_TheWindowAnswersAndCaptureGoesOn_AndCloseCancelsIt) {
  StartRun(Option::kCommandLine);
  ShowAndCapture();
  MediaOrigin origin("clip.mp4", MediaFault::kStallHalf);
  AddMedia(origin.Url("clip.mp4"), "video/mp4");
  ModalDriver& driver = DriverSavingTo(
      {out_.Path() / "saved.mp4", out_.Path() / "saved-2.mp4", out_.Path() / "saved.mp4"});
  QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  ASSERT_TRUE(WaitRunningEvents([&] { return origin.Stalled(); }));

  // A new video is listed while the save waits on its server.
  const std::string body(1024, 'F');
  testsupport::LoopbackOrigin flv(testsupport::LoopbackOrigin::Replying(
      "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 1024\r\n\r\n" + body));
  {
    testsupport::SocketClient browser(port_);
    browser.Send("GET http://127.0.0.1:" + std::to_string(flv.Port()) + "/a.flv HTTP/1.0\r\n\r\n");
    browser.ReadUntilClose();
  }
  ASSERT_TRUE(WaitRunningEvents([&] { return Form().ListView()->rowCount() == 2; }));
  EXPECT_TRUE(Form().SaveFlow()->Saving());

  // A second save meanwhile runs beside it, in a row of its own.
  Form().ListView()->selectRow(0);
  QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  ASSERT_TRUE(WaitRunningEvents([&] { return Form().SavePanel()->RowCount() == 2; }));
  EXPECT_EQ(driver.DialogsSeen(), 2);
  EXPECT_EQ(Form().SavePanel()->Row(1)->FileName(), QStringLiteral("saved-2.mp4"));
  EXPECT_EQ(Form().SavePanel()->Row(1)->GetState(), SaveRow::State::kRunning);
  EXPECT_TRUE(driver.Messages().empty()) << BoxesShown();
  // A third to a file already being saved is declined in plain words.
  QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  ASSERT_TRUE(WaitRunningEvents([&] { return !driver.Messages().empty(); }));
  EXPECT_EQ(driver.Messages()[0].text,
            QStringLiteral("This file is already being saved. Choose another name, or cancel "
                           "that save first."));
  EXPECT_EQ(Form().SavePanel()->RowCount(), 2);

  AnswerQuestionsWith(driver, QStringLiteral("Cancel the saves and quit"));
  Form().close();
  EXPECT_FALSE(Form().isVisible());
  EndRun();
  EXPECT_TRUE(FilesIn(out_.Path()).empty());
}

// An FLV entry keeps its usual save under the option too: the
// browser opens it. Opening an address needs a real platform: this runs under
// Xvfb (see the build).
TEST_F(MediaOptionTest, FlvEntry_StillOpensInTheBrowser) {
  StartRun(Option::kCommandLine);
  Form().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
  const std::string url = "http://127.0.0.1:80/dir/clip.flv\r\n";
  Form().Catalogue().AddIfAbsent(url, "1.5MB");
  WaitForScreen();
  Form().ListView()->selectRow(0);
  ModalDriver& driver = FreshDriver();
  QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  ASSERT_TRUE(WaitRunningEvents([] { return !testing::XdgOpenCalls().empty(); }));
  const std::vector<std::vector<std::string>> expected{{UrlWithoutLineEnd(url)}};
  EXPECT_EQ(testing::XdgOpenCalls(), expected);
  EXPECT_EQ(driver.DialogsSeen(), 0);
}

}  // namespace
}  // namespace clipwarden::app
