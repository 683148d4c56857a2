// Similar pictures in a task's folder: the same picture saved in several sizes or encodings. Each
// picture's thumbnail gives a difference hash (a 9x8 grey picture, one bit per pair of
// neighbouring pixels: is the right one brighter), which survives scaling and re-encoding; two
// pictures whose hashes differ in a few bits and whose brightness agrees are one picture. The
// dialog shows the groups and, when asked, keeps the largest of each group and moves the others
// to the desktop's trash.
#pragma once

#include <QDialog>
#include <QImage>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace vantrel::ui {

class PictureModel;

// What the browser knows of one picture once its thumbnail is made (on the thumbnail thread).
struct PictureFacts {
  bool readable = false;
  std::uint64_t hash = 0;  // difference hash of the thumbnail
  int brightness = 0;      // mean grey of the 9x8 picture, 0 to 255
  QSize size;              // the picture's own width and height
  qint64 bytes = 0;
};

// The hash and brightness of `thumbnail` (any size; transparency counts as white).
void HashThumbnail(const QImage& thumbnail, PictureFacts& facts);

// Whether two readable pictures are one picture.
bool AreSimilar(const PictureFacts& a, const PictureFacts& b);

// The groups of two or more similar pictures among `pictures` (name and facts), each with its
// largest picture (most pixels, then most bytes) first, the groups in the order of their first
// picture in the list.
std::vector<QStringList> GroupSimilar(const QList<QPair<QString, PictureFacts>>& pictures);

class SimilarPicturesDialog : public QDialog {
  Q_OBJECT

 public:
  // Asks `model` for the facts of every picture it lists and shows the groups once they are in.
  // `rescan` reads the folder again after pictures have been moved to the trash.
  SimilarPicturesDialog(PictureModel* model, std::function<void()> rescan, QWidget* parent);

 private:
  void PicturesChanged();
  void FactsCameIn();
  void ShowGroups();
  void TrashTheSmaller();

  PictureModel* model_;
  std::function<void()> rescan_;
  QLabel* status_ = nullptr;
  QTreeWidget* groups_ = nullptr;
  QPushButton* trash_ = nullptr;
  std::vector<QStringList> shown_;  // relative paths, largest first
  QStringList trashed_;             // moved away while the folder has not been read again
};

}  // namespace vantrel::ui
