// vantrel-picture: the desktop program.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/dialog_units.h"
#include "ui/remembered_settings.h"
#include "ui/start_folder.h"

int main(int argc, char** argv) {
  // --help and --version answer without a display, so they come before the QApplication.
  std::string error;
  const auto options = vantrel::ui::ParseStartOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!options) {
    std::fprintf(stderr, "vantrel-picture: %s\n(see vantrel-picture --help)\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(vantrel::ui::StartUsageText(), stdout);
    return 0;
  }
  if (options->version) {
    std::puts("vantrel-picture " VANTREL_VERSION);
    return 0;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantrel-Picture"));
  QApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION));
  // Message boxes and menus use the same face as the windows, so the Chinese texts match.
  QApplication::setFont(vantrel::ui::DialogFont(9));
  bool in_user_data = false;
  if (!vantrel::ui::EnterStartFolder(*options, error, &in_user_data)) {
    std::fprintf(stderr, "vantrel-picture: %s\n", error.c_str());
    // Started from the menu (or a file manager) there is no terminal to read that line in.
    if (options->change_dir.empty())
      QMessageBox::critical(nullptr, QStringLiteral("Vantrel-Picture"), QString::fromStdString(error));
    return 2;
  }
  // Started from the menu the program works in a hidden folder; the pictures go where the user
  // keeps pictures.
  if (in_user_data) vantrel::ui::SetDefaultSaveFolder(vantrel::ui::PicturesSaveFolder());
  vantrel::ui::Application app;
  app.Run();
  return 0;
}
