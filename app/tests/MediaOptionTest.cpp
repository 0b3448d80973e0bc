// The window's media option, driven through the real window, its real proxy
// and origins on loopback: what it lists with the option off and on, the
// preview of today's media, and saving a media entry to a file with the
// progress bar, a cancel and the sentences of a save that fails.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <QAbstractButton>
#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/MediaSaveFlow.h"
#include "app/ProxyLoginDialog.h"
#include "app/SaveProgressPanel.h"
#include "app/tests/MainFormFixture.h"
#include "capture/ListingRule.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/SocketClient.h"
#include "testsupport/TempDir.h"
#include "testsupport/TinyProxy.h"
#include "testsupport/qt/Pictures.h"

namespace clipwarden::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::MediaFault;
using testsupport::MediaFiles;
using testsupport::MediaOrigin;

// How the user turns the option on, if at all.
enum class Option { kOff, kSetting, kCommandLine };

void PrintTo(Option option, std::ostream* os) {
  switch (option) {
    case Option::kOff:
      *os << "Off";
      return;
    case Option::kSetting:
      *os << "ListAllMediaSetting";
      return;
    case Option::kCommandLine:
      *os << "MediaOption";
      return;
  }
}

std::string OptionName(const ::testing::TestParamInfo<Option>& info) {
  return ::testing::PrintToString(info.param);
}

// Fetches `url` through the proxy at `port` as a media player does: ffmpeg
// reads the whole stream (a playlist's segments included) and throws the
// packets away.
bool PlayThroughProxy(std::uint16_t port, const std::string& url) {
  return testsupport::RunCommand("http_proxy=http://127.0.0.1:" + std::to_string(port) +
                                 " ffmpeg -nostdin -v error -i '" + url +
                                 "' -map 0 -c copy -f null - 2>&1");
}

// Serves MediaFiles' clip.mp4 at any path: the head and a quarter of the
// body at once, then a trickle (1 KB every 50 ms, up to three quarters)
// that keeps its save reporting progress, and the rest only after
// Release(). A held connection lets go when the client closes it (a
// cancel) or the origin goes. Only the saves' requests are counted, not
// the preview's.
class GatedOrigin {
 public:
  GatedOrigin()
      : body_(testsupport::ReadFileBytes(MediaFiles::Get().Root() / "clip.mp4")),
        server_([this](int fd) { Serve(fd); }) {}
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/" + name;
  }
  void Release() { released_ = true; }
  std::size_t SaveRequests() const { return server_.Requests().size(); }
  const std::string& Body() const { return body_; }

 private:
  void Serve(int fd) {
    const std::string head = testsupport::ReadHttpMessage(fd);
    if (head.empty()) return;
    // FFmpeg's own name: the saves; the preview's player names itself.
    if (head.find("User-Agent: Lavf") != std::string::npos) {
      server_.Record(head.substr(0, head.find("\r\n")));
    }
    std::size_t sent = body_.size() / 4;
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                               std::to_string(body_.size()) + "\r\n\r\n" + body_.substr(0, sent);
    if (!SendAll(fd, answer)) return;
    constexpr std::size_t kTrickle = 1024;
    while (!released_) {
      pollfd watch{fd, POLLIN, 0};
      if (::poll(&watch, 1, 50) != 0) return;
      if (sent + kTrickle > body_.size() * 3 / 4) continue;
      if (!SendAll(fd, body_.substr(sent, kTrickle))) return;
      sent += kTrickle;
    }
    SendAll(fd, body_.substr(sent));
  }
  static bool SendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t put = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) return false;
      sent += static_cast<std::size_t>(put);
    }
    return true;
  }

  const std::string body_;
  std::atomic<bool> released_ = false;
  testsupport::LoopbackOrigin server_;
};

class MediaOptionTest : public TMainFormTest {
 protected:
  void SetUp() override {
    TMainFormTest::SetUp();
    ASSERT_TRUE(MediaFiles::Get().Ready()) << "the ffmpeg program could not make the test media";
  }

  // One run of the program with the option as `option` turns it.
  void StartRun(Option option) {
    if (option == Option::kSetting) WriteSetting("ListAllMedia", 1);
    capture_ = std::make_unique<CaptureApp>(".", option == Option::kCommandLine);
    listed_word_ = option == Option::kOff ? QStringLiteral("Videos") : QStringLiteral("Media");
  }

  // A media entry as the media rule lists it, selected.
  capture::CatalogueEntry AddMedia(const std::string& url, const std::string& media_type) {
    capture::CatalogueEntry entry;
    entry.url_text = url + "\r\n";
    entry.size_text = "Unknown";
    entry.media_type = media_type;
    entry.kind = capture::ClassifyMedia(media_type, url).kind;
    Form().Catalogue().AddIfAbsent(entry);
    WaitForScreen();
    Form().ListView()->selectRow(Form().ListView()->rowCount() - 1);
    return entry;
  }

  // Answers the save dialog with `destination`.
  ModalDriver& DriverSavingTo(const fs::path& destination) {
    return DriverSavingTo(std::vector<fs::path>{destination});
  }
  // Answers each save dialog with the next of `destinations` (the last one
  // again once they run out); any other dialog goes to `on_other`.
  ModalDriver& DriverSavingTo(std::vector<fs::path> destinations,
                              ModalDriver::DialogAction on_other = {}) {
    modal_ = std::make_unique<ModalDriver>(
        [destinations = std::move(destinations), on_other, this](QDialog& dialog) {
          auto* files = qobject_cast<QFileDialog*>(&dialog);
          if (files == nullptr && on_other) {
            on_other(dialog);
            return;
          }
          ASSERT_NE(files, nullptr) << dialog.metaObject()->className();
          const fs::path destination =
              destinations.at(std::min(dialogs_answered_++, destinations.size() - 1));
          dialog_start_ = files->selectedFiles().value(0).toStdString();
          // As a user does: types the path into the name field and accepts.
          auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
          ASSERT_NE(name, nullptr);
          name->setText(QString::fromStdString(destination.string()));
          static_cast<QDialog*>(files)->accept();
        });
    return *modal_;
  }

  // Clicks the button of the question box captioned `caption`'s button
  // whose text is `button` whenever one opens.
  static void AnswerQuestionsWith(ModalDriver& driver, const QString& button) {
    driver.OnMessage([button](QMessageBox& box) {
      for (QAbstractButton* candidate : box.buttons()) {
        if (candidate->text() == button) {
          candidate->click();
          return;
        }
      }
    });
  }

  // The first row of the list of saves.
  SaveRow* FirstRow() {
    EXPECT_GT(Form().SavePanel()->RowCount(), 0);
    return Form().SavePanel()->RowCount() > 0 ? Form().SavePanel()->Row(0) : nullptr;
  }

  // Waits for every save to end; the first row's bar values seen on the way.
  std::vector<int> WaitForSaveEnd() {
    std::vector<int> values;
    const QPointer<QProgressBar> bar =
        Form().SavePanel()->RowCount() > 0 ? Form().SavePanel()->Row(0)->Bar() : nullptr;
    EXPECT_TRUE(WaitRunningEvents(
        [&] {
          if (bar && bar->maximum() > 0) values.push_back(bar->value());
          return !Form().SaveFlow()->Saving();
        },
        60s, 5ms));
    return values;
  }

  std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  const MediaFiles& media_ = MediaFiles::Get();
  testsupport::TempDir out_;
  std::string dialog_start_;
  std::size_t dialogs_answered_ = 0;
};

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

// Every save's bar values seen while the test waited, by file name.
using BarValues = std::map<QString, std::vector<int>>;

void RecordBars(const SaveProgressPanel& panel, BarValues& seen) {
  for (int i = 0; i < panel.RowCount(); ++i) {
    const SaveRow* row = panel.Row(i);
    if (row->Bar()->maximum() > 0) seen[row->FileName()].push_back(row->Bar()->value());
  }
}

SaveRow* RowNamed(const SaveProgressPanel& panel, const QString& name) {
  for (int i = 0; i < panel.RowCount(); ++i) {
    if (panel.Row(i)->FileName() == name) return panel.Row(i);
  }
  return nullptr;
}

TEST_F(MediaOptionTest, ThreeSavesRunAtOnce_AFourthWaits_AndACancelLeavesTheOthersRunning) {
  StartRun(Option::kCommandLine);
  ShowAndCapture();
  GatedOrigin origin;
  const std::vector<QString> names = {QStringLiteral("a.mp4"), QStringLiteral("b.mp4"),
                                      QStringLiteral("c.mp4"), QStringLiteral("d.mp4")};
  std::vector<fs::path> destinations;
  for (const QString& name : names) {
    AddMedia(origin.Url(name.toStdString()), "video/mp4");
    destinations.push_back(out_.Path() / name.toStdString());
  }
  ModalDriver& driver = DriverSavingTo(destinations);
  SaveProgressPanel& panel = *Form().SavePanel();
  BarValues seen;
  for (int i = 0; i < 4; ++i) {
    Form().ListView()->selectRow(i);
    QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
    ASSERT_TRUE(WaitRunningEvents([&] { return panel.RowCount() == i + 1; }));
  }

  // Three run, each bar halfway; the fourth waits and says so, unfetched.
  ASSERT_TRUE(WaitRunningEvents([&] {
    RecordBars(panel, seen);
    for (int i = 0; i < 3; ++i) {
      const QProgressBar* bar = panel.Row(i)->Bar();
      if (bar->maximum() == 0 || bar->value() == 0) return false;
    }
    return true;
  })) << "the first three saves did not all report progress";
  EXPECT_EQ(origin.SaveRequests(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(panel.Row(i)->GetState(), SaveRow::State::kRunning);
  SaveRow* fourth = RowNamed(panel, names[3]);
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(fourth->GetState(), SaveRow::State::kWaiting);
  EXPECT_EQ(fourth->Bar()->format(), QStringLiteral("d.mp4: waiting"));
  EXPECT_TRUE(fourth->CancelBtn()->isVisible());

  // b's Cancel ends b alone: its row goes, d takes its place, a and c go on.
  QTest::mouseClick(RowNamed(panel, names[1])->CancelBtn(), Qt::LeftButton);
  ASSERT_TRUE(WaitRunningEvents([&] {
    RecordBars(panel, seen);
    const QProgressBar* bar = fourth->Bar();
    return RowNamed(panel, names[1]) == nullptr && origin.SaveRequests() == 4u &&
           bar->maximum() > 0 && bar->value() > 0;
  })) << "the waiting save did not take the cancelled one's place";
  for (const QString& name : {names[0], names[2], names[3]}) {
    SaveRow* row = RowNamed(panel, name);
    ASSERT_NE(row, nullptr) << name.toStdString();
    EXPECT_EQ(row->GetState(), SaveRow::State::kRunning) << name.toStdString();
  }
  EXPECT_EQ(Form().SaveFlow()->Unfinished(), 3);

  origin.Release();
  ASSERT_TRUE(WaitRunningEvents(
      [&] {
        RecordBars(panel, seen);
        return !Form().SaveFlow()->Saving();
      },
      60s, 5ms));
  for (const QString& name : {names[0], names[2], names[3]}) {
    SCOPED_TRACE(name.toStdString());
    SaveRow* row = RowNamed(panel, name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Bar()->format(), name + QStringLiteral(": saved"));
    EXPECT_EQ(row->Bar()->value(), row->Bar()->maximum());
    const std::vector<int>& values = seen[name];
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [&](int v) {
      return v > 0 && v < row->Bar()->maximum();
    })) << "the bar never stood between its start and its end";
    EXPECT_TRUE(testsupport::ReadFileBytes(out_.Path() / name.toStdString()) == origin.Body());
  }
  EXPECT_TRUE(driver.Messages().empty()) << BoxesShown();
  std::vector<std::string> files = FilesIn(out_.Path());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.mp4", "c.mp4", "d.mp4"}));
}

TEST_F(MediaOptionTest, ClosingWhileSaving_AsksFirst_AndQuittingLeavesNoPartialFile) {
  StartRun(Option::kCommandLine);
  ShowAndCapture();
  GatedOrigin origin;
  AddMedia(origin.Url("a.mp4"), "video/mp4");
  AddMedia(origin.Url("b.mp4"), "video/mp4");
  ModalDriver& driver = DriverSavingTo({out_.Path() / "a.mp4", out_.Path() / "b.mp4"});
  for (int i = 0; i < 2; ++i) {
    Form().ListView()->selectRow(i);
    QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  }
  ASSERT_TRUE(WaitRunningEvents([&] { return origin.SaveRequests() == 2u; })) << BoxesShown();
  // Part of each file is on the disk, under its hidden name.
  ASSERT_TRUE(WaitRunningEvents([&] {
    int written = 0;
    for (const auto& entry : fs::directory_iterator(out_.Path())) {
      if (entry.file_size() > 0) ++written;
    }
    return written == 2;
  }));

  AnswerQuestionsWith(driver, QStringLiteral("Keep the window open"));
  Form().close();
  ASSERT_EQ(driver.Messages().size(), 1u);
  EXPECT_EQ(driver.Messages()[0].caption, QStringLiteral("Clipwarden"));
  EXPECT_EQ(driver.Messages()[0].icon, QMessageBox::Question);
  EXPECT_EQ(driver.Messages()[0].text,
            QStringLiteral("2 videos are still being saved. If you quit now, the saves are "
                           "cancelled and no part of their files is kept."));
  EXPECT_TRUE(Form().isVisible());
  EXPECT_TRUE(Capture().Engine().Server().Active()) << "keeping the window stopped the capture";
  EXPECT_EQ(Form().SaveFlow()->Unfinished(), 2);

  AnswerQuestionsWith(driver, QStringLiteral("Cancel the saves and quit"));
  Form().close();
  EXPECT_EQ(driver.Messages().size(), 2u);
  EXPECT_FALSE(Form().isVisible());
  EndRun();
  EXPECT_TRUE(FilesIn(out_.Path()).empty());
}

// ------------------------------------------------------------ proxy login

// tinyproxy takes letters, digits, "-", "." and "_" in a login.
constexpr char kProxyUser[] = "user";
constexpr char kProxyPassword[] = "pa-ss.w_rd";

// Behind the user's proxy (Debian's tinyproxy with BasicAuth on loopback,
// named by hand in the desktop's setting for everything but localhost), so
// that the window's saves go through it.
class MediaSaveBehindALogin : public MediaOptionTest {
 protected:
  void SetUp() override {
    MediaOptionTest::SetUp();
    GSettings* http = g_settings_new("org.gnome.system.proxy.http");
    g_settings_set_string(http, "host", "127.0.0.1");
    g_settings_set_int(http, "port", proxy_.Port());
    g_object_unref(http);
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    const char* ignore[] = {"localhost", nullptr};
    g_settings_set_strv(proxy, "ignore-hosts", ignore);
    g_settings_set_boolean(proxy, "use-same-proxy", TRUE);
    g_settings_set_string(proxy, "mode", "manual");
    g_object_unref(proxy);
    g_settings_sync();
  }

  // Answers each login dialog with the next of `logins` (user, password),
  // as a user types them, or with Cancel once they run out; each prompt is
  // kept.
  ModalDriver::DialogAction LoginAnswers(std::vector<std::pair<std::string, std::string>> logins) {
    return [this, logins = std::move(logins)](QDialog& dialog) {
      auto* login = dynamic_cast<ProxyLoginDialog*>(&dialog);
      ASSERT_NE(login, nullptr) << dialog.metaObject()->className();
      prompts_.push_back(login->Prompt()->text());
      EXPECT_EQ(login->windowTitle(), QStringLiteral("Clipwarden"));
      EXPECT_EQ(login->PasswordEdit()->echoMode(), QLineEdit::Password);
      auto* buttons = login->findChild<QDialogButtonBox*>();
      ASSERT_NE(buttons, nullptr);
      if (logins_given_ >= logins.size()) {
        QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        return;
      }
      const auto& [user, password] = logins[logins_given_++];
      QTest::keyClicks(login->UserEdit(), QString::fromStdString(user));
      QTest::keyClicks(login->PasswordEdit(), QString::fromStdString(password));
      QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    };
  }

  QString FirstPrompt() const {
    return QStringLiteral(
               "The proxy server 127.0.0.1:%1 asks for a user name and password to "
               "save the video.")
        .arg(proxy_.Port());
  }

  // Every file under `folder` whose bytes hold `secret`.
  static std::vector<std::string> FilesHolding(const fs::path& folder, const std::string& secret) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      if (testsupport::ReadFileBytes(entry.path()).find(secret) != std::string::npos) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  testsupport::TinyProxy proxy_{std::string("BasicAuth ") + kProxyUser + " " + kProxyPassword +
                                "\n"};
  std::vector<QString> prompts_;
  std::size_t logins_given_ = 0;
};

TEST_F(MediaSaveBehindALogin, AsksOnceForTheRun_AsksAgainWhenRefused_AndKeepsTheLoginInMemory) {
  StartRun(Option::kCommandLine);
  ShowAndCapture();
  ASSERT_EQ(Capture().Parent().port, proxy_.Port()) << "the user's proxy is not the parent";
  MediaOrigin origin;
  AddMedia(origin.Url("clip.mp4"), "video/mp4");
  ModalDriver& driver =
      DriverSavingTo({out_.Path() / "first.mp4", out_.Path() / "second.mp4"},
                     LoginAnswers({{kProxyUser, "wrong"}, {kProxyUser, kProxyPassword}}));
  QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  WaitForSaveEnd();

  // Asked, refused, asked again, saved through the proxy.
  ASSERT_EQ(prompts_.size(), 2u) << BoxesShown();
  EXPECT_EQ(prompts_[0], FirstPrompt());
  EXPECT_EQ(prompts_[1],
            QStringLiteral("The proxy server did not accept that user name and password. ") +
                FirstPrompt());
  EXPECT_TRUE(driver.Messages().empty()) << BoxesShown();
  EXPECT_EQ(FirstRow()->Bar()->format(), QStringLiteral("first.mp4: saved"));
  EXPECT_TRUE(testsupport::ReadFileBytes(out_.Path() / "first.mp4") ==
              testsupport::ReadFileBytes(media_.Root() / "clip.mp4"));
  EXPECT_NE(proxy_.Log().find("/clip.mp4"), std::string::npos) << "the save went around the proxy";

  // A later save of the run carries the login without asking.
  AddMedia(origin.Url("index.m3u8"), "application/vnd.apple.mpegurl");
  QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  ASSERT_TRUE(WaitRunningEvents([&] { return Form().SavePanel()->RowCount() == 2; }));
  WaitForSaveEnd();
  EXPECT_EQ(prompts_.size(), 2u);
  EXPECT_EQ(Form().SavePanel()->Row(1)->Bar()->format(), QStringLiteral("second.mp4: saved"));
  EXPECT_TRUE(testsupport::DecodesCleanly(out_.Path() / "second.mp4"));
  EXPECT_TRUE(driver.Messages().empty()) << BoxesShown();

  // The password is nowhere but in memory: not in the window, nor in any
  // file the run wrote.
  for (int i = 0; i < Form().SavePanel()->RowCount(); ++i) {
    const QProgressBar* bar = Form().SavePanel()->Row(i)->Bar();
    EXPECT_FALSE(bar->format().contains(QString::fromLatin1(kProxyPassword)));
    EXPECT_FALSE(bar->toolTip().contains(QString::fromLatin1(kProxyPassword)));
  }
  Form().close();
  EndRun();
  EXPECT_TRUE(FilesHolding(testing::ConfigHome(), kProxyPassword).empty());
  EXPECT_TRUE(FilesHolding(out_.Path(), kProxyPassword).empty());
}

TEST_F(MediaSaveBehindALogin, CancellingTheLogin_GivesTheSaveUpWithItsSentence) {
  StartRun(Option::kCommandLine);
  ShowAndCapture();
  MediaOrigin origin;
  AddMedia(origin.Url("clip.mp4"), "video/mp4");
  ModalDriver& driver = DriverSavingTo({out_.Path() / "saved.mp4"}, LoginAnswers({}));
  QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  WaitForSaveEnd();

  const QString sentence = QStringLiteral(
      "The network's proxy server asks for a user name and password, so the video could not be "
      "saved.");
  ASSERT_EQ(prompts_.size(), 1u);
  EXPECT_EQ(prompts_[0], FirstPrompt());
  ASSERT_EQ(driver.Messages().size(), 1u);
  EXPECT_EQ(driver.Messages()[0].caption, QStringLiteral("Clipwarden"));
  EXPECT_EQ(driver.Messages()[0].text, sentence);
  EXPECT_EQ(FirstRow()->Bar()->format(), QStringLiteral("saved.mp4: ") + sentence);
  EXPECT_TRUE(FilesIn(out_.Path()).empty());
  EXPECT_TRUE(
      origin.Requests().empty() ||
      std::none_of(origin.Requests().begin(), origin.Requests().end(),
                   [](const std::string& r) { return r.find("Lavf") != std::string::npos; }))
      << "a save reached the origin without the proxy's login";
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
