// The program speaks Simplified Chinese whatever the desktop's language: Qt's own texts (the
// buttons of message boxes, the folder browser, the edit boxes' context menu) too.
#pragma once

namespace vantrel::ui {

// Installs Qt's zh_CN translations into the application (once); false when they are not
// installed on this system, in which case Qt's texts stay English.
bool LoadQtTranslations();

}  // namespace vantrel::ui
