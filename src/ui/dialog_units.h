// Dialog layouts are given in dialog units, as the window was designed: one horizontal unit is a
// quarter of the dialog font's average character width, one vertical unit an eighth of its
// height. These helpers turn them into pixels for the font a window actually uses, so the
// proportions hold whatever font the desktop supplies.
#pragma once

#include <QFont>
#include <QRect>

namespace vantrel::ui {

struct DialogBaseUnits {
  int x = 4;  // average character width in pixels
  int y = 8;  // character height in pixels
};

// The dialog font: a sans-serif face that has the Chinese characters, at `point_size`.
QFont DialogFont(int point_size);

// Average width as the windowing system counts it (the 52 Latin letters, rounded) and the
// font's height.
DialogBaseUnits BaseUnitsOf(const QFont& font);

QRect DluRect(const DialogBaseUnits& base, int x, int y, int width, int height);
int DluX(const DialogBaseUnits& base, int x);
int DluY(const DialogBaseUnits& base, int y);

}  // namespace vantrel::ui
