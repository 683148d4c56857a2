/*
 * Paints a small framed landscape into pixmaps of five sizes and hands them out as one QIcon. The
 * drawing runs on the first call to ProgramIcon, which must come after the application object
 * exists, since QPixmap needs it; later calls return the same icon.
 */
#include "ui/program_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace vantrel::ui {

namespace {

// A framed picture: sky, sun and two hills.
QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  QRectF frame(s * 0.06, s * 0.12, s * 0.88, s * 0.76);
  painter.setPen(QPen(QColor(40, 60, 110), s / 16.0));
  painter.setBrush(QColor(120, 180, 240));
  painter.drawRoundedRect(frame, s / 12.0, s / 12.0);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 210, 60));
  painter.drawEllipse(QPointF(s * 0.7, s * 0.33), s * 0.09, s * 0.09);
  QPainterPath hills;
  // The inset of 0.03 is about half the frame's pen (s / 32), so the hills meet the border's inner
  // edge without covering it.
  hills.moveTo(frame.left() + s * 0.03, frame.bottom() - s * 0.03);
  hills.lineTo(s * 0.35, s * 0.42);
  hills.lineTo(s * 0.55, s * 0.65);
  hills.lineTo(s * 0.7, s * 0.52);
  hills.lineTo(frame.right() - s * 0.03, frame.bottom() - s * 0.03);
  hills.closeSubpath();
  painter.setBrush(QColor(50, 140, 70));
  painter.drawPath(hills);
  return pixmap;
}

}  // namespace

QIcon ProgramIcon() {
  static const QIcon icon = [] {
    QIcon made;
    for (int size : {16, 24, 32, 48, 64}) made.addPixmap(DrawIcon(size));
    return made;
  }();
  return icon;
}

}  // namespace vantrel::ui
