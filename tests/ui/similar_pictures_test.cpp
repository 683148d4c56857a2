// Which pictures the similar-pictures view takes for one picture: the difference hash with the
// brightness beside it, and the groups with their largest picture first.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "ui/similar_pictures.h"

namespace vantrel::testing {
namespace {

// Draws in fixed 400 by 300 coordinates and scales them to the wanted size, so every size shows
// the same picture. The disc sits off centre at x 260, which makes the mirrored scene differ.
QImage Scene(int width, int height, bool mirrored = false) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.scale(width / 400.0, height / 300.0);
  // Combined with the scaling, not put in its place: x becomes 400 - x first, moving the disc from
  // 260 to 140, and is scaled after that.
  if (mirrored) painter.setTransform(QTransform(-1, 0, 0, 1, 400, 0), true);
  QLinearGradient light(0, 0, 400, 300);
  light.setColorAt(0, QColor(30, 60, 120));
  light.setColorAt(1, QColor(250, 230, 180));
  painter.fillRect(QRect(0, 0, 400, 300), light);
  painter.setBrush(QColor(20, 40, 20));
  painter.drawEllipse(QPoint(260, 110), 70, 70);
  return image;
}

QImage Plain(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// The size is that of the full picture, while the hash sees a thumbnail of at most 96 by 96:
// 400x300 and 200x150 both shrink to 96x72. The byte count is left to the caller.
ui::PictureFacts FactsOf(const QImage& picture) {
  ui::PictureFacts facts;
  facts.size = picture.size();
  ui::HashThumbnail(picture.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation), facts);
  return facts;
}

TEST(SimilarPicturesTest, OnePictureInTwoSizesIsSimilarOtherPicturesAreNot) {
  struct Case {
    const char* name;
    QImage a, b;
    bool similar;
  };
  const Case cases[] = {
      {"a picture and its half size", Scene(400, 300), Scene(200, 150), true},
      {"a picture and its mirror image", Scene(400, 300), Scene(400, 300, true), false},
      {"plain pictures of one colour", Plain(50, 50, Qt::gray), Plain(10, 10, Qt::gray), true},
      // Both hashes are all zeros; brightness tells them apart.
      {"plain black and plain white", Plain(50, 50, Qt::black), Plain(50, 50, Qt::white), false},
      {"an unreadable picture", Scene(400, 300), QImage(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An unreadable picture is stood for by default facts, with no hash ever taken.
    const ui::PictureFacts b = c.b.isNull() ? ui::PictureFacts{} : FactsOf(c.b);
    EXPECT_EQ(ui::AreSimilar(FactsOf(c.a), b), c.similar);
  }
}

TEST(SimilarPicturesTest, GroupsPutTheLargestFirstAndLeaveSinglesOut) {
  ui::PictureFacts small = FactsOf(Scene(200, 150)), large = FactsOf(Scene(400, 300)),
                   same_size_more_bytes = FactsOf(Scene(400, 300)), other = FactsOf(Scene(400, 300, true));
  small.bytes = 900;  // more bytes, fewer pixels
  // Pixels decide before bytes: "small" has the most bytes but comes last. Between the two of
  // 400x300 the bytes decide, 600 before 500.
  large.bytes = 500;
  same_size_more_bytes.bytes = 600;
  const std::vector<QStringList> groups = ui::GroupSimilar(
      {{"small", small}, {"other", other}, {"large", large}, {"large-more-bytes", same_size_more_bytes}});
  // The mirrored scene resembles none of the others and forms no group of its own.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0], (QStringList{"large-more-bytes", "large", "small"}));
}

}  // namespace
}  // namespace vantrel::testing
