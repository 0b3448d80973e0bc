#include "ui/SetFormUnit.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QShowEvent>
#include <cstdint>
#include <string_view>

#include "base/IntegerText.h"
#include "ui/DialogSupport.h"

namespace clipwarden::ui {
namespace {

constexpr char kInvalidPortText[] = "Please input a valid port number.";

// The proxy listens on the low 16 bits of the stored port; 0 there would
// make it listen on a random port while the desktop points at port 0.
bool ListensOnPortZero(std::int32_t port) {
  return (static_cast<std::uint32_t>(port) & 0xFFFFu) == 0;
}

// Letter keys type a control character with Ctrl held, whatever text the
// platform reports for them.
bool IsLetterKey(int key) { return key >= Qt::Key_A && key <= Qt::Key_Z; }

// Return or the keypad's Enter, alone (the keypad flag aside).
bool IsEnter(const QKeyEvent& event) {
  return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
         (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

std::optional<std::int32_t> ConvertPortText(const QString& text) {
  // Any character beyond ASCII becomes bytes that are no digit, so the
  // conversion refuses it as it refuses any other stray character.
  const QByteArray bytes = text.toUtf8();
  const std::optional<std::int64_t> number = base::ParseInteger(
      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), 32);
  if (!number) return std::nullopt;
  return static_cast<std::int32_t>(*number);
}

TSetForm::TSetForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SetForm"));
  setWindowTitle(QStringLiteral("Settings"));
  ApplyDialogLook(*this, QSize(266, 137));

  port_label_ = new QLabel(QStringLiteral("Port:"), this);
  port_label_->setObjectName(QStringLiteral("PortLabel"));
  PlaceLabel(*port_label_, QRect(16, 16, 24, 13));

  port_edit_ = new QLineEdit(this);
  port_edit_->setObjectName(QStringLiteral("PortEdit"));
  port_edit_->setGeometry(56, 13, 65, 21);
  // Typed text reaches the field only through the key filter; an input
  // method would bypass it.
  port_edit_->setAttribute(Qt::WA_InputMethodEnabled, false);
  port_edit_->installEventFilter(this);

  auto_start_check_box_ =
      new QCheckBox(QStringLiteral("Launch the web browser after starting."), this);
  auto_start_check_box_->setObjectName(QStringLiteral("AutoStartCheckBox"));
  auto_start_check_box_->setGeometry(16, 48, 233, 17);
  auto_start_check_box_->installEventFilter(this);

  ok_btn_ = new QPushButton(QStringLiteral("OK"), this);
  ok_btn_->setObjectName(QStringLiteral("OKBtn"));
  ok_btn_->setGeometry(88, 96, 75, 25);
  ok_btn_->setDefault(true);
  connect(ok_btn_, &QPushButton::clicked, this, &TSetForm::OKBtnClick);

  cancel_btn_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_btn_->setObjectName(QStringLiteral("CancelBtn"));
  cancel_btn_->setGeometry(174, 96, 75, 25);
  connect(cancel_btn_, &QPushButton::clicked, this, &TSetForm::CancelBtnClick);

  setTabOrder(port_edit_, auto_start_check_box_);
  setTabOrder(auto_start_check_box_, ok_btn_);
  setTabOrder(ok_btn_, cancel_btn_);
}

void TSetForm::done(int result) {
  // A second close request while the error box of the first is open (the
  // program shutting down, say) closes without asking again.
  if (!closing_) {
    const QScopedValueRollback<bool> closing(closing_, true);
    const QPointer<TSetForm> self(this);
    FormClose();
    if (!self) return;
  }
  QDialog::done(result);
}

bool TSetForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  const auto& key = *static_cast<QKeyEvent*>(event);
  // Enter in the field or on the check box is OK. Some desktop themes make
  // Enter press a focused check box (toggling it); OK must win there too.
  // A focused push button keeps Enter for itself, as everywhere.
  if ((watched == port_edit_ || watched == auto_start_check_box_) && IsEnter(key)) {
    ok_btn_->click();
    return true;
  }
  if (watched == port_edit_ && !PortEditKeyPress(key)) return true;
  return QDialog::eventFilter(watched, event);
}

void TSetForm::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

void TSetForm::OKBtnClick() {
  confirmed_ = true;
  accept();
}

void TSetForm::CancelBtnClick() { reject(); }

void TSetForm::FormShow() {
  confirmed_ = false;
  port_edit_->setFocus();
}

void TSetForm::FormClose() {
  if (!confirmed_) return;
  // Blank or empty text fails the conversion too, with the same message.
  const std::optional<std::int32_t> port = ConvertPortText(port_edit_->text());
  if (!port || ListensOnPortZero(*port)) {
    ShowMessage(this, QMessageBox::NoIcon, QStringLiteral("Error"),
                QString::fromLatin1(kInvalidPortText));
    return;
  }
  port_value_ = *port;
}

bool TSetForm::PortEditKeyPress(const QKeyEvent& event) {
  switch (event.key()) {
    // Keys that drive the dialog rather than type into the field.
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return true;
    // Backspace is the one control character the field takes, on its own;
    // with Ctrl it would be a different character.
    case Qt::Key_Backspace:
      return !(event.modifiers() & Qt::ControlModifier);
    default:
      break;
  }
  const QString text = event.text();
  // Keys that type nothing (arrows, Home, End, Delete, Shift+Insert) move
  // the cursor or edit as the field's own keys; Delete's text, where the
  // platform gives one, is not a typed character either.
  if (event.key() == Qt::Key_Delete) return true;
  // With Ctrl held a key types a control character (Ctrl+V is 0x16), which
  // the field never takes: pasting by key is one of them.
  if (event.modifiers() & Qt::ControlModifier) return text.isEmpty() && !IsLetterKey(event.key());
  if (text.isEmpty()) return true;
  for (const QChar ch : text) {
    if (ch < u'0' || ch > u'9') return false;
  }
  return true;
}

}  // namespace clipwarden::ui
