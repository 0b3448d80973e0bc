#include "ui/AboutFormUnit.h"

#include <QDesktopServices>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QUrl>

#include "ui/DialogSupport.h"

namespace clipwarden::ui {
namespace {

constexpr char kAboutQuery[] = "utm_source=software&utm_medium=exe&utm_campaign=aboutform";
constexpr char kRightsText[] = "\u00A9 2025 Clipwarden. All rights reserved.";
constexpr char kLegalNotice[] =
    "This program is protected by\n"
    "copyright law and international\n"
    "treaties. Unauthorized copying\n"
    "or distribution of this program,\n"
    "or of any part of it, may result\n"
    "in severe civil and criminal\n"
    "penalties and prosecution.";

// The largest bold font, up to `pixel_size`, in which `text` fits `width`.
QFont FittingFont(const QString& text, int pixel_size, int width) {
  QFont font(QStringLiteral("Sans Serif"));
  font.setBold(true);
  for (; pixel_size > 6; --pixel_size) {
    font.setPixelSize(pixel_size);
    if (QFontMetrics(font).horizontalAdvance(text) <= width) break;
  }
  return font;
}

// The badge: a rounded teal square holding a strip of film with a play mark,
// guarded by a clip along its left edge.
void DrawBadge(QPainter& painter, const QRectF& box) {
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0.0, QColor(0x1f, 0x8a, 0x8a));
  fill.setColorAt(1.0, QColor(0x0b, 0x3d, 0x5c));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, 14, 14);

  const QRectF film = box.adjusted(16, 18, -10, -18);
  painter.setBrush(QColor(0xf4, 0xf1, 0xe8));
  painter.drawRoundedRect(film, 4, 4);
  painter.setBrush(QColor(0x0b, 0x3d, 0x5c));
  for (int hole = 0; hole < 4; ++hole) {
    const qreal x = film.left() + 5 + hole * (film.width() - 14) / 3;
    painter.drawRect(QRectF(x, film.top() + 3, 4, 4));
    painter.drawRect(QRectF(x, film.bottom() - 7, 4, 4));
  }
  QPainterPath play;
  const QPointF centre = film.center();
  play.moveTo(centre + QPointF(-6, -8));
  play.lineTo(centre + QPointF(9, 0));
  play.lineTo(centre + QPointF(-6, 8));
  play.closeSubpath();
  painter.setBrush(QColor(0xe8, 0x6a, 0x1c));
  painter.drawPath(play);

  QPen clip(QColor(0xf4, 0xf1, 0xe8), 4, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(clip);
  painter.setBrush(Qt::NoBrush);
  const qreal x = box.left() + 9;
  painter.drawLine(QPointF(x, box.top() + 12), QPointF(x, box.bottom() - 12));
  painter.drawArc(QRectF(x, box.top() + 8, 10, 10), 90 * 16, 90 * 16);
}

// The page the label opens: the address itself, or its root page when it
// names no path.
QString WebsitePage(const QString& address) {
  QUrl page(address);
  if (page.path().isEmpty()) page.setPath(QStringLiteral("/"));
  return page.toString();
}

}  // namespace

QPixmap DrawLogo() {
  QPixmap logo(210, 90);
  logo.fill(Qt::transparent);
  QPainter painter(&logo);
  painter.setRenderHint(QPainter::Antialiasing);
  DrawBadge(painter, QRectF(6, 10, 70, 70));

  const QString name = QStringLiteral("Clipwarden");
  const QString tagline = QStringLiteral("FLV link catcher");
  constexpr int kTextLeft = 86;
  constexpr int kTextWidth = 210 - kTextLeft - 4;
  painter.setPen(QColor(0x0b, 0x3d, 0x5c));
  painter.setFont(FittingFont(name, 24, kTextWidth));
  painter.drawText(QRect(kTextLeft, 18, kTextWidth, 34), Qt::AlignLeft | Qt::AlignVCenter, name);
  QFont small = FittingFont(tagline, 12, kTextWidth);
  small.setBold(false);
  painter.setFont(small);
  painter.setPen(QColor(0xe8, 0x6a, 0x1c));
  painter.drawText(QRect(kTextLeft, 52, kTextWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, tagline);
  return logo;
}

TAboutForm::TAboutForm(QWidget* parent, const QString& website_address)
    : QDialog(parent), website_page_(WebsitePage(website_address)) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("About"));
  ApplyDialogLook(*this, QSize(243, 353));

  // Created first so that it is first in the tab order.
  BuildWarningMemo();
  BuildLabels(website_address);
  BuildOKButton();
  setTabOrder(warning_memo_, ok_btn_);
  warning_memo_->setFocus();
}

void TAboutForm::BuildWarningMemo() {
  warning_memo_ = new QPlainTextEdit(this);
  warning_memo_->setObjectName(QStringLiteral("WarningMemo"));
  warning_memo_->setGeometry(16, 195, 210, 102);
  warning_memo_->setPlainText(QString::fromUtf8(kLegalNotice));
  warning_memo_->setReadOnly(true);
  warning_memo_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  warning_memo_->setFocusPolicy(Qt::StrongFocus);
  warning_memo_->setTabChangesFocus(true);
  warning_memo_->setFrameShape(QFrame::NoFrame);
  warning_memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  warning_memo_->document()->setDocumentMargin(1);
  warning_memo_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  warning_memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette memo_palette = warning_memo_->palette();
  memo_palette.setColor(QPalette::Base, palette().color(QPalette::Window));
  warning_memo_->setPalette(memo_palette);
}

void TAboutForm::BuildLabels(const QString& website_address) {
  logo_image_ = new QLabel(this);
  logo_image_->setObjectName(QStringLiteral("LogoImage"));
  logo_image_->setPixmap(DrawLogo());
  logo_image_->setGeometry(QRect(QPoint(16, 16), logo_image_->pixmap().size()));

  ver_label_ = new QLabel(QStringLiteral("Version: 1.1"), this);
  ver_label_->setObjectName(QStringLiteral("VerLabel"));
  PlaceLabel(*ver_label_, QRect(16, 120, 58, 13));

  BuildWebsiteLabel(website_address);

  copy_right_label_ = new QLabel(QString::fromUtf8(kRightsText), this);
  copy_right_label_->setObjectName(QStringLiteral("CopyRightLabel"));
  PlaceLabel(*copy_right_label_, QRect(16, 168, 194, 13));
}

void TAboutForm::BuildWebsiteLabel(const QString& website_address) {
  website_label_ = new QLabel(QUrl(website_address).host(), this);
  website_label_->setObjectName(QStringLiteral("WebsiteLabel"));
  QFont link_font = website_label_->font();
  link_font.setUnderline(true);
  website_label_->setFont(link_font);
  QPalette link_palette = website_label_->palette();
  link_palette.setColor(QPalette::WindowText, Qt::blue);
  website_label_->setPalette(link_palette);
  website_label_->setCursor(Qt::PointingHandCursor);
  website_label_->installEventFilter(this);
  PlaceLabel(*website_label_, QRect(16, 139, 180, 13));
}

void TAboutForm::BuildOKButton() {
  ok_btn_ = new QPushButton(QStringLiteral("OK"), this);
  ok_btn_->setObjectName(QStringLiteral("OKBtn"));
  ok_btn_->setGeometry(80, 312, 83, 25);
  ok_btn_->setDefault(true);
  connect(ok_btn_, &QPushButton::clicked, this, &TAboutForm::OKBtnClick);
}

QString TAboutForm::WebsiteAddress() const {
  const QChar joiner = website_page_.contains(u'?') ? u'&' : u'?';
  return website_page_ + joiner + QString::fromLatin1(kAboutQuery);
}

bool TAboutForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == website_label_ && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton &&
        website_label_->rect().contains(mouse->position().toPoint())) {
      WebsiteLabelClick();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TAboutForm::OKBtnClick() { accept(); }

void TAboutForm::WebsiteLabelClick() {
  // Whether a browser opened is not reported, and the dialog stays open.
  QDesktopServices::openUrl(QUrl(WebsiteAddress()));
}

}  // namespace clipwarden::ui
