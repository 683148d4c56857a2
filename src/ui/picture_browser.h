// The picture browser of a task: the pictures in the task's folder as a grid of thumbnails, with
// the category folders as a filter. The folder is read again every few seconds, so the pictures
// of a running task come in as they are saved. Thumbnails are made on a thread of the browser
// (QImageReader at the thumbnail's size, never the whole picture) for the cells on screen, and
// kept in a cache; the GUI thread only lists names and draws. The same thread gives each picture's
// facts (similar_pictures.h) for the similar-pictures view, after the cells on screen.
#pragma once

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ui/similar_pictures.h"

class QComboBox;
class QLabel;
class QListView;
class QTimer;

namespace vantrel::ui {

class PictureModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kThumbnailSize = 96;

  explicit PictureModel(QObject* parent = nullptr);
  ~PictureModel() override;

  // Paths relative to the folder ("category/name.jpg" or "name.jpg"), in the order found; only
  // those in `category` (empty: all) are rows. New paths are added at the end; those no longer
  // in the folder go.
  void SetPictures(const QString& folder, const QStringList& relative_paths);
  void SetCategory(const QString& category);
  QString PathAt(int row) const;  // absolute
  int ThumbnailsMade() const { return made_; }
  QString Folder() const { return folder_; }

  // Asks for the facts of every picture listed (all categories) that has none yet; FactsChanged
  // tells of each that comes in.
  void RequestFacts();
  int FactsPending() const { return static_cast<int>(facts_queued_.size()); }
  // Every picture listed that has its facts, by relative path, in the order found.
  QList<QPair<QString, PictureFacts>> KnownFacts() const;

 Q_SIGNALS:
  void FactsChanged();
  // Pictures came into the folder or left it (in any category).
  void PicturesChanged();

 public:

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  void RequestThumbnail(const QString& relative) const;
  void ThumbnailReady(const QString& relative, const QImage& image, const PictureFacts& facts, bool asked_to_show);
  void Work();
  bool InCategory(const QString& relative) const;

  QString folder_;   // written under mutex_
  QStringList all_;  // every picture found so far
  std::set<QString> known_;
  QString category_;
  std::vector<int> rows_;  // indexes into all_ of the rows shown
  mutable QCache<QString, QImage> cache_{4000};
  int made_ = 0;
  QHash<QString, PictureFacts> facts_;
  std::set<QString> facts_queued_;

  // The thumbnail thread: the latest request first, since that is what is on screen now.
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  mutable std::vector<QString> wanted_;
  mutable std::set<QString> pending_;
  std::deque<QString> facts_wanted_;  // taken when no thumbnail is wanted
  bool stopping_ = false;
  std::thread worker_;
};

class PictureBrowser : public QWidget {
  Q_OBJECT

 public:
  explicit PictureBrowser(const QString& folder, QWidget* parent = nullptr);
  ~PictureBrowser() override;

  QString Folder() const { return folder_; }
  // Reads the folder again now (it is also read every few seconds).
  void Rescan();
  PictureModel* Model() const { return model_; }
  // Opens a picture with the desktop's viewer; replaceable for tests.
  std::function<void(const QString&)> picture_opener;

 private:
  void ScanDone(const QStringList& found);
  void ShowSimilar();

  QString folder_;
  PictureModel* model_ = nullptr;
  QListView* grid_ = nullptr;
  QComboBox* categories_ = nullptr;
  QLabel* count_ = nullptr;
  QPointer<SimilarPicturesDialog> similar_;
  QTimer* rescan_timer_ = nullptr;
  std::thread scanner_;
  bool scanning_ = false;
};

// The pictures under `folder`: its own files and those of its sub folders (the categories), as
// paths relative to it, sorted by name within each folder.
QStringList ListPictures(const QString& folder);

}  // namespace vantrel::ui
