#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/qt/ModalDriver.h"
#include "ui/SetFormUnit.h"

namespace clipwarden::ui {
namespace {

using testsupport::ModalDriver;

// ----- The port conversion -------------------------------------------------

struct ConversionCase {
  QString text;
  std::optional<std::int32_t> value;
};

TEST(ConvertPortText, FollowsTheClassicConversionOverTheWholeText) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::vector<ConversionCase> cases = {
      {"8080", 8080},
      {"   8080", 8080},
      {"+8080", 8080},
      {"-8080", -8080},
      {"00000000000000008080", 8080},
      {"$1F90", 8080},
      {"$1f90", 8080},
      {"x1F90", 8080},
      {"X1F90", 8080},
      {"0x1F90", 8080},
      {"0X1f90", 8080},
      {"-$10", -16},
      {" +0x10", 16},
      {"2147483647", kMax},
      {"-2147483648", kMin},
      {"$7FFFFFFF", kMax},
      {"-$80000000", kMin},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$80000000", std::nullopt},
      {"99999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"8080 ", std::nullopt},
      {"\t8080", std::nullopt},
      {"80 80", std::nullopt},
      {"12ab", std::nullopt},
      {"1F90", std::nullopt},
      {"+-8080", std::nullopt},
      {"$-10", std::nullopt},
      {QStringLiteral("\uFF18\uFF10\uFF18\uFF10"), std::nullopt},  // full-width digits
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(ConvertPortText(c.text), c.value);
  }
}

// ----- The dialog itself ---------------------------------------------------

struct ControlCase {
  const char* name;
  QRect geometry;
  QString text;
};

TEST(TSetForm, HasItsLayoutCaptionsAndTabOrder) {
  TSetForm form;
  EXPECT_EQ(form.windowTitle(), "Settings");
  EXPECT_EQ(form.size(), QSize(266, 137));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());

  const std::vector<ControlCase> controls = {
      {"PortEdit", QRect(56, 13, 65, 21), ""},
      {"AutoStartCheckBox", QRect(16, 48, 233, 17), "Launch the web browser after starting."},
      {"OKBtn", QRect(88, 96, 75, 25), "OK"},
      {"CancelBtn", QRect(174, 96, 75, 25), "Cancel"},
  };
  for (const ControlCase& c : controls) {
    SCOPED_TRACE(c.name);
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), c.geometry);
    EXPECT_EQ(widget->property("text").toString(), c.text);
  }
  EXPECT_EQ(form.PortLabel()->text(), "Port:");
  EXPECT_EQ(form.PortLabel()->pos(), QPoint(16, 16));
  EXPECT_TRUE(form.OKBtn()->isDefault());

  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(QApplication::focusWidget(), form.PortEdit());
  const std::vector<QWidget*> tab_order = {form.AutoStartCheckBox(), form.OKBtn(), form.CancelBtn(),
                                           form.PortEdit()};
  for (QWidget* expected : tab_order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected)
        << QApplication::focusWidget()->objectName().toStdString();
  }
}

TEST(TSetForm, TypingKeepsOnlyDigitsAndBackspace) {
  TSetForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QLineEdit& edit = *form.PortEdit();
  edit.setText(QStringLiteral("8080"));
  edit.setCursorPosition(4);

  const std::vector<QString> refused = {"a", "Z", " ", ".", ",", "-", "+", "$", "x", "/", "!"};
  for (const QString& typed : refused) {
    SCOPED_TRACE(typed.toStdString());
    QTest::keyClicks(&edit, typed);
    EXPECT_EQ(edit.text(), "8080");
  }
  // Characters beyond ASCII, digits of other scripts among them.
  for (const QString& typed : {QStringLiteral("\u00E9"), QStringLiteral("\uFF18")}) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
    QApplication::sendEvent(&edit, &press);
    EXPECT_EQ(edit.text(), "8080");
  }
  QTest::keyClicks(&edit, QStringLiteral("12"));
  EXPECT_EQ(edit.text(), "808012");
  QTest::keyClick(&edit, Qt::Key_Backspace);
  QTest::keyClick(&edit, Qt::Key_Backspace);
  EXPECT_EQ(edit.text(), "8080");
}

struct KeyCase {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  QString text;
};

TEST(TSetForm, ControlCharactersAreDiscarded_CtrlVIncluded) {
  // Each as the platform may deliver it: X11 gives Ctrl+V the text 0x16,
  // other platforms the letter.
  const std::vector<KeyCase> cases = {
      {"Ctrl+V", Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16")},
      {"Ctrl+V as a letter", Qt::Key_V, Qt::ControlModifier, QStringLiteral("v")},
      {"Ctrl+Shift+V", Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, QStringLiteral("\x16")},
      {"Ctrl+X", Qt::Key_X, Qt::ControlModifier, QStringLiteral("\x18")},
      {"Ctrl+Z", Qt::Key_Z, Qt::ControlModifier, QStringLiteral("\x1a")},
      {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01")},
      {"Ctrl+H", Qt::Key_H, Qt::ControlModifier, QStringLiteral("\x08")},
      {"Ctrl+Backspace", Qt::Key_Backspace, Qt::ControlModifier, QStringLiteral("\x7f")},
      {"Ctrl+digit", Qt::Key_5, Qt::ControlModifier, QStringLiteral("5")},
      {"SYN without a key", Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\x16")},
      {"NUL", Qt::Key_unknown, Qt::NoModifier, QString(QChar(0))},
      {"Escape character", Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\x1b")},
  };
  TSetForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QLineEdit& edit = *form.PortEdit();
  QApplication::clipboard()->setText(QStringLiteral("999"));
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Typed, so that there is something to undo, select or cut.
    edit.setText(QStringLiteral("808"));
    edit.setCursorPosition(3);
    QTest::keyClicks(&edit, QStringLiteral("0"));
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
    QApplication::sendEvent(&edit, &press);
    QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers, c.text);
    QApplication::sendEvent(&edit, &release);
    EXPECT_EQ(edit.text(), "8080");
    EXPECT_EQ(edit.cursorPosition(), 4);
    EXPECT_FALSE(edit.hasSelectedText());
  }
  EXPECT_TRUE(form.isVisible());
}

TEST(TSetForm, ConfirmedIsClearedAtEveryShowingAndSetOnlyByOK) {
  TSetForm form;
  {
    ModalDriver driver([](QDialog& dialog) { static_cast<TSetForm&>(dialog).OKBtn()->click(); });
    form.exec();
    EXPECT_TRUE(form.Confirmed());
  }
  ModalDriver driver([](QDialog& dialog) { dialog.reject(); });
  form.exec();
  EXPECT_FALSE(form.Confirmed());
}

}  // namespace
}  // namespace clipwarden::ui
