/*
 * Turns dialog units into pixels in three steps: a font is chosen, its base units are measured,
 * and rectangles are scaled by them and fitted to their controls.
 */
#include "ui/dialog_units.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <algorithm>

namespace vantrel::ui {

namespace {

constexpr qreal kDesignDesktopPoints = 9.0;

}  // namespace

QFont DialogFont(int point_size) {
  // Also catches a font sized in pixels, whose point size reads -1. At 12 points a design size of
  // 8 becomes 10.67.
  qreal desktop = QGuiApplication::font().pointSizeF();
  if (desktop < kDesignDesktopPoints) desktop = kDesignDesktopPoints;
  QFont font;
  font.setFamilies(QStringList{"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei",
                               "Droid Sans Fallback", "Noto Sans", "DejaVu Sans"});
  font.setPointSizeF(point_size * desktop / kDesignDesktopPoints);
  return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  QFontMetrics metrics(font);
  int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogBaseUnits base;
  // Rounds the average of 52 letters: a total of 390 pixels, 7.5 each, gives (15 + 1) / 2 = 8.
  base.x = (letters / 26 + 1) / 2;
  base.y = metrics.height();
  if (base.x <= 0) base.x = 4;
  if (base.y <= 0) base.y = 8;
  return base;
}

int DluX(const DialogBaseUnits& base, int x) { return x * base.x / 4; }
int DluY(const DialogBaseUnits& base, int y) { return y * base.y / 8; }

// Sizes come from scaled edges, so neighbours meet without rounding gaps. With base.x 7, x 9 and
// width 25 span pixels 15 to 59, 44 wide.
QRect DluRect(const DialogBaseUnits& base, int x, int y, int width, int height) {
  int left = DluX(base, x);
  int top = DluY(base, y);
  return QRect(left, top, DluX(base, x + width) - left, DluY(base, y + height) - top);
}

void PlaceControl(QWidget* control, const QRect& designed) {
  QRect placed = designed;
  if (qobject_cast<QAbstractButton*>(control) != nullptr || qobject_cast<QLabel*>(control) != nullptr) {
    const QSize hint = control->sizeHint();
    if (placed.width() < hint.width()) placed.setWidth(hint.width());
    if (placed.height() < hint.height()) {
      // Moves up by half the shortfall before growing downwards: 14 pixels needing 20 start 3
      // higher.
      placed.translate(0, -(hint.height() - placed.height()) / 2);
      placed.setHeight(hint.height());
    }
  }
  control->setGeometry(placed);
}

}  // namespace vantrel::ui
