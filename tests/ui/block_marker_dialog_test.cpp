#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "store/db_session.h"
#include "ui/block_marker_dialog.h"
#include "ui_fixture.h"

namespace vantrel::testing {
namespace {

using ui::BlockMarkerDialog;

class BlockMarkerDialogTest : public UiTest {
 protected:
  BlockMarkerDialogTest() { SetProcessMessageSink(&messages_); }
  ~BlockMarkerDialogTest() override { SetProcessMessageSink(nullptr); }

  std::string LastMessage() const {
    auto all = messages_.Messages();
    return all.empty() ? std::string() : all.back();
  }
  void Add(BlockMarkerDialog& dialog, const QString& host, const QString& head, const QString& tail) {
    Find<QLineEdit>(&dialog, "hostEdit")->setText(host);
    Find<QLineEdit>(&dialog, "headMarkerEdit")->setText(head);
    Find<QLineEdit>(&dialog, "tailMarkerEdit")->setText(tail);
    Find<QPushButton>(&dialog, "addMarkerButton")->click();
    dialog.WaitForFills();
  }
  // The list's rows, each as "number|domain|head|tail".
  static QStringList Rows(BlockMarkerDialog& dialog) {
    auto* list = dialog.findChild<QTableWidget*>(QStringLiteral("markerList"));
    QStringList rows;
    for (int r = 0; r < list->rowCount(); ++r) {
      QStringList cells;
      for (int c = 0; c < 4; ++c) cells << list->item(r, c)->text();
      rows << cells.join(QLatin1Char('|'));
    }
    return rows;
  }
  // Right-clicks the list; true when a popup appeared (it is closed, or its item chosen).
  static bool RightClick(BlockMarkerDialog& dialog, bool choose) {
    auto* list = dialog.findChild<QTableWidget*>(QStringLiteral("markerList"));
    bool shown = false;
    QTimer::singleShot(0, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        shown = true;
        if (choose)
          menu->findChild<QAction*>(QStringLiteral("deleteMarkerAction"))->trigger();
        menu->close();
      }
    });
    Q_EMIT list->customContextMenuRequested(QPoint(5, 5));
    QApplication::processEvents();
    dialog.WaitForFills();
    return shown;
  }
};

TEST_F(BlockMarkerDialogTest, AddsRefusesRepeatsAndNumbersTheRows) {
  BlockMarkerDialog dialog(host_);
  dialog.WaitForFills();
  auto* list = Find<QTableWidget>(&dialog, "markerList");
  EXPECT_EQ(list->rowCount(), 0);
  EXPECT_EQ(list->horizontalHeaderItem(2)->text(), QStringLiteral("头标记"));
  const int w = list->width() / 10;
  EXPECT_EQ(list->columnWidth(0), w);
  EXPECT_EQ(list->columnWidth(3), 2 * w - 3);

  struct Step {
    const char* host;
    const char* head;
    const char* tail;
    const char* message;
    int rows;
  };
  const Step steps[] = {
      {"", "<div>", "</div>", "请输入域名！", 0},
      {"a.com", "", "</div>", "头尾标记不能为空！", 0},
      {"a.com", "<div>", "", "头尾标记不能为空！", 0},
      {"a.com", "<div id=\"p\">", "</div>", "添加成功！", 1},
      {"a.com", "<div id=\"p\">", "</div>", "此记录已经存在！", 1},
      {"a.com", "<div id=\"p\">", "</td>", "添加成功！", 2},  // only the tail differs
      {"图片.cn", "<td> ", " </td>", "添加成功！", 3},       // blanks kept as typed
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.host << " " << step.head << " " << step.tail);
    Add(dialog, QString::fromUtf8(step.host), QString::fromUtf8(step.head), QString::fromUtf8(step.tail));
    EXPECT_EQ(LastMessage(), step.message);
    EXPECT_EQ(list->rowCount(), step.rows);
    const bool added = std::string(step.message) == "添加成功！";
    EXPECT_EQ(Find<QLineEdit>(&dialog, "hostEdit")->text().isEmpty(), added || !*step.host);
  }
  EXPECT_EQ(Rows(dialog), (QStringList{"1|a.com|<div id=\"p\">|</div>", "2|a.com|<div id=\"p\">|</td>",
                                       QStringLiteral("3|图片.cn|<td> | </td>")}));

  // A second window reads the same rows.
  BlockMarkerDialog again(host_);
  again.WaitForFills();
  EXPECT_EQ(Rows(again), Rows(dialog));
}

TEST_F(BlockMarkerDialogTest, PopupMenuDeletesTheSelectedRowAndRenumbers) {
  BlockMarkerDialog dialog(host_);
  Add(dialog, "a.com", "<p>", "</p>");
  Add(dialog, "b.com", "<p>", "</p>");
  Add(dialog, "c.com", "<p>", "</p>");
  auto* list = Find<QTableWidget>(&dialog, "markerList");
  ASSERT_EQ(list->rowCount(), 3);
  messages_.Clear();

  EXPECT_FALSE(RightClick(dialog, true));  // nothing selected: no menu
  dialog.OnDeleteMarker();                 // the command without a selection does nothing
  EXPECT_TRUE(messages_.Messages().empty());
  EXPECT_EQ(list->rowCount(), 3);

  list->selectRow(0);
  EXPECT_TRUE(RightClick(dialog, false));  // shown, closed without a choice
  EXPECT_EQ(list->rowCount(), 3);
  EXPECT_TRUE(RightClick(dialog, true));
  EXPECT_EQ(LastMessage(), "删除成功！");
  EXPECT_EQ(Rows(dialog), (QStringList{"1|b.com|<p>|</p>", "2|c.com|<p>|</p>"}));
}

TEST_F(BlockMarkerDialogTest, FieldsAreCutToTheirLimits) {
  BlockMarkerDialog dialog(host_);
  struct Case {
    const char* edit;
    int limit;
    const char* message;
  };
  const Case cases[] = {
      {"hostEdit", 40, "域名过长！"},
      {"headMarkerEdit", 180, "头标记过长！"},
      {"tailMarkerEdit", 40, "尾标记过长！"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    auto* edit = Find<QLineEdit>(&dialog, c.edit);
    messages_.Clear();
    edit->setText(QString(c.limit, QLatin1Char('x')));  // exactly the limit: accepted
    EXPECT_TRUE(messages_.Messages().empty());
    edit->end(false);
    edit->insert(QStringLiteral("y"));
    EXPECT_EQ(edit->text(), QString(c.limit, QLatin1Char('x')));
    EXPECT_EQ(messages_.Messages(), std::vector<std::string>{c.message});
  }
  // 20 Chinese characters fill the domain; the 21st is cut off.
  auto* host = Find<QLineEdit>(&dialog, "hostEdit");
  host->setText(QString(21, QChar(0x56FE)));  // 图
  EXPECT_EQ(host->text(), QString(20, QChar(0x56FE)));
}

TEST_F(BlockMarkerDialogTest, SpaceOnlyInTheMarkersEnterAddsAndEscCloses) {
  BlockMarkerDialog dialog(host_);
  dialog.show();
  auto* host = Find<QLineEdit>(&dialog, "hostEdit");
  auto* head = Find<QLineEdit>(&dialog, "headMarkerEdit");
  auto* tail = Find<QLineEdit>(&dialog, "tailMarkerEdit");
  QTest::keyClicks(host, QStringLiteral("a .com"));
  QTest::keyClicks(head, QStringLiteral("<p class>"));
  QTest::keyClicks(tail, QStringLiteral("</p> "));
  EXPECT_EQ(host->text(), QStringLiteral("a.com"));
  EXPECT_EQ(head->text(), QStringLiteral("<p class>"));
  EXPECT_EQ(tail->text(), QStringLiteral("</p> "));
  QTest::keyClick(host, Qt::Key_F1);
  EXPECT_TRUE(dialog.isVisible());
  QTest::keyClick(tail, Qt::Key_Return);
  dialog.WaitForFills();
  EXPECT_EQ(LastMessage(), "添加成功！");
  EXPECT_EQ(Rows(dialog), QStringList{"1|a.com|<p class>|</p> "});
  EXPECT_TRUE(dialog.isVisible());
  // Esc closes the dialog as its close button does.
  QTest::keyClick(host, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(BlockMarkerDialogTest, FillsStartedTogetherNeverMixTheirRows) {
  BlockMarkerDialog dialog(host_);
  // Adds and deletes in quick succession, each starting a read while earlier ones may still run.
  for (int i = 0; i < 8; ++i) {
    Find<QLineEdit>(&dialog, "hostEdit")->setText(QStringLiteral("h%1.com").arg(i));
    Find<QLineEdit>(&dialog, "headMarkerEdit")->setText(QStringLiteral("<p>"));
    Find<QLineEdit>(&dialog, "tailMarkerEdit")->setText(QStringLiteral("</p>"));
    Find<QPushButton>(&dialog, "addMarkerButton")->click();
    QApplication::processEvents();
  }
  dialog.WaitForFills();
  QStringList rows = Rows(dialog);
  ASSERT_EQ(rows.size(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rows[i], QStringLiteral("%1|h%2.com|<p>|</p>").arg(i + 1).arg(i));
}

TEST_F(BlockMarkerDialogTest, WithoutADatabaseItOpensEmptyAndActionsFail) {
  WriteConfig(dir_.path(), "NoSuchOdbcDriver");
  BlockMarkerDialog dialog(host_);
  dialog.WaitForFills();
  EXPECT_EQ(messages_.Messages(), std::vector<std::string>{"连接数据库失败！"});
  EXPECT_EQ(Find<QTableWidget>(&dialog, "markerList")->rowCount(), 0);
  Add(dialog, "a.com", "<p>", "</p>");
  EXPECT_EQ(LastMessage(), "添加失败！");
  EXPECT_EQ(Find<QLineEdit>(&dialog, "hostEdit")->text(), QStringLiteral("a.com"));
}

}  // namespace
}  // namespace vantrel::testing
