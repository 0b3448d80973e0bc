// The real main window under a Wayland compositor of the test's own (weston),
// with Qt's Wayland platform: it starts at its stored size, captures, lists,
// previews, asks for attention, puts a URL on the clipboard for other
// clients, and gives the desktop its proxy setting back when it closes.
// Wayland lets no client read another's pixels, so pictures are taken with
// Qt's own grab; the clipboard is read back by another Wayland client.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/CaptureApp.h"
#include "app/MainFormUnit.h"
#include "system/SettingsStore.h"
#include "testsupport/MainSteps.h"
#include "testsupport/SocketClient.h"
#include "testsupport/qt/GnomeSettings.h"
#include "testsupport/qt/LoopbackFileServer.h"
#include "testsupport/qt/ModalDriver.h"
#include "testsupport/qt/OwnWaylandSession.h"
#include "testsupport/qt/Pictures.h"
#include "testsupport/qt/Polling.h"

namespace clipwarden::app {
namespace {

using namespace std::chrono_literals;

using testsupport::WaitRunningEvents;

std::string DesktopProxy() {
  return testsupport::GnomeString("org.gnome.system.proxy", "mode") + " " +
         testsupport::GnomeString("org.gnome.system.proxy.http", "host") + ":" +
         std::to_string(testsupport::GnomeInt("org.gnome.system.proxy.http", "port"));
}

void SetUsersManualProxy() {
  GSettings* http = g_settings_new("org.gnome.system.proxy.http");
  g_settings_set_string(http, "host", "127.0.0.2");
  g_settings_set_int(http, "port", 3128);
  g_object_unref(http);
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  g_settings_set_string(proxy, "mode", "manual");
  g_object_unref(proxy);
  g_settings_sync();
}

// Pixels of ffmpeg's test pattern: clearly coloured, unlike the black
// background of the preview and its grey text.
// Every message Qt logs while it lives, kept for the test to look at.
class LoggedMessages {
 public:
  LoggedMessages() : previous_(qInstallMessageHandler(Keep)) { messages_.clear(); }
  ~LoggedMessages() { qInstallMessageHandler(previous_); }
  static const std::vector<std::string>& Messages() { return messages_; }

 private:
  static void Keep(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) messages_.push_back(message.toStdString());
  }
  static inline std::vector<std::string> messages_;
  QtMessageHandler previous_;
};

class TMainFormWaylandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    testsupport::ResetGnomeProxy();
    SetUsersManualProxy();
    port_ = testsupport::UnusedPort();
    WriteSetting("ProxyPort", port_);
    WriteSetting("AutoStart", 0);
  }

  static void WriteSetting(const char* name, const QVariant& value) {
    QSettings file(system::SettingsStore().FilePath(), QSettings::IniFormat);
    file.setValue(QString::fromLatin1(name), value);
  }
  static int ReadSetting(const char* name) {
    const QSettings file(system::SettingsStore().FilePath(), QSettings::IniFormat);
    return file.value(QString::fromLatin1(name)).toInt();
  }

  // One run of the program: the capture, then the window over it; made on
  // first use, so that a test can shape the environment first.
  CaptureApp& Capture() {
    if (!capture_) capture_ = std::make_unique<CaptureApp>();
    return *capture_;
  }
  TMainForm& Form() {
    if (!form_) form_ = std::make_unique<TMainForm>(Capture());
    return *form_;
  }
  // Ends the run as the program does: the window goes first, then the capture.
  void EndRun() {
    form_.reset();
    capture_.reset();
  }

  void ShowAndCapture() {
    Form().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
    ASSERT_TRUE(WaitRunningEvents([this] { return Capture().Engine().Server().Active(); }));
  }

  // A real FLV through the live proxy, as a browser fetches it; returns
  // the URL text the catalogue keeps.
  std::string FetchVideoThroughTheProxy() {
    QString error;
    const QByteArray flv =
        testsupport::MakeFlv({"-c:v", "flv1", "-c:a", "libmp3lame", "-t", "20"}, error);
    EXPECT_FALSE(flv.isEmpty()) << error.toStdString();
    origin_.Serve("/clip.flv", "video/x-flv", flv);
    const std::string url = origin_.Url("/clip.flv");
    testsupport::SocketClient client(port_);
    client.Send("GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin_.Port()) +
                "\r\nConnection: close\r\n\r\n");
    client.ReadUntilClose(10s);
    return url + "\r\n";
  }

  std::uint16_t port_ = 0;
  testsupport::LoopbackFileServer origin_;
  testsupport::ModalDriver modal_;
  // Declared before the window, so that it goes after it.
  std::unique_ptr<CaptureApp> capture_;
  std::unique_ptr<TMainForm> form_;
};

TEST_F(TMainFormWaylandTest, Window_StartsAtItsStoredSize_ListsPreviewsAndStops) {
  WriteSetting("WindowWidth", 420);
  WriteSetting("WindowHeight", 560);
  ShowAndCapture();
  EXPECT_EQ(DesktopProxy(), "manual 127.0.0.1:" + std::to_string(port_));
  // The outer size, with the decorations Qt draws on Wayland, is the stored
  // one once the frame is known.
  EXPECT_TRUE(WaitRunningEvents([this] {
    return Form().OuterWidth() == 420 && Form().OuterHeight() == 560;
  })) << Form().OuterWidth()
      << "x" << Form().OuterHeight();

  {
    // The new row asks for attention; on Wayland that must neither fail
    // nor complain.
    const LoggedMessages log;
    const std::string url = FetchVideoThroughTheProxy();
    ASSERT_TRUE(WaitRunningEvents([this] { return Form().ListView()->rowCount() == 1; }));
    EXPECT_EQ(Form().Catalogue().EntryAt(0).url_text, url);
    EXPECT_EQ(Form().StatusPanel()->text(), QStringLiteral("Videos Listed: 1"));
    QTest::qWait(200);
    EXPECT_TRUE(LoggedMessages::Messages().empty()) << LoggedMessages::Messages().front();
  }
  EXPECT_TRUE(Form().isVisible());

  // Selecting the row plays it: the panel shows the test pattern, and its
  // picture keeps changing.
  QWidget* panel = Form().findChild<QWidget*>(QStringLiteral("PreviewPanel"));
  ASSERT_NE(panel, nullptr);
  Form().ListView()->selectRow(0);
  EXPECT_EQ(testsupport::MovingPictureProblem(*panel), "");
  EXPECT_TRUE(Form().PreviewPlaying());

  Form().close();
  EXPECT_FALSE(Capture().Engine().Server().Active());
  EXPECT_FALSE(testsupport::SocketClient(port_).Connected());
  EXPECT_EQ(DesktopProxy(), "manual 127.0.0.2:3128");
  EXPECT_EQ(ReadSetting("WindowWidth"), 420);
  EXPECT_EQ(ReadSetting("WindowHeight"), 560);
}

TEST_F(TMainFormWaylandTest, ThreeRunsInARow_KeepTheSameOuterSize) {
  std::vector<QSize> stored;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    EndRun();
    Form().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
    QTest::qWait(100);
    Form().close();
    stored.emplace_back(ReadSetting("WindowWidth"), ReadSetting("WindowHeight"));
  }
  EXPECT_GT(stored[0].width(), 0);
  EXPECT_EQ(stored[1], stored[0]);
  EXPECT_EQ(stored[2], stored[0]);
}

// Runs where the compositor has a seat: Wayland hands the clipboard out
// through one.
TEST_F(TMainFormWaylandTest, CopyVideoURL_ReachesAnotherClientsClipboard) {
  ShowAndCapture();
  const std::string url = FetchVideoThroughTheProxy();
  ASSERT_TRUE(WaitRunningEvents([this] { return Form().ListView()->rowCount() == 1; }));
  Form().ListView()->selectRow(0);
  Form().findChild<QAction*>(QStringLiteral("MMCopyVideoURL"))->trigger();
  ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
  // The compositor takes the offer in over its own connection first.
  QTest::qWait(500);

  // wl-paste is another client: it gets the text from this program over the
  // compositor, so the event loop keeps running while it reads.
  QProcess paste;
  paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
  ASSERT_TRUE(paste.waitForStarted(5000));
  ASSERT_TRUE(WaitRunningEvents([&] { return paste.state() == QProcess::NotRunning; }, 20s));
  EXPECT_EQ(paste.exitCode(), 0) << paste.readAllStandardError().toStdString();
  EXPECT_EQ(paste.readAllStandardOutput().toStdString(), url)
      << "the text exactly as stored, with its line end";
  Form().close();
  EXPECT_EQ(DesktopProxy(), "manual 127.0.0.2:3128");
}

}  // namespace
}  // namespace clipwarden::app

// The compositor starts after the private desktop is set up (which clears
// WAYLAND_DISPLAY) and before the QApplication, and ends after it.
int main(int argc, char** argv) {
  using clipwarden::testsupport::MainSteps;
  using clipwarden::testsupport::OwnWaylandSession;
  MainSteps::RunBeforeStart();
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  std::optional<OwnWaylandSession> compositor;
  if (!listing) {
    compositor.emplace(OwnWaylandSession::Options{
        .seat = !qEnvironmentVariableIsEmpty("CLIPWARDEN_TEST_WAYLAND_SEAT")});
    if (compositor->Socket().empty()) {
      std::fprintf(stderr, "no Wayland compositor: %s\n", compositor->Failure().c_str());
      return 1;
    }
    ::setenv("WAYLAND_DISPLAY", compositor->Socket().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    ::unsetenv("DISPLAY");
  }
  int result = 0;
  {
    QApplication application(argc, argv);
    MainSteps::RunAfterApplication();
    ::testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  }
  MainSteps::RunAtEnd();
  return result;
}
