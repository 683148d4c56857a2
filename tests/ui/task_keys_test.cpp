// The task list by keyboard alone and the numbers of its tasks: Tab into the list selects a task,
// the keys of the task menu act on it, every delete asks, no other task takes the selection of a
// deleted one, and a task keeps its number (its id, as the log, the filter and the tray say)
// when tasks before it go.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTest>

#include <filesystem>

#include "ui/main_window.h"
#include "ui_fixture.h"

namespace vantrel::testing {
namespace {

class TaskKeysTest : public UiTest {
 protected:
  TaskKeysTest() {
    EXPECT_TRUE(window_.OnInitDialog());
    window_.folder_opener = [this](const QString& folder) { opened_ << folder; };
    window_.show();
    window_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    list_ = Find<QTableView>(&window_, "taskList");
  }
  ~TaskKeysTest() override { window_.ExitNow(); }

  TaskId AddRow(const std::string& url, TaskStatus status) {
    TaskEntry entry = Entry(url, "标题", status, 0);
    entry.save_folder = dir_.str();
    const TaskId id = host_.task_list.Add(entry);
    window_.PullCore();
    return id;
  }
  int SelectedRow() const {
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.front().row() : -1;
  }
  void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
  }

  ui::MainWindow window_{host_, console_};
  QTableView* list_ = nullptr;
  QStringList opened_;
};

TEST_F(TaskKeysTest, OneTaskIsUsableByKeyboardAlone) {
  AddRow("http://only/", TaskStatus::kFinished);
  Find<QLineEdit>(&window_, "addressEdit")->setFocus();
  Press(Qt::Key_Tab);  // the start button
  Press(Qt::Key_Tab);  // the list: its one task is selected
  ASSERT_EQ(QApplication::focusWidget(), list_);
  EXPECT_EQ(SelectedRow(), 0);
  SaveShot(&window_, "keys-one-task-selected");

  // Down and Up with one task keep it selected; after a click elsewhere cleared the selection,
  // Space and Down select it again.
  Press(Qt::Key_Down);
  EXPECT_EQ(SelectedRow(), 0);
  Press(Qt::Key_Up);
  EXPECT_EQ(SelectedRow(), 0);
  list_->clearSelection();
  Press(Qt::Key_Space);
  EXPECT_EQ(SelectedRow(), 0);
  list_->clearSelection();
  Press(Qt::Key_Down);
  EXPECT_EQ(SelectedRow(), 0);

  // Enter opens its folder; Shift+F10 and the menu key open its menu.
  Press(Qt::Key_Return);
  EXPECT_EQ(opened_, QStringList{QString::fromStdString((dir_.path() / "only_").string())});
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)},
                                       std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()}}) {
    Press(key, modifiers);
    ASSERT_EQ(QApplication::activePopupWidget(), window_.TaskMenu());
    QTest::keyClick(window_.TaskMenu(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  }

  // Delete asks even for a finished task; No keeps it, Yes deletes it.
  list_->setFocus();
  messages_.answer = false;
  Press(Qt::Key_Delete);
  EXPECT_EQ(messages_.Questions(), std::vector<std::string>{"确定删除此任务吗？"});
  EXPECT_EQ(RowCount(list_), 1);
  EXPECT_EQ(SelectedRow(), 0);
  messages_.answer = true;
  Press(Qt::Key_Delete);
  QTRY_COMPARE(RowCount(list_), 0);
  EXPECT_EQ(messages_.Questions().size(), 2u);
}

TEST_F(TaskKeysTest, DeletingKeepsTheNumbersAndMovesNoSelection) {
  AddRow("http://one/", TaskStatus::kFinished);
  AddRow("http://two/", TaskStatus::kFinished);
  AddRow("http://three/", TaskStatus::kStopped);
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, list_->visualRect(list_->model()->index(1, 1)).center());
  ASSERT_EQ(SelectedRow(), 1);
  Press(Qt::Key_Delete);
  QTRY_COMPARE(RowCount(list_), 2);
  EXPECT_EQ(messages_.Questions(), std::vector<std::string>{"确定删除此任务吗？"});
  // The rows are numbered 1 and 3, as the log's "#3" lines and the filter name the third task.
  EXPECT_EQ(Cell(list_, 0, 0), "1");
  EXPECT_EQ(Cell(list_, 1, 0), "3");
  EXPECT_EQ(Cell(list_, 1, 1), "http://three/");
  auto* filter = Find<QComboBox>(&window_, "logFilter");
  QStringList choices;
  for (int i = 0; i < filter->count(); ++i) choices << filter->itemText(i);
  EXPECT_EQ(choices, (QStringList{QStringLiteral("全部任务"), QStringLiteral("任务 #1"), QStringLiteral("任务 #3")}));
  SaveShot(&window_, "keys-after-delete");

  // Nothing took the deleted task's selection: a second Delete deletes nothing and asks nothing.
  EXPECT_EQ(SelectedRow(), -1);
  Press(Qt::Key_Delete);
  EXPECT_EQ(messages_.Questions().size(), 1u);
  EXPECT_EQ(RowCount(list_), 2);
}

}  // namespace
}  // namespace vantrel::testing
