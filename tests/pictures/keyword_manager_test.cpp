/*
 * Runs the keyword manager beside a crawl task on one database and checks what each side sees. The
 * manager selects a main keyword, then adds under it or deletes it. The task's KeywordFilter
 * follows such edits at once, while MatchKeyword works on the list LoadKeywordList gave the task.
 * A selection that fails must leave nothing selected.
 */
#include "pictures/keyword_manager.h"

#include <gtest/gtest.h>

#include "crawl/task_keywords.h"
#include "pictures/keyword_classification.h"
#include "pictures/task_fixture.h"

namespace vantrel::testing {
namespace {

class KeywordManagerTest : public TaskFixture {};

TEST_F(KeywordManagerTest, SubKeywordAddedInTheManagerReachesARunningTasksFilterAtOnce) {
  const std::int32_t animals = AddMainKeyword("动物", 0);
  AddSubKeyword("猫", animals);
  CrawlTask& task = MakeTask(TaskOptions().Category(std::string("动物")));
  LoadKeywordList(task);
  // This title holds 兔 but not 猫, so it is refused for now; without this check the acceptance
  // after the edit would prove nothing.
  ASSERT_FALSE(KeywordFilter(task, std::string("兔子的照片")));

  KeywordManager manager(messages);
  ASSERT_TRUE(manager.Open());
  ASSERT_TRUE(manager.SelectMainByText(std::string("动物")));
  std::string edit = std::string("兔");
  ASSERT_TRUE(manager.AddSubKeyword(edit));

  EXPECT_TRUE(KeywordFilter(task, std::string("兔子的照片")));
  // The folders keep the list loaded at the task's start.
  EXPECT_FALSE(MatchKeyword(task.Keywords().keywords, std::string("兔子的照片")).has_value());

  // And a deleted main keyword stops its pages at once.
  ASSERT_TRUE(manager.SelectMainByText(std::string("动物")));
  ASSERT_TRUE(manager.DeleteMainKeyword());
  // The title still holds 猫, so only the loss of the main keyword 动物 can turn it away.
  EXPECT_FALSE(KeywordFilter(task, std::string("猫的照片")));
}

TEST_F(KeywordManagerTest, ASelectionRemovedMeanwhileChoosesNothingAndDeletesNothing) {
  const std::int32_t animals = AddMainKeyword("动物", 0);
  AddSubKeyword("猫", animals);
  AddMainKeyword("宠物", 0);
  KeywordManager manager(messages);
  ASSERT_TRUE(manager.Open());
  ASSERT_TRUE(manager.SelectMainByText(std::string("动物")));
  ASSERT_EQ(manager.SubList().size(), 1u);

  // Another window removes 宠物 while this one still lists it.
  ASSERT_TRUE(admin.Execute("delete from t_PicKeyWord where KeyWord = ?", {std::string("宠物")}));
  // 动物 was selected until this call. Were that selection kept, the delete below would take 动物 in
  // place of the vanished 宠物.
  EXPECT_FALSE(manager.SelectMainByText(std::string("宠物")));
  EXPECT_TRUE(manager.SubList().empty());
  // Drops earlier messages, since the check below compares the whole list.
  messages.Clear();
  EXPECT_FALSE(manager.DeleteMainKeyword());
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"未选择主关键字！"});
  // 动物 keeps its sub keyword.
  EXPECT_EQ(manager.SubKeywordsOf(animals), std::vector<std::string>{std::string("猫")});
}

}  // namespace
}  // namespace vantrel::testing
