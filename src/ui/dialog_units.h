// Dialog layouts are given in dialog units, as the window was designed: one horizontal unit is a
// quarter of the dialog font's average character width, one vertical unit an eighth of its
// height. These helpers turn them into pixels for the font a window actually uses, so the
// proportions hold whatever font the desktop supplies.
#pragma once

#include <QFont>
#include <QRect>

class QWidget;

namespace vantrel::ui {

struct DialogBaseUnits {
  int x = 4;  // average character width in pixels
  int y = 8;  // character height in pixels
};

// The dialog font: a sans-serif face that has the Chinese characters. `point_size` is the size
// the window was designed with for a 9 point desktop font; a larger desktop font (the
// application's font) enlarges it in proportion, and every window with it.
QFont DialogFont(int point_size);

// Average width as the windowing system counts it (the 52 Latin letters, rounded) and the
// font's height.
DialogBaseUnits BaseUnitsOf(const QFont& font);

QRect DluRect(const DialogBaseUnits& base, int x, int y, int width, int height);
int DluX(const DialogBaseUnits& base, int x);
int DluY(const DialogBaseUnits& base, int y);

// Puts a control at its designed place, grown where its text needs more room than the design
// gave it (Chinese text is wider than the Latin letters the units are measured with): wider to
// the right, taller about its middle.
void PlaceControl(QWidget* control, const QRect& designed);

}  // namespace vantrel::ui
