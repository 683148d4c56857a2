// The about box: the program icon, its name and version, and "确定".
#pragma once

#include <QDialog>

namespace vantrel::ui {

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace vantrel::ui
