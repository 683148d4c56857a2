// vantrel-picture: the desktop program.
#include <QApplication>

#include "ui/app.h"
#include "ui/dialog_units.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantrel-Picture"));
  // Message boxes and menus use the same face as the windows, so the Chinese texts match.
  QApplication::setFont(vantrel::ui::DialogFont(9));
  vantrel::ui::CNewVantrelApp app;
  app.InitInstance();
  return 0;
}
