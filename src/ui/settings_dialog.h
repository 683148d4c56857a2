// The settings dialog: the save folder, depth, capacity, start delay and run time, category,
// block markers and proxy that every task added afterwards receives. It edits host.settings;
// "确定" applies its fields one by one and may stop part-way when the proxy is refused.
#pragma once

#include <QDialog>
#include <QFrame>

#include <array>
#include <string>
#include <vector>

#include "crawl/task_records.h"
#include "store/db_session.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vantrel {
class TaskHost;
}

namespace vantrel::ui {

// An IPv4 address control: four fields of 0 to 255; a blank field reads as 0.
class IpAddressEdit : public QFrame {
  Q_OBJECT

 public:
  explicit IpAddressEdit(QWidget* parent = nullptr);
  std::array<int, 4> Fields() const;
  // Fills the fields from dotted text; text that is not four numbers of 0 to 255 clears them.
  void SetAddress(const QString& text);
  QLineEdit* Field(int index) const { return fields_[static_cast<std::size_t>(index)]; }
  // The four fields as they read, joined by dots ("10.0..5" while the third is blank).
  QString Text() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Typing in the fields as in the address fields of desktop settings tools: "." or a full field
  // moves on, Backspace at the start of a field moves back, a pasted address fills the fields.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FocusField(int index, bool at_end);
  // Fills the fields from `index` on when the text is a dotted address (or its start); false
  // when it holds no dot and may go into the field as it is.
  bool PasteInto(int index, const QString& text);
  void Paste(int index);
  void ShowFieldMenu(int index, const QPoint& at);

  std::array<QLineEdit*, 4> fields_{};
  std::array<QLabel*, 3> dots_{};
};

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // Runs the opening steps at once: the dialog shows host.settings when it appears.
  explicit SettingsDialog(TaskHost& host, QWidget* parent = nullptr);

  // Button 1: applies the dialog to host.settings and closes it; false (dialog left open) when
  // the proxy is refused.
  bool OnOK();

  // Where "浏览" starts; empty when the desktop folder cannot be found.
  static QString BrowseRoot();

 private:
  void OnInitDialog();
  // Fills the fields from `settings` (the lists must be filled).
  void ShowSettings(const TaskSettings& settings);
  void FillCategoryList();
  void ShowProxyControls(bool visible);
  void OnBrowse();
  bool eventFilter(QObject* watched, QEvent* event) override;

  TaskHost& host_;
  DbSession session_;
  bool session_ok_ = false;
  bool english_ = false;
  std::vector<std::string> proxy_lines_;
  std::string random_proxy_;

  QLineEdit* folder_ = nullptr;
  QComboBox* depth_ = nullptr;
  QComboBox* capacity_ = nullptr;
  QComboBox* start_ = nullptr;
  QComboBox* run_ = nullptr;
  QComboBox* category_ = nullptr;
  QComboBox* duplicates_ = nullptr;
  QCheckBox* english_box_ = nullptr;
  QCheckBox* markers_box_ = nullptr;
  QCheckBox* modern_box_ = nullptr;
  QRadioButton* no_proxy_ = nullptr;
  QRadioButton* pool_proxy_ = nullptr;
  QRadioButton* own_proxy_ = nullptr;
  QLabel* ip_label_ = nullptr;
  IpAddressEdit* ip_ = nullptr;
  QLabel* port_label_ = nullptr;
  QLineEdit* port_ = nullptr;
};

// Opening selections and applied values of the time and size lists, shared with the tests.
int DepthIndexFor(int depth);
int CapacityIndexFor(std::int64_t capacity);
int StartIndexFor(std::int64_t start_delay);
int RunIndexFor(std::int64_t start_delay, std::int64_t end_offset);
std::int64_t HoursOfIndex(int index);  // 0, 1, then 3k-3

}  // namespace vantrel::ui
