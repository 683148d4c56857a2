// The program icon, drawn once: the window, the tray, the about box and the boxes use it.
#pragma once

#include <QIcon>

namespace vantrel::ui {

QIcon ProgramIcon();

}  // namespace vantrel::ui
