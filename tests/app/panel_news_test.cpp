// The log panel tells the user what happened to pages and pictures; the steps the task went
// through on the way are in log.log (and on the console), not on the panel.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/host_fixture.h"
#include "support/local_http.h"
#include "app/task_start.h"

namespace vantrel::testing {
namespace {

class PanelNewsTest : public HostFixture {};

TEST_F(PanelNewsTest, PanelHasTheNewsAndLogFileHasNewsAndTrace) {
  // A page that links a page that is gone, a picture that is saved and one that is gone.
  LocalHttpServer site([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>news</title></head><body><a href=\"/a.html\">a</a>"
                      "<a href=\"/gone.html\">gone</a><img src=\"/img/1.jpg\"><img src=\"/img/gone.jpg\">"
                      "</body></html>",
                      "text/html");
    });
    s.Get("/a.html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>a</title></head><body><img src=\"/img/2.jpg\"></body></html>",
                      "text/html");
    });
    s.Get(R"(/img/(\d)\.jpg)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(AsJpeg("picture " + req.matches[1].str()), "image/jpeg");
    });
  });
  const std::string root = site.Url("/");
  ASSERT_TRUE(StartTask(host, root));
  // The gone page and picture make the run partial.
  ASSERT_TRUE(WaitFor([&] { return StatusOf(root) == "部分失败" && Idle(); }));

  const std::string panel = Panel();
  const std::string log = ReadFile("log.log");
  struct Line {
    std::string text;
    bool news;  // on the panel; every line is in log.log
  } lines[] = {
      {"保存图片成功！", true},
      {"获取源码失败！（", true},  // the page that is gone, with the reason
      {"图片下载失败！（", true},  // the picture that is gone, with the reason
      {"结束任务", true},
      {"正在保存图片地址...", false},
      {"下载并保存图片...", false},
      {"正在下载图片...", false},
      {"正在保存图片...", false},
      {"正在获取图片地址...", false},
      {"进入获取图片网址循环...", false},
      {"结束获取图片网址循环", false},
      {"开始分析网址源码...", false},
      {"分析网址源码结束", false},
      {"进入任务循环...", false},
      {"结束任务循环", false},
      {"获取一个子网址地址", false},
      {"进入任务结束...", false},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(line.text);
    EXPECT_EQ(panel.find(line.text) != std::string::npos, line.news) << panel;
    EXPECT_NE(log.find(line.text), std::string::npos);
  }
  // The addresses found on the way are not panel lines of their own; every panel line is the
  // task's number, the time and a line of news.
  std::istringstream panel_lines(panel);
  for (std::string line; std::getline(panel_lines, line);) {
    if (line.empty() || line.rfind("#", 0) != 0) continue;  // the window's own first lines
    const std::size_t text = line.find(']');
    ASSERT_NE(text, std::string::npos) << line;
    EXPECT_NE(line.compare(text + 1, 4, "http"), 0) << line;
  }
  EXPECT_NE(log.find(site.Url("/gone.html")), std::string::npos);
}

}  // namespace
}  // namespace vantrel::testing
