// The window's list of saves, driven through the real window with the media
// option and origins on loopback: several saves at once with a queue, a
// cancel of one, the question a close asks while saves run, and the login a
// proxy asks for (Debian's tinyproxy with BasicAuth as the user's proxy).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/MediaSaveFlow.h"
#include "app/ProxyLoginDialog.h"
#include "app/SaveProgressPanel.h"
#include "app/tests/MediaOptionFixture.h"
#include "testsupport/MediaFiles.h"
#include "testsupport/TinyProxy.h"
#include "testsupport/qt/GnomeSettings.h"

namespace clipwarden::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::MediaFiles;
using testsupport::MediaOrigin;

// Drives the real window through downloads from loopback origins and checks the rows of its save
// list, the question a close asks and the files left on disk. Each test starts a run, captures
// media, hands a ModalDriver the destinations and any login answers, and only then clicks the
// download button, since the dialogs that follow are answered by that driver. Waits keep the event
// loop turning until a condition holds. The proxy tests share a fixture that names a tinyproxy in
// the desktop's settings before the run starts, and its login answers record each prompt for the
// test to count.
class MediaSaveFlowTest : public MediaOptionTest {};

// Every save's bar values seen while the test waited, by file name.
using BarValues = std::map<QString, std::vector<int>>;

// Takes one sample of each row per call, so it is called inside the wait conditions. A bar whose
// maximum is still 0 has no scale to read a value against and is passed over. An unchanged value
// is stored again on the next call.
void RecordBars(const SaveProgressPanel& panel, BarValues& seen) {
  for (int i = 0; i < panel.RowCount(); ++i) {
    const SaveRow* row = panel.Row(i);
    if (row->Bar()->maximum() > 0) seen[row->FileName()].push_back(row->Bar()->value());
  }
}

// Looks a save up by name because a row's position can change once another row is removed. Null
// means that no row has the name, which the cancel test uses as its sign that the row has gone.
SaveRow* RowNamed(const SaveProgressPanel& panel, const QString& name) {
  for (int i = 0; i < panel.RowCount(); ++i) {
    if (panel.Row(i)->FileName() == name) return panel.Row(i);
  }
  return nullptr;
}

TEST_F(MediaSaveFlowTest, ThreeSavesRunAtOnce_AFourthWaits_AndACancelLeavesTheOthersRunning) {
  StartRun(Option::kCommandLine);
  ShowAndCapture();
  GatedOrigin origin;
  const std::vector<QString> names = {QStringLiteral("a.mp4"), QStringLiteral("b.mp4"),
                                      QStringLiteral("c.mp4"), QStringLiteral("d.mp4")};
  // Filled in the same order as the captured media, so that list row i is saved under names[i].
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
    // Waiting for the row before the next click fixes the order of the saves, so d is asked for
    // when a, b and c already hold the three running places.
    ASSERT_TRUE(WaitRunningEvents([&] { return panel.RowCount() == i + 1; }));
  }

  // Three run, each bar halfway; the fourth waits and says so, unfetched.
  ASSERT_TRUE(WaitRunningEvents([&] {
    // Sampled before the checks, so that polls which return false still add their values.
    RecordBars(panel, seen);
    for (int i = 0; i < 3; ++i) {
      const QProgressBar* bar = panel.Row(i)->Bar();
      // Both tests are needed: a maximum of 0 means the bar has no scale yet, and a value of 0
      // that no progress shows yet.
      if (bar->maximum() == 0 || bar->value() == 0) return false;
    }
    return true;
  })) << "the first three saves did not all report progress";
  // Read while the origin is still gated: 3 and not 4 shows that the waiting save has sent no
  // request.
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
    // `fourth` was fetched before the cancel, so this relies on a row staying the same object when
    // its save goes from waiting to running.
    const QProgressBar* bar = fourth->Bar();
    // The three parts belong together: b's row has gone, d's request brings the origin's count
    // from 3 to 4, and d's bar has begun to move.
    return RowNamed(panel, names[1]) == nullptr && origin.SaveRequests() == 4u &&
           bar->maximum() > 0 && bar->value() > 0;
  })) << "the waiting save did not take the cancelled one's place";
  for (const QString& name : {names[0], names[2], names[3]}) {
    SaveRow* row = RowNamed(panel, name);
    ASSERT_NE(row, nullptr) << name.toStdString();
    EXPECT_EQ(row->GetState(), SaveRow::State::kRunning) << name.toStdString();
  }
  // Four saves asked for less the cancelled one leaves a, c and d.
  EXPECT_EQ(Form().SaveFlow()->Unfinished(), 3);

  // Must come after the checks above, which need the saves held partway; once released they can
  // run to their end.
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
    // If no sample was taken, this makes an empty list, which counts as sorted; the any_of check
    // below is what fails then.
    const std::vector<int>& values = seen[name];
    // Repeats are allowed, as polls can see the same value twice: 0, 40, 40, 100 passes, while 0,
    // 40, 30 fails.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_TRUE(std::any_of(values.begin(), values.end(), [&](int v) {
      return v > 0 && v < row->Bar()->maximum();
    })) << "the bar never stood between its start and its end";
    EXPECT_TRUE(testsupport::ReadFileBytes(out_.Path() / name.toStdString()) == origin.Body());
  }
  EXPECT_TRUE(driver.Messages().empty()) << BoxesShown();
  std::vector<std::string> files = FilesIn(out_.Path());
  // Sorted so that the comparison does not depend on the order in which the folder lists its
  // files.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.mp4", "c.mp4", "d.mp4"}));
}

TEST_F(MediaSaveFlowTest, ClosingWhileSaving_AsksFirst_AndQuittingLeavesNoPartialFile) {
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
    // Counts files by size and not by name, so a file that was created but holds no bytes yet does
    // not count.
    int written = 0;
    for (const auto& entry : fs::directory_iterator(out_.Path())) {
      if (entry.file_size() > 0) ++written;
    }
    return written == 2;
  }));

  // Set before close(), because the question is asked and answered inside that call; the messages
  // can be checked as soon as it returns.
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
  // The driver keeps its messages, so the count covers both closes: one for the refused close and
  // one for this.
  EXPECT_EQ(driver.Messages().size(), 2u);
  EXPECT_FALSE(Form().isVisible());
  EndRun();
  // Looked at only after the run has ended, when both partial files seen earlier must be gone.
  EXPECT_TRUE(FilesIn(out_.Path()).empty());
}

// ------------------------------------------------------------ proxy login

// tinyproxy takes letters, digits, "-", "." and "_" in a login.
constexpr char kProxyUser[] = "user";
// Holds each of the three punctuation marks tinyproxy takes, and is unusual enough that finding it
// in a file is no chance match.
constexpr char kProxyPassword[] = "pa-ss.w_rd";

// Behind the user's proxy (Debian's tinyproxy with BasicAuth on loopback,
// named by hand in the desktop's setting for everything but localhost), so
// that the window's saves go through it.
class MediaSaveBehindALogin : public MediaOptionTest {
 protected:
  // The proxy is a member, so it exists and has its port by now. The setting is in place before a
  // test calls StartRun, which is when the run's parent proxy matters.
  void SetUp() override {
    MediaOptionTest::SetUp();
    testsupport::SetLoopbackManualProxy(proxy_.Port());
  }

  // Answers each login dialog with the next of `logins` (user, password),
  // as a user types them, or with Cancel once they run out; each prompt is
  // kept.
  ModalDriver::DialogAction LoginAnswers(std::vector<std::pair<std::string, std::string>> logins) {
    // The position in `logins` is kept in the fixture, not in the lambda, so it carries over from
    // one dialog to the next. A second LoginAnswers in the same test would go on from that count
    // and not from 0.
    return [this, logins = std::move(logins)](QDialog& dialog) {
      auto* login = dynamic_cast<ProxyLoginDialog*>(&dialog);
      ASSERT_NE(login, nullptr) << dialog.metaObject()->className();
      // Recorded before any answer is given, so a prompt that ends in Cancel counts too.
      prompts_.push_back(login->Prompt()->text());
      EXPECT_EQ(login->windowTitle(), QStringLiteral("Clipwarden"));
      EXPECT_EQ(login->PasswordEdit()->echoMode(), QLineEdit::Password);
      auto* buttons = login->findChild<QDialogButtonBox*>();
      ASSERT_NE(buttons, nullptr);
      // With an empty list this holds at the first dialog, which is how a user who cancels at once
      // is played.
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

  // The wording when no login has been refused yet; after a refusal the window puts another
  // sentence in front of it. The port comes from the running proxy, so the text is built per test.
  QString FirstPrompt() const {
    return QStringLiteral(
               "The proxy server 127.0.0.1:%1 asks for a user name and password to "
               "save the video.")
        .arg(proxy_.Port());
  }

  // Every file under `folder` whose bytes hold `secret`.
  static std::vector<std::string> FilesHolding(const fs::path& folder, const std::string& secret) {
    // Searches whole files as raw bytes, so binary files are covered as well as text. `folder`
    // must exist, as the iterator throws on a missing one.
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      if (testsupport::ReadFileBytes(entry.path()).find(secret) != std::string::npos) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  // The proxy's login is built from the same constants the tests type, so the two cannot drift
  // apart.
  testsupport::TinyProxy proxy_{std::string("BasicAuth ") + kProxyUser + " " + kProxyPassword +
                                "\n"};
  std::vector<QString> prompts_;
  std::size_t logins_given_ = 0;
};

TEST_F(MediaSaveBehindALogin, AsksOnceForTheRun_AsksAgainWhenRefused_AndKeepsTheLoginInMemory) {
  StartRun(Option::kCommandLine);
  ShowAndCapture();
  // Stops here if the run did not take up the desktop's proxy, since no login would then be asked
  // for and the later failures would mislead.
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
  // The byte comparison alone would also pass for a save that went straight to the origin; the
  // proxy's own log rules that out.
  EXPECT_NE(proxy_.Log().find("/clip.mp4"), std::string::npos) << "the save went around the proxy";

  // A later save of the run carries the login without asking.
  AddMedia(origin.Url("index.m3u8"), "application/vnd.apple.mpegurl");
  QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  // The first save has already ended, so the new row has to appear before waiting for an end means
  // anything.
  ASSERT_TRUE(WaitRunningEvents([&] { return Form().SavePanel()->RowCount() == 2; }));
  WaitForSaveEnd();
  // Both logins are used up, so another dialog would be cancelled and show here as a third prompt.
  EXPECT_EQ(prompts_.size(), 2u);
  EXPECT_EQ(Form().SavePanel()->Row(1)->Bar()->format(), QStringLiteral("second.mp4: saved"));
  // The source is a playlist, so there is no single file to compare bytes with; the result is
  // decoded instead.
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
  // The run is ended before the search, so that files written while it shuts down are searched
  // too.
  EndRun();
  EXPECT_TRUE(FilesHolding(testing::ConfigHome(), kProxyPassword).empty());
  EXPECT_TRUE(FilesHolding(out_.Path(), kProxyPassword).empty());
}

// How a user gives up on the proxy's question: Cancel at once, or wrong
// logins until the window stops asking.
struct GiveUp {
  const char* name;
  std::size_t wrong_logins;  // typed before Cancel
  std::size_t prompts;       // the times the window asks
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of GiveUp;
// without it a failing case would be printed as raw bytes.
void PrintTo(const GiveUp& c, std::ostream* os) { *os << c.name; }

class MediaSaveGivenUp : public MediaSaveBehindALogin,
                         public ::testing::WithParamInterface<GiveUp> {};

TEST_P(MediaSaveGivenUp, EndsTheSaveWithItsSentence_InABoxAndInItsRow) {
  const GiveUp& c = GetParam();
  StartRun(Option::kCommandLine);
  ShowAndCapture();
  MediaOrigin origin;
  AddMedia(origin.Url("clip.mp4"), "video/mp4");
  // The parentheses pick the vector constructor taking a count and a value: 1 gives one wrong
  // login and then Cancel, 0 gives an empty list and Cancel at once.
  ModalDriver& driver = DriverSavingTo(
      {out_.Path() / "saved.mp4"}, LoginAnswers(std::vector<std::pair<std::string, std::string>>(
                                       c.wrong_logins, {kProxyUser, "wrong"})));
  QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  WaitForSaveEnd();

  const QString sentence = QStringLiteral(
      "The network's proxy server asks for a user name and password, so the video could not be "
      "saved.");
  // An ASSERT because the next line reads the first prompt.
  ASSERT_EQ(prompts_.size(), c.prompts);
  EXPECT_EQ(prompts_[0], FirstPrompt());
  ASSERT_EQ(driver.Messages().size(), 1u) << BoxesShown();
  EXPECT_EQ(driver.Messages()[0].caption, QStringLiteral("Clipwarden"));
  EXPECT_EQ(driver.Messages()[0].text, sentence);
  EXPECT_EQ(FirstRow()->Bar()->format(), QStringLiteral("saved.mp4: ") + sentence);
  EXPECT_TRUE(FilesIn(out_.Path()).empty());
  // "Lavf" begins the default user agent of FFmpeg's libavformat, so this picks out the saves' own
  // requests and ignores others the origin may have had.
  EXPECT_TRUE(
      std::none_of(origin.Requests().begin(), origin.Requests().end(),
                   [](const std::string& r) { return r.find("Lavf") != std::string::npos; }))
      << "a save reached the origin without the proxy's login";
}

// Prompts are the wrong logins plus the cancelled one, 0 giving 1 and 1 giving 2, unless the
// window's limit comes first. The 20 must stay above kLoginAsks, or the last case would end in
// Cancel. The names become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Ways, MediaSaveGivenUp,
    ::testing::Values(GiveUp{"CancelAtOnce", 0, 1}, GiveUp{"CancelAfterAWrongLogin", 1, 2},
                      GiveUp{"WrongLoginsUntilItStopsAsking", 20,
                             static_cast<std::size_t>(MediaSaveFlow::kLoginAsks)}),
    [](const ::testing::TestParamInfo<GiveUp>& way) { return std::string(way.param.name); });

// Saves that meet the proxy's question together wait for one answer.
TEST_F(MediaSaveBehindALogin, SavesMeetingTheQuestionTogether_AskOnce) {
  StartRun(Option::kCommandLine);
  ShowAndCapture();
  MediaOrigin origin;
  AddMedia(origin.Url("clip.mp4"), "video/mp4");
  AddMedia(origin.Url("clip.webm"), "video/webm");
  AddMedia(origin.Url("index.m3u8"), "application/vnd.apple.mpegurl");
  // The saves are asked for in one go, before any login dialog is answered.
  std::vector<fs::path> destinations = {out_.Path() / "a.mp4", out_.Path() / "b.webm",
                                        out_.Path() / "c.mp4"};
  // Only one login is supplied: a second dialog would be cancelled, adding a prompt and failing
  // the checks below.
  ModalDriver& driver = DriverSavingTo(destinations, LoginAnswers({{kProxyUser, kProxyPassword}}));
  for (int i = 0; i < 3; ++i) {
    Form().ListView()->selectRow(i);
    QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
  }
  ASSERT_TRUE(WaitRunningEvents([&] { return Form().SavePanel()->RowCount() == 3; }));
  WaitForSaveEnd();

  EXPECT_EQ(prompts_.size(), 1u);
  EXPECT_TRUE(driver.Messages().empty()) << BoxesShown();
  for (int i = 0; i < 3; ++i) {
    const SaveRow* row = Form().SavePanel()->Row(i);
    // Compared with the row's own file name, so the order of the rows does not matter.
    EXPECT_EQ(row->Bar()->format(), row->FileName() + QStringLiteral(": saved"));
  }
  EXPECT_TRUE(testsupport::ReadFileBytes(out_.Path() / "b.webm") ==
              testsupport::ReadFileBytes(media_.Root() / "clip.webm"));
  EXPECT_TRUE(testsupport::DecodesCleanly(out_.Path() / "c.mp4"));
}

}  // namespace
}  // namespace clipwarden::app
