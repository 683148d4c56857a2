/*
 * Shows the pictures of a folder and its direct subfolders as a grid of thumbnails that follows
 * the files as they come and go. A timer starts a scan on a thread of its own, which posts the
 * paths it found back to the GUI thread, where the model merges them and new categories join the
 * filter. Painting a cell asks the model for its thumbnail; the model's worker thread makes it and
 * posts it back the same way. That worker shares only the request queues, the pending set, the
 * folder and the stop flag with the GUI, under one mutex; rows, cache and facts stay on the GUI
 * thread.
 */
#include "ui/picture_browser.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace vantrel::ui {

namespace {

constexpr int kRescanMs = 3000;
const QString kAllCategories = QStringLiteral("全部类别");
const QString kSimilarPictures = QStringLiteral("相似图片");

bool IsPictureName(const QString& name) {
  static const QStringList suffixes = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                       QStringLiteral("gif"), QStringLiteral("bmp"),  QStringLiteral("webp"),
                                       QStringLiteral("svg"), QStringLiteral("ico"),  QStringLiteral("tif"),
                                       QStringLiteral("tiff"), QStringLiteral("avif")};
  // suffix() is what follows the last dot, so "a.b.JPG" counts as a picture and a name without a
  // dot does not.
  return suffixes.contains(QFileInfo(name).suffix(), Qt::CaseInsensitive);
}

// The category is the subfolder's name: "cats/a.jpg" gives "cats", while "a.jpg", lying in the
// folder itself, gives an empty string.
QString CategoryOf(const QString& relative) {
  const qsizetype slash = relative.indexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : relative.left(slash);
}

// The thumbnail of the picture at `path`, and what it tells of the picture in `facts`.
QImage MakeThumbnail(const QString& path, PictureFacts& facts) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  facts.bytes = QFileInfo(path).size();
  const int edge = PictureModel::kThumbnailSize;
  // Scaling is asked of the reader before it decodes, which for some formats avoids building the
  // full image. The longer side becomes `edge`: a picture four edges wide and two high comes out
  // one edge by half an edge. Smaller pictures are not enlarged.
  if (size.isValid() && (size.width() > edge || size.height() > edge))
    reader.setScaledSize(size.scaled(edge, edge, Qt::KeepAspectRatio));
  QImage image = reader.read();
  // Catches an image that is still too large, as when the reader could not tell the size before
  // decoding.
  if (!image.isNull() && (image.width() > edge || image.height() > edge))
    image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // For an unreadable picture only the byte count is filled in; size and hash keep their defaults.
  if (!image.isNull()) {
    facts.size = size.isValid() ? size : image.size();
    HashThumbnail(image, facts);
  }
  return image;
}

}  // namespace

// Paths are relative to `folder` and use '/': first its own pictures by name, then those of each
// subfolder in turn. Deeper levels are not searched.
QStringList ListPictures(const QString& folder) {
  QStringList found;
  const QDir root(folder);
  QStringList own;
  QStringList sub_folders;
  for (const QFileInfo& info : root.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    if (info.isDir())
      sub_folders.append(info.fileName());
    else if (IsPictureName(info.fileName()))
      own.append(info.fileName());
  }
  found = own;
  for (const QString& sub : sub_folders)
    for (const QString& name : QDir(root.filePath(sub)).entryList(QDir::Files, QDir::Name))
      if (IsPictureName(name)) found.append(sub + QLatin1Char('/') + name);
  return found;
}

PictureModel::PictureModel(QObject* parent) : QAbstractListModel(parent) {
  worker_ = std::thread([this] { Work(); });
}

// The flag is set under the mutex so that the worker cannot miss the wake-up between testing its
// condition and going to sleep. Requests still queued are abandoned, but a thumbnail being made is
// finished before join() returns. Results already posted are dropped when the QObject base is
// destroyed.
PictureModel::~PictureModel() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

bool PictureModel::InCategory(const QString& relative) const {
  return category_.isEmpty() || CategoryOf(relative) == category_;
}

// Merges a complete listing into the model. `all_` holds every known path and `rows_` the indexes
// into it that the category lets through, so new paths may only be appended; any removal shifts
// the indexes and means building `rows_` again.
void PictureModel::SetPictures(const QString& folder, const QStringList& relative_paths) {
  if (folder != folder_) {
    beginResetModel();
    {
      std::lock_guard lock(mutex_);  // the thumbnail thread reads it
      folder_ = folder;
      facts_wanted_.clear();
    }
    all_.clear();
    known_.clear();
    rows_.clear();
    facts_.clear();
    facts_queued_.clear();
    endResetModel();
  }
  // Pictures moved away (to the trash from the similar-pictures view, or by hand) leave the grid.
  const QSet<QString> listed(relative_paths.begin(), relative_paths.end());
  bool changed = false;
  // One vanished path is enough for a full reset. Its facts and cached thumbnail go too, so a file
  // that later returns under the same name is read afresh.
  if (std::any_of(all_.begin(), all_.end(), [&](const QString& path) { return !listed.contains(path); })) {
    beginResetModel();
    QStringList kept;
    for (const QString& path : all_) {
      if (listed.contains(path)) {
        kept.append(path);
      } else {
        known_.erase(path);
        facts_.remove(path);
        cache_.remove(path);
      }
    }
    all_ = kept;
    rows_.clear();
    for (int i = 0; i < all_.size(); ++i)
      if (InCategory(all_[i])) rows_.push_back(i);
    endResetModel();
    changed = true;
  }
  // Paths already known, or listed twice, are skipped by the insert into `known_`. With 5 paths
  // known and 3 rows shown, two new pictures of the current category get indexes 5 and 6 and are
  // announced as rows 3 to 4. The view keeps its place because nothing before them changes.
  std::vector<int> added;
  for (const QString& path : relative_paths) {
    if (!known_.insert(path).second) continue;
    all_.append(path);
    changed = true;
    if (InCategory(path)) added.push_back(static_cast<int>(all_.size()) - 1);
  }
  if (!added.empty()) {
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    rows_.insert(rows_.end(), added.begin(), added.end());
    endInsertRows();
  }
  if (changed) Q_EMIT PicturesChanged();
}

void PictureModel::SetCategory(const QString& category) {
  beginResetModel();
  category_ = category;
  rows_.clear();
  for (int i = 0; i < all_.size(); ++i)
    if (InCategory(all_[i])) rows_.push_back(i);
  endResetModel();
}

// Gives an empty string for a row out of range, which the browser takes as nothing to open.
QString PictureModel::PathAt(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
  return QDir(folder_).filePath(all_[rows_[static_cast<std::size_t>(row)]]);
}

int PictureModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// A missing thumbnail is requested from here, so only cells the view actually paints cause work.
// The blank returned meanwhile is replaced once ThumbnailReady() emits dataChanged() and the view
// asks again. An image the cache has since evicted is requested anew in the same way.
QVariant PictureModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const QString& relative = all_[rows_[static_cast<std::size_t>(index.row())]];
  switch (role) {
    case Qt::DisplayRole:
      return QFileInfo(relative).fileName();
    case Qt::ToolTipRole:
      return relative;
    case Qt::DecorationRole: {
      if (const QImage* image = cache_.object(relative)) return QPixmap::fromImage(*image);
      RequestThumbnail(relative);
      // A blank of the thumbnail's size meanwhile: the grid sizes all cells after the first one
      // it lays out, and a cell without a picture would leave every thumbnail a thin strip.
      static const QPixmap blank = [] {
        QPixmap pixmap(kThumbnailSize, kThumbnailSize);
        pixmap.fill(Qt::transparent);
        return pixmap;
      }();
      return blank;
    }
    default:
      return {};
  }
}

void PictureModel::RequestThumbnail(const QString& relative) const {
  {
    std::lock_guard lock(mutex_);
    // A path stays in `pending_` until its thumbnail has arrived, not just until the worker takes
    // it, so repaints in between do not queue it twice.
    if (!pending_.insert(relative).second) return;
    wanted_.push_back(relative);
  }
  wake_.notify_one();
}

// Queues every picture that has no facts yet and is not already waiting for them, so calling it
// repeatedly is cheap. Results come in one by one, each announced by FactsChanged().
void PictureModel::RequestFacts() {
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    for (const QString& path : all_) {
      if (facts_.contains(path) || !facts_queued_.insert(path).second) continue;
      facts_wanted_.push_back(path);
      queued = true;
    }
  }
  if (queued) wake_.notify_one();
}

// May be a partial list while the worker is still busy; it keeps the order of `all_`.
QList<QPair<QString, PictureFacts>> PictureModel::KnownFacts() const {
  QList<QPair<QString, PictureFacts>> known;
  for (const QString& path : all_) {
    const auto it = facts_.constFind(path);
    if (it != facts_.constEnd()) known.append({path, *it});
  }
  return known;
}

// Runs on the GUI thread for each result the worker posts. `asked_to_show` tells whether the
// request came from a cell or from RequestFacts(); only the former has an entry in `pending_` to
// release.
void PictureModel::ThumbnailReady(const QString& relative, const QImage& image, const PictureFacts& facts,
                                  bool asked_to_show) {
  ++made_;
  // An unreadable picture keeps an empty cell instead of being asked for again and again.
  cache_.insert(relative, new QImage(image.isNull() ? QImage(1, 1, QImage::Format_ARGB32_Premultiplied) : image));
  if (asked_to_show) {
    std::lock_guard lock(mutex_);
    pending_.erase(relative);
  }
  // The picture may have left the listing while it was being read; its facts are then not stored.
  if (known_.count(relative) != 0) facts_.insert(relative, facts);
  // A thumbnail made for a cell also answers a waiting facts request. The erase stands first so
  // that it runs in both cases.
  if (facts_queued_.erase(relative) != 0 || !asked_to_show) Q_EMIT FactsChanged();
  const int at = static_cast<int>(all_.indexOf(relative));
  const auto row = std::find(rows_.begin(), rows_.end(), at);
  // No row means the category hides the picture or it is gone: indexOf() then gives -1, which
  // `rows_` never holds.
  if (row == rows_.end()) return;
  const QModelIndex changed = index(static_cast<int>(row - rows_.begin()));
  Q_EMIT dataChanged(changed, changed, {Qt::DecorationRole});
}

void PictureModel::Work() {
  while (true) {
    QString relative;
    QString folder;
    bool asked_to_show = true;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !wanted_.empty() || !facts_wanted_.empty(); });
      if (stopping_) return;
      if (!wanted_.empty()) {
        // The newest request is served first, since it most likely belongs to a cell now on
        // screen.
        relative = wanted_.back();
        wanted_.pop_back();
        // Requests pile up while the user scrolls; the cells long gone from the screen are
        // asked for again when they come back.
        if (wanted_.size() > 400) {
          // With 401 requests left, the oldest 201 are dropped and the newest 200 kept. The
          // dropped ones must leave `pending_` as well, or RequestThumbnail() would refuse them
          // for good.
          for (auto it = wanted_.begin(); it != wanted_.end() - 200; ++it) pending_.erase(*it);
          wanted_.erase(wanted_.begin(), wanted_.end() - 200);
        }
      } else {
        // Facts for the similar-pictures view, when no cell on screen waits for its thumbnail.
        relative = facts_wanted_.front();
        facts_wanted_.pop_front();
        asked_to_show = false;
      }
      // Copied under the lock so that the slow decoding below runs without it and does not hold up
      // the GUI thread.
      folder = folder_;
    }
    PictureFacts facts;
    QImage image = MakeThumbnail(QDir(folder).filePath(relative), facts);
    QMetaObject::invokeMethod(
        this, [this, relative, image, facts, asked_to_show] { ThumbnailReady(relative, image, facts, asked_to_show); },
        Qt::QueuedConnection);
  }
}

PictureBrowser::PictureBrowser(const QString& folder, QWidget* parent)
    : QWidget(parent, Qt::Window), folder_(folder) {
  setObjectName(QStringLiteral("pictureBrowser"));
  // Esc closes the browser as it closes a dialog (an open category list closes first: it is a
  // window of its own).
  auto* close_key = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close_key, &QShortcut::activated, this, &QWidget::close);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  categories_ = new QComboBox(this);
  categories_->setObjectName(QStringLiteral("categoryFilter"));
  // The empty data is what SetCategory() takes as no filter.
  categories_->addItem(kAllCategories, QString());
  categories_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("pictureCount"));
  top->addWidget(new QLabel(QStringLiteral("类别："), this));
  top->addWidget(categories_);
  top->addStretch(1);
  top->addWidget(count_);
  auto* similar = new QPushButton(kSimilarPictures, this);
  similar->setObjectName(QStringLiteral("similarButton"));
  similar->setAutoDefault(false);
  connect(similar, &QPushButton::clicked, this, &PictureBrowser::ShowSimilar);
  top->addWidget(similar);
  layout->addLayout(top);

  model_ = new PictureModel(this);
  grid_ = new QListView(this);
  grid_->setObjectName(QStringLiteral("pictureGrid"));
  grid_->setViewMode(QListView::IconMode);
  grid_->setMovement(QListView::Static);
  grid_->setResizeMode(QListView::Adjust);
  grid_->setUniformItemSizes(true);
  grid_->setIconSize(QSize(PictureModel::kThumbnailSize, PictureModel::kThumbnailSize));
  grid_->setGridSize(QSize(PictureModel::kThumbnailSize + 28, PictureModel::kThumbnailSize + 28));
  grid_->setTextElideMode(Qt::ElideMiddle);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setModel(model_);
  layout->addWidget(grid_, 1);
  resize(760, 520);

  // The lambda below looks this member up at each activation, so replacing it later takes effect;
  // it must not be left empty.
  picture_opener = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  auto open = [this](const QModelIndex& index) {
    const QString path = model_->PathAt(index.row());
    if (!path.isEmpty()) picture_opener(path);
  };
  // A double click or Enter (the view's activation) opens the picture; a single click selects.
  connect(grid_, &QListView::activated, this, open);
  connect(categories_, &QComboBox::currentIndexChanged, this, [this] {
    model_->SetCategory(categories_->currentData().toString());
    count_->setText(QStringLiteral("%1 张图片").arg(model_->rowCount()));
  });

  rescan_timer_ = new QTimer(this);
  rescan_timer_->setInterval(kRescanMs);
  connect(rescan_timer_, &QTimer::timeout, this, &PictureBrowser::Rescan);
  rescan_timer_->start();
  Rescan();
}

// The scan thread posts to `this`, so it has to end before the object does; destroying a joinable
// std::thread would also terminate the program.
PictureBrowser::~PictureBrowser() {
  if (scanner_.joinable()) scanner_.join();
}

void PictureBrowser::Rescan() {
  // `scanning_` is touched on the GUI thread only and cleared by ScanDone(), so timer ticks during
  // a slow scan are skipped rather than piled up.
  if (scanning_) return;
  scanning_ = true;
  // The previous thread has already posted its result, so this hardly waits. It is needed because
  // assigning over a joinable std::thread terminates the program.
  if (scanner_.joinable()) scanner_.join();
  // Listing a folder of thousands of pictures takes a while on a slow disk: off the GUI thread.
  scanner_ = std::thread([this, folder = folder_] {
    QStringList found = ListPictures(folder);
    QMetaObject::invokeMethod(this, [this, found] { ScanDone(found); }, Qt::QueuedConnection);
  });
}

void PictureBrowser::ShowSimilar() {
  if (similar_ == nullptr) {
    similar_ = new SimilarPicturesDialog(model_, [this] { Rescan(); }, this);
    similar_->setAttribute(Qt::WA_DeleteOnClose);
  }
  similar_->show();
  similar_->raise();
  similar_->activateWindow();
}

void PictureBrowser::ScanDone(const QStringList& found) {
  scanning_ = false;
  // The first pictures are shown from the top; later ones come in at the end without moving
  // the view.
  const bool first = model_->rowCount() == 0;
  model_->SetPictures(folder_, found);
  if (first) grid_->scrollToTop();
  for (const QString& path : found) {
    const QString category = CategoryOf(path);
    if (!category.isEmpty() && categories_->findData(category) < 0) categories_->addItem(category, category);
  }
  // Counts the rows shown, so with a category chosen it is that category's number and not the
  // folder's.
  count_->setText(QStringLiteral("%1 张图片").arg(model_->rowCount()));
}

}  // namespace vantrel::ui
