// The program's first run as a new user meets it: started from its menu entry (--user-data) in a
// home that has ~/Pictures but no folder of the program's yet, the first address typed saves its
// pictures; addresses of schemes other than http and https are refused by name; a message naming
// a long path wraps inside its box.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>

#include "base/folders.h"
#include "support/local_http.h"
#include "ui/app.h"
#include "ui/gui_sinks.h"
#include "ui/main_window.h"
#include "ui/remembered_settings.h"
#include "ui/start_folder.h"
#include "ui/translations.h"
#include "ui_fixture.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// Adds nothing of its own to UiTest. The first test builds its own ui::Application, while the
// other two use the fixture's host_ and console_.
class FirstRunTest : public UiTest {};

TEST_F(FirstRunTest, FromTheMenuInAFreshHomeTheSaveFolderIsMadeAndPicturesAreSaved) {
  // Serves a start page that names two pictures by root-relative paths. Those paths come back in
  // the saved file names: /img/a.jpg is saved as _img_a.jpg.
  LocalHttpServer site([](httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>First</title></head><body><img src=\"/img/a.jpg\"><img src=\"/img/b.jpg\">"
                      "</body></html>",
                      "text/html");
    });
    // The body is made from the file name, so a.jpg holds "picture a.jpg". Two pictures swapped or
    // saved twice would fail the comparison at the end.
    s.Get("/img/(.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(AsJpeg("picture " + req.matches[1].str()), "image/jpeg");
    });
  });
  TempDir home;
  fs::create_directory(home.path() / "Pictures");
  // The environment must be in place before EnterStartFolder and PicturesSaveFolder work out their
  // paths. The XDG variables are given no value because, where set, they take precedence over the
  // defaults under HOME.
  ScopedEnv home_env("HOME", home.str().c_str());
  ScopedEnv data_env("XDG_DATA_HOME", nullptr);
  ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);

  // As main() does for the launcher's command line.
  ui::StartOptions options;
  options.user_data = true;
  std::string error;
  bool in_user_data = false;
  ASSERT_TRUE(ui::EnterStartFolder(options, error, &in_user_data)) << error;
  ASSERT_TRUE(in_user_data);
  ui::SetDefaultSaveFolder(ui::PicturesSaveFolder());
  const fs::path save = home.path() / "Pictures" / "Vantrel-Picture";
  // Choosing the save folder must not create it. Its absence here means that the files found at
  // the end were put there by the run itself.
  ASSERT_FALSE(fs::exists(save));

  ui::Application app;
  app.messages().SetAutoAnswer(true);
  QString status;
  // app.Run() blocks, so the user's steps are queued beforehand and run from inside its event
  // loop.
  QTimer::singleShot(100, [&] {
    ui::MainWindow* window = app.Window();
    ASSERT_NE(window, nullptr);
    auto* address = window->findChild<QLineEdit*>(QStringLiteral("addressEdit"));
    auto* list = window->findChild<QTableView*>(QStringLiteral("taskList"));
    address->setFocus();
    QTest::keyClicks(address, QString::fromStdString(site.Url("/")));
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("startButton")), Qt::LeftButton);
    auto* poll = new QTimer(window);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The outer lambda has returned by the time the timer fires, so its locals are captured by
    // value. status belongs to the test body and may be captured by reference.
    QObject::connect(poll, &QTimer::timeout, [&, window, list, poll, deadline] {
      status = Cell(list, 0, 3);
      // Polls until the status column reads finished. After 20 seconds it goes on regardless, so
      // Run() still returns and a slow run shows as a wrong status instead of hanging.
      if (status != QStringLiteral("获取完成") && std::chrono::steady_clock::now() < deadline) return;
      poll->stop();
      window->PullCore();
      SaveShot(window, "first-run-finished");
      window->ExitNow();
    });
    poll->start(50);
  });
  app.Run();

  EXPECT_EQ(status, QStringLiteral("获取完成"));
  EXPECT_TRUE(app.messages().Recorded().empty()) << ::testing::PrintToString(app.messages().Recorded());
  const fs::path task_folder = save / ("127.0.0.1_" + std::to_string(site.port()) + "_") / "其他";
  EXPECT_EQ(ReadFile(task_folder / "_img_a.jpg"), AsJpeg("picture a.jpg"));
  EXPECT_EQ(ReadFile(task_folder / "_img_b.jpg"), AsJpeg("picture b.jpg"));
}

// ftp://, file: and javascript: addresses are refused with the scheme named, and nothing starts.
TEST_F(FirstRunTest, OtherSchemesThanHttpAndHttpsAreRefusedByName) {
  ui::MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  window.show();
  auto* address = Find<QLineEdit>(&window, "addressEdit");
  auto* list = Find<QTableView>(&window, "taskList");
  struct Case {
    QString typed;
    std::string scheme;
  };
  // The three differ in what follows the colon: two slashes, three, or none. The scheme has to be
  // recognised without relying on "://".
  const Case cases[] = {{QStringLiteral("ftp://x"), "ftp"},
                        {QStringLiteral("file:///etc/passwd"), "file"},
                        {QStringLiteral("javascript:alert(1)"), "javascript"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    messages_.Clear();
    address->clear();
    address->setFocus();
    QTest::keyClicks(address, c.typed);
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ(messages_.Messages(),
              std::vector<std::string>{"不支持“" + c.scheme + ":”网址，只能获取 http 和 https 网址！"});
    EXPECT_EQ(address->text(), c.typed);
    EXPECT_EQ(RowCount(list), 0);
  }
}

// A question naming a long folder wraps inside its box, which stays on the screen; its buttons
// are Qt's own, in Chinese.
TEST_F(FirstRunTest, ALongQuestionWrapsInsideItsBoxWithChineseButtons) {
  // Loaded before the box is made, because a standard button gets its translated text when it is
  // created.
  ASSERT_TRUE(ui::LoadQtTranslations());
  ui::MainWindow window(host_, console_);
  window.show();
  ui::GuiMessageSink sink;
  sink.SetOwner(&window);
  // Neither long part has a blank to break at, so wrapping at words alone would not fit it. The
  // path is just text for the message; no such folder is made.
  const std::string folder = "/home/user/Pictures/Vantrel-Picture/" + std::string(600, 'a') + "/" + std::string(300, 'b');
  int box_width = 0, label_width = 0, label_right = 0;
  QString yes, no;
  // AskYesNo blocks in the box's own event loop, so this timer measures the box from inside it and
  // then answers.
  QTimer::singleShot(50, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    QApplication::processEvents();
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    box_width = box->width();
    label_width = label->width();
    // The label's right edge in the box's coordinates. Its width alone is not enough: a label 400
    // wide that starts at 60 ends at 460.
    label_right = label->mapTo(box, QPoint(label->width(), 0)).x();
    yes = box->button(QMessageBox::Yes)->text();
    no = box->button(QMessageBox::No)->text();
    SaveShot(box, "long-question-box");
    box->button(QMessageBox::No)->click();
  });
  EXPECT_FALSE(sink.AskYesNo(FolderNotMadeMessage(folder, "没有权限")));
  EXPECT_EQ(yes, QStringLiteral("是(&Y)"));
  EXPECT_EQ(no, QStringLiteral("否(&N)"));
  const int screen_width = window.screen()->availableGeometry().width();
  // Shows that the measuring lambda got as far as the box; with the initial zeros the upper bounds
  // below would hold by themselves.
  EXPECT_GT(box_width, 0);
  EXPECT_LE(box_width, screen_width);
  EXPECT_LE(label_width, box_width);
  EXPECT_LE(label_right, box_width);
}

}  // namespace
}  // namespace vantrel::testing
