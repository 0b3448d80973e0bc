#include "app/StateImage.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace clipwarden::app {

QPixmap DrawStateImage() {
  QPixmap image(24, 24);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  // The page with its folded top-right corner.
  QPainterPath page;
  page.moveTo(4.5, 1.5);
  page.lineTo(14.5, 1.5);
  page.lineTo(19.5, 6.5);
  page.lineTo(19.5, 22.5);
  page.lineTo(4.5, 22.5);
  page.closeSubpath();
  painter.setPen(QPen(QColor(90, 90, 100), 1));
  painter.setBrush(QColor(250, 250, 252));
  painter.drawPath(page);
  painter.setBrush(QColor(215, 215, 225));
  painter.drawPolygon(QPolygonF({QPointF(14.5, 1.5), QPointF(14.5, 6.5), QPointF(19.5, 6.5)}));

  // The video mark: a red disc with a white play triangle.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(200, 30, 40));
  painter.drawEllipse(QRectF(6, 9, 11, 11));
  painter.setBrush(Qt::white);
  painter.drawPolygon(QPolygonF({QPointF(10, 11.5), QPointF(10, 17.5), QPointF(15, 14.5)}));
  return image;
}

}  // namespace clipwarden::app
