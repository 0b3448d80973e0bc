/*
 * Drives the real main window with its live local proxy and checks rows, menus, actions, layout,
 * the start and close sequences and the error boxes. The fixture resets the desktop proxy,
 * settings and clipboard, picks a free port and installs a driver that answers message boxes. The
 * window is built on first use, so settings are written before that. Showing it arms a launch
 * timer, which starts the capture; catalogue changes reach the list through the event loop, so
 * tests wait for them before they read the screen.
 */
#include "app/MainFormUnit.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLabel>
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
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/ErrorReport.h"
#include "app/tests/AppTestEnvironment.h"
#include "system/SettingsStore.h"
#include "system/tests/GnomeSettings.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/SocketClient.h"
#include "ui/tests/ModalDriver.h"

namespace clipwarden::app {
namespace {

using namespace std::chrono_literals;
using ui::testing::ModalDriver;

constexpr char kSelectWarning[] = "Please select a video file to download.";

// Runs the event loop until `done` holds or `limit` passes.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  // qWait processes events, which is what lets timers fire and queued updates arrive; a plain
  // sleep here would hold back the very change being waited for.
  const QDeadlineTimer deadline(limit);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(5);
  }
  return true;
}

std::string DesktopProxy() {
  using system::testing::GnomeInt;
  using system::testing::GnomeString;
  return GnomeString("org.gnome.system.proxy", "mode") + " " +
         GnomeString("org.gnome.system.proxy.http", "host") + ":" +
         std::to_string(GnomeInt("org.gnome.system.proxy.http", "port"));
}

// The user's own proxy before the program starts: manual, 127.0.0.2:3128.
void SetUsersManualProxy() {
  // Host and port are written before the mode, so manual never takes effect with an old address.
  GSettings* http = g_settings_new("org.gnome.system.proxy.http");
  g_settings_set_string(http, "host", "127.0.0.2");
  g_settings_set_int(http, "port", 3128);
  g_object_unref(http);
  GSettings* proxy = g_settings_new("org.gnome.system.proxy");
  g_settings_set_string(proxy, "mode", "manual");
  g_object_unref(proxy);
  // Blocks until the writes have reached the backend, so the program finds them when it starts
  // capturing.
  g_settings_sync();
}

// Catalogue URLs end in "\r\n" while the list and the desktop opener get them bare: "a.flv\r\n"
// loses first the "\n", then the "\r".
std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class MainFormTest : public ::testing::Test {
 protected:
  // Close_StopsCapturing also calls this by hand between its two rounds, so it must work more than
  // once on the same object, provided form_ has been reset before.
  void SetUp() override {
    system::testing::ResetGnomeProxy();
    // Must come before the WriteSetting calls below, which put the new file into this folder.
    std::filesystem::remove_all(testing::ConfigHome() / "Clipwarden");
    testing::ClearXdgOpenCalls();
    QGuiApplication::clipboard()->clear();
    port_ = testsupport::UnusedPort();
    WriteSetting("ProxyPort", port_);
    WriteSetting("AutoStart", 0);
    FreshDriver();
  }

  // Every box a test opens is answered, so no test waits on one; a test that
  // looks at the boxes takes a fresh record first.
  ModalDriver& FreshDriver() {
    // The old driver is destroyed here, so a reference from an earlier FreshDriver() call must not
    // be used afterwards.
    modal_ = std::make_unique<ModalDriver>();
    return *modal_;
  }

  static void WriteSetting(const char* name, const QVariant& value) {
    // The object lives only for this call; its destructor writes the value to the file.
    QSettings file(system::SettingsStore().FilePath(), QSettings::IniFormat);
    file.setValue(QString::fromLatin1(name), value);
  }
  static QVariant ReadSetting(const char* name) {
    const QSettings file(system::SettingsStore().FilePath(), QSettings::IniFormat);
    return file.value(QString::fromLatin1(name));
  }

  // Made on first use, so that a test can shape the environment first.
  TMainForm& Form() {
    // After form_.reset() the next call builds a new window, which is how one test can go through
    // several runs.
    if (!form_) form_ = std::make_unique<TMainForm>();
    return *form_;
  }
  template <typename T>
  T* Child(const char* name) {
    // A missing child is recorded as a failure, but null is still returned, so callers check the
    // pointer before using it.
    T* child = Form().findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  // Shows the window and waits for its launch timer to start capturing.
  void ShowAndCapture() {
    Form().show();
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_TRUE(WaitUntil([this] { return Form().IdHTTPProxyServer().Active(); }));
  }

  // Waits until every catalogue update has reached the screen.
  void WaitForScreen() {
    // Both the row count and the status text must agree with the catalogue, since an update that
    // adds no row still sets the text.
    ASSERT_TRUE(WaitUntil([this] {
      const std::size_t count = Form().Catalogue().Count();
      return static_cast<std::size_t>(Form().ListView()->rowCount()) == count &&
             Form().StatusPanel()->text() == QStringLiteral("Videos Listed: %1").arg(count);
    }));
    QTest::qWait(20);  // a straggling queued update would change the text again
  }

  void ExpectRowsInCatalogueOrder() {
    // Row i must show entry i. One snapshot serves all comparisons, so they refer to a single
    // state of the catalogue.
    const std::vector<capture::CatalogueEntry> entries = Form().Catalogue().Snapshot();
    QTableWidget* list = Form().ListView();
    ASSERT_EQ(static_cast<std::size_t>(list->rowCount()), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const int row = static_cast<int>(i);
      EXPECT_EQ(list->item(row, 0)->text().toStdString(), WithoutLineEnd(entries[i].url_text));
      EXPECT_EQ(list->item(row, 1)->text().toStdString(), entries[i].size_text);
      EXPECT_FALSE(list->item(row, 0)->icon().isNull()) << "row " << row;
    }
    EXPECT_EQ(Form().StatusPanel()->text(), QStringLiteral("Videos Listed: %1").arg(entries.size()));
  }

  // One listed video, selected or not.
  std::string AddVideo(bool select) {
    // The port is an unused one, so nothing is expected to serve this address. The line end
    // belongs to the text as the catalogue stores it.
    const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) +
                            "/dir/clip.flv?id=7\r\n";
    Form().Catalogue().AddIfAbsent(url, "1.5MB");
    WaitForScreen();
    // Row 0 is the new video only if the list was empty before, so call this with selection on a
    // fresh window.
    if (select) Form().ListView()->selectRow(0);
    return url;
  }

  std::uint16_t port_ = 0;
  // Declared before form_, so the window is destroyed first and the driver is still there for it.
  std::unique_ptr<ModalDriver> modal_;
  std::unique_ptr<TMainForm> form_;
};

// ------------------------------------------------------------ components

TEST_F(MainFormTest, Components_CarryTheirNamesAndCaptions) {
  // A null caption means that only the component's existence is checked. An empty one on an action
  // marks a separator; on a menu it is the title itself.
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
    // The search is by object name alone; the casts below then pick where the caption is read
    // from, according to the object's class.
    QObject* object = Form().findChild<QObject*>(QString::fromLatin1(c.name));
    ASSERT_NE(object, nullptr);
    if (c.caption == nullptr) continue;
    QString caption;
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
  // The window has been built but not shown yet, and only showing it may arm the timer.
  EXPECT_FALSE(Form().LaunchTimer()->isActive());
  EXPECT_EQ(Form().IdHTTPProxyServer().DefaultPort(), 16888);
  EXPECT_EQ(Form().IdHTTPProxyServer().DefaultTransferMode,
            proxy::TIdHTTPProxyTransferMode::tmStreaming);
}

// ------------------------------------------------------------ catalogue

TEST_F(MainFormTest, UpdatesFromManyThreads_BecomeRowsInCatalogueOrder) {
  // Builds the window on the test's own thread before the workers start. Form() creates it on
  // first use without a lock, and widgets belong to the GUI thread.
  Form().show();
  constexpr int kThreads = 8;
  constexpr int kDistinct = 40;
  {
    // The jthreads join at the end of this block, so all additions are done before the wait for
    // the screen begins.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t] {
        for (int i = 0; i < kDistinct; ++i) {
          // 7 and 40 have no common factor, so each thread meets all 40 numbers once, from its own
          // starting point: thread 1 goes 5, 12, 19, 26, 33, 0 and so on.
          const int n = (i * 7 + t * 5) % kDistinct;  // every thread, its own order
          Form().Catalogue().AddIfAbsent(
              "http://127.0.0.1:80/v/" + std::to_string(n) + ".flv\r\n", std::to_string(n) + "KB");
        }
      });
    }
  }
  WaitForScreen();
  // 8 threads add 40 entries each, 320 in all, but only the 40 distinct URLs may become rows.
  EXPECT_EQ(Form().ListView()->rowCount(), kDistinct);
  ExpectRowsInCatalogueOrder();
}

TEST_F(MainFormTest, VideoResponsesThroughTheLiveProxy_BecomeRows) {
  // 2048 bytes, which the catalogue must show as "2KB".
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
          // Connects to the program's proxy, not to the origin; the full URL in the request line
          // tells the proxy where to go.
          testsupport::SocketClient client(port_);
          // Shifting by t makes the threads overlap on different clips: thread 2 asks for 2, 3, 4,
          // 5, 0, 1. The 48 requests cover just 6 URLs.
          client.Send("GET http://" + authority + "/v/clip" + std::to_string((t + i) % kClips) +
                      ".flv HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
          client.ReadUntilClose();
        }
      });
    }
  }
  WaitForScreen();
  ExpectRowsInCatalogueOrder();
  // Compared as sets, because thread timing decides the order in which the clips are listed.
  std::set<std::string> listed;
  for (const capture::CatalogueEntry& entry : Form().Catalogue().Snapshot()) {
    listed.insert(entry.url_text);
    EXPECT_EQ(entry.size_text, "2KB");
  }
  std::set<std::string> expected;
  for (int i = 0; i < kClips; ++i) {
    expected.insert("http://" + authority + "/v/clip" + std::to_string(i) + ".flv\r\n");
  }
  EXPECT_EQ(listed, expected);
}

TEST_F(MainFormTest, RepeatedURL_AddsNoRowButSetsTheStatusText) {
  Form().show();
  Form().Catalogue().AddIfAbsent("http://127.0.0.1:80/a.flv\r\n", "1KB");
  Form().Catalogue().AddIfAbsent("http://127.0.0.1:80/b.flv\r\n", "2KB");
  WaitForScreen();
  // A marker text the window does not write itself: once it is gone, the repeated URL's update has
  // arrived, although no row was added to show it.
  Form().StatusPanel()->setText(QStringLiteral("changed"));
  Form().Catalogue().AddIfAbsent("http://127.0.0.1:80/a.flv\r\n", "9KB");
  ASSERT_TRUE(WaitUntil([this] { return Form().StatusPanel()->text() != QStringLiteral("changed"); }));
  EXPECT_EQ(Form().StatusPanel()->text(), QStringLiteral("Videos Listed: 2"));
  EXPECT_EQ(Form().ListView()->rowCount(), 2);
  // The first size stays; the "9KB" of the repeated URL is dropped.
  EXPECT_EQ(Form().ListView()->item(0, 1)->text(), QStringLiteral("1KB"));
}

// ------------------------------------------------------------ menus

TEST_F(MainFormTest, MenuItems_AreEnabledExactlyWhenARowIsSelected_AtEachOpening) {
  struct Case {
    const char* menu;
    const char* save;
    const char* copy;
  };
  const Case cases[] = {{"MMFile", "MMSaveVideo", "MMCopyVideoURL"},
                        {"PopupMenu", "PMSaveVideo", "PMCopyVideoURL"}};
  Form().show();
  // The click on the menu bar needs a window that is really on the screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
  AddVideo(false);
  QTableWidget* list = Form().ListView();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    auto* menu = Child<QMenu>(c.menu);
    auto* save = Child<QAction>(c.save);
    auto* copy = Child<QAction>(c.copy);
    ASSERT_TRUE(menu && save && copy);
    // The File menu is opened by a click at its place in the bar. For the popup menu the list's
    // own signal is emitted, with a point over the first row, in place of a right click.
    const auto open_menu = [&] {
      if (QString::fromLatin1(c.menu) == QStringLiteral("MMFile")) {
        QMenuBar* bar = Form().menuBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
      } else {
        Q_EMIT list->customContextMenuRequested(list->visualItemRect(list->item(0, 0)).center());
      }
      EXPECT_TRUE(WaitUntil([menu] { return menu->isVisible(); }));
      // Closed again, so that the next call is a new opening, the moment at which the items' state
      // is worked out.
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
    // The third opening shows that the items are also disabled again, not just enabled once.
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
  // Gets the window as an argument, since the table of ways is built before any window exists.
  std::function<void(TMainForm&)> act;
};

void Trigger(TMainForm& form, const char* action) {
  // Runs the action without opening its menu, so the enabling done at opening plays no part. The
  // name must exist, as the result of the search is not checked.
  form.findChild<QAction*>(QString::fromLatin1(action))->trigger();
}

// The order matters: the first three save and the last two copy, and
// SaveAndWebsite_HandTheAddressToTheDesktopOpener picks the saving ways by index 0 to 2.
const Way kSaveAndCopyWays[] = {
    {"DownloadBtn", [](TMainForm& form) { QTest::mouseClick(form.DownloadBtn(), Qt::LeftButton); }},
    {"MMSaveVideo", [](TMainForm& form) { Trigger(form, "MMSaveVideo"); }},
    {"PMSaveVideo", [](TMainForm& form) { Trigger(form, "PMSaveVideo"); }},
    {"MMCopyVideoURL", [](TMainForm& form) { Trigger(form, "MMCopyVideoURL"); }},
    {"PMCopyVideoURL", [](TMainForm& form) { Trigger(form, "PMCopyVideoURL"); }},
};

TEST_F(MainFormTest, SaveOrCopyWithoutSelection_Warns_AndDoesNothingElse) {
  Form().show();
  AddVideo(false);
  for (const Way& way : kSaveAndCopyWays) {
    SCOPED_TRACE(way.name);
    // A new record for each way, so that exactly one message can be expected from it.
    ModalDriver& driver = FreshDriver();
    way.act(Form());
    ASSERT_EQ(driver.Messages().size(), 1u);
    EXPECT_EQ(driver.Messages()[0].text, QString::fromLatin1(kSelectWarning));
    EXPECT_EQ(driver.Messages()[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(driver.Stuck());
  }
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
  // Gives an unwanted opener call time to show up before the record is checked.
  QTest::qWait(100);
  EXPECT_TRUE(testing::XdgOpenCalls().empty());
}

TEST_F(MainFormTest, DoubleClickWithoutSelection_ShowsNothing) {
  Form().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
  AddVideo(false);
  QTableWidget* list = Form().ListView();
  // Half way across and 4 pixels above the lower edge of the view, under the only row; the
  // assertion below makes sure that no row lies there.
  const QPoint below_rows(list->viewport()->width() / 2, list->viewport()->height() - 4);
  ASSERT_FALSE(list->indexAt(below_rows).isValid());
  ModalDriver& driver = FreshDriver();
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, below_rows);
  QTest::qWait(100);
  EXPECT_TRUE(driver.Messages().empty());
  EXPECT_FALSE(list->selectionModel()->hasSelection());
  EXPECT_TRUE(testing::XdgOpenCalls().empty());
}

TEST_F(MainFormTest, Copy_PutsTheURLTextWithItsLineEndOnTheClipboard) {
  Form().show();
  const std::string url = AddVideo(true);
  for (const char* action : {"MMCopyVideoURL", "PMCopyVideoURL"}) {
    SCOPED_TRACE(action);
    // Emptied for each action, so that the second cannot pass on the text the first one left.
    QGuiApplication::clipboard()->clear();
    ModalDriver& driver = FreshDriver();
    Trigger(Form(), action);
    EXPECT_TRUE(driver.Messages().empty());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url);
  }
}

// Opening a URL needs a real platform: this runs under Xvfb (see the build).
TEST_F(MainFormTest, SaveAndWebsite_HandTheAddressToTheDesktopOpener) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs the xcb platform (runs under Xvfb)";
  }
  Form().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
  const std::string url = AddVideo(true);
  const std::string website =
      "https://clipwarden.example.org/?utm_source=software&utm_medium=exe&utm_campaign=websitelink";
  struct Case {
    // The address is expected without its line end, although the catalogue text and the clipboard
    // carry it.
    Way way;
    std::string opened;
  };
  const Case cases[] = {
      {kSaveAndCopyWays[0], WithoutLineEnd(url)},
      {kSaveAndCopyWays[1], WithoutLineEnd(url)},
      {kSaveAndCopyWays[2], WithoutLineEnd(url)},
      {{"double-click",
        [](TMainForm& form) {
          QTableWidget* list = form.ListView();
          // visualItemRect counts from the viewport, so the clicks go to the viewport and not to
          // the list widget.
          const QPoint at = list->visualItemRect(list->item(0, 0)).center();
          // A user's double-click: a first click, then the second press
          // arriving as the double-click.
          QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
          QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        }},
       WithoutLineEnd(url)},
      {{"MMWebsite", [](TMainForm& form) { Trigger(form, "MMWebsite"); }}, website},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way.name);
    testing::ClearXdgOpenCalls();
    ModalDriver& driver = FreshDriver();
    c.way.act(Form());
    ASSERT_TRUE(WaitUntil([] { return !testing::XdgOpenCalls().empty(); }));
    // After the first call has arrived, a second one gets time to appear; the comparison then
    // demands a single call with a single argument.
    QTest::qWait(100);
    const std::vector<std::vector<std::string>> expected{{c.opened}};
    EXPECT_EQ(testing::XdgOpenCalls(), expected);
    EXPECT_TRUE(driver.Messages().empty());
  }
}

// ------------------------------------------------------------ layout

TEST_F(MainFormTest, ButtonPanelResize_KeepsTheButtonAtLeft8AndWidthMinus16) {
  Form().show();
  QWidget* panel = Form().ButtonPanel();
  for (const int width : {500, 348, 200}) {
    SCOPED_TRACE(width);
    panel->resize(width, panel->height());
    // Read at once, without running events, so the button must be placed while the panel's resize
    // is handled. A width of 348 gives a button of 332, with 8 pixels free on each side.
    const QRect button = Form().DownloadBtn()->geometry();
    EXPECT_EQ(button, QRect(8, 6, width - 16, 29));
  }
  Form().resize(700, Form().height());
  // The loop left the panel 200 wide and never made it wider than 500, so a greater width can only
  // come from the window's own layout.
  ASSERT_TRUE(WaitUntil([&] { return panel->width() > 500; }));
  EXPECT_EQ(Form().DownloadBtn()->geometry(), QRect(8, 6, panel->width() - 16, 29));
}

// ------------------------------------------------------------ sequences

TEST_F(MainFormTest, FirstShow_AppliesTheStoredSize_AndCentresTheWindow) {
  // Written before the first Form() call, so that the window finds the stored size when it is
  // built and shown.
  WriteSetting("WindowWidth", 400);
  WriteSetting("WindowHeight", 500);
  Form().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form()));
  EXPECT_EQ(Form().OuterWidth(), 400);
  EXPECT_EQ(Form().OuterHeight(), 500);
  const QPoint centre = Form().screen()->availableGeometry().center();
  // The tolerance covers rounding: centring an odd size in an even area can be a pixel off in each
  // direction.
  EXPECT_LE((Form().frameGeometry().center() - centre).manhattanLength(), 2);
}

TEST_F(MainFormTest, Close_StopsCapturing_RestoresTheDesktopProxy_AndSavesGeometry) {
  const Way closes[] = {{"close box", [](TMainForm& form) { form.close(); }},
                        {"Exit", [](TMainForm& form) { Trigger(form, "MMExit"); }}};
  for (const Way& close : closes) {
    SCOPED_TRACE(close.name);
    // The first round's window must be gone before SetUp deletes the settings and resets the
    // proxy, and the second way needs a window that has not been closed yet.
    form_.reset();
    SetUp();
    // Comes after SetUp, which would reset it, and before the capture starts, because this is the
    // setting that has to come back.
    SetUsersManualProxy();
    ShowAndCapture();
    EXPECT_EQ(DesktopProxy(), "manual 127.0.0.1:" + std::to_string(port_));
    Form().resize(420, 610);
    // The close saves the geometry, so the new width must have arrived first.
    ASSERT_TRUE(WaitUntil([this] { return Form().width() == 420; }));

    close.act(Form());
    // Closing only hides the window here: form_ still owns it, so its state can be read.
    EXPECT_FALSE(Form().IdHTTPProxyServer().Active());
    EXPECT_FALSE(testsupport::SocketClient(port_).Connected());
    EXPECT_EQ(DesktopProxy(), "manual 127.0.0.2:3128");
    EXPECT_EQ(ReadSetting("WindowWidth").toInt(), Form().OuterWidth());
    EXPECT_EQ(ReadSetting("WindowHeight").toInt(), Form().OuterHeight());
    EXPECT_EQ(ReadSetting("MaxMode").toInt(), 0);
  }
}

TEST_F(MainFormTest, SessionEnd_StopsCapturingAndRestoresTheDesktopProxy) {
  SetUsersManualProxy();
  ShowAndCapture();
  // Called directly, in place of a real logout. The checks follow without a wait, so capture must
  // have stopped and the proxy must be restored when it returns.
  Form().SessionEnd();
  EXPECT_FALSE(Form().IdHTTPProxyServer().Active());
  EXPECT_FALSE(testsupport::SocketClient(port_).Connected());
  EXPECT_EQ(DesktopProxy(), "manual 127.0.0.2:3128");
  EXPECT_TRUE(Form().isVisible());  // the session, not the program, decides what ends
  Form().close();  // a later close finds nothing to stop and only saves the geometry
  EXPECT_EQ(DesktopProxy(), "manual 127.0.0.2:3128");
  EXPECT_EQ(ReadSetting("WindowWidth").toInt(), Form().OuterWidth());
}

TEST_F(MainFormTest, CloseBeforeTheLaunchTimer_OnlySavesGeometry) {
  SetUsersManualProxy();
  Form().show();
  // Shows that closing really comes before the capture: the timer is armed but has not fired.
  ASSERT_TRUE(Form().LaunchTimer()->isActive());
  Form().close();
  EXPECT_FALSE(Form().LaunchTimer()->isActive());
  QTest::qWait(2 * TMainForm::kLaunchDelayMs);  // past the moment the timer would have fired
  EXPECT_FALSE(Form().IdHTTPProxyServer().Active());
  EXPECT_FALSE(testsupport::SocketClient(port_).Connected());
  EXPECT_EQ(DesktopProxy(), "manual 127.0.0.2:3128");
  EXPECT_EQ(ReadSetting("WindowWidth").toInt(), Form().OuterWidth());
  EXPECT_EQ(ReadSetting("WindowHeight").toInt(), Form().OuterHeight());
}

TEST_F(MainFormTest, RefusedStart_ShowsTheErrorBox_AndTheWindowGoesOn) {
  // Listens on a port for the whole test and does nothing with its clients, so the program's own
  // attempt to bind that port must fail.
  testsupport::LoopbackOrigin holder([](int) {});
  WriteSetting("ProxyPort", holder.Port());
  ModalDriver& driver = FreshDriver();
  Form().show();
  ASSERT_TRUE(WaitUntil([&] { return !driver.Messages().empty(); }));
  // A refused start has the caption "Error", while an exception reported by Guarded carries the
  // program's name.
  EXPECT_EQ(driver.Messages()[0].caption, QStringLiteral("Error"));
  EXPECT_EQ(driver.Messages()[0].text,
            QStringLiteral("Could not bind socket. Address and port are already in use."));
  EXPECT_FALSE(Form().IdHTTPProxyServer().Active());
  EXPECT_TRUE(Form().isVisible());
  // The desktop must not be pointed at a proxy that did not start.
  EXPECT_EQ(DesktopProxy(), "none :8080");
}

TEST_F(MainFormTest, NoDesktopProxyBackend_TellsTheAddressToSetByHand) {
  // Environment variables belong to the whole process, so both are saved here and put back below;
  // otherwise later tests would run without them.
  const QByteArray backend = qgetenv("GSETTINGS_BACKEND");
  qunsetenv("GSETTINGS_BACKEND");
  // Nor a KDE configuration tool from the machine's own folders.
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(testsupport::BinDir().string()));
  ModalDriver& driver = FreshDriver();
  ShowAndCapture();
  // Put back before DesktopProxy() reads through GSettings again. A failed wait in ShowAndCapture
  // leaves only that helper, so these lines still run.
  qputenv("GSETTINGS_BACKEND", backend);
  qputenv("PATH", path);
  const QString text = Form().ManualProxyPanel()->text();
  EXPECT_TRUE(text.contains(QStringLiteral("127.0.0.1"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::number(port_))) << text.toStdString();
  // The advice appears in the panel only; no box interrupts the start.
  EXPECT_TRUE(driver.Messages().empty());
  EXPECT_EQ(DesktopProxy(), "none :8080");
}

// ------------------------------------------------------------ error report

TEST(ErrorReportText, AddsAFullStopWhenTheLastCharacterSortsAfterIt) {
  struct Case {
    const char* message;
    const char* shown;
  };
  // ASCII order decides. The full stop is 46, so 'd' (100), '5' (53), '?' (63) and '/' (47) get
  // one added, while the quote (39), '!' (33), ')' (41) and '-' (45) do not. An empty message has
  // no last character and stays empty.
  const Case cases[] = {
      {"Access denied", "Access denied."},
      {"Error 5", "Error 5."},
      {"Done.", "Done."},
      {"Why?", "Why?."},              // '?' sorts after '.'
      {"Invalid data type for 'ProxyPort'", "Invalid data type for 'ProxyPort'"},
      {"Stop!", "Stop!"},
      {"list (x)", "list (x)"},
      {"a-", "a-"},
      {"a/", "a/."},                  // '/' is the character after '.'
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorReportText(std::runtime_error(c.message)), QString::fromLatin1(c.shown))
        << c.message;
  }
}

TEST_F(MainFormTest, ErrorLeavingAHandler_IsReported_AndTheRestDoesNotRun) {
  ModalDriver& driver = FreshDriver();
  bool rest_ran = false;
  // Guarded catches what the handler throws and shows it in a box, so the test goes on after this
  // call while the rest of the handler is skipped.
  Guarded(&Form(), [&] {
    throw std::runtime_error("Something broke");
    rest_ran = true;
  });
  EXPECT_FALSE(rest_ran);
  ASSERT_EQ(driver.Messages().size(), 1u);
  EXPECT_EQ(driver.Messages()[0].caption, QStringLiteral("Clipwarden"));
  // The message ends in 'e', which sorts after the full stop, so one is added.
  EXPECT_EQ(driver.Messages()[0].text, QStringLiteral("Something broke."));
  EXPECT_EQ(driver.Messages()[0].icon, QMessageBox::Critical);
}

TEST_F(MainFormTest, ErrorInTheShowSequence_IsReported_AndTheWindowStillShows) {
  // Replaces the number from SetUp with a text that cannot be read as a port, so the error comes
  // while the window is being shown.
  WriteSetting("ProxyPort", QStringLiteral("many"));
  ModalDriver& driver = FreshDriver();
  Form().show();
  ASSERT_TRUE(WaitUntil([&] { return !driver.Messages().empty(); }));
  EXPECT_EQ(driver.Messages()[0].caption, QStringLiteral("Clipwarden"));
  // Ends in a quote, which sorts before the full stop, so nothing is added.
  EXPECT_EQ(driver.Messages()[0].text, QStringLiteral("Invalid data type for 'ProxyPort'"));
  EXPECT_EQ(driver.Messages()[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(Form().isVisible());
  // Twice the launch delay: a timer that had been armed would have fired by now.
  QTest::qWait(2 * TMainForm::kLaunchDelayMs);
  EXPECT_FALSE(Form().IdHTTPProxyServer().Active()) << "the launch timer was never armed";
}

}  // namespace
}  // namespace clipwarden::app
