// vantrel-picture: the desktop program.
#include <QApplication>

#include "ui/app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantrel-Picture"));
  vantrel::ui::CNewVantrelApp app;
  app.InitInstance();
  return 0;
}
