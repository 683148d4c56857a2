// The log panel as people read it while tasks run: it follows new lines only while it is at the
// end, keeps its last lines, and shows one task's lines when the filter says so.
#include <QComboBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include "ui/main_window.h"
#include "ui_fixture.h"

namespace vantrel::testing {
namespace {

class LogViewTest : public UiTest {
 protected:
  LogViewTest() {
    EXPECT_TRUE(window_.OnInitDialog());
    window_.show();
    window_.resize(window_.DesignedSize());
    panel_ = Find<QPlainTextEdit>(&window_, "logPanel");
    filter_ = Find<QComboBox>(&window_, "logFilter");
  }
  ~LogViewTest() override { window_.ExitNow(); }

  // A line of task `task` as its TaskLog writes it.
  void AddLine(int task, int n) {
    const QString line = QStringLiteral("#%1 [12-16 10:00:00]line %2\r\n").arg(task).arg(n);
    host_.log_panel.AppendOrReplace(line.toStdString(), 500000);
  }

  ui::MainWindow window_{host_, console_};
  QPlainTextEdit* panel_ = nullptr;
  QComboBox* filter_ = nullptr;
};

TEST_F(LogViewTest, FollowsNewLinesOnlyWhileAtTheEnd) {
  for (int i = 0; i < 300; ++i) AddLine(1, i);
  window_.PullCore();
  QScrollBar* bar = panel_->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());  // at the end: it follows

  // The user scrolls up with the keyboard to read: new lines leave the view where it is.
  panel_->setFocus();
  QTest::keyClick(panel_, Qt::Key_Home, Qt::ControlModifier);
  QTest::keyClick(panel_, Qt::Key_PageDown);
  const int reading = bar->value();
  ASSERT_LT(reading, bar->maximum());
  for (int i = 300; i < 400; ++i) AddLine(1, i);
  window_.PullCore();
  EXPECT_EQ(bar->value(), reading);
  EXPECT_TRUE(panel_->toPlainText().contains(QStringLiteral("line 399")));

  // Back at the end, it follows again.
  QTest::keyClick(panel_, Qt::Key_End, Qt::ControlModifier);
  for (int i = 400; i < 450; ++i) AddLine(1, i);
  window_.PullCore();
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LogViewTest, KeepsTheLastTenThousandLines) {
  for (int i = 0; i < 12000; ++i) {
    AddLine(1, i);
    if (i % 1000 == 0) window_.PullCore();
  }
  window_.PullCore();
  EXPECT_LE(panel_->blockCount(), 10001);
  EXPECT_LE(host_.log_panel.LineCount(), 10001u);
  EXPECT_FALSE(panel_->toPlainText().contains(QStringLiteral("line 1999\n")));
  EXPECT_TRUE(panel_->toPlainText().contains(QStringLiteral("line 2000\n")));
  EXPECT_TRUE(panel_->toPlainText().endsWith(QStringLiteral("line 11999\n")));
}

TEST_F(LogViewTest, FilterShowsOneTasksLines) {
  host_.task_list.Add(Entry("http://a.example/", "A", TaskStatus::kRunning, 0));
  host_.task_list.Add(Entry("http://b.example/", "B", TaskStatus::kRunning, 0));
  for (int i = 0; i < 6; ++i) AddLine(1 + i % 2, i);
  window_.PullCore();
  ASSERT_EQ(filter_->count(), 3);  // every task, then one choice per task
  EXPECT_EQ(filter_->itemText(0), QStringLiteral("全部任务"));

  // The user picks task 2 with the keyboard.
  filter_->setFocus();
  QTest::keyClick(filter_, Qt::Key_Down);
  QTest::keyClick(filter_, Qt::Key_Down);
  ASSERT_EQ(filter_->currentText(), QStringLiteral("任务 #2"));
  window_.PullCore();
  struct Case {
    const char* line;
    bool shown;
  } cases[] = {{"#2 [12-16 10:00:00]line 1\n", true},  {"#2 [12-16 10:00:00]line 5\n", true},
               {"#1 [12-16 10:00:00]line 0\n", false}, {"系统启动", false}};
  for (const Case& c : cases)
    EXPECT_EQ(panel_->toPlainText().contains(QString::fromUtf8(c.line)), c.shown) << c.line;
  // New lines pass the same filter.
  AddLine(1, 6);
  AddLine(2, 7);
  window_.PullCore();
  EXPECT_TRUE(panel_->toPlainText().endsWith(QStringLiteral("line 7\n")));
  EXPECT_FALSE(panel_->toPlainText().contains(QStringLiteral("line 6")));

  // Every task again: everything is back.
  QTest::keyClick(filter_, Qt::Key_Home);
  window_.PullCore();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(panel_->toPlainText().contains(QStringLiteral("line %1\n").arg(i))) << i;
}

}  // namespace
}  // namespace vantrel::testing
