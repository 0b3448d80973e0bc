#pragma once

// The main window's test fixture: one run of the program (the capture, then
// the window over it) in the private desktop, with its settings file, the
// modal boxes answered, and waits for what reaches the screen.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/CaptureApp.h"
#include "app/MainFormUnit.h"
#include "app/tests/AppTestEnvironment.h"
#include "capture/MediaKind.h"
#include "system/SettingsStore.h"
#include "testsupport/LoopbackOrigin.h"
#include "testsupport/qt/GnomeSettings.h"
#include "testsupport/qt/ModalDriver.h"
#include "testsupport/qt/Polling.h"

namespace clipwarden::app {

using testsupport::ModalDriver;
using testsupport::WaitRunningEvents;

inline std::string UrlWithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class TMainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ResetGnomeProxy();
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
    modal_ = std::make_unique<ModalDriver>();
    return *modal_;
  }

  static void WriteSetting(const char* name, const QVariant& value) {
    QSettings file(system::SettingsStore().FilePath(), QSettings::IniFormat);
    file.setValue(QString::fromLatin1(name), value);
  }
  static QVariant ReadSetting(const char* name) {
    const QSettings file(system::SettingsStore().FilePath(), QSettings::IniFormat);
    return file.value(QString::fromLatin1(name));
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
  template <typename T>
  T* Child(const char* name) {
    T* child = Form().findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  // Shows the window and waits for its launch timer to start capturing.
  void ShowAndCapture() {
    Form().show();
    ASSERT_TRUE(WaitRunningEvents([this] { return Capture().Engine().Server().Active(); }))
        << "launch timer " << (Form().LaunchTimer()->isActive() ? "still armed" : "done")
        << "; boxes shown: " << BoxesShown();
  }

  // What every message box said so far, for a failure's message.
  std::string BoxesShown() const {
    std::string said;
    for (const ModalDriver::Message& message : modal_->Messages()) {
      said += "[" + message.caption.toStdString() + ": " + message.text.toStdString() + "] ";
    }
    return said.empty() ? "none" : said;
  }

  // Waits until every catalogue update has reached the screen.
  void WaitForScreen() {
    ASSERT_TRUE(WaitRunningEvents([this] {
      const std::size_t count = Form().Catalogue().Count();
      return static_cast<std::size_t>(Form().ListView()->rowCount()) == count &&
             Form().StatusPanel()->text() == StatusText(count);
    }));
    QTest::qWait(20);  // a straggling queued update would change the text again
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

  void ExpectRowsInCatalogueOrder() {
    const std::vector<capture::CatalogueEntry> entries = Form().Catalogue().Snapshot();
    QTableWidget* list = Form().ListView();
    ASSERT_EQ(static_cast<std::size_t>(list->rowCount()), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const int row = static_cast<int>(i);
      EXPECT_EQ(list->item(row, 0)->text().toStdString(), UrlWithoutLineEnd(entries[i].url_text));
      EXPECT_EQ(list->item(row, 1)->text().toStdString(), entries[i].size_text);
      EXPECT_FALSE(list->item(row, 0)->icon().isNull()) << "row " << row;
    }
    EXPECT_EQ(Form().StatusPanel()->text(), StatusText(entries.size()));
  }

  // One listed video, selected or not.
  std::string AddVideo(bool select) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(testsupport::UnusedPort()) + "/dir/clip.flv?id=7\r\n";
    Form().Catalogue().AddIfAbsent(url, "1.5MB");
    WaitForScreen();
    if (select) Form().ListView()->selectRow(0);
    return url;
  }

  // The status panel's text with `count` entries, under the rule in force.
  QString StatusText(std::size_t count) const {
    return QStringLiteral("%1 Listed: %2").arg(listed_word_).arg(count);
  }

  std::uint16_t port_ = 0;
  // "Videos", or "Media" while every kind of media is listed.
  QString listed_word_ = QStringLiteral("Videos");
  std::unique_ptr<ModalDriver> modal_;
  // Declared before the window, so that it goes after it.
  std::unique_ptr<CaptureApp> capture_;
  std::unique_ptr<TMainForm> form_;
};

}  // namespace clipwarden::app
