#include "ui/dialog_units.h"

#include <QFontMetrics>
#include <QStringList>

namespace vantrel::ui {

QFont DialogFont(int point_size) {
  QFont font;
  font.setFamilies(QStringList{"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei",
                               "Droid Sans Fallback", "Noto Sans", "DejaVu Sans"});
  font.setPointSize(point_size);
  return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  QFontMetrics metrics(font);
  int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogBaseUnits base;
  base.x = (letters / 26 + 1) / 2;
  base.y = metrics.height();
  if (base.x <= 0) base.x = 4;
  if (base.y <= 0) base.y = 8;
  return base;
}

int DluX(const DialogBaseUnits& base, int x) { return x * base.x / 4; }
int DluY(const DialogBaseUnits& base, int y) { return y * base.y / 8; }

QRect DluRect(const DialogBaseUnits& base, int x, int y, int width, int height) {
  int left = DluX(base, x);
  int top = DluY(base, y);
  return QRect(left, top, DluX(base, x + width) - left, DluY(base, y + height) - top);
}

}  // namespace vantrel::ui
