// The picture browser on a task's folder: thumbnails of what is there and of what comes while
// the task runs, the category folders as a filter, a double click opening the picture, and a
// window that stays live while thousands of thumbnails are made.
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ui/picture_browser.h"
#include "ui_fixture.h"

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class PictureBrowserTest : public UiTest {
 protected:
  // A PNG of `width` x `height` pixels.
  static std::string Png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
  }
  void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::filesystem::path folder_ = dir_.path() / "task";
};

TEST_F(PictureBrowserTest, ShowsThePicturesFiltersByCategoryAndOpensOnDoubleClick) {
  const std::string png = Png(640, 480);
  Write(folder_ / "a.png", png);
  Write(folder_ / "动物" / "cat.png", png);
  Write(folder_ / "动物" / "dog.png", png);
  Write(folder_ / "风景" / "hill.png", png);
  Write(folder_ / "notes.txt", "not a picture");

  ui::PictureBrowser browser(QString::fromStdString(folder_.string()));
  QStringList opened;
  browser.picture_opener = [&](const QString& path) { opened << path; };
  browser.show();
  auto* grid = Find<QListView>(&browser, "pictureGrid");
  auto* categories = Find<QComboBox>(&browser, "categoryFilter");
  QTRY_COMPARE(grid->model()->rowCount(), 4);
  EXPECT_EQ(Find<QLabel>(&browser, "pictureCount")->text(), QStringLiteral("4 张图片"));
  ASSERT_EQ(categories->count(), 3);  // every category, then one per folder
  // Thumbnails come, no larger than their cell.
  QTRY_VERIFY(browser.Model()->ThumbnailsMade() >= 4);
  const QPixmap thumb = grid->model()->index(0, 0).data(Qt::DecorationRole).value<QPixmap>();
  EXPECT_EQ(thumb.size(), QSize(96, 72));

  // One category with the keyboard.
  categories->setFocus();
  QTest::keyClick(categories, Qt::Key_Down);
  ASSERT_EQ(categories->currentText(), QStringLiteral("动物"));
  ASSERT_EQ(grid->model()->rowCount(), 2);
  EXPECT_EQ(grid->model()->index(1, 0).data().toString(), QStringLiteral("dog.png"));

  // A double click opens the picture in the desktop's viewer; so does Enter on it.
  QTRY_VERIFY(grid->visualRect(grid->model()->index(1, 0)).isValid());
  const QRect cell = grid->visualRect(grid->model()->index(1, 0));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_TRUE(opened.isEmpty());  // a click only selects
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::keyClick(grid, Qt::Key_Return);
  const QString dog = QString::fromStdString((folder_ / "动物" / "dog.png").string());
  EXPECT_EQ(opened, (QStringList{dog, dog}));

  // A picture the task saves meanwhile appears.
  Write(folder_ / "动物" / "eel.png", png);
  browser.Rescan();
  QTRY_COMPARE(grid->model()->rowCount(), 3);
}

TEST_F(PictureBrowserTest, StaysLiveWhileTenThousandThumbnailsLoad) {
  const std::string png = Png(800, 600);
  for (int i = 0; i < 10000; ++i)
    Write(folder_ / "c" / QStringLiteral("p%1.png").arg(100000 + i).toStdString(), png);

  QTimer ticker;
  ticker.setInterval(10);
  auto last = Clock::now();
  std::chrono::milliseconds largest{0};
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    largest = std::max(largest, std::chrono::duration_cast<std::chrono::milliseconds>(now - last));
    last = now;
  });
  ui::PictureBrowser browser(QString::fromStdString(folder_.string()));
  browser.show();
  auto* grid = Find<QListView>(&browser, "pictureGrid");
  last = Clock::now();
  ticker.start();
  QTRY_COMPARE_WITH_TIMEOUT(grid->model()->rowCount(), 10000, 20000);
  // The user pages down through the grid with the keyboard while thumbnails are made.
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
  const auto until = Clock::now() + 3s;
  while (Clock::now() < until) {
    QTest::keyClick(grid, Qt::Key_PageDown);
    QTest::qWait(50);
  }
  ticker.stop();
  RecordProperty("largest_gap_ms", static_cast<int>(largest.count()));
  RecordProperty("thumbnails_made", browser.Model()->ThumbnailsMade());
  EXPECT_LT(largest, 100ms);
  EXPECT_GT(browser.Model()->ThumbnailsMade(), 20);
  // Only what was on screen was made, not all ten thousand.
  EXPECT_LT(browser.Model()->ThumbnailsMade(), 10000);
}

// Esc closes the browser from its grid as from its category list (an open list closes first).
TEST_F(PictureBrowserTest, EscClosesTheBrowser) {
  Write(folder_ / "动物" / "cat.png", Png(32, 32));
  ui::PictureBrowser browser(QString::fromStdString(folder_.string()));
  browser.show();
  browser.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&browser));
  auto* categories = Find<QComboBox>(&browser, "categoryFilter");
  QTRY_COMPARE(categories->count(), 2);
  categories->setFocus();
  categories->showPopup();
  QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
  QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
  QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
  EXPECT_TRUE(browser.isVisible());

  auto* grid = Find<QListView>(&browser, "pictureGrid");
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_Escape);
  EXPECT_FALSE(browser.isVisible());
}

}  // namespace
}  // namespace vantrel::testing
