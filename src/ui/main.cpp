// vantrel-picture: the desktop program.
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/dialog_units.h"
#include "ui/remembered_settings.h"
#include "ui/start_folder.h"

namespace {

constexpr const char* kNoDisplay =
    "vantrel-picture: 没有图形显示，窗口无法打开 / no display (DISPLAY and WAYLAND_DISPLAY are empty): "
    "the window cannot open; vantrel-crawl crawls without one\n";

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Whether the window has somewhere to open. Qt ends the process with an abort when its platform
// finds no display, so the check comes first; a platform chosen in QT_QPA_PLATFORM that needs no
// display (offscreen, vnc, ...) is left to Qt.
bool DisplayAvailable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string chosen = platform != nullptr ? platform : "";
  const bool needs_display = chosen.empty() || chosen.rfind("xcb", 0) == 0 || chosen.rfind("wayland", 0) == 0;
  return !needs_display || Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

}  // namespace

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

  if (!DisplayAvailable()) {
    std::fputs(kNoDisplay, stderr);
    return 1;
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
