#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QTest>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "store/db_session.h"
#include "app/instance_guard.h"
#include "ui/about_dialog.h"
#include "ui/app.h"
#include "ui/block_marker_dialog.h"
#include "ui/keyword_manager_dialog.h"
#include "ui/main_window.h"
#include "ui/picture_browser.h"
#include "ui/task_table_model.h"
#include "ui/settings_dialog.h"
#include "ui/translations.h"
#include "ui_fixture.h"

namespace vantrel::testing {
namespace {

class AppTest : public UiTest {
 protected:
  std::string LockPath() const { return (std::filesystem::canonical(dir_.path()) / "test.db.lock").string(); }
};

// A second window on the same data folder shows the message it always has, and no window.
TEST_F(AppTest, SecondInstanceIsRefused) {
  InstanceGuard first;
  ASSERT_EQ(first.Acquire(), InstanceGuard::Result::kAcquired);
  EXPECT_EQ(first.LockPath(), LockPath());
  InstanceGuard second;
  EXPECT_EQ(second.Acquire(), InstanceGuard::Result::kTaken);

  ui::Application app;
  app.messages().SetAutoAnswer(true);
  app.Run();
  EXPECT_EQ(app.messages().Recorded(), std::vector<std::string>{"程序已经运行！"});
  EXPECT_EQ(app.Window(), nullptr);
}

TEST_F(AppTest, GuardIsGivenBackWithTheProcessAndALockThatCannotBeTakenStopsTheProgram) {
  {
    InstanceGuard first;
    ASSERT_EQ(first.Acquire(), InstanceGuard::Result::kAcquired);
  }
  {
    InstanceGuard again;
    EXPECT_EQ(again.Acquire(), InstanceGuard::Result::kAcquired);
  }

  // A lock that cannot be taken safely (here: a link stands where the lock file goes) stops the
  // program with the reason, as a second instance is stopped.
  std::filesystem::remove(LockPath());
  std::filesystem::create_symlink(dir_.path() / "elsewhere", LockPath());
  ui::Application app;
  app.messages().SetAutoAnswer(true);
  app.Run();
  ASSERT_EQ(app.messages().Recorded().size(), 1u);
  EXPECT_EQ(app.messages().Recorded().front().rfind("无法取得程序运行锁", 0), 0u);
  EXPECT_EQ(app.Window(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere"));
}

// The whole life of the program: the window opens on emptied task tables and the program ends
// when the window closes.
TEST_F(AppTest, RunsUntilTheMainWindowCloses) {
  {
    DbSession session;
    ASSERT_TRUE(session.ConnectFromConfig());
    ASSERT_TRUE(session.Execute("INSERT INTO t_Url (Url, RootUrl, ParentUrl, Depth) VALUES (?, ?, ?, ?)",
                                {std::string("http://a/1"), std::string("http://a/"), std::string(""), 2}));
    ASSERT_TRUE(session.Execute("INSERT INTO t_PicKeyWord (KeyWord, IsEnglish) VALUES (?, ?)",
                                {std::string("动物"), 0}));
  }
  ui::Application app;
  app.messages().SetAutoAnswer(true);
  bool shown = false;
  QTimer::singleShot(100, [&] {
    ui::MainWindow* window = app.Window();
    shown = window != nullptr && window->isVisible() &&
            window->findChild<QTableView*>(QStringLiteral("taskList"))->model()->columnCount() == 11;
    if (window != nullptr) window->ExitNow();
  });
  auto started = std::chrono::steady_clock::now();
  app.Run();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(shown);
  EXPECT_TRUE(app.messages().Recorded().empty()) << ::testing::PrintToString(app.messages().Recorded());
  InstanceGuard other;  // held for the life of the process
  EXPECT_EQ(other.Acquire(), InstanceGuard::Result::kTaken);

  DbSession session;
  ASSERT_TRUE(session.ConnectFromConfig());
  EXPECT_TRUE(session.QueryTextColumn("SELECT Url FROM t_Url", {}, "Url").empty());
  EXPECT_EQ(session.QueryTextColumn("SELECT KeyWord FROM t_PicKeyWord", {}, "KeyWord").size(), 1u);
}

// The keywords and markers buttons of the running program open the two managers modally, on the program's
// database.
TEST_F(AppTest, ButtonsOpenTheKeywordAndMarkerManagers) {
  {
    DbSession session;
    ASSERT_TRUE(session.ConnectFromConfig());
    ASSERT_TRUE(session.Execute("INSERT INTO t_PicKeyWord (KeyWord, IsEnglish) VALUES (?, ?)", {std::string("动物"), 0}));
    ASSERT_TRUE(session.Execute("INSERT INTO t_Block (HostName, StartBlock, EndBlock) VALUES (?, ?, ?)",
                                {std::string("a.com"), std::string("<p>"), std::string("</p>")}));
  }
  ui::Application app;
  app.messages().SetAutoAnswer(true);
  QStringList opened;
  QTimer closer;  // closes each manager once it has been seen
  QObject::connect(&closer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* keywords = qobject_cast<ui::KeywordManagerDialog*>(modal)) {
      opened << keywords->findChild<QListWidget*>(QStringLiteral("mainKeywordList"))->item(0)->text();
      keywords->close();
    } else if (auto* markers = qobject_cast<ui::BlockMarkerDialog*>(modal)) {
      markers->WaitForFills();
      opened << markers->findChild<QTableWidget*>(QStringLiteral("markerList"))->item(0, 1)->text();
      markers->close();
    }
  });
  closer.start(20);
  QTimer::singleShot(100, [&] {
    ui::MainWindow* window = app.Window();
    if (window == nullptr) return;
    window->findChild<QPushButton*>(QStringLiteral("keywordsButton"))->click();
    window->findChild<QPushButton*>(QStringLiteral("markersButton"))->click();
    window->ExitNow();
  });
  app.Run();
  EXPECT_EQ(opened, (QStringList{QStringLiteral("动物"), QStringLiteral("a.com")}));
  EXPECT_TRUE(app.messages().Recorded().empty()) << ::testing::PrintToString(app.messages().Recorded());
}

TEST_F(AppTest, UnreachableDatabaseEndsBeforeAnyWindow) {
  WriteConfig(dir_.path(), "NoSuchOdbcDriver");
  ui::Application app;
  app.messages().SetAutoAnswer(true);
  app.Run();
  EXPECT_EQ(app.messages().Recorded(),
            std::vector<std::string>{"连接数据库失败:请检查配置文件或者联系管理人员！"});
  EXPECT_EQ(app.Window(), nullptr);
}

// A core thread that must wait for a box waits for the GUI thread; at shutdown the GUI thread
// answers it (No) without showing anything, and later requests return at once.
TEST_F(AppTest, PendingQuestionsAreAnsweredAtShutdown) {
  ui::GuiMessageSink sink;
  std::atomic<int> answer{-1};
  std::thread core([&] { answer = sink.AskYesNo(std::string("问题")) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(answer.load(), -1);  // still waiting for the GUI thread
  sink.CancelAll();
  core.join();
  EXPECT_EQ(answer.load(), 0);
  EXPECT_FALSE(sink.AskYesNo(std::string("再问")));
  QApplication::processEvents();  // the queued request finds itself answered: no box
}

// A core thread's question is shown by the GUI thread, and the thread goes on with the answer.
TEST_F(AppTest, CoreThreadWaitsForTheBoxOnTheGuiThread) {
  ui::GuiMessageSink sink;
  std::atomic<int> answer{-1};
  std::thread core([&] { answer = sink.AskYesNo(std::string("继续吗？")) ? 1 : 0; });
  QString shown;
  QTimer clicker;
  QObject::connect(&clicker, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      box->button(QMessageBox::Yes)->click();
    }
  });
  clicker.start(20);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (answer.load() == -1 && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  sink.CancelAll();  // never leave the thread waiting, whatever happened
  core.join();
  EXPECT_EQ(answer.load(), 1);
  EXPECT_EQ(shown, QStringLiteral("继续吗？"));
}

// Console lines reach the window only while the console is open; a closed console is gone with
// its text, so the next one starts empty.
TEST_F(AppTest, ConsoleShowsLinesOnlyWhileOpen) {
  ui::GuiConsoleSink sink;
  ui::ConsoleWindow window(sink);
  sink.Write(std::string("丢弃\n"));
  sink.Open();
  std::thread core([&] { sink.Write(std::string("任务线程的一行\n")); });
  core.join();
  window.Pull();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.toPlainText(), QStringLiteral("任务线程的一行\n"));
  sink.Close();
  sink.Write(std::string("关闭后\n"));
  window.Pull();
  EXPECT_FALSE(window.isVisible());
  sink.Open();
  sink.Write(std::string("重新打开\n"));
  window.Pull();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.toPlainText(), QStringLiteral("重新打开\n"));
}

TEST_F(AppTest, RendersTheWindowsForReview) {
  // Drawn at twice the size (QT_SCALE_FACTOR=2) into a folder of their own.
  const QString folder = QStringLiteral(VANTREL_BINARY_DIR "/ui-screens") +
                         (qEnvironmentVariable("QT_SCALE_FACTOR") == QStringLiteral("2") ? QStringLiteral("-2x") : QString());
  QDir().mkpath(folder);
  ui::MainWindow window(host_, console_);
  ASSERT_TRUE(window.OnInitDialog());
  const TaskId running = host_.task_list.Add(Entry("http://www.example.org/", "示例网站 - 首页", TaskStatus::kRunning, 12));
  const TaskId finished = host_.task_list.Add(Entry("http://pictures.example.net/gallery/2026/winter/index.html",
                                                    "图片库 - 冬季摄影作品精选（第一页）", TaskStatus::kFinished, 240));
  host_.task_list.Add(Entry("http://pictures.example.net/", "图片库", TaskStatus::kWaiting));
  // The ends that are not plain success, each with what it lost.
  const TaskId partial = host_.task_list.Add(Entry("http://docs.example.com/", "文档", TaskStatus::kRunning, 87));
  host_.task_list.SetEnd(partial, TaskStatus::kPartial, {0, 0, 2, 14}, "");
  const TaskId failed = host_.task_list.Add(Entry("http://photos.example.org/", "相册", TaskStatus::kRunning, 0));
  host_.task_list.SetEnd(failed, TaskStatus::kFailed, {320, 0, 0, 0}, "图片保存失败 320 张，保存位置：/home/u/图片/相册");
  const TaskId full = host_.task_list.Add(Entry("http://big.example.net/", "大图", TaskStatus::kRunning, 1500));
  host_.task_list.SetEnd(full, TaskStatus::kCapacityReached, {}, "");
  host_.log_panel.AppendOrReplace(std::string("#1 [12-15 12:00:00]正在下载图片...\r\n"), 500000);
  host_.log_panel.AppendOrReplace(std::string("#2 [12-15 12:00:01]获取完成\r\n"), 500000);
  window.PullCore();
  {
    // Figures as two pulls two seconds apart would see them.
    auto* model = static_cast<ui::TaskTableModel*>(window.findChild<QTableView*>(QStringLiteral("taskList"))->model());
    auto figures = [&](std::int64_t scale) {
      return [&, scale](TaskId id) -> std::optional<ui::TaskFigures> {
        if (id == running) return ui::TaskFigures{static_cast<std::int32_t>(37 * scale), 412, 3'400'000 * scale, {}};
        if (id == finished) return ui::TaskFigures{1204, 0, 96'000'000, {}};
        return std::nullopt;
      };
    };
    model->RefreshProgress(figures(1), 0);
    model->RefreshProgress(figures(2), 2000);
  }
  ui::LoadQtTranslations();
  window.show();
  window.resize(window.DesignedSize());
  QApplication::processEvents();
  // The Chinese texts need a font that has them.
  EXPECT_TRUE(QFontInfo(window.font()).family().contains(QStringLiteral("CJK")))
      << QFontInfo(window.font()).family().toStdString();
  EXPECT_TRUE(window.grab().save(folder + "/main_window.png"));
  window.resize(window.DesignedSize() + QSize(260, 0));
  QApplication::processEvents();
  EXPECT_TRUE(window.grab().save(folder + "/main_window_wide.png"));
  window.resize(window.minimumSize());
  QApplication::processEvents();
  EXPECT_TRUE(window.grab().save(folder + "/main_window_smallest.png"));
  window.resize(window.DesignedSize());
  QApplication::processEvents();

  ui::SettingsDialog settings(host_, &window);
  settings.show();
  QApplication::processEvents();
  EXPECT_TRUE(settings.grab().save(folder + "/settings_dialog.png"));
  settings.findChild<QRadioButton*>(QStringLiteral("ownProxyRadio"))->click();
  QApplication::processEvents();
  EXPECT_TRUE(settings.grab().save(folder + "/settings_dialog_own_proxy.png"));

  {
    // A box raised by the settings dialog, on top of it.
    ui::GuiMessageSink sink;
    sink.SetOwner(&window);
    settings.setWindowModality(Qt::ApplicationModal);
    QTimer grabber;
    QObject::connect(&grabber, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        EXPECT_TRUE(box->grab().save(folder + "/message_box.png"));
        box->button(QMessageBox::Ok)->click();
      }
    });
    grabber.start(50);
    sink.ShowMessage(std::string("设置IP地址无效！"));
  }

  ui::AboutDialog about(&window);
  about.show();
  QApplication::processEvents();
  EXPECT_TRUE(about.grab().save(folder + "/about_box.png"));

  DbSession db;
  ASSERT_TRUE(db.ConnectFromConfig());
  for (const char* keyword : {"动物", "风景", "人物"})
    db.Execute("INSERT INTO t_PicKeyWord (KeyWord, IsEnglish) VALUES (?, 0)", {std::string(keyword)});
  for (const char* sub : {"猫", "狗", "熊猫"})
    db.Execute("INSERT INTO t_PicKeyWordDetail (KeyWordDetail, KeyWordID) VALUES (?, 1)", {std::string(sub)});
  db.Execute("INSERT INTO t_Block (HostName, StartBlock, EndBlock) VALUES (?, ?, ?)",
             {std::string("www.example.org"), std::string("<div class=\"pictures\">"), std::string("</div>")});
  db.Execute("INSERT INTO t_Block (HostName, StartBlock, EndBlock) VALUES (?, ?, ?)",
             {std::string("图片.example.net"), std::string("<!-- 图片开始 -->"), std::string("<!-- 结束 -->")});

  ui::KeywordManagerDialog keywords(host_, &window);
  keywords.findChild<QListWidget*>(QStringLiteral("mainKeywordList"))->setCurrentRow(0);
  keywords.show();
  QApplication::processEvents();
  EXPECT_TRUE(keywords.grab().save(folder + "/keyword_manager.png"));

  {
    // The picture browser on a folder with two categories.
    const std::filesystem::path pictures = dir_.path() / "browser";
    int n = 0;
    for (const char* category : {"动物", "风景"})
      for (int i = 0; i < 9; ++i) {
        std::filesystem::create_directories(pictures / category);
        QImage image(320, 200 + 20 * (i % 3), QImage::Format_RGB32);
        image.fill(QColor::fromHsv((n++ * 23) % 360, 160, 220));
        image.save(QString::fromStdString((pictures / category / QStringLiteral("p%1.png").arg(i).toStdString()).string()));
      }
    ui::PictureBrowser browser(QString::fromStdString(pictures.string()));
    browser.setWindowTitle(QStringLiteral("查看图片 - http://pictures.example.net/"));
    browser.show();
    QTRY_VERIFY(browser.Model()->ThumbnailsMade() >= 18);
    QApplication::processEvents();
    EXPECT_TRUE(browser.grab().save(folder + "/picture_browser.png"));
  }

  ui::BlockMarkerDialog markers(host_, &window);
  markers.WaitForFills();
  markers.findChild<QTableWidget*>(QStringLiteral("markerList"))->selectRow(1);
  markers.show();
  QApplication::processEvents();
  EXPECT_TRUE(markers.grab().save(folder + "/block_markers.png"));
}

}  // namespace
}  // namespace vantrel::testing
