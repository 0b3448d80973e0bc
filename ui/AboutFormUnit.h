#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

class QEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace clipwarden::ui {

// The About dialog: logo, version, the product web site, the rights line and
// a legal notice. The web site label shows the host of `website_address`;
// clicking it opens that address (its root page "/" when it names no path)
// with the About query appended in the desktop's browser. A failure to open
// it is not reported and the dialog stays open. OK (or Esc, or the close
// box) closes. Runs on the GUI thread only.
class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  // `website_address` comes from the caller (the window reads it from the
  // settings store).
  TAboutForm(QWidget* parent, const QString& website_address);

  QLabel* LogoImage() const { return logo_image_; }
  QLabel* VerLabel() const { return ver_label_; }
  QLabel* WebsiteLabel() const { return website_label_; }
  QLabel* CopyRightLabel() const { return copy_right_label_; }
  QPlainTextEdit* WarningMemo() const { return warning_memo_; }
  QPushButton* OKBtn() const { return ok_btn_; }

  // The address WebsiteLabelClick opens.
  QString WebsiteAddress() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private Q_SLOTS:
  void OKBtnClick();

 private:
  // The widgets, in tab order: the notice first, OK last.
  void BuildWarningMemo();
  void BuildLabels(const QString& website_address);
  void BuildWebsiteLabel(const QString& website_address);
  void BuildOKButton();
  void WebsiteLabelClick();

  QString website_page_;
  QLabel* logo_image_ = nullptr;
  QLabel* ver_label_ = nullptr;
  QLabel* website_label_ = nullptr;
  QLabel* copy_right_label_ = nullptr;
  QPlainTextEdit* warning_memo_ = nullptr;
  QPushButton* ok_btn_ = nullptr;
};

// Clipwarden's logo, 210 x 90 pixels, drawn by code.
QPixmap DrawLogo();

}  // namespace clipwarden::ui
