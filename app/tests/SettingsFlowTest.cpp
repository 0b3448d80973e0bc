/*
 * Runs the settings dialog's flow and checks what it leaves in the AppSettings object passed in,
 * in a settings file under a temporary folder, and on screen as message boxes. The flow is modal,
 * so a ModalDriver made beforehand plays the user: its action types into the open form and presses
 * the keys or buttons that close it. Run() wraps one such round and keeps the messages; the tests
 * then compare settings_, Stored() and messages_. A new fixture starts with port 1234 and auto
 * start on in memory, and with no file on disk.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/SettingsFlow.h"
#include "system/SettingsStore.h"
#include "testsupport/qt/ModalDriver.h"
#include "ui/SetFormUnit.h"

namespace clipwarden::app {
namespace {

using testsupport::ModalDriver;
using ui::TSetForm;

const QString kInvalidPort = QStringLiteral("Please input a valid port number.");
const QString kRestart = QStringLiteral("The changes will be applied after restart.");

// What the flow leaves behind: the main window's copy, the file and the
// messages shown.
class SettingsFlow : public ::testing::Test {
 protected:
  using Action = std::function<void(TSetForm&)>;

  // The driver has to exist before RunSettingsFlow(), which does not return until the dialog has
  // closed; the action runs inside that call. The cast holds because the form is the one dialog
  // seen, while message boxes are counted apart in Messages(). The last two checks catch a flow
  // that opened no dialog or hung.
  void Run(const Action& action) {
    ModalDriver driver([&action](QDialog& dialog) { action(static_cast<TSetForm&>(dialog)); });
    RunSettingsFlow(&owner_, settings_, store_);
    messages_ = driver.Messages();
    EXPECT_EQ(driver.DialogsSeen(), 1);
    EXPECT_FALSE(driver.Stuck());
  }

  // An absent key gives nullopt, which keeps "never written" apart from a stored 0, the value
  // expected when AutoStart is off.
  std::optional<int> Stored(const char* name) const {
    QSettings file(store_.FilePath(), QSettings::IniFormat);
    const QVariant value = file.value(QString::fromLatin1(name));
    if (!value.isValid()) return std::nullopt;
    return value.toInt();
  }

  std::vector<QString> MessageTexts() const {
    std::vector<QString> texts;
    for (const auto& message : messages_) texts.push_back(message.text);
    return texts;
  }

  // dir_ must stay above store_, whose initialiser takes its path from dir_. The Clipwarden folder
  // inside it is not made here, so a test can put something else in its place.
  QTemporaryDir dir_;
  QWidget owner_;
  system::AppSettings settings_{1234, true};
  system::SettingsStore store_{dir_.filePath(QStringLiteral("Clipwarden/Clipwarden.conf"))};
  std::vector<ModalDriver::Message> messages_;
};

// Sends real key events, so the digits pass through the field's own input handling. The field
// opens with the current port in it, so it is cleared first.
void TypePort(TSetForm& form, const QString& digits) {
  form.PortEdit()->clear();
  QTest::keyClicks(form.PortEdit(), digits);
}

TEST_F(SettingsFlow, ShowsTheCurrentValuesBothTimesItIsOpened) {
  QString seen_port;
  bool seen_auto_start = true;
  Run([&](TSetForm& form) {
    seen_port = form.PortEdit()->text();
    seen_auto_start = form.AutoStartCheckBox()->isChecked();
    TypePort(form, QStringLiteral("8080"));
    form.AutoStartCheckBox()->setChecked(false);
    form.OKBtn()->click();
  });
  EXPECT_EQ(seen_port, "1234");
  EXPECT_TRUE(seen_auto_start);

  // The second opening must show what OK applied in the first, 8080 and unchecked, and not the
  // values the fixture began with.
  Run([&](TSetForm& form) {
    seen_port = form.PortEdit()->text();
    seen_auto_start = form.AutoStartCheckBox()->isChecked();
    form.CancelBtn()->click();
  });
  EXPECT_EQ(seen_port, "8080");
  EXPECT_FALSE(seen_auto_start);
}

TEST_F(SettingsFlow, OKAppliesStoresAndAnnouncesTheRestart) {
  Run([](TSetForm& form) {
    TypePort(form, QStringLiteral("8080"));
    form.AutoStartCheckBox()->setChecked(false);
    form.OKBtn()->click();
  });
  // The copy in memory changes at once, together with the file; the message only says when the
  // change takes effect.
  EXPECT_EQ(settings_.proxy_port, 8080);
  EXPECT_FALSE(settings_.auto_start);
  EXPECT_EQ(Stored("ProxyPort"), 8080);
  EXPECT_EQ(Stored("AutoStart"), 0);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text, kRestart);
  EXPECT_EQ(messages_[0].caption, "Clipwarden");
  EXPECT_EQ(messages_[0].icon, QMessageBox::Information);
}

TEST_F(SettingsFlow, EnterInThePortFieldActsAsOK) {
  Run([](TSetForm& form) {
    TypePort(form, QStringLiteral("8081"));
    QTest::keyClick(form.PortEdit(), Qt::Key_Return);
  });
  EXPECT_EQ(Stored("ProxyPort"), 8081);
  EXPECT_EQ(MessageTexts(), std::vector<QString>{kRestart});
}

// Whether this desktop's theme lets Enter press a focused check box, as
// GNOME's does: the case the dialog must still answer with OK.
bool ThemeLetsEnterPressCheckBoxes() {
  // A new check box is unchecked, so it is checked afterwards only if the theme counts Return
  // among the keys that press a button. The box need not be shown for this.
  QCheckBox box;
  QTest::keyClick(&box, Qt::Key_Return);
  return box.isChecked();
}

TEST_F(SettingsFlow, EnterOnAnyControlButTheButtons_ActsAsOK) {
  // On GNOME under X11 the check box cases below are the hard ones, so this makes sure that the
  // theme really is loaded there.
  if (qEnvironmentVariable("XDG_CURRENT_DESKTOP") == QStringLiteral("GNOME") &&
      QGuiApplication::platformName() == QStringLiteral("xcb")) {
    EXPECT_TRUE(ThemeLetsEnterPressCheckBoxes()) << "GNOME's theme is in use";
  }
  struct Case {
    const char* control;
    Qt::Key key;
  };
  const std::vector<Case> cases = {{"PortEdit", Qt::Key_Return},
                                   {"PortEdit", Qt::Key_Enter},
                                   {"AutoStartCheckBox", Qt::Key_Return},
                                   {"AutoStartCheckBox", Qt::Key_Enter}};
  int port = 8081;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.control) + (c.key == Qt::Key_Enter ? " Enter" : " Return"));
    // Each case types its own port, 8082 to 8085, so a value stored by an earlier case cannot pass
    // for this one's.
    ++port;
    bool still_open = false;
    Run([&](TSetForm& form) {
      TypePort(form, QString::number(port));
      form.AutoStartCheckBox()->setChecked(false);
      auto* control = form.findChild<QWidget*>(QString::fromLatin1(c.control));
      control->setFocus();
      // Qt reports the main key as Key_Return and the keypad's as Key_Enter with KeypadModifier,
      // so the modifier is sent with the latter.
      const Qt::KeyboardModifiers keypad =
          c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
      QTest::keyClick(control, c.key, keypad);
      still_open = form.isVisible();
    });
    EXPECT_FALSE(still_open);
    EXPECT_EQ(Stored("ProxyPort"), port);
    // If the key had pressed the focused box before acting as OK, the box would have gone from off
    // to on and 1 would be stored.
    EXPECT_EQ(Stored("AutoStart"), 0) << "the check box kept its state";
    EXPECT_EQ(MessageTexts(), std::vector<QString>{kRestart});
  }
}

TEST_F(SettingsFlow, EmptyPortShowsTheErrorKeepsThePortAndStillStoresTheCheckBox) {
  Run([](TSetForm& form) {
    form.PortEdit()->clear();
    form.AutoStartCheckBox()->setChecked(false);
    form.OKBtn()->click();
  });
  // A refused port does not stop the rest: its error comes first, then the old 1234 and the new
  // check box state are written, and the restart message follows.
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0].text, kInvalidPort);
  EXPECT_EQ(messages_[0].caption, "Error");
  EXPECT_EQ(messages_[1].text, kRestart);
  EXPECT_EQ(settings_.proxy_port, 1234);
  EXPECT_FALSE(settings_.auto_start);
  EXPECT_EQ(Stored("ProxyPort"), 1234);
  EXPECT_EQ(Stored("AutoStart"), 0);
}

struct PastedCase {
  QString pasted;
  int stored_port;  // 1234, the old port, when the entry is refused
  bool refused;
};

TEST_F(SettingsFlow, PastedEntriesAreConvertedOrRefused) {
  // Leading blanks, a plus sign and the hex prefixes $ and 0x are taken: 1F90 is 4096 + 3840 + 144
  // = 8080. A trailing blank or letter refuses the entry. Above 65535 the low 16 bits decide:
  // 65536 and -65536 leave 0 and are refused, while 70000 leaves 70000 - 65536 = 4464 and is kept.
  const std::vector<PastedCase> cases = {
      {" 8080", 8080, false},
      {"+8080", 8080, false},
      {"$1F90", 8080, false},
      {"0x1F90", 8080, false},
      {"8080 ", 1234, true},
      {"12ab", 1234, true},
      {"99999999999", 1234, true},
      {"   ", 1234, true},
      {"0", 1234, true},      // would listen on no fixed port
      {"65536", 1234, true},  // low 16 bits are 0 as well
      {"-$10000", 1234, true},
      {"70000", 70000, false},  // stored as typed; the proxy takes 4464
      {"65535", 65535, false},
  };
  for (const PastedCase& c : cases) {
    SCOPED_TRACE(c.pasted.toStdString());
    // Memory and file both go back to 1234, as an earlier case may have stored another port; a
    // refused entry could not otherwise be seen to keep the old one.
    settings_ = {1234, true};
    store_.SaveCaptureSettings(1234, true);
    QString pasted_text;
    Run([&](TSetForm& form) {
      // Pasted through the field's own menu; Ctrl+V types nothing.
      QApplication::clipboard()->setText(c.pasted);
      form.PortEdit()->clear();
      form.PortEdit()->paste();
      pasted_text = form.PortEdit()->text();
      form.OKBtn()->click();
    });
    // The field must neither filter nor trim what is pasted, or the conversion would be tested on
    // other text than the table's.
    EXPECT_EQ(pasted_text, c.pasted);
    EXPECT_EQ(settings_.proxy_port, c.stored_port);
    EXPECT_EQ(Stored("ProxyPort"), c.stored_port);
    std::vector<QString> expected = {kRestart};
    if (c.refused) expected.insert(expected.begin(), kInvalidPort);
    EXPECT_EQ(MessageTexts(), expected);
  }
}

struct CloseCase {
  const char* way;
  std::function<void(TSetForm&)> close;
};

TEST_F(SettingsFlow, ClosingWithoutOKStoresNothingAndShowsNothing) {
  const std::vector<CloseCase> cases = {
      {"Cancel", [](TSetForm& form) { form.CancelBtn()->click(); }},
      {"Esc", [](TSetForm& form) { QTest::keyClick(form.PortEdit(), Qt::Key_Escape); }},
      {"close box", [](TSetForm& form) { form.close(); }},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.way);
    Run([&c](TSetForm& form) {
      TypePort(form, QStringLiteral("8080"));
      form.AutoStartCheckBox()->setChecked(false);
      c.close(form);
    });
    // Nothing has created the file before, so its absence shows that no write took place, not even
    // of unchanged values.
    EXPECT_FALSE(QFile::exists(store_.FilePath()));
    EXPECT_EQ(settings_.proxy_port, 1234);
    EXPECT_TRUE(settings_.auto_start);
    EXPECT_TRUE(messages_.empty());
  }
}

TEST_F(SettingsFlow, StoreFailurePropagatesWithoutTheRestartMessage) {
  // A file where the settings directory should be makes every write fail.
  QFile blocker(dir_.filePath(QStringLiteral("Clipwarden")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  // The driver is used directly, without Run(), because the exception would leave Run() before it
  // had copied the messages.
  ModalDriver driver([](QDialog& dialog) {
    auto& form = static_cast<TSetForm&>(dialog);
    TypePort(form, QStringLiteral("8080"));
    form.OKBtn()->click();
  });
  EXPECT_THROW(RunSettingsFlow(&owner_, settings_, store_), std::runtime_error);
  EXPECT_TRUE(driver.Messages().empty());
  // The new port reaches the caller's copy before the write is tried, so it stays there although
  // the store failed.
  EXPECT_EQ(settings_.proxy_port, 8080);
}

TEST_F(SettingsFlow, OwnerDestroyedWhileOpenEndsTheFlowQuietly) {
  // On the heap because the driver deletes it from inside the flow, while the dialog is still
  // open. The flow then has to return without a message and without a write.
  auto* owner = new QWidget;
  ModalDriver driver([owner](QDialog&) { delete owner; });
  RunSettingsFlow(owner, settings_, store_);
  EXPECT_TRUE(driver.Messages().empty());
  EXPECT_FALSE(QFile::exists(store_.FilePath()));
}

}  // namespace
}  // namespace clipwarden::app
