#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QUrl>
#include <vector>

#include "testsupport/qt/ModalDriver.h"
#include "ui/AboutFormUnit.h"

namespace clipwarden::ui {
namespace {

using testsupport::ModalDriver;

// The address the window gives the dialog when the settings name none.
const QString kWebsiteAddress = QStringLiteral("https://clipwarden.example.org");

// Stands in for the desktop's browser: records every https address opened.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open"); }
  ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

  Q_INVOKABLE void Open(const QUrl& url) { opened.push_back(url); }

  std::vector<QUrl> opened;
};

struct ControlCase {
  const char* name;
  QRect geometry;
};

TEST(TAboutForm, HasItsLayoutAndTexts) {
  TAboutForm form(nullptr, kWebsiteAddress);
  EXPECT_EQ(form.windowTitle(), "About");
  EXPECT_EQ(form.size(), QSize(243, 353));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());

  const std::vector<ControlCase> controls = {
      {"LogoImage", QRect(16, 16, 210, 90)},
      {"WarningMemo", QRect(16, 195, 210, 102)},
      {"OKBtn", QRect(80, 312, 83, 25)},
  };
  for (const ControlCase& c : controls) {
    SCOPED_TRACE(c.name);
    auto* widget = form.findChild<QWidget*>(QString::fromLatin1(c.name));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), c.geometry);
  }
  const std::vector<ControlCase> labels = {
      {"VerLabel", QRect(16, 120, 58, 13)},
      {"WebsiteLabel", QRect(16, 139, 180, 13)},
      {"CopyRightLabel", QRect(16, 168, 194, 13)},
  };
  for (const ControlCase& c : labels) {
    SCOPED_TRACE(c.name);
    auto* label = form.findChild<QLabel*>(QString::fromLatin1(c.name));
    ASSERT_NE(label, nullptr);
    // Labels keep their place and grow only when the font needs more room.
    EXPECT_EQ(label->pos(), c.geometry.topLeft());
    EXPECT_GE(label->width(), c.geometry.width());
    EXPECT_GE(label->width(), label->sizeHint().width());
  }
  EXPECT_EQ(form.VerLabel()->text(), "Version: 1.1");
  EXPECT_EQ(form.WebsiteLabel()->text(), "clipwarden.example.org");
  EXPECT_TRUE(form.CopyRightLabel()->text().contains(QStringLiteral("2025")));
  EXPECT_EQ(form.OKBtn()->text(), "OK");
  EXPECT_TRUE(form.OKBtn()->isDefault());
}

TEST(TAboutForm, LogoIsA210By90PictureWithArtwork) {
  const QImage logo = DrawLogo().toImage();
  ASSERT_EQ(logo.size(), QSize(210, 90));
  int painted = 0;
  for (int y = 0; y < logo.height(); ++y) {
    for (int x = 0; x < logo.width(); ++x) {
      if (qAlpha(logo.pixel(x, y)) != 0) ++painted;
    }
  }
  EXPECT_GT(painted, logo.width() * logo.height() / 5);
}

bool HasBluePixel(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (qBlue(pixel) > 160 && qRed(pixel) < 96 && qGreen(pixel) < 96) return true;
    }
  }
  return false;
}

TEST(TAboutForm, WebsiteLabelLooksLikeALink) {
  TAboutForm form(nullptr, kWebsiteAddress);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QLabel& label = *form.WebsiteLabel();
  EXPECT_TRUE(HasBluePixel(label.grab().toImage()));
  EXPECT_FALSE(HasBluePixel(form.VerLabel()->grab().toImage()));
  EXPECT_TRUE(label.font().underline());
  EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
}

TEST(TAboutForm, WarningMemoIsAReadOnlyBorderlessNoticeOfSevenLinesFirstInTabOrder) {
  TAboutForm form(nullptr, kWebsiteAddress);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QPlainTextEdit& memo = *form.WarningMemo();
  EXPECT_TRUE(memo.isReadOnly());
  EXPECT_EQ(memo.frameShape(), QFrame::NoFrame);
  EXPECT_EQ(memo.palette().color(QPalette::Base), form.palette().color(QPalette::Window));
  EXPECT_EQ(QApplication::focusWidget(), &memo);

  ASSERT_EQ(memo.document()->blockCount(), 7);
  // Every line fits the memo whole: it has no scroll bars.
  const QFontMetrics metrics(memo.font());
  const int margin = static_cast<int>(memo.document()->documentMargin());
  int height = 2 * margin;
  for (QTextBlock line = memo.document()->begin(); line.isValid(); line = line.next()) {
    SCOPED_TRACE(line.text().toStdString());
    EXPECT_LE(metrics.horizontalAdvance(line.text()) + 2 * margin, memo.viewport()->width());
    height += static_cast<int>(memo.document()->documentLayout()->blockBoundingRect(line).height());
  }
  EXPECT_LE(height, memo.viewport()->height());
  const QString notice = memo.toPlainText();
  EXPECT_TRUE(notice.contains(QStringLiteral("international")));
  EXPECT_TRUE(notice.contains(QStringLiteral("prosecution")));

  QTest::keyClick(&memo, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form.OKBtn());
  EXPECT_EQ(memo.toPlainText(), notice);
}

TEST(TAboutForm, WebsiteLabelOpensTheAboutPageAndLeavesTheDialogOpen) {
  UrlRecorder browser;
  TAboutForm form(nullptr, kWebsiteAddress);
  bool open_after_click = false;
  ModalDriver driver([&](QDialog& dialog) {
    auto& about = static_cast<TAboutForm&>(dialog);
    QTest::mouseClick(about.WebsiteLabel(), Qt::LeftButton);
    open_after_click = about.isVisible();
    about.OKBtn()->click();
  });
  EXPECT_EQ(form.exec(), QDialog::Accepted);
  EXPECT_TRUE(open_after_click);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(driver.Stuck());
  ASSERT_EQ(browser.opened.size(), 1u);
  EXPECT_EQ(browser.opened[0],
            QUrl(QStringLiteral("https://clipwarden.example.org/"
                                "?utm_source=software&utm_medium=exe&utm_campaign=aboutform")));
}

struct AddressCase {
  QString address;
  QString opened;
};

TEST(TAboutForm, AboutQueryJoinsTheConfiguredPage) {
  const std::vector<AddressCase> cases = {
      {"https://example.net",
       "https://example.net/?utm_source=software&"
       "utm_medium=exe&utm_campaign=aboutform"},
      {"https://example.net/about",
       "https://example.net/about?utm_source=software&"
       "utm_medium=exe&utm_campaign=aboutform"},
      {"https://example.net/?lang=en",
       "https://example.net/?lang=en&utm_source=software&"
       "utm_medium=exe&utm_campaign=aboutform"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    const TAboutForm form(nullptr, c.address);
    EXPECT_EQ(form.WebsiteAddress(), c.opened);
    EXPECT_EQ(form.WebsiteLabel()->text(), "example.net");
  }
}

TEST(TAboutForm, OtherClicksOnTheWebsiteLabelOpenNothing) {
  UrlRecorder browser;
  TAboutForm form(nullptr, kWebsiteAddress);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QTest::mouseClick(form.WebsiteLabel(), Qt::RightButton);
  EXPECT_TRUE(browser.opened.empty());
}

}  // namespace
}  // namespace clipwarden::ui

#include "TAboutFormTest.moc"
