#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

class QEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace clipwarden::ui {

// Where the About dialog's web site label points unless told otherwise.
inline constexpr char kWebsiteText[] = "clipwarden.example.org";
inline constexpr char kWebsitePage[] = "https://clipwarden.example.org/";

// The About dialog: logo, version, the product web site, the rights line and
// a legal notice. Clicking the web site label opens `website_page` with the
// About query appended in the desktop's browser; a failure to open it is not
// reported and the dialog stays open. OK (or Esc, or the close box) closes.
// Runs on the GUI thread only.
class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutForm(QWidget* parent = nullptr,
                      const QString& website_text = QString::fromLatin1(kWebsiteText),
                      const QString& website_page = QString::fromLatin1(kWebsitePage));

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
