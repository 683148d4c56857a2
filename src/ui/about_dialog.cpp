/*
 * Builds a fixed-size box whose controls are laid out in dialog units taken from its own font; the
 * button ends it through accept().
 */
#include "ui/about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "ui/dialog_units.h"
#include "ui/program_icon.h"

namespace vantrel::ui {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("aboutDialog"));
  setWindowTitle(QStringLiteral("关于 Vantrel-Picture"));
  setWindowIcon(ProgramIcon());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  // Must come before BaseUnitsOf reads font(), since the size and every rectangle below derive
  // from those units.
  setFont(DialogFont(9));
  const DialogBaseUnits base = BaseUnitsOf(font());
  setFixedSize(DluX(base, 170), DluY(base, 62));

  // The dialog is the parent and deletes the label with itself.
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("programIcon"));
  QRect icon_rect = DluRect(base, 14, 14, 21, 20);
  icon->setGeometry(icon_rect);
  // The shorter side keeps the square picture inside the label.
  int side = std::min(icon_rect.width(), icon_rect.height());
  icon->setPixmap(ProgramIcon().pixmap(side, side));

  auto* line = new QLabel(QStringLiteral("Vantrel-Picture，1.0 版"), this);
  line->setObjectName(QStringLiteral("versionLabel"));
  PlaceControl(line, DluRect(base, 42, 14, 114, 8 + 2));

  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("okButton"));
  PlaceControl(ok, DluRect(base, 113, 41, 50, 14));
  // Enter then closes the box as a click does.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace vantrel::ui
