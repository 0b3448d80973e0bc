/*
 * Drives the main window in the test process: its list, menus, dialogs, status bar, stored
 * geometry and switching of the desktop's proxy. The window comes from Form() and the engine from
 * Capture(); showing the window loads the settings and arms a launch timer, and capturing starts
 * when that fires. Videos enter through the catalogue, from any thread, and become rows on the
 * window's own thread, so tests wait before they look at the list. A ModalDriver answers boxes and
 * dialogs. Settings have to be written before the window they are meant for is made, and tests
 * that loop over several runs call EndRun() between them.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/CaptureApp.h"
#include "app/ErrorReport.h"
#include "app/MainFormUnit.h"
#include "app/ProgramSetup.h"
#include "app/tests/AppTestEnvironment.h"
#include "app/tests/DesktopWindows.h"
#include "app/tests/MainFormFixture.h"
#include "capture/VideoSniffer.h"
#include "system/SettingsStore.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/SkipOrFail.h"
#include "testsupport/SocketClient.h"
#include "testsupport/qt/GnomeSettings.h"
#include "testsupport/qt/ModalDriver.h"
#include "testsupport/qt/Polling.h"
#include "ui/AboutFormUnit.h"
#include "ui/SetFormUnit.h"

namespace clipwarden::app {
namespace {

using namespace std::chrono_literals;
using testsupport::ModalDriver;

constexpr char kSelectWarning[] = "Please select a video file to download.";

using testsupport::WaitRunningEvents;

// Gives the setting as "mode host:port". A desktop whose proxy was not touched reads "none :8080"
// here, 8080 being the default port in GNOME's schema.
std::string DesktopProxy() {
  using testsupport::GnomeInt;
  using testsupport::GnomeString;
  return GnomeString("org.gnome.system.proxy", "mode") + " " +
         GnomeString("org.gnome.system.proxy.http", "host") + ":" +
         std::to_string(GnomeInt("org.gnome.system.proxy.http", "port"));
}

// The user's own proxy before the program starts: manual, 127.0.0.2:3128.
void SetUsersManualProxy() {
  GSettings* http = g_settings_new("org.gnome.system.proxy.http");
  g_settings_set_string(http, "host", "127.0.0.2");
  g_settings_set_int(http, "port", 3128);
  g_object_unref(http);
  // The mode is set last, so host and port are already in place when "manual" takes effect.
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  g_settings_set_string(proxy, "mode", "manual");
  g_object_unref(proxy);
  // GSettings writes are asynchronous; this waits for them, so the program finds these values when
  // it looks for the proxy to remember.
  g_settings_sync();
}

// ------------------------------------------------------------ components

TEST_F(TMainFormTest, Components_CarryTheirNamesAndCaptions) {
  // A null caption means that the text is not checked. An empty one is checked, and for an action
  // it also means a separator, as with N1, N2 and N4.
  struct Case {
    const char* name;
    const char* caption;
  };
  const Case cases[] = {
      {"MMFile", "File"},
      {"MMSaveVideo", "Save video as..."},
      {"MMCopyVideoURL", "Copy video URL"},
      {"N1", ""},
      {"MMSettings", "Settings..."},
      {"N2", ""},
      {"MMExit", "Exit"},
      {"MMHelp", "Help"},
      {"MMWebsite", "Website"},
      {"N4", ""},
      {"MMAbout", "About"},
      {"PopupMenu", ""},
      {"PMSaveVideo", "Save video as..."},
      {"PMCopyVideoURL", "Copy video URL"},
      {"DownloadBtn", "Download Video Now!"},
      {"StatusPanel", "Videos Listed: 0"},
      {"ListView", nullptr},
      {"Splitter1", nullptr},
      {"ControlPanel", nullptr},
      {"PreviewPanel", nullptr},
      {"FlashPlayer", nullptr},
      {"ButtonPanel", nullptr},
      {"StatusBar", nullptr},
      {"LaunchTimer", nullptr},
  };
  EXPECT_EQ(Form().objectName(), QStringLiteral("MainForm"));
  EXPECT_EQ(Form().windowTitle(), QStringLiteral("Clipwarden"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QObject* object = Form().findChild<QObject*>(QString::fromLatin1(c.name));
    ASSERT_NE(object, nullptr);
    if (c.caption == nullptr) continue;
    QString caption;
    // At most one of these casts succeeds for an object. Should none do so, caption stays empty
    // and the comparison below fails for any entry that names a text.
    if (auto* menu = qobject_cast<QMenu*>(object)) caption = menu->title();
    if (auto* action = qobject_cast<QAction*>(object)) {
      caption = action->text();
      EXPECT_EQ(action->isSeparator(), *c.caption == '\0');
      EXPECT_TRUE(action->shortcut().isEmpty());
    }
    if (auto* button = qobject_cast<QPushButton*>(object)) caption = button->text();
    if (auto* label = qobject_cast<QLabel*>(object)) caption = label->text();
    EXPECT_EQ(caption, QString::fromLatin1(c.caption));
  }

  QTableWidget* list = Form().ListView();
  EXPECT_EQ(list->columnCount(), 2);
  EXPECT_EQ(list->horizontalHeaderItem(0)->text(), QStringLiteral("Link"));
  EXPECT_EQ(list->horizontalHeaderItem(1)->text(), QStringLiteral("Size"));
  EXPECT_EQ(list->columnWidth(1), 80);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_TRUE(list->showGrid());
  EXPECT_EQ(list->iconSize(), QSize(24, 24));
  EXPECT_EQ(Form().StatusPanel()->width(), 120);
  EXPECT_EQ(Form().LaunchTimer()->interval(), 300);
  // Showing the window arms the timer, and this test does not show it.
  EXPECT_FALSE(Form().LaunchTimer()->isActive());
  EXPECT_EQ(Capture().Engine().Server().DefaultPort(), 16888);
  EXPECT_EQ(Capture().Engine().Server().DefaultTransferMode,
            proxy::TIdHTTPProxyTransferMode::tmStreaming);
}

// ------------------------------------------------------------ catalogue

TEST_F(TMainFormTest, UpdatesFromManyThreads_BecomeRowsInCatalogueOrder) {
  Form().show();
  constexpr int kThreads = 8;
  constexpr int kDistinct = 40;
  {
    // The jthreads join at the end of this block, so each AddIfAbsent() has returned before the
    // test waits for the screen.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t] {
        for (int i = 0; i < kDistinct; ++i) {
          // 7 and 40 share no factor, so i from 0 to 39 gives each n once. Thread 0 begins 0, 7,
          // 14 and thread 1 begins 5, 12, 19. The 320 calls must therefore leave 40 rows.
          const int n = (i * 7 + t * 5) % kDistinct;  // every thread, its own order
          Form().Catalogue().AddIfAbsent("http://127.0.0.1:80/v/" + std::to_string(n) + ".flv\r\n",
                                         std::to_string(n) + "KB");
        }
      });
    }
  }
  WaitForScreen();
  EXPECT_EQ(Form().ListView()->rowCount(), kDistinct);
  // Which thread adds a video first differs from run to run, so the rows are compared with the
  // catalogue's own order and not with a fixed list.
  ExpectRowsInCatalogueOrder();
}

TEST_F(TMainFormTest, VideoResponsesThroughTheLiveProxy_BecomeRows) {
  // 2048 bytes are 2 x 1024, hence the "2KB" expected below. The body has exactly the length its
  // header gives.
  const std::string body(2048, 'F');
  testsupport::LoopbackOrigin origin(testsupport::LoopbackOrigin::Replying(
      "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 2048\r\n\r\n" + body));
  ShowAndCapture();
  const std::string authority = "127.0.0.1:" + std::to_string(origin.Port());
  constexpr int kThreads = 8;
  constexpr int kClips = 6;
  {
    std::vector<std::jthread> clients;
    for (int t = 0; t < kThreads; ++t) {
      clients.emplace_back([this, t, &authority] {
        for (int i = 0; i < kClips; ++i) {
          testsupport::SocketClient client(port_);
          // (t + i) % 6 makes each thread fetch all six clips, starting at its own: thread 2 takes
          // 2, 3, 4, 5, 0, 1. The 48 requests may list only six videos.
          client.Send("GET http://" + authority + "/v/clip" + std::to_string((t + i) % kClips) +
                      ".flv HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
          // Reading to the end means the whole answer has come through the proxy before the thread
          // goes on.
          client.ReadUntilClose();
        }
      });
    }
  }
  WaitForScreen();
  ExpectRowsInCatalogueOrder();
  std::set<std::string> listed;
  for (const capture::CatalogueEntry& entry : Form().Catalogue().Snapshot()) {
    listed.insert(entry.url_text);
    EXPECT_EQ(entry.size_text, "2KB");
  }
  std::set<std::string> expected;
  for (int i = 0; i < kClips; ++i) {
    // The catalogue keeps a CR LF at the end of each address, so the expected text needs it too.
    expected.insert("http://" + authority + "/v/clip" + std::to_string(i) + ".flv\r\n");
  }
  EXPECT_EQ(listed, expected);
}

TEST_F(TMainFormTest, RepeatedURL_AddsNoRowButSetsTheStatusText) {
  Form().show();
  Form().Catalogue().AddIfAbsent("http://127.0.0.1:80/a.flv\r\n", "1KB");
  Form().Catalogue().AddIfAbsent("http://127.0.0.1:80/b.flv\r\n", "2KB");
  WaitForScreen();
  // A marker text makes the next update visible: the right count was already there, so without the
  // marker nothing would show that the repeated address refreshed the panel.
  Form().StatusPanel()->setText(QStringLiteral("changed"));
  Form().Catalogue().AddIfAbsent("http://127.0.0.1:80/a.flv\r\n", "9KB");
  ASSERT_TRUE(WaitRunningEvents(
      [this] { return Form().StatusPanel()->text() != QStringLiteral("changed"); }));
  EXPECT_EQ(Form().StatusPanel()->text(), QStringLiteral("Videos Listed: 2"));
  EXPECT_EQ(Form().ListView()->rowCount(), 2);
  // The first entry wins: the size that came with the repeat, 9KB, is dropped.
  EXPECT_EQ(Form().ListView()->item(0, 1)->text(), QStringLiteral("1KB"));
}

TEST_F(TMainFormTest, SizeText_CarriesTheUsersSeparatorWhateverItsLength) {
  struct Case {
    const char* locale;
    const char* size;
  };
  // 1536 / 1024 is 1.5. The Arabic separator U+066B takes two bytes in UTF-8 where a dot or comma
  // takes one, so code that counts on a single byte would cut the text. The escape takes exactly
  // four hex digits, so the 5 after it is a digit of the size.
  const Case cases[] = {
      {"en_US", "1.5KB"}, {"de_DE", "1,5KB"}, {"ar_EG", "1\u066B5KB"}, {"fa_IR", "1\u066B5KB"}};
  const std::string body(1536, 'F');
  testsupport::LoopbackOrigin origin(testsupport::LoopbackOrigin::Replying(
      "HTTP/1.0 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 1536\r\n\r\n" + body));
  const std::string authority = "127.0.0.1:" + std::to_string(origin.Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    EndRun();
    // A default-constructed QLocale copies the current default, which is put back as soon as the
    // capture is built. The separator is handed over at construction, so the changed locale is
    // needed no longer than that, and later tests do not inherit it.
    const QLocale before;
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    capture_ = std::make_unique<CaptureApp>(UserDecimalSeparator());
    QLocale::setDefault(before);
    ShowAndCapture();
    testsupport::SocketClient client(port_);
    client.Send("GET http://" + authority + "/clip.flv HTTP/1.0\r\n\r\n");
    client.ReadUntilClose();
    WaitForScreen();
    ASSERT_EQ(Form().ListView()->rowCount(), 1);
    EXPECT_EQ(Form().ListView()->item(0, 1)->text(), QString::fromUtf8(c.size));
    Form().close();
  }
}

// ------------------------------------------------------------ menus

TEST_F(TMainFormTest, MenuItems_AreEnabledExactlyWhenARowIsSelected_AtEachOpening) {
  struct Case {
    const char* menu;
    const char* save;
    const char* copy;
  };
  const Case cases[] = {{"MMFile", "MMSaveVideo", "MMCopyVideoURL"},
                        {"PopupMenu", "PMSaveVideo", "PMCopyVideoURL"}};
  Form().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
  AddVideo(false);
  QTableWidget* list = Form().ListView();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    auto* menu = Child<QMenu>(c.menu);
    auto* save = Child<QAction>(c.save);
    auto* copy = Child<QAction>(c.copy);
    ASSERT_TRUE(menu && save && copy);
    // Opens the menu as its user would reach it: MMFile by a click in the menu bar, PopupMenu
    // through the list's context menu signal at the first row. It is hidden again once seen, since
    // opening it is what sets the items' state.
    const auto open_menu = [&] {
      if (QString::fromLatin1(c.menu) == QStringLiteral("MMFile")) {
        QMenuBar* bar = Form().menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(menu->menuAction()).center());
      } else {
        Q_EMIT list->customContextMenuRequested(list->visualItemRect(list->item(0, 0)).center());
      }
      EXPECT_TRUE(WaitRunningEvents([menu] { return menu->isVisible(); }));
      menu->hide();
    };
    list->clearSelection();
    open_menu();
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(copy->isEnabled());
    list->selectRow(0);
    EXPECT_FALSE(save->isEnabled()) << "keeps its state until the menu opens again";
    open_menu();
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(copy->isEnabled());
    // The third opening shows that the items are switched off again, and not merely switched on
    // once.
    list->clearSelection();
    open_menu();
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(copy->isEnabled());
  }
}

// ------------------------------------------------------------ actions

// The ways a user asks to save or copy the selected video.
struct Way {
  const char* name;
  std::function<void(TMainForm&)> act;
};

void Trigger(TMainForm& form, const char* action) {
  form.findChild<QAction*>(QString::fromLatin1(action))->trigger();
}

// The order matters: the first three entries save and the last two copy, and the test of the
// desktop opener picks the saving ones by index 0 to 2.
const Way kSaveAndCopyWays[] = {
    {"DownloadBtn", [](TMainForm& form) { QTest::mouseClick(form.DownloadBtn(), Qt::LeftButton); }},
    {"MMSaveVideo", [](TMainForm& form) { Trigger(form, "MMSaveVideo"); }},
    {"PMSaveVideo", [](TMainForm& form) { Trigger(form, "PMSaveVideo"); }},
    {"MMCopyVideoURL", [](TMainForm& form) { Trigger(form, "MMCopyVideoURL"); }},
    {"PMCopyVideoURL", [](TMainForm& form) { Trigger(form, "PMCopyVideoURL"); }},
};

TEST_F(TMainFormTest, SaveOrCopyWithoutSelection_Warns_AndDoesNothingElse) {
  Form().show();
  AddVideo(false);
  for (const Way& way : kSaveAndCopyWays) {
    SCOPED_TRACE(way.name);
    // A new driver for each way, so that the count of messages starts at zero.
    ModalDriver& driver = FreshDriver();
    way.act(Form());
    ASSERT_EQ(driver.Messages().size(), 1u);
    EXPECT_EQ(driver.Messages()[0].text, QString::fromLatin1(kSelectWarning));
    EXPECT_EQ(driver.Messages()[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(driver.Stuck());
  }
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
  // The opener is a separate program whose call would be recorded a little later, so an absence
  // can be judged only after a pause.
  QTest::qWait(100);
  EXPECT_TRUE(testing::XdgOpenCalls().empty());
}

TEST_F(TMainFormTest, DoubleClickWithoutSelection_ShowsNothing) {
  Form().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
  AddVideo(false);
  QTableWidget* list = Form().ListView();
  // Four pixels above the bottom edge of the list. The assertion below makes sure that no row
  // reaches down there, as a double-click on a row would select it.
  const QPoint below_rows(list->viewport()->width() / 2, list->viewport()->height() - 4);
  ASSERT_FALSE(list->indexAt(below_rows).isValid());
  ModalDriver& driver = FreshDriver();
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, below_rows);
  QTest::qWait(100);
  EXPECT_TRUE(driver.Messages().empty());
  EXPECT_FALSE(list->selectionModel()->hasSelection());
  EXPECT_TRUE(testing::XdgOpenCalls().empty());
}

TEST_F(TMainFormTest, Copy_PutsTheURLTextWithItsLineEndOnTheClipboard) {
  Form().show();
  const std::string url = AddVideo(true);
  for (const char* action : {"MMCopyVideoURL", "PMCopyVideoURL"}) {
    SCOPED_TRACE(action);
    // Emptied for each action, or the second could pass on the text left by the first.
    QGuiApplication::clipboard()->clear();
    ModalDriver& driver = FreshDriver();
    Trigger(Form(), action);
    EXPECT_TRUE(driver.Messages().empty());
    // The copied text is the catalogue's own, CR LF included. The opener, by contrast, is given
    // the address with the line end removed.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url);
  }
}

// Opening a URL needs a real platform: this runs under Xvfb (see the build).
TEST_F(TMainFormTest, SaveAndWebsite_HandTheAddressToTheDesktopOpener) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    CLIPWARDEN_SKIP_OR_FAIL_IN_CI("needs the xcb platform (runs under Xvfb)");
  }
  Form().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
  const std::string url = AddVideo(true);
  const std::string website =
      "https://clipwarden.example.org/?utm_source=software&utm_medium=exe&utm_campaign=websitelink";
  struct Case {
    Way way;
    std::string opened;
  };
  const Case cases[] = {
      {kSaveAndCopyWays[0], UrlWithoutLineEnd(url)},
      {kSaveAndCopyWays[1], UrlWithoutLineEnd(url)},
      {kSaveAndCopyWays[2], UrlWithoutLineEnd(url)},
      {{"double-click",
        [](TMainForm& form) {
          QTableWidget* list = form.ListView();
          const QPoint at = list->visualItemRect(list->item(0, 0)).center();
          // A user's double-click: a first click, then the second press
          // arriving as the double-click.
          QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
          QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        }},
       UrlWithoutLineEnd(url)},
      {{"MMWebsite", [](TMainForm& form) { Trigger(form, "MMWebsite"); }}, website},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way.name);
    testing::ClearXdgOpenCalls();
    ModalDriver& driver = FreshDriver();
    c.way.act(Form());
    // The first recorded call ends this wait. The pause after it leaves time for a second one,
    // which the comparison with exactly one call and one argument would then catch.
    ASSERT_TRUE(WaitRunningEvents([] { return !testing::XdgOpenCalls().empty(); }));
    QTest::qWait(100);
    const std::vector<std::vector<std::string>> expected{{c.opened}};
    EXPECT_EQ(testing::XdgOpenCalls(), expected);
    EXPECT_TRUE(driver.Messages().empty());
  }
}

// About and Help > Website open pages of one site, the one the settings
// named when the window was made. Opening an address needs a real platform:
// the Website half runs under Xvfb (see the build).
TEST_F(TMainFormTest, WebsiteSetting_IsWhereAboutAndHelpWebsiteLead) {
  WriteSetting("WebsiteAddress", QStringLiteral("https://example.net/"));
  Form();
  // Written once the window exists: the example.net addresses expected below show that the window
  // keeps the value it was made with.
  WriteSetting("WebsiteAddress", QStringLiteral("https://changed.example.com/"));

  QString label;
  QString about_page;
  modal_ = std::make_unique<ModalDriver>([&](QDialog& dialog) {
    auto& about = static_cast<ui::TAboutForm&>(dialog);
    label = about.WebsiteLabel()->text();
    about_page = about.WebsiteAddress();
    about.OKBtn()->click();
  });
  // The dialog is modal, so the trigger returns after the driver has pressed OK, and both strings
  // are filled by then.
  Trigger(Form(), "MMAbout");
  // The label shows the bare host, without scheme or slash. The page it leads to carries the
  // tracking parameters, and their campaign differs from that of Help > Website.
  EXPECT_EQ(label, QStringLiteral("example.net"));
  EXPECT_EQ(about_page.toStdString(),
            "https://example.net/?utm_source=software&utm_medium=exe&utm_campaign=aboutform");

  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
  testing::ClearXdgOpenCalls();
  Trigger(Form(), "MMWebsite");
  ASSERT_TRUE(WaitRunningEvents([] { return !testing::XdgOpenCalls().empty(); }));
  const std::vector<std::vector<std::string>> expected{
      {"https://example.net/?utm_source=software&utm_medium=exe&utm_campaign=websitelink"}};
  EXPECT_EQ(testing::XdgOpenCalls(), expected);
}

// ------------------------------------------------------------ layout

TEST_F(TMainFormTest, ButtonPanelResize_KeepsTheButtonAtLeft8AndWidthMinus16) {
  Form().show();
  QWidget* panel = Form().ButtonPanel();
  // Eight pixels stay free on either side, so a panel 500 wide gives a button of 484 and one 200
  // wide gives 184.
  for (const int width : {500, 348, 200}) {
    SCOPED_TRACE(width);
    panel->resize(width, panel->height());
    const QRect button = Form().DownloadBtn()->geometry();
    EXPECT_EQ(button, QRect(8, 6, width - 16, 29));
  }
  Form().resize(700, Form().height());
  // The panel was last set to 200, so a width above 500 can come only from the window's layout
  // having followed the resize.
  ASSERT_TRUE(WaitRunningEvents([&] { return panel->width() > 500; }));
  EXPECT_EQ(Form().DownloadBtn()->geometry(), QRect(8, 6, panel->width() - 16, 29));
}

// ------------------------------------------------------------ sequences

TEST_F(TMainFormTest, FirstShow_AppliesTheStoredSize_AndCentresTheWindow) {
  WriteSetting("WindowWidth", 400);
  WriteSetting("WindowHeight", 500);
  Form().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
  EXPECT_EQ(Form().OuterWidth(), 400);
  EXPECT_EQ(Form().OuterHeight(), 500);
  const QPoint centre = Form().screen()->availableGeometry().center();
  // The sum of both axes' offsets may be 2, which allows for a pixel of rounding on each when
  // sizes are odd or even.
  EXPECT_LE((Form().frameGeometry().center() - centre).manhattanLength(), 2);
}

TEST_F(TMainFormTest, Close_StopsCapturing_RestoresTheDesktopProxy_AndSavesGeometry) {
  const Way closes[] = {{"close box", [](TMainForm& form) { form.close(); }},
                        {"Exit", [](TMainForm& form) { Trigger(form, "MMExit"); }}};
  for (const Way& close : closes) {
    SCOPED_TRACE(close.name);
    // EndRun() and SetUp() give each way of closing a run of its own. The user's proxy is set
    // before the capture starts, because what the capture finds then is what it has to put back.
    EndRun();
    SetUp();
    SetUsersManualProxy();
    ShowAndCapture();
    EXPECT_EQ(DesktopProxy(), "manual 127.0.0.1:" + std::to_string(port_));
    Form().resize(420, 610);
    // The size saved later must be the one the user left, so the resize has to have arrived before
    // the window closes.
    ASSERT_TRUE(WaitRunningEvents([this] { return Form().width() == 420; }));

    close.act(Form());
    // No wait comes before these checks: by the time close() or Exit returns, the proxy has
    // stopped, the desktop has its setting back and the geometry is stored.
    EXPECT_FALSE(Capture().Engine().Server().Active());
    EXPECT_FALSE(testsupport::SocketClient(port_).Connected());
    EXPECT_EQ(DesktopProxy(), "manual 127.0.0.2:3128");
    EXPECT_EQ(ReadSetting("WindowWidth").toInt(), Form().OuterWidth());
    EXPECT_EQ(ReadSetting("WindowHeight").toInt(), Form().OuterHeight());
    EXPECT_EQ(ReadSetting("MaxMode").toInt(), 0);
  }
}

TEST_F(TMainFormTest, SessionEnd_StopsCapturingAndRestoresTheDesktopProxy) {
  SetUsersManualProxy();
  ShowAndCapture();
  // The work is finished when this call returns, with no help from the event loop, which may not
  // run again when a session ends.
  Form().SessionEnd();
  EXPECT_FALSE(Capture().Engine().Server().Active());
  EXPECT_FALSE(testsupport::SocketClient(port_).Connected());
  EXPECT_EQ(DesktopProxy(), "manual 127.0.0.2:3128");
  EXPECT_TRUE(Form().isVisible());  // the session, not the program, decides what ends
  Form().close();  // a later close finds nothing to stop and only saves the geometry
  EXPECT_EQ(DesktopProxy(), "manual 127.0.0.2:3128");
  EXPECT_EQ(ReadSetting("WindowWidth").toInt(), Form().OuterWidth());
}

// The capture outlives its window. A window destroyed without a close still
// stops it, and the capture's catalogue, which keeps what was listed, no
// longer reaches the window.
TEST_F(TMainFormTest, WindowDestroyedWhileCapturing_StopsTheCaptureItLeavesBehind) {
  SetUsersManualProxy();
  ShowAndCapture();
  AddVideo(false);
  // Destroys the window without a close event, so the stop has to come from its destruction.
  form_.reset();
  EXPECT_FALSE(Capture().Active());
  EXPECT_FALSE(testsupport::SocketClient(port_).Connected());
  EXPECT_EQ(DesktopProxy(), "manual 127.0.0.2:3128");
  Capture().Catalogue().AddIfAbsent("http://127.0.0.1:80/late.flv\r\n", "1KB");
  QTest::qWait(20);  // a queued update for the window that is gone would run now
  // One entry from AddVideo() and the late one: the catalogue still accepts videos after its
  // window has gone.
  EXPECT_EQ(Capture().Catalogue().Count(), 2u);
}

// A capture that ends without being told to stop still gives the desktop its
// setting back.
TEST_F(TMainFormTest, CaptureEndedWhileActive_RestoresTheDesktopProxy) {
  SetUsersManualProxy();
  // No window is made here, so the test loads the settings itself; Start() then listens on the
  // port the fixture chose, port_.
  Capture().Store().LoadCaptureSettings(Capture().Settings());
  ASSERT_TRUE(Capture().Start().ok);
  EXPECT_EQ(DesktopProxy(), "manual 127.0.0.1:" + std::to_string(port_));
  // Destroying the capture while it is active has to stop the server and restore the proxy before
  // the destructor returns.
  capture_.reset();
  EXPECT_FALSE(testsupport::SocketClient(port_).Connected());
  EXPECT_EQ(DesktopProxy(), "manual 127.0.0.2:3128");
}

TEST_F(TMainFormTest, CloseBeforeTheLaunchTimer_OnlySavesGeometry) {
  SetUsersManualProxy();
  Form().show();
  ASSERT_TRUE(Form().LaunchTimer()->isActive());
  // Nothing waits between show() and close(), so the capture has not started. The close has to
  // disarm the timer, or the program would start capturing behind a closed window.
  Form().close();
  EXPECT_FALSE(Form().LaunchTimer()->isActive());
  QTest::qWait(2 * TMainForm::kLaunchDelayMs);  // past the moment the timer would have fired
  EXPECT_FALSE(Capture().Engine().Server().Active());
  EXPECT_FALSE(testsupport::SocketClient(port_).Connected());
  EXPECT_EQ(DesktopProxy(), "manual 127.0.0.2:3128");
  EXPECT_EQ(ReadSetting("WindowWidth").toInt(), Form().OuterWidth());
  EXPECT_EQ(ReadSetting("WindowHeight").toInt(), Form().OuterHeight());
}

TEST_F(TMainFormTest, RefusedStart_ShowsTheErrorBox_AndTheWindowGoesOn) {
  // Occupies a port for the length of the test. With that port stored as the program's own, the
  // bind fails when the launch timer fires.
  testsupport::LoopbackOrigin holder([](int) {});
  WriteSetting("ProxyPort", holder.Port());
  ModalDriver& driver = FreshDriver();
  Form().show();
  ASSERT_TRUE(WaitRunningEvents([&] { return !driver.Messages().empty(); }));
  // A refused start has a box of its own, captioned "Error"; exceptions that escape a handler are
  // shown under the program's name instead.
  EXPECT_EQ(driver.Messages()[0].caption, QStringLiteral("Error"));
  EXPECT_EQ(driver.Messages()[0].text,
            QStringLiteral("Could not bind socket. Address and port are already in use."));
  EXPECT_FALSE(Capture().Engine().Server().Active());
  EXPECT_TRUE(Form().isVisible());
  // The desktop must not be pointed at a port where this program is not listening, so the setting
  // is left as it was.
  EXPECT_EQ(DesktopProxy(), "none :8080");
}

TEST_F(TMainFormTest, NoDesktopProxyBackend_TellsTheAddressToSetByHand) {
  // No GSettings backend chosen, and no KDE config writer on the PATH.
  const QByteArray backend = qgetenv("GSETTINGS_BACKEND");
  const QByteArray path = qgetenv("PATH");
  qunsetenv("GSETTINGS_BACKEND");
  qputenv("PATH", QByteArray::fromStdString(testsupport::BinDir().string()));
  ModalDriver& driver = FreshDriver();
  ShowAndCapture();
  // Both variables are needed only while the capture starts. They are put back before the checks,
  // so that a failing one cannot leave the changed environment to later tests.
  qputenv("GSETTINGS_BACKEND", backend);
  qputenv("PATH", path);
  QLabel* hint = Form().ManualProxyPanel();
  const QString address = QStringLiteral("127.0.0.1:%1").arg(port_);
  EXPECT_TRUE(hint->text().contains(address)) << hint->text().toStdString();
  EXPECT_EQ(hint->toolTip(),
            QStringLiteral("Set your browser's HTTP proxy to 127.0.0.1 port %1").arg(port_));
  EXPECT_TRUE(driver.Messages().empty());
  EXPECT_EQ(DesktopProxy(), "none :8080");

  // Readable in full at the window's usual width, the longest port included.
  ASSERT_EQ(Form().width(), TMainForm::kClientWidth);
  // Puts the five digits of 65535 in place of this run's port, so the width is measured for the
  // longest address the panel has to hold.
  hint->setText(hint->text().replace(QString::number(port_), QStringLiteral("65535")));
  QTest::qWait(20);
  // The text itself is measured because a label cuts off what does not fit without any sign of it.
  const int needed = QFontMetrics(hint->font()).horizontalAdvance(hint->text());
  EXPECT_LE(needed, hint->contentsRect().width()) << hint->text().toStdString();
  const QRect shown = hint->geometry().intersected(Form().statusBar()->rect());
  EXPECT_EQ(shown, hint->geometry()) << "the panel lies inside the status bar";
}

TEST_F(TMainFormTest, DesktopChromiumDoesNotFollow_SwitchesAnyway_AndTellsHowToPointChromium) {
  struct Case {
    const char* desktop;
    bool notice;
  };
  // XDG_CURRENT_DESKTOP is a list separated by colons, so "Budgie:GNOME" names GNOME as its second
  // entry and must count as GNOME.
  const Case cases[] = {{"XFCE", true}, {"GNOME", false}, {"Budgie:GNOME", false}};
  const QByteArray session_desktop = qgetenv("XDG_CURRENT_DESKTOP");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    EndRun();
    SetUp();
    // Set after SetUp() and before the window and capture start, and put back right after, so one
    // case's desktop does not leak into the next.
    qputenv("XDG_CURRENT_DESKTOP", c.desktop);
    ModalDriver& driver = FreshDriver();
    ShowAndCapture();
    qputenv("XDG_CURRENT_DESKTOP", session_desktop);
    // Firefox follows GSettings on every desktop: it is switched all the same.
    EXPECT_EQ(DesktopProxy(), "manual 127.0.0.1:" + std::to_string(port_));
    EXPECT_TRUE(driver.Messages().empty());

    QLabel* hint = Form().ManualProxyPanel();
    // The panel is visible in each case; without a notice it is there with an empty text and no
    // tooltip.
    ASSERT_TRUE(WaitRunningEvents([&] { return hint->isVisible(); }));
    // The tooltip as it shows when the pointer rests on the panel.
    QToolTip::hideText();
    QHelpEvent rest(QEvent::ToolTip, hint->rect().center(),
                    hint->mapToGlobal(hint->rect().center()));
    // The event is sent straight to the panel, so the test needs neither a pointer at rest nor the
    // usual delay.
    QApplication::sendEvent(hint, &rest);
    if (!c.notice) {
      EXPECT_EQ(hint->text(), QString());
      EXPECT_FALSE(QToolTip::isVisible()) << QToolTip::text().toStdString();
      continue;
    }
    EXPECT_EQ(hint->text(), QStringLiteral("HTTP proxy: 127.0.0.1:%1").arg(port_));
    ASSERT_TRUE(QToolTip::isVisible());
    const QString tip = QToolTip::text();
    EXPECT_TRUE(tip.startsWith(
        QStringLiteral("Chromium, Google Chrome and other Chromium-based browsers do not follow")))
        << tip.toStdString();
    // The script in this command sends addresses starting with "http:" through the program and the
    // others direct. The DIRECT after the proxy lets the browser carry on when the program is not
    // running.
    const QString command = QStringLiteral(
                                "chromium --proxy-pac-url=\"data:,function FindProxyForURL(u,h){"
                                "if(u.startsWith('http:'))return 'PROXY 127.0.0.1:%1; DIRECT';"
                                "return 'DIRECT'}\"")
                                .arg(port_);
    EXPECT_TRUE(tip.endsWith(QStringLiteral("\n") + command)) << tip.toStdString();
    QToolTip::hideText();

    // A right-click on the panel opens its own menu; "Copy" puts the command,
    // exactly as the tooltip shows it, on the clipboard.
    QGuiApplication::clipboard()->clear();
    QStringList offered;
    // The context menu runs its own event loop inside the sendEvent() below, so the test cannot
    // reach it from the following lines. This timer fires within that loop, finds the menu and
    // ends it.
    QTimer poll;
    int polls = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      // Gives up after 500 polls of 10 ms, about five seconds; offered then stays empty and the
      // check on it fails.
      if (menu == nullptr && ++polls < 500) return;
      poll.stop();
      if (menu == nullptr) return;
      for (QAction* action : menu->actions()) offered << action->text();
      // value(0) yields null for an empty menu where indexing would not be allowed. The action is
      // picked before the menu closes and triggered after, still inside this handler.
      QAction* first = menu->actions().value(0);
      menu->close();
      if (first != nullptr) first->trigger();
    });
    poll.start(10);
    QContextMenuEvent right_click(QContextMenuEvent::Mouse, hint->rect().center(),
                                  hint->mapToGlobal(hint->rect().center()));
    QApplication::sendEvent(hint, &right_click);
    poll.stop();
    EXPECT_EQ(offered, QStringList{QStringLiteral("Copy")});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), command);
  }
}

TEST_F(TMainFormTest, PreviousProxy_IsNamedInTheStatusBarWithoutCredentialsOrABox) {
  const struct {
    const char* name;
    const char* mode;
    const char* host;
    QString text;
    QString tool_tip_start;
  } cases[] = {
      {"manual, with a login in the host", "manual", "user:secret@127.0.0.2",
       QStringLiteral("Via proxy 127.0.0.2:3128"),
       QStringLiteral("Pages go through your proxy 127.0.0.2:3128")},
      {"automatic", "auto", "", QStringLiteral("Proxy script not followed"),
       QStringLiteral("Your desktop chose its proxy automatically.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndRun();
    SetUp();
    GSettings* http = g_settings_new("org.gnome.system.proxy.http");
    g_settings_set_string(http, "host", c.host);
    g_settings_set_int(http, "port", 3128);
    // The same word as in the first case's host, so one search of the text and one of the tooltip
    // cover both places a password can come from.
    g_settings_set_string(http, "authentication-password", "secret");
    g_object_unref(http);
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    g_settings_set_string(proxy, "mode", c.mode);
    g_object_unref(proxy);
    g_settings_sync();
    ModalDriver& driver = FreshDriver();
    ShowAndCapture();
    const QLabel* hint = Form().ManualProxyPanel();
    EXPECT_EQ(hint->text(), c.text);
    EXPECT_TRUE(hint->toolTip().startsWith(c.tool_tip_start)) << hint->toolTip().toStdString();
    EXPECT_FALSE(hint->text().contains(QStringLiteral("secret")));
    EXPECT_FALSE(hint->toolTip().contains(QStringLiteral("secret")));
    EXPECT_TRUE(driver.Messages().empty());
    Form().close();
    // Capturing had switched the mode to manual; closing must bring back the mode found at the
    // start, "auto" included.
    EXPECT_EQ(testsupport::GnomeString("org.gnome.system.proxy", "mode"), c.mode);
  }
}

// ------------------------------------------------------------ on the desktop

// The window as a window manager shows it. Runs under Xvfb with openbox (see
// the build); elsewhere it is skipped.
class TMainFormOnTheDesktop : public TMainFormTest {
 protected:
  void SetUp() override {
    // The surroundings are checked before the base class sets up a run: without a window manager
    // windows get no frame, and these tests measure frames.
    if (qEnvironmentVariableIsEmpty("CLIPWARDEN_TEST_WINDOW_MANAGER")) {
      CLIPWARDEN_SKIP_OR_FAIL_IN_CI("needs an X server with a window manager");
    }
    ASSERT_TRUE(desktop_.WindowManagerRuns());
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TMainFormTest::SetUp();
  }

  // The window with its frame once the window manager has framed it and the
  // window has settled at `expected` (any size when empty): the same frame
  // read twice 100 ms apart. A window manager that answers a frame request
  // late rewrites the frame's extents meanwhile (seen under a load of 58:
  // one read 50 ms after the match was the client area alone), so a single
  // read is not yet what the desktop shows.
  QRect Framed(const QWidget& window, QSize expected = {}) {
    QRect framed;
    WaitRunningEvents([&] {
      // An empty rectangle means that there is no frame yet, and a size other than the expected
      // one that the window is still on its way; both go round again.
      const QRect first = desktop_.FramedGeometry(window);
      if (first.isEmpty() || (!expected.isEmpty() && first.size() != expected)) return false;
      QTest::qWait(100);
      framed = desktop_.FramedGeometry(window);
      return framed == first;
    });
    // Reads the frame anew whether or not the wait succeeded. A window that never settles thus
    // gives its real position and size to the caller's checks.
    return desktop_.FramedGeometry(window);
  }

  static QRect Area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

  testing::DesktopWindows desktop_;
};

// What the desktop shows of one window: its caption and its icon.
struct Seen {
  QString caption;
  QSize icon;
};

TEST_F(TMainFormOnTheDesktop, CaptionsAreExactlyTheWindowsOwn_AndEveryWindowCarriesTheIcon) {
  Form().show();
  ASSERT_FALSE(Framed(Form()).isEmpty());
  const auto look = [this](const QWidget& window) {
    // Called for the wait alone: caption and icon are read once the window manager has taken the
    // window up.
    Framed(window);
    return Seen{desktop_.Caption(window), desktop_.LargestIcon(window)};
  };
  std::vector<Seen> seen;
  // Every box and dialog is looked at while it is open, then closed.
  const auto drive = [&](ModalDriver::DialogAction on_dialog) {
    modal_ = std::make_unique<ModalDriver>(std::move(on_dialog));
    // Message boxes and other dialogs reach the driver by separate ways. An empty on_dialog
    // therefore suits the cases that open a message box and nothing else.
    modal_->OnMessage([&](QMessageBox& box) { seen.push_back(look(box)); });
  };
  const auto look_and_close = [&](QDialog& dialog) {
    seen.push_back(look(dialog));
    dialog.reject();
  };
  struct Case {
    const char* caption;
    std::function<void()> open;
  };
  const Case cases[] = {
      {"Clipwarden", [&] { seen.push_back(look(Form())); }},
      {"Warning",
       [&] {
         drive({});
         QTest::mouseClick(Form().DownloadBtn(), Qt::LeftButton);
       }},
      {"Clipwarden",
       [&] {
         drive({});
         Guarded(&Form(), [] { throw std::runtime_error("Broken"); });
       }},
      {"About",
       [&] {
         drive(look_and_close);
         Trigger(Form(), "MMAbout");
       }},
      {"Settings",
       [&] {
         drive(look_and_close);
         Trigger(Form(), "MMSettings");
       }},
      // An empty port refused by the Settings dialog: its box comes first.
      {"Error",
       [&] {
         // An empty port brings two boxes, the refusal and then the restart message, and both land
         // in seen. This is why the check below looks at the first entry.
         drive([](QDialog& dialog) {
           auto& settings = static_cast<ui::TSetForm&>(dialog);
           settings.PortEdit()->clear();
           settings.OKBtn()->click();
         });
         Trigger(Form(), "MMSettings");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    // Emptied for each case, so that the wait below ends on a window of this case.
    seen.clear();
    c.open();
    ASSERT_TRUE(WaitRunningEvents([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front().caption.toStdString(), c.caption);
    EXPECT_GE(seen.front().icon.width(), 16) << "the window carries the program's icon";
    QTest::qWait(100);  // the rest of the flow (the restart message) ends
  }
}

TEST_F(TMainFormOnTheDesktop, ThreeRunsInARow_KeepTheSameOuterSize) {
  std::vector<QSize> stored;
  QSize on_screen;
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    // Ends the run without another SetUp(), so the next window starts from the size the last one
    // saved.
    EndRun();
    Form().show();
    // The first run accepts any size; later ones wait for the size stored before. Were the client
    // area saved but applied as the outer size, the window would shrink by its frame from run to
    // run, and this would show it.
    const QRect framed = Framed(Form(), stored.empty() ? QSize() : stored.back());
    if (!stored.empty()) {
      EXPECT_EQ(framed.size(), stored.back());
    }
    Form().close();
    stored.emplace_back(ReadSetting("WindowWidth").toInt(), ReadSetting("WindowHeight").toInt());
    EXPECT_EQ(stored.back(), framed.size()) << "what is saved is what the desktop showed";
  }
  EXPECT_EQ(stored[0], stored[1]);
  EXPECT_EQ(stored[1], stored[2]);
}

TEST_F(TMainFormOnTheDesktop, StoredSizeIsTheOuterSize_CentredOnTheScreen) {
  WriteSetting("WindowWidth", 420);
  WriteSetting("WindowHeight", 640);
  Form().show();
  // The 420 x 640 include title bar and border, so the client area is smaller than the stored
  // numbers.
  const QRect framed = Framed(Form(), QSize(420, 640));
  EXPECT_EQ(framed.size(), QSize(420, 640));
  EXPECT_LE((framed.center() - Area().center()).manhattanLength(), 2);
}

TEST_F(TMainFormOnTheDesktop, StoredSizesOfAnyValue_KeepTheWindowOnTheScreen) {
  struct Case {
    const char* name;
    int width;
    int height;
    int max_mode;
  };
  const QRect area = Area();
  // 2147483647 is the largest 32-bit int: adding a frame to it before limiting it would overflow.
  // Negative and zero sizes have to give a window that can still be seen, and a size saved while
  // maximised is a little larger than the screen's free area.
  const Case cases[] = {
      {"larger than the screen", area.width() + 400, area.height() + 300, 0},
      {"absurd", 65535, 2147483647, 0},
      {"negative", -32767, -32767, 0},
      {"zero", 0, 0, 0},
      // What a maximised run saves: the maximised size with a frame around it.
      {"maximised", area.width() + 2, area.height() + 25, 1},
      {"maximised and absurd", 65535, 65535, 1},
  };
  // Openbox lays its one-pixel outer border a pixel beyond the place a
  // window asks for; a window filling the screen may lose that line.
  const QRect screen = area.adjusted(-1, -1, 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EndRun();
    // Written after the previous window has closed, as closing saves that window's own geometry
    // under the same names.
    WriteSetting("WindowWidth", c.width);
    WriteSetting("WindowHeight", c.height);
    WriteSetting("MaxMode", c.max_mode);
    Form().show();
    QRect framed = Framed(Form());
    EXPECT_TRUE(screen.contains(framed))
        << framed.x() << "," << framed.y() << " " << framed.width() << "x" << framed.height();
    if (c.max_mode != 0) {
      EXPECT_TRUE(Form().isMaximized());
      // Back from maximised: the size before it, still on the screen.
      Form().showNormal();
      ASSERT_TRUE(WaitRunningEvents([&] { return !Form().isMaximized(); }));
      // isMaximized() can change before the window manager has moved the window, and Framed()
      // without an expected size accepts any steady frame, the maximised one included. The pause
      // lets the new size arrive first.
      QTest::qWait(200);
      framed = Framed(Form());
      EXPECT_TRUE(screen.contains(framed))
          << framed.x() << "," << framed.y() << " " << framed.width() << "x" << framed.height();
    }
    Form().close();
  }
}

TEST_F(TMainFormOnTheDesktop, ErrorWhileTheWindowIsShown_IsCentredOnTheScreen) {
  // Text that is no number makes loading the settings fail while the window is being shown, which
  // brings up the error box.
  WriteSetting("ProxyPort", QStringLiteral("abc"));
  ModalDriver& driver = FreshDriver();
  QRect box;
  // Measured from inside the callback, since the box exists only until the driver answers it.
  driver.OnMessage([&](QMessageBox& message) { box = Framed(message); });
  Form().show();
  ASSERT_TRUE(WaitRunningEvents([&] { return !driver.Messages().empty(); }));
  EXPECT_EQ(driver.Messages()[0].text, QStringLiteral("Invalid data type for 'ProxyPort'"));
  ASSERT_FALSE(box.isEmpty());
  // Centred within the frame's own offsets (title bar and border).
  EXPECT_LE(std::abs(box.center().x() - Area().center().x()), 16) << box.center().x();
  // The vertical limit is the wider one because a title bar adds height at the top alone and moves
  // the frame's centre up.
  EXPECT_LE(std::abs(box.center().y() - Area().center().y()), 32) << box.center().y();
}

// ------------------------------------------------------------ error report

TEST(ErrorReportText, AddsAFullStopWhenTheLastCharacterSortsAfterIt) {
  struct Case {
    const char* message;
    const char* shown;
  };
  // A full stop is added when the last character's code is above that of '.', which is 46.
  // Letters, digits, '?' and '/' (47) are above it; '-' (45), the apostrophe, ')' and '!' are
  // below it and stay as they are. An empty message has no last character and stays empty.
  const Case cases[] = {
      {"Access denied", "Access denied."},
      {"Error 5", "Error 5."},
      {"Done.", "Done."},
      {"Why?", "Why?."},  // '?' sorts after '.'
      {"Invalid data type for 'ProxyPort'", "Invalid data type for 'ProxyPort'"},
      {"Stop!", "Stop!"},
      {"list (x)", "list (x)"},
      {"a-", "a-"},
      {"a/", "a/."},  // '/' is the character after '.'
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorReportText(std::runtime_error(c.message)), QString::fromLatin1(c.shown))
        << c.message;
  }
}

TEST_F(TMainFormTest, ErrorLeavingAHandler_IsReported_AndTheRestDoesNotRun) {
  ModalDriver& driver = FreshDriver();
  bool rest_ran = false;
  // Guarded() catches the exception and shows the box before it returns, so the message can be
  // checked without waiting.
  Guarded(&Form(), [&] {
    throw std::runtime_error("Something broke");
    rest_ran = true;
  });
  EXPECT_FALSE(rest_ran);
  ASSERT_EQ(driver.Messages().size(), 1u);
  EXPECT_EQ(driver.Messages()[0].caption, QStringLiteral("Clipwarden"));
  EXPECT_EQ(driver.Messages()[0].text, QStringLiteral("Something broke."));
  EXPECT_EQ(driver.Messages()[0].icon, QMessageBox::Critical);
}

TEST_F(TMainFormTest, ErrorInTheShowSequence_IsReported_AndTheWindowStillShows) {
  WriteSetting("ProxyPort", QStringLiteral("many"));
  ModalDriver& driver = FreshDriver();
  Form().show();
  ASSERT_TRUE(WaitRunningEvents([&] { return !driver.Messages().empty(); }));
  EXPECT_EQ(driver.Messages()[0].caption, QStringLiteral("Clipwarden"));
  // The message ends in an apostrophe, which sorts before the full stop, so none is added.
  EXPECT_EQ(driver.Messages()[0].text, QStringLiteral("Invalid data type for 'ProxyPort'"));
  EXPECT_EQ(driver.Messages()[0].icon, QMessageBox::Critical);
  // The error ends the show sequence but not the window, which the user can still use, for
  // instance to correct the port.
  EXPECT_TRUE(Form().isVisible());
  // Twice the launch delay, so a timer armed in spite of the error would have fired and started
  // the server.
  QTest::qWait(2 * TMainForm::kLaunchDelayMs);
  EXPECT_FALSE(Capture().Engine().Server().Active()) << "the launch timer was never armed";
}

}  // namespace
}  // namespace clipwarden::app
