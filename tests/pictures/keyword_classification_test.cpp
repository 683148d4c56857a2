#include "crawl/task_keywords.h"
#include "pictures/keyword_classification.h"

#include <gtest/gtest.h>

#include "pictures/task_fixture.h"

namespace vantrel::testing {
namespace {

class KeywordClassificationTest : public TaskFixture {
 protected:
  // 动物: 猫, 狗; 宠物: 猫咪; English Animals: Cat. Added in this order.
  void SetUp() override {
    animals_ = AddMainKeyword("动物", 0);
    AddSubKeyword("猫", animals_);
    AddSubKeyword("狗", animals_);
    pets_ = AddMainKeyword("宠物", 0);
    AddSubKeyword("猫咪", pets_);
    english_ = AddMainKeyword("Animals", 1);
    AddSubKeyword("Cat", english_);
  }
  std::vector<std::string> Loaded(CrawlTask& task) {
    std::vector<std::string> utf8;
    for (const auto& k : task.Keywords().keywords) utf8.push_back(std::string(k));
    return utf8;
  }
  std::int32_t animals_ = 0, pets_ = 0, english_ = 0;
};

TEST_F(KeywordClassificationTest, LoadsTheCategorysSubKeywordsInDatabaseOrder) {
  CrawlTask& all = MakeTask(TaskOptions().Category(std::string("全部")));
  LoadKeywordList(all);
  EXPECT_EQ(Loaded(all), (std::vector<std::string>{"猫", "狗", "猫咪"}));
  // Whole-language lists are written to the log file as they load; the panel is for news.
  for (const char* sub : {"猫", "狗", "猫咪"}) {
    EXPECT_NE(ReadFile("log.log").find(std::string("]") + sub + "\r\n"), std::string::npos) << sub;
    EXPECT_EQ(Panel().find(sub), std::string::npos) << sub;
  }
  EXPECT_EQ(ReadFile("log.log").find("Cat"), std::string::npos);

  CrawlTask& english = MakeTask(TaskOptions().Root("http://en.test/").Category("All Selected").English(1));
  LoadKeywordList(english);
  EXPECT_EQ(Loaded(english), (std::vector<std::string>{"Cat"}));

  CrawlTask& one = MakeTask(TaskOptions().Root("http://one.test/").Category(std::string("宠物")));
  const std::string panel_before = Panel();
  const std::string log_before = ReadFile("log.log");
  LoadKeywordList(one);
  EXPECT_EQ(Loaded(one), (std::vector<std::string>{"猫咪"}));
  EXPECT_EQ(Panel(), panel_before);  // a single category loads quietly
  EXPECT_EQ(ReadFile("log.log"), log_before);

  // A category of the other language, or one that is gone, loads nothing.
  CrawlTask& wrong_language = MakeTask(TaskOptions().Root("http://w.test/").Category("Animals").English(0));
  LoadKeywordList(wrong_language);
  EXPECT_TRUE(wrong_language.Keywords().keywords.empty());
}

TEST_F(KeywordClassificationTest, FirstSubKeywordInListOrderNamesTheFolder) {
  CrawlTask& task = MakeTask(TaskOptions().Category(std::string("全部")));
  LoadKeywordList(task);
  // 猫 comes before 猫咪 in the list, so 猫咪图片 belongs to 动物, not 宠物.
  const auto match = MatchKeyword(task.Keywords().keywords, std::string("猫咪图片"));
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(std::string(*match), "猫");
  EXPECT_EQ(std::string(MainKeywordOf(task, *match)), "动物");
  EXPECT_EQ(std::string(MainKeywordOf(task, std::string("猫咪"))), "宠物");

  EXPECT_FALSE(MatchKeyword(task.Keywords().keywords, std::string("风景")).has_value());
  EXPECT_FALSE(MatchKeyword(task.Keywords().keywords, "").has_value());
  EXPECT_EQ(MainKeywordOf(task, std::string("没有")), "");

  // An owner that has gone gives no folder; a stopped task asks nothing.
  ASSERT_TRUE(admin.Execute("delete from t_PicKeyWord where ID = ?", {pets_}));
  EXPECT_EQ(MainKeywordOf(task, std::string("猫咪")), "");
  task.Stop();
  EXPECT_EQ(MainKeywordOf(task, std::string("猫")), "");
}

TEST_F(KeywordClassificationTest, MatchingIsByWholeCharactersAndCaseSensitive) {
  CrawlTask& task = MakeTask(TaskOptions().Category("All Selected").English(1));
  LoadKeywordList(task);
  EXPECT_FALSE(MatchKeyword(task.Keywords().keywords, "cat photos").has_value());
  EXPECT_TRUE(MatchKeyword(task.Keywords().keywords, "Cat photos").has_value());

  // Keywords and titles outside GBK (Korean, emoji) match as they are.
  task.Keywords().keywords = {"한국", "😀"};
  EXPECT_TRUE(MatchKeyword(task.Keywords().keywords, "서울 한국 사진").has_value());
  EXPECT_TRUE(MatchKeyword(task.Keywords().keywords, "smile 😀").has_value());
  EXPECT_FALSE(MatchKeyword(task.Keywords().keywords, "한").has_value());
}

TEST_F(KeywordClassificationTest, FilterAcceptsTitlesHoldingASubKeywordOfTheCategory) {
  struct Case {
    std::string category;  // UTF-8
    std::int32_t english;
    std::string title;
    bool accepted;
  } cases[] = {
      {"动物", 0, "狗的照片", true},
      {"动物", 0, "风景", false},
      {"动物", 0, "猫咪图片", true},  // contains 猫
      {"宠物", 0, "猫", false},
      {"全部", 0, "风景", true},
      {"All Selected", 1, "anything", true},
      {"", 0, "风景", true},
      {"Animals", 1, "Cat photos", true},
      {"Animals", 1, "cat photos", false},
      {"Animals", 0, "Cat photos", false},  // no such keyword in that language
      {"植物", 0, "猫", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    CrawlTask& task = MakeTask(TaskOptions().Root("http://t" + std::to_string(n++) + ".test/").Category(std::string(c.category)).English(c.english));
    EXPECT_EQ(KeywordFilter(task, std::string(c.title)), c.accepted) << c.category << " / " << c.title;
  }

  // A main keyword without sub keywords rejects everything.
  AddMainKeyword("植物", 0);
  CrawlTask& plants = MakeTask(TaskOptions().Root("http://plants.test/").Category(std::string("植物")));
  EXPECT_FALSE(KeywordFilter(plants, std::string("植物")));
}

TEST_F(KeywordClassificationTest, KeywordAddedWhileRunningReachesTheFilterButNotTheFolders) {
  CrawlTask& task = MakeTask(TaskOptions().Category(std::string("动物")));
  LoadKeywordList(task);
  EXPECT_FALSE(KeywordFilter(task, std::string("兔子")));
  AddSubKeyword("兔", animals_);
  EXPECT_TRUE(KeywordFilter(task, std::string("兔子")));
  EXPECT_FALSE(MatchKeyword(task.Keywords().keywords, std::string("兔子")).has_value());
}

}  // namespace
}  // namespace vantrel::testing
