// The picture browser on a task's folder: thumbnails of what is there and of what comes while
// the task runs, the category folders as a filter, a double click opening the picture, and a
// window that stays live while thousands of thumbnails are made.
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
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
  // One picture as a PNG and as a JPEG at half its size ("风景/hill.png", "风景/hill-small.jpg"),
  // and two pictures unlike it and each other ("boards.png", "dusk.png").
  void WriteSimilarSet() {
    auto encode = [](const QImage& image, const char* format) {
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, format, 85);
      return bytes.toStdString();
    };
    // A photograph-like picture: a diagonal light, a dark disc and a bar.
    QImage hill(400, 300, QImage::Format_RGB32);
    {
      QPainter painter(&hill);
      QLinearGradient light(0, 0, 400, 300);
      light.setColorAt(0, QColor(30, 60, 120));
      light.setColorAt(1, QColor(250, 230, 180));
      painter.fillRect(hill.rect(), light);
      painter.setBrush(QColor(20, 40, 20));
      painter.drawEllipse(QPoint(260, 110), 70, 70);
      painter.fillRect(40, 200, 150, 40, QColor(200, 40, 40));
    }
    QImage boards(320, 320, QImage::Format_RGB32);
    for (int y = 0; y < boards.height(); ++y)
      for (int x = 0; x < boards.width(); ++x)
        boards.setPixel(x, y, ((x / 40 + y / 40) % 2) != 0 ? qRgb(240, 240, 240) : qRgb(20, 20, 20));
    QImage dusk(300, 200, QImage::Format_RGB32);
    {
      QPainter painter(&dusk);
      QLinearGradient fall(300, 0, 0, 0);
      fall.setColorAt(0, QColor(10, 10, 40));
      fall.setColorAt(1, QColor(255, 160, 60));
      painter.fillRect(dusk.rect(), fall);
    }
    Write(folder_ / "风景" / "hill.png", encode(hill, "PNG"));
    Write(folder_ / "风景" / "hill-small.jpg",
          encode(hill.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "JPEG"));
    Write(folder_ / "boards.png", encode(boards, "PNG"));
    Write(folder_ / "dusk.png", encode(dusk, "PNG"));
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
  // Each cell holds its whole thumbnail, however early the grid laid the cells out.
  EXPECT_GE(grid->visualRect(grid->model()->index(0, 0)).height(), 96);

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

// The same picture as a PNG and as a JPEG at half its size is one group; two unrelated pictures
// are none. Keeping the largest moves the smaller copy to the desktop's trash (the test's own).
TEST_F(PictureBrowserTest, GroupsSimilarPicturesAndTrashesTheSmallerCopies) {
  std::filesystem::create_directories(dir_.path() / "data");
  qputenv("XDG_DATA_HOME", QString::fromStdString((dir_.path() / "data").string()).toUtf8());
  WriteSimilarSet();

  ui::PictureBrowser browser(QString::fromStdString(folder_.string()));
  browser.show();
  auto* grid = Find<QListView>(&browser, "pictureGrid");
  QTRY_COMPARE(grid->model()->rowCount(), 4);

  // The view opens from the keyboard: Tab from the category list to its button, then Space.
  auto* categories = Find<QComboBox>(&browser, "categoryFilter");
  auto* similar_button = Find<QPushButton>(&browser, "similarButton");
  browser.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&browser));
  categories->setFocus();
  QTest::keyClick(categories, Qt::Key_Tab);
  ASSERT_TRUE(similar_button->hasFocus());
  QTest::keyClick(similar_button, Qt::Key_Space);
  auto* dialog = browser.findChild<QDialog*>(QStringLiteral("similarPictures"));
  ASSERT_NE(dialog, nullptr);
  QTRY_VERIFY(dialog->isVisible());
  auto* groups = Find<QTreeWidget>(dialog, "similarGroups");
  auto* status = Find<QLabel>(dialog, "similarStatus");
  QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("1 组相似图片，共 2 张"), 10000);
  ASSERT_EQ(groups->topLevelItemCount(), 1);
  const QTreeWidgetItem* group = groups->topLevelItem(0);
  ASSERT_EQ(group->childCount(), 2);
  // The largest first, kept; each with its size and dimensions.
  EXPECT_EQ(group->child(0)->text(0), QStringLiteral("风景/hill.png"));
  EXPECT_EQ(group->child(0)->text(2), QStringLiteral("400 × 300"));
  EXPECT_EQ(group->child(0)->text(3), QStringLiteral("保留"));
  EXPECT_EQ(group->child(1)->text(0), QStringLiteral("风景/hill-small.jpg"));
  EXPECT_EQ(group->child(1)->text(2), QStringLiteral("200 × 150"));
  EXPECT_EQ(group->child(1)->text(3), QStringLiteral("移到回收站"));
  EXPECT_FALSE(group->child(1)->text(1).isEmpty());
  SaveShot(&browser, "picture-browser");
  SaveShot(dialog, "similar-pictures");

  // The question comes first; Yes moves the smaller copy to the trash.
  QString question;
  QTimer::singleShot(50, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    question = box->text();
    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
  });
  auto* trash = Find<QPushButton>(dialog, "trashSmallerButton");
  QTest::mouseClick(trash, Qt::LeftButton);
  EXPECT_EQ(question, QStringLiteral("保留每组中最大的图片，把其余 1 张移到回收站吗？"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "风景" / "hill-small.jpg"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data" / "Trash" / "files" / "hill-small.jpg"));
  for (const char* kept : {"风景/hill.png", "boards.png", "dusk.png"})
    EXPECT_TRUE(std::filesystem::exists(folder_ / std::filesystem::u8path(kept))) << kept;
  EXPECT_EQ(status->text(), QStringLiteral("没有相似的图片"));
  QTRY_COMPARE(grid->model()->rowCount(), 3);
}

// A copy that cannot go to the trash (there is no trash to make) stays, and the user is told
// which one. The view opens with the mouse.
TEST_F(PictureBrowserTest, SaysWhichPictureCouldNotGoToTheTrash) {
  std::ofstream(dir_.path() / "not-a-folder") << "a file where the trash would be";
  qputenv("XDG_DATA_HOME", QString::fromStdString((dir_.path() / "not-a-folder").string()).toUtf8());
  WriteSimilarSet();
  ui::PictureBrowser browser(QString::fromStdString(folder_.string()));
  browser.show();
  QTRY_COMPARE(Find<QListView>(&browser, "pictureGrid")->model()->rowCount(), 4);
  QTest::mouseClick(Find<QPushButton>(&browser, "similarButton"), Qt::LeftButton);
  auto* dialog = browser.findChild<QDialog*>(QStringLiteral("similarPictures"));
  ASSERT_NE(dialog, nullptr);
  auto* trash = Find<QPushButton>(dialog, "trashSmallerButton");
  QTRY_VERIFY_WITH_TIMEOUT(trash->isEnabled(), 10000);

  QStringList boxes;
  std::function<void()> answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    boxes << box->text();
    QAbstractButton* button = box->button(QMessageBox::Yes) != nullptr ? box->button(QMessageBox::Yes)
                                                                      : box->button(QMessageBox::Ok);
    if (boxes.size() < 2) QTimer::singleShot(50, answer);
    QTest::mouseClick(button, Qt::LeftButton);
  };
  QTimer::singleShot(50, answer);
  QTest::mouseClick(trash, Qt::LeftButton);
  ASSERT_EQ(boxes.size(), 2);
  EXPECT_EQ(boxes[1], QStringLiteral("以下图片未能移到回收站：\n风景/hill-small.jpg"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "风景" / "hill-small.jpg"));
  // Nothing is left where a trash was tried (Qt falls back to the working folder).
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "files"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "info"));
}

}  // namespace
}  // namespace vantrel::testing
