#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>

class QCheckBox;
class QEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace clipwarden::ui {

// The classic run-time integer conversion of the whole text: optional leading
// spaces, an optional "+" or "-", then decimal digits, or hexadecimal digits
// after "$", "x", "X", "0x" or "0X". Trailing blanks or any other character,
// empty text, and numbers outside the signed 32-bit range give no value.
std::optional<std::int32_t> ConvertPortText(const QString& text);

// The Settings dialog: edits the proxy port and the auto-start flag for the
// next start of the program. The caller fills PortEdit, PortValue and
// AutoStartCheckBox, shows the dialog modally and reads Confirmed, PortValue
// and the check box afterwards (see app/SettingsFlow.h).
//
// Confirmed is cleared at every showing and set only by OK. Whenever the
// dialog closes while Confirmed is set (OK, Enter, and also Esc or the close
// box after OK), the port text is validated: an entry that is empty, does
// not convert, or whose low 16 bits are 0 shows "Please input a valid port
// number." and leaves PortValue as it was; the dialog closes either way.
// Runs on the GUI thread only.
class TSetForm : public QDialog {
  Q_OBJECT

 public:
  explicit TSetForm(QWidget* parent = nullptr);

  bool Confirmed() const { return confirmed_; }
  std::int32_t PortValue() const { return port_value_; }
  void SetPortValue(std::int32_t port) { port_value_ = port; }

  QLabel* PortLabel() const { return port_label_; }
  QLineEdit* PortEdit() const { return port_edit_; }
  QCheckBox* AutoStartCheckBox() const { return auto_start_check_box_; }
  QPushButton* OKBtn() const { return ok_btn_; }
  QPushButton* CancelBtn() const { return cancel_btn_; }

  // Every way of closing a QDialog (accept, reject, Esc, the close box)
  // passes through done(), so the close handler runs here.
  void done(int result) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private Q_SLOTS:
  void OKBtnClick();
  void CancelBtnClick();

 private:
  void FormShow();
  void FormClose();
  // Whether a typed character may reach PortEdit.
  static bool PortEditKeyPress(const QKeyEvent& event);

  QLabel* port_label_ = nullptr;
  QLineEdit* port_edit_ = nullptr;
  QCheckBox* auto_start_check_box_ = nullptr;
  QPushButton* ok_btn_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;

  bool confirmed_ = false;
  bool closing_ = false;
  std::int32_t port_value_ = 0;
};

}  // namespace clipwarden::ui
