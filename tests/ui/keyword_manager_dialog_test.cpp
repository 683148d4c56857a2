/*
 * Works the keyword dialog through its widgets, found by object name, and checks the lists, the
 * edits and what the user is told. AddMain and SelectMain put the dialog into a state, and Items
 * and LastMessage read the outcome. Messages reach the fixture's messages_ through the
 * process-wide sink, which is set for the length of a test. The steps inside a test build on one
 * another, since they share one dialog and one database. Two tests also read the tables directly,
 * to see that the store agrees with the lists.
 */
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "store/db_session.h"
#include "ui/keyword_manager_dialog.h"
#include "ui_fixture.h"

namespace vantrel::testing {
namespace {

using ui::KeywordManagerDialog;

class KeywordManagerDialogTest : public UiTest {
 protected:
  // The sink is a plain pointer to the fixture's messages_, so it is set before a test body builds
  // a dialog. The destructor takes it back while messages_ still exists, because a derived
  // destructor runs before its base's members go.
  KeywordManagerDialogTest() { SetProcessMessageSink(&messages_); }
  ~KeywordManagerDialogTest() override { SetProcessMessageSink(nullptr); }

  // Keeps the list's order, so comparing with an expected list checks the order as well as the
  // content.
  static QStringList Items(QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
  }
  // What the user was told last: a success on the dialog's status line (no box), a failure in
  // a box. Each command clears the status line first.
  std::string LastMessage() const {
    // The status line wins when it has text; otherwise the newest recorded message counts. A
    // command that says nothing would therefore give back an older message.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* status = top->findChild<QLabel*>(QStringLiteral("statusLine")); status && !status->text().isEmpty())
        return status->text().toStdString();
    auto all = messages_.Messages();
    return all.empty() ? std::string() : all.back();
  }
  // A successful add empties the edit and drops the selection, so call SelectMain before working
  // on sub keywords.
  void AddMain(KeywordManagerDialog& dialog, const QString& text) {
    Find<QLineEdit>(&dialog, "mainKeywordEdit")->setText(text);
    Find<QPushButton>(&dialog, "addMainKeywordButton")->click();
  }
  void SelectMain(KeywordManagerDialog& dialog, const QString& text) {
    auto* list = Find<QListWidget>(&dialog, "mainKeywordList");
    auto found = list->findItems(text, Qt::MatchExactly);
    // A missing or doubled keyword fails here. The assertion leaves just this helper; the calling
    // test carries on with the selection it had.
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    list->setCurrentItem(found.front());
  }
};

TEST_F(KeywordManagerDialogTest, MainKeywordsFollowTheEnglishBoxAndExistInOneLanguageOnly) {
  KeywordManagerDialog dialog(host_);
  auto* english = Find<QCheckBox>(&dialog, "englishKeywordCheck");
  auto* edit = Find<QLineEdit>(&dialog, "mainKeywordEdit");
  auto* list = Find<QListWidget>(&dialog, "mainKeywordList");
  EXPECT_FALSE(english->isChecked());
  EXPECT_EQ(list->count(), 0);

  struct Step {
    bool english;
    const char* text;
    const char* message;
    QStringList list_after;  // the main keyword list in the step's language
  };
  // The steps run in order on one store. "Cat", added as English in the first step, is what makes
  // the fourth one a duplicate, and "Dog" from the sixth blocks the seventh.
  const Step steps[] = {
      {true, "Cat", "添加成功！", {"Cat"}},
      {true, "猫", "关键字不是英文！", {"Cat"}},
      {true, "Cat猫", "关键字不是英文！", {"Cat"}},
      {false, "Cat", "此主关键字已经存在！", {}},  // exists as English
      {false, "猫", "添加成功！", {"猫"}},
      {false, "Dog", "添加成功！", {"猫", "Dog"}},  // unticked: any text, stored non-English
      {true, "Dog", "此主关键字已经存在！", {"Cat"}},
      {true, "", "请输入主关键字！", {"Cat"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    // Clicks instead of setting the state, so the dialog reacts as it does to the user and shows
    // the list of the other language.
    if (english->isChecked() != step.english) english->click();
    AddMain(dialog, QString::fromUtf8(step.text));
    EXPECT_EQ(LastMessage(), step.message);
    EXPECT_EQ(Items(list), step.list_after);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    // Only a successful add empties the edit.
    EXPECT_EQ(edit->text().isEmpty(), std::string(step.message) == "添加成功！" || !*step.text);
  }
}

TEST_F(KeywordManagerDialogTest, MainKeywordsThatCannotNameAFolderAreRefusedAsTyped) {
  KeywordManagerDialog dialog(host_);
  dialog.show();
  auto* edit = Find<QLineEdit>(&dialog, "mainKeywordEdit");
  auto* add = Find<QPushButton>(&dialog, "addMainKeywordButton");
  auto* list = Find<QListWidget>(&dialog, "mainKeywordList");
  // Refused are "." and ".." as whole names, and a "/" in any place, even at the end as in "x/".
  for (const char* text : {"a/b", ".", "..", "../../x", "x/"}) {
    SCOPED_TRACE(text);
    edit->clear();
    QTest::keyClicks(edit, QString::fromUtf8(text));
    QTest::mouseClick(add, Qt::LeftButton);
    EXPECT_EQ(LastMessage(), "主关键字不能用作文件夹名（不能是 . 或 ..，不能含有 /）！");
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(edit->text(), QString::fromUtf8(text));  // kept for correcting
  }
  // A dot inside a longer name is allowed, so the check must compare whole names and not look for
  // dots.
  edit->clear();
  QTest::keyClicks(edit, QStringLiteral("a.b"));
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_EQ(LastMessage(), "添加成功！");
  EXPECT_EQ(Items(list), QStringList{"a.b"});
}

TEST_F(KeywordManagerDialogTest, SubKeywordsBelongToOneMainKeywordAndEnterAddsLikeTheButton) {
  KeywordManagerDialog dialog(host_);
  AddMain(dialog, QStringLiteral("动物"));
  AddMain(dialog, QStringLiteral("宠物"));
  auto* sub_edit = Find<QLineEdit>(&dialog, "subKeywordEdit");
  auto* subs = Find<QListWidget>(&dialog, "subKeywordList");

  // Adding a main keyword drops the selection: a main keyword must be chosen again.
  sub_edit->setText(QStringLiteral("猫"));
  Find<QPushButton>(&dialog, "addSubKeywordButton")->click();
  EXPECT_EQ(LastMessage(), "请选择主关键字！");

  SelectMain(dialog, QStringLiteral("动物"));
  // Return adds to the main keyword selected in the other list, just as the button does.
  QTest::keyClick(sub_edit, Qt::Key_Return);
  EXPECT_EQ(LastMessage(), "添加成功！");
  EXPECT_TRUE(sub_edit->text().isEmpty());
  sub_edit->setText(QStringLiteral("狗"));
  Find<QPushButton>(&dialog, "addSubKeywordButton")->click();
  EXPECT_EQ(Items(subs), (QStringList{"猫", "狗"}));

  SelectMain(dialog, QStringLiteral("宠物"));
  EXPECT_EQ(subs->count(), 0);
  // A sub keyword may exist once across all main keywords: 猫 already belongs to 动物, so 宠物 cannot
  // have it too. The refused text stays in the edit.
  sub_edit->setText(QStringLiteral("猫"));
  // Key_Enter is the key on the number pad, Key_Return the one on the main block; both must add.
  QTest::keyClick(sub_edit, Qt::Key_Enter);
  EXPECT_EQ(LastMessage(), "此子关键字已经存在！");
  EXPECT_EQ(sub_edit->text(), QStringLiteral("猫"));
  EXPECT_EQ(subs->count(), 0);

  // Deleting a sub keyword needs a selected one.
  SelectMain(dialog, QStringLiteral("动物"));
  Find<QPushButton>(&dialog, "deleteSubKeywordButton")->click();
  EXPECT_EQ(LastMessage(), "未选择子关键字！");
  // Choosing a main keyword refills the sub list with nothing selected, so a row has to be picked
  // before the delete can work.
  subs->setCurrentRow(0);
  Find<QPushButton>(&dialog, "deleteSubKeywordButton")->click();
  EXPECT_EQ(LastMessage(), "删除成功！");
  EXPECT_EQ(Items(subs), (QStringList{"狗"}));

  // While the English box is ticked sub keywords must be English too.
  Find<QCheckBox>(&dialog, "englishKeywordCheck")->click();
  // Ticking the box switches to the English main keywords, of which there are none yet, so one is
  // added and selected first.
  AddMain(dialog, QStringLiteral("Cat"));
  SelectMain(dialog, QStringLiteral("Cat"));
  for (const char* text : {"小猫", "kitten"}) {
    sub_edit->setText(QString::fromUtf8(text));
    Find<QPushButton>(&dialog, "addSubKeywordButton")->click();
  }
  // The refusal of 小猫 went to a box and stays the newest entry there, while the later success of
  // "kitten" is on the status line, which LastMessage reads first.
  EXPECT_EQ(messages_.Messages().back(), "关键字不是英文！");
  EXPECT_EQ(LastMessage(), "添加成功！");
  // Successes raise no box at all.
  for (const std::string& shown : messages_.Messages()) {
    EXPECT_NE(shown, "添加成功！");
    EXPECT_NE(shown, "删除成功！");
  }
  EXPECT_EQ(Items(subs), (QStringList{"kitten"}));
}

// Deleting a main keyword that has sub keywords asks first; they go with it.
TEST_F(KeywordManagerDialogTest, DeletingAMainKeywordRemovesItsSubKeywords) {
  KeywordManagerDialog dialog(host_);
  Find<QPushButton>(&dialog, "deleteMainKeywordButton")->click();
  EXPECT_EQ(LastMessage(), "未选择主关键字！");
  AddMain(dialog, QStringLiteral("动物"));
  AddMain(dialog, QStringLiteral("宠物"));
  SelectMain(dialog, QStringLiteral("动物"));
  // Unlike adding a main keyword, adding a sub keyword keeps the main selection, so both land
  // under 动物 without selecting it again.
  for (const char* sub : {"猫", "狗"}) {
    Find<QLineEdit>(&dialog, "subKeywordEdit")->setText(QString::fromUtf8(sub));
    Find<QPushButton>(&dialog, "addSubKeywordButton")->click();
  }
  ASSERT_EQ(Find<QListWidget>(&dialog, "subKeywordList")->count(), 2);

  // Answering no must leave both lists as they were. The question states how many sub keywords
  // would go, here 2.
  messages_.answer = false;
  Find<QPushButton>(&dialog, "deleteMainKeywordButton")->click();
  EXPECT_EQ(messages_.Questions(),
            std::vector<std::string>{"“动物”有 2 个子关键字，删除后它们也一并删除。确定删除吗？"});
  EXPECT_EQ(Items(Find<QListWidget>(&dialog, "mainKeywordList")), (QStringList{"动物", "宠物"}));
  EXPECT_EQ(Find<QListWidget>(&dialog, "subKeywordList")->count(), 2);
  messages_.answer = true;
  // The selection outlived the refusal, so the same button asks again about 动物 and this time
  // deletes it.
  Find<QPushButton>(&dialog, "deleteMainKeywordButton")->click();
  EXPECT_EQ(LastMessage(), "删除成功！");
  // One without sub keywords goes without a question.
  SelectMain(dialog, QStringLiteral("宠物"));
  Find<QPushButton>(&dialog, "deleteMainKeywordButton")->click();
  // Both questions were about 动物, one refused and one accepted; 宠物 added none.
  EXPECT_EQ(messages_.Questions().size(), 2u);
  EXPECT_TRUE(Items(Find<QListWidget>(&dialog, "mainKeywordList")).isEmpty());
  // A keyword still in the store would be refused as a duplicate, so adding 宠物 again shows that it
  // was really deleted.
  AddMain(dialog, QStringLiteral("宠物"));
  EXPECT_EQ(Items(Find<QListWidget>(&dialog, "mainKeywordList")), (QStringList{"宠物"}));
  EXPECT_EQ(Find<QListWidget>(&dialog, "subKeywordList")->count(), 0);
  DbSession db;
  ASSERT_TRUE(db.ConnectFromConfig());
  // The sub keywords added in this test all belonged to 动物, so a row left in the detail table
  // would be an orphan of the deleted main keyword.
  EXPECT_TRUE(db.QueryTextColumn("SELECT * FROM t_PicKeyWordDetail", {}, "KeyWordDetail").empty());
}

TEST_F(KeywordManagerDialogTest, EditsAreCutToFortyBytesWithoutSplittingACharacter) {
  KeywordManagerDialog dialog(host_);
  const QString forty_letters(40, QLatin1Char('a'));
  // A Chinese character counts as two bytes here, not the three it takes in UTF-8, so twenty of
  // them fill the forty bytes exactly.
  const QString twenty_chinese(20, QChar(0x732B));  // 猫
  struct Case {
    const char* edit;
    QString start;
    QString typed;
    QString left;
    const char* message;  // empty: no message
  };
  // The limit itself is allowed: 39 letters and one more make 40 without a message. In the last
  // case 1 + 19 * 2 = 39 bytes are there, and another 猫 would make 41, so the whole character is
  // dropped.
  const Case cases[] = {
      {"mainKeywordEdit", QString(39, QLatin1Char('a')), "a", forty_letters, ""},
      {"mainKeywordEdit", forty_letters, "b", forty_letters, "主关键字过长！"},
      {"subKeywordEdit", twenty_chinese, QStringLiteral("猫"), twenty_chinese, "子关键字过长！"},
      // 'a' and 20 Chinese characters: the 40th byte would be half a character, so 39 stay.
      {"subKeywordEdit", QStringLiteral("a") + QString(19, QChar(0x732B)), QStringLiteral("猫"),
       QStringLiteral("a") + QString(19, QChar(0x732B)), "子关键字过长！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.edit << " " << c.start.size() << " + " << c.typed.toStdString());
    auto* edit = Find<QLineEdit>(&dialog, c.edit);
    edit->setText(c.start);
    // Cleared after the starting text is set, so that what is recorded comes from the insertion
    // alone.
    messages_.Clear();
    // Puts the cursor at the end with nothing selected, so that insert adds to the text instead of
    // replacing part of it.
    edit->end(false);
    edit->insert(c.typed);
    EXPECT_EQ(edit->text(), c.left);
    const auto shown = messages_.Messages();
    if (*c.message)
      EXPECT_EQ(shown, std::vector<std::string>{c.message});
    else
      EXPECT_TRUE(shown.empty());
  }
}

TEST_F(KeywordManagerDialogTest, SpaceTypesABlankF1IsSwallowedAndEscCloses) {
  KeywordManagerDialog dialog(host_);
  dialog.show();
  auto* edit = Find<QLineEdit>(&dialog, "mainKeywordEdit");
  edit->setFocus();
  QTest::keyClicks(edit, QStringLiteral("sky blue"));
  EXPECT_EQ(edit->text(), QStringLiteral("sky blue"));
  QTest::keyClick(edit, Qt::Key_F1);
  EXPECT_TRUE(dialog.isVisible());
  // Space ticks a focused box.
  auto* english = Find<QCheckBox>(&dialog, "englishKeywordCheck");
  english->setFocus();
  QTest::keyClick(english, Qt::Key_Space);
  EXPECT_TRUE(english->isChecked());
  // Enter in the main keyword edit adds the main keyword, blank and all; the success is on the
  // status line, and the next keys go to the edit, not to a box.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(LastMessage(), "添加成功！");
  EXPECT_TRUE(messages_.Messages().empty());
  QTest::keyClicks(edit, QStringLiteral("sea"));
  EXPECT_EQ(edit->text(), QStringLiteral("sea"));
  EXPECT_EQ(Items(Find<QListWidget>(&dialog, "mainKeywordList")), QStringList{QStringLiteral("sky blue")});
  // Reads the table through a session of its own, so the blank inside the keyword is checked as
  // stored and not just as shown.
  DbSession db;
  ASSERT_TRUE(db.ConnectFromConfig());
  EXPECT_EQ(db.QueryTextColumn("SELECT KeyWord FROM t_PicKeyWord", {}, "KeyWord"), std::vector<std::string>{"sky blue"});
  // Esc closes the dialog; what was typed and not added is not kept.
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  // The dialog lives on the stack, so its widgets can still be read after it has closed; closing
  // has emptied the list.
  EXPECT_EQ(Find<QListWidget>(&dialog, "mainKeywordList")->count(), 0);
}

TEST_F(KeywordManagerDialogTest, WithoutADatabaseItOpensEmptyAndActionsFail) {
  // The configuration is changed before the dialog is built, because the constructor already tries
  // to connect and reports the failure.
  WriteConfig(dir_.path(), "NoSuchOdbcDriver");
  KeywordManagerDialog dialog(host_);
  EXPECT_EQ(messages_.Messages(), std::vector<std::string>{"连接数据库失败！"});
  EXPECT_EQ(Find<QListWidget>(&dialog, "mainKeywordList")->count(), 0);
  // A failed add keeps the typed text, so the user can try again without typing it anew.
  AddMain(dialog, QStringLiteral("Cat"));
  EXPECT_EQ(LastMessage(), "添加失败！");
  EXPECT_EQ(Find<QLineEdit>(&dialog, "mainKeywordEdit")->text(), QStringLiteral("Cat"));
  Find<QCheckBox>(&dialog, "englishKeywordCheck")->click();
  EXPECT_EQ(Find<QListWidget>(&dialog, "mainKeywordList")->count(), 0);
  // With no keyword listed none can be selected, and that is reported before the database comes
  // into play: the message is about the selection, not a failed add.
  Find<QPushButton>(&dialog, "addSubKeywordButton")->click();
  EXPECT_EQ(LastMessage(), "请选择主关键字！");
}

}  // namespace
}  // namespace vantrel::testing
