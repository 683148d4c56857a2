/*
 * Finds pictures that look alike and lets the user move all but the largest of each group to the
 * trash. A thumbnail is reduced to a 64-bit hash and a mean brightness, and pairs close in both
 * are joined into groups. The dialog is driven by the model's signals: it requests facts, waits
 * while some are pending, then regroups and rebuilds the tree. The groups last shown are what the
 * trash button acts on, and the names moved away are remembered so that a model still listing them
 * does not bring them back.
 */
#include "ui/similar_pictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <bit>
#include <numeric>

#include "ui/picture_browser.h"

namespace vantrel::ui {

namespace {

const QString kTitle = QStringLiteral("相似图片");
const QString kComparing = QStringLiteral("正在比较图片：还有 %1 张");
const QString kGroupsFound = QStringLiteral("%1 组相似图片，共 %2 张");
const QString kNoneSimilar = QStringLiteral("没有相似的图片");
const QString kGroupLabel = QStringLiteral("第 %1 组（%2 张）");
const QString kKeep = QStringLiteral("保留");
const QString kToTrash = QStringLiteral("移到回收站");
const QString kTrashButton = QStringLiteral("保留最大，其余移到回收站");
const QString kCloseButton = QStringLiteral("关闭");
const QString kTrashQuestion = QStringLiteral("保留每组中最大的图片，把其余 %1 张移到回收站吗？");
const QString kNotTrashed = QStringLiteral("以下图片未能移到回收站：\n%1");
// The order must match the texts given to each picture's row in ShowGroups.
const QStringList kColumns = {QStringLiteral("文件"), QStringLiteral("大小"), QStringLiteral("尺寸"),
                              QStringLiteral("处理")};

// Bits two hashes of one picture may differ in (of 64), and the grey levels their brightness
// may differ by: a half-size JPEG of a PNG stays within a few bits; different pictures differ in
// about half of them. A plain picture's hash is all zeros whatever its colour, so brightness
// tells plain pictures of different colours apart.
constexpr int kMaxHashDistance = 8;
constexpr int kMaxBrightnessGap = 24;

// Most pixels first, then most bytes.
bool Larger(const PictureFacts& a, const PictureFacts& b) {
  // Widened before multiplying: 50000 x 50000 is 2.5 billion pixels, more than a 32-bit int holds.
  const qint64 area_a = qint64(a.size.width()) * a.size.height();
  const qint64 area_b = qint64(b.size.width()) * b.size.height();
  if (area_a != area_b) return area_a > area_b;
  return a.bytes > b.bytes;
}

// Whether `moved` (a file's path after QFile::moveToTrash) lies in a trash: <trash>/files/name,
// where <trash> is "Trash" (the home trash), ".Trash-<uid>" or ".Trash/<uid>" (a disk's own).
bool InATrash(const QString& moved) {
  // cdUp() changes `files` itself, so the checks climb one level at a time. For
  // .Trash/1000/files/a.jpg the first step up reaches "1000", which matches neither name, and the
  // second reaches ".Trash".
  QDir files = QFileInfo(moved).absoluteDir();
  if (files.dirName() != QStringLiteral("files") || !files.cdUp()) return false;
  const QString trash = files.dirName();
  if (trash == QStringLiteral("Trash") || trash.startsWith(QStringLiteral(".Trash-"))) return true;
  return files.cdUp() && files.dirName() == QStringLiteral(".Trash");
}

// Moves the file at `path` to the desktop's trash. When no trash can be made (its folder is not
// writable), QFile::moveToTrash still moves the file, into "files/" under the working folder;
// such a move is undone and counts as a failure.
bool MoveToTrash(const QString& path) {
  QFile file(path);
  if (!file.moveToTrash()) return false;
  // After a successful move the QFile names the file's new place, the only clue to where it went.
  const QString moved = file.fileName();
  if (InATrash(moved)) return true;
  const QFileInfo stray(moved);
  // The picture goes back first, because rmdir removes only empty folders: "files" can go once the
  // picture has left it, and either folder stays if it holds anything else.
  QFile::rename(moved, path);
  QDir trash = stray.absoluteDir();
  trash.cdUp();
  QFile::remove(trash.filePath(QStringLiteral("info/") + stray.fileName() + QStringLiteral(".trashinfo")));
  trash.rmdir(QStringLiteral("info"));
  trash.rmdir(QStringLiteral("files"));
  return false;
}

}  // namespace

void HashThumbnail(const QImage& thumbnail, PictureFacts& facts) {
  // Painting over white before scaling keeps colours hidden under transparent pixels out of the
  // averages.
  QImage flat(thumbnail.size(), QImage::Format_RGB32);
  flat.fill(Qt::white);
  {
    QPainter painter(&flat);
    painter.drawImage(0, 0, thumbnail);
  }
  // Nine columns give eight neighbouring pairs in a row, so eight rows give 64 bits. The
  // proportions are dropped on purpose, so every picture fits the same grid.
  const QImage grey =
      flat.scaled(9, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_Grayscale8);
  std::uint64_t hash = 0;
  int sum = 0;
  for (int y = 0; y < 8; ++y) {
    const uchar* row = grey.constScanLine(y);
    for (int x = 0; x < 8; ++x) {
      // Each pair shifts the earlier ones up, so the top left pair ends in the highest bit. Equal
      // neighbours give 0.
      hash = (hash << 1) | (row[x] < row[x + 1] ? 1u : 0u);
      sum += row[x];
    }
    // The ninth pixel has no right neighbour and so no bit, but it counts in the mean over 9 x 8 =
    // 72 pixels.
    sum += row[8];
  }
  facts.hash = hash;
  facts.brightness = sum / 72;
  facts.readable = true;
}

bool AreSimilar(const PictureFacts& a, const PictureFacts& b) {
  // The XOR leaves a 1 for each differing bit. Both limits are inclusive: 8 bits and 24 grey
  // levels still match, 9 or 25 do not. Without the readable test, two untouched records (hash 0,
  // brightness 0) would count as one picture.
  return a.readable && b.readable && std::popcount(a.hash ^ b.hash) <= kMaxHashDistance &&
         std::abs(a.brightness - b.brightness) <= kMaxBrightnessGap;
}

// Joins similar pairs with a union-find over list positions. Similarity spreads through a chain:
// if A and B differ in 6 bits and B and C in 6, all three share a group even when A and C differ
// in 12.
std::vector<QStringList> GroupSimilar(const QList<QPair<QString, PictureFacts>>& pictures) {
  const std::size_t n = static_cast<std::size_t>(pictures.size());
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  // Follows parents up to the one that is its own parent, shortening the path on the way so later
  // lookups are quicker.
  auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  // Only pictures of about one brightness can be similar: walked in order of brightness, each is
  // compared with those that follow within the gap, not with the whole folder.
  std::vector<std::size_t> by_brightness(n);
  std::iota(by_brightness.begin(), by_brightness.end(), 0);
  const auto facts = [&](std::size_t i) -> const PictureFacts& { return pictures[qsizetype(i)].second; };
  std::stable_sort(by_brightness.begin(), by_brightness.end(),
                   [&](std::size_t a, std::size_t b) { return facts(a).brightness < facts(b).brightness; });
  for (std::size_t x = 0; x < n; ++x) {
    const std::size_t i = by_brightness[x];
    for (std::size_t y = x + 1; y < n; ++y) {
      const std::size_t j = by_brightness[y];
      // The order is ascending, so everything further on is at least as far away. With 40, 60 and
      // 70, the first is compared with 60 and stops at 70 (a gap of 30), while 60 is still
      // compared with 70.
      if (facts(j).brightness - facts(i).brightness > kMaxBrightnessGap) break;
      if (!AreSimilar(facts(i), facts(j))) continue;
      const std::size_t a = root(i), b = root(j);
      // The lower position becomes the root, so a group's root is its earliest picture in the
      // list. The order of `members`, and so of the groups, relies on this.
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  std::vector<std::vector<std::size_t>> members(n);
  for (std::size_t i = 0; i < n; ++i) members[root(i)].push_back(i);
  std::vector<QStringList> groups;
  for (std::vector<std::size_t>& group : members) {
    if (group.size() < 2) continue;
    // Full ties keep their list order, so which picture comes first, and is kept, does not vary
    // between runs.
    std::stable_sort(group.begin(), group.end(), [&](std::size_t a, std::size_t b) {
      return Larger(pictures[qsizetype(a)].second, pictures[qsizetype(b)].second);
    });
    QStringList names;
    for (std::size_t i : group) names.append(pictures[qsizetype(i)].first);
    groups.push_back(names);
  }
  return groups;
}

SimilarPicturesDialog::SimilarPicturesDialog(PictureModel* model, std::function<void()> rescan, QWidget* parent)
    : QDialog(parent), model_(model), rescan_(std::move(rescan)) {
  setObjectName(QStringLiteral("similarPictures"));
  setWindowTitle(kTitle);
  auto* layout = new QVBoxLayout(this);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("similarStatus"));
  layout->addWidget(status_);
  groups_ = new QTreeWidget(this);
  groups_->setObjectName(QStringLiteral("similarGroups"));
  groups_->setHeaderLabels(kColumns);
  groups_->setRootIsDecorated(true);
  groups_->setUniformRowHeights(true);
  groups_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int column = 1; column < kColumns.size(); ++column)
    groups_->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  layout->addWidget(groups_, 1);
  auto* buttons = new QHBoxLayout;
  trash_ = new QPushButton(kTrashButton, this);
  trash_->setObjectName(QStringLiteral("trashSmallerButton"));
  // Keeps Enter in the dialog from pressing the button that moves files.
  trash_->setAutoDefault(false);
  trash_->setEnabled(false);
  auto* close = new QPushButton(kCloseButton, this);
  close->setObjectName(QStringLiteral("closeButton"));
  close->setAutoDefault(false);
  buttons->addWidget(trash_);
  buttons->addStretch(1);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  resize(640, 420);

  connect(trash_, &QPushButton::clicked, this, &SimilarPicturesDialog::TrashTheSmaller);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  connect(model_, &PictureModel::FactsChanged, this, &SimilarPicturesDialog::FactsCameIn);
  // Pictures saved or moved meanwhile: the groups are made again from what the folder holds.
  connect(model_, &PictureModel::PicturesChanged, this, &SimilarPicturesDialog::PicturesChanged);
  PicturesChanged();
}

void SimilarPicturesDialog::PicturesChanged() {
  // The direct call that follows covers the case where every fact is already known and nothing is
  // left to wait for.
  model_->RequestFacts();
  FactsCameIn();
}

void SimilarPicturesDialog::FactsCameIn() {
  const int pending = model_->FactsPending();
  if (pending > 0) {
    status_->setText(kComparing.arg(pending));
    // The tree may still show older groups while facts are pending, so they cannot be acted on
    // until ShowGroups has run again.
    trash_->setEnabled(false);
    return;
  }
  ShowGroups();
}

void SimilarPicturesDialog::ShowGroups() {
  QList<QPair<QString, PictureFacts>> known = model_->KnownFacts();
  known.removeIf([this](const auto& picture) { return trashed_.contains(picture.first); });
  QHash<QString, PictureFacts> facts;
  for (const auto& [name, picture] : known) facts.insert(name, picture);
  shown_ = GroupSimilar(known);

  groups_->clear();
  int pictures = 0;
  const QLocale locale;
  for (std::size_t g = 0; g < shown_.size(); ++g) {
    const QStringList& group = shown_[g];
    pictures += static_cast<int>(group.size());
    auto* top = new QTreeWidgetItem(groups_, {kGroupLabel.arg(g + 1).arg(group.size())});
    for (qsizetype i = 0; i < group.size(); ++i) {
      // Every name in a group came from `known`, so the lookup finds an entry and inserts none.
      const PictureFacts& picture = facts[group[i]];
      auto* item = new QTreeWidgetItem(
          top, {group[i], locale.formattedDataSize(picture.bytes, 1, QLocale::DataSizeTraditionalFormat),
                QStringLiteral("%1 × %2").arg(picture.size.width()).arg(picture.size.height()),
                i == 0 ? kKeep : kToTrash});
      item->setToolTip(0, QDir(model_->Folder()).filePath(group[i]));
    }
    top->setExpanded(true);
  }
  status_->setText(shown_.empty() ? kNoneSimilar : kGroupsFound.arg(shown_.size()).arg(pictures));
  trash_->setEnabled(!shown_.empty());
  if (groups_->topLevelItemCount() > 0 && groups_->currentItem() == nullptr)
    groups_->setCurrentItem(groups_->topLevelItem(0));
}

void SimilarPicturesDialog::TrashTheSmaller() {
  QStringList smaller;
  // The first name of each group is its largest picture, so mid(1) leaves out exactly the one to
  // keep.
  for (const QStringList& group : shown_) smaller.append(group.mid(1));
  if (smaller.isEmpty()) return;
  QMessageBox question(QMessageBox::Question, kTitle, kTrashQuestion.arg(smaller.size()),
                       QMessageBox::Yes | QMessageBox::No, this);
  question.setDefaultButton(QMessageBox::No);
  // exec() runs an event loop in which the groups may be rebuilt; `smaller` is a separate list, so
  // what is moved is what the question counted.
  if (question.exec() != QMessageBox::Yes) return;

  const QDir folder(model_->Folder());
  QStringList failed;
  for (const QString& relative : smaller) {
    if (MoveToTrash(folder.filePath(relative)))
      trashed_.append(relative);
    else
      failed.append(relative);
  }
  // Regrouping relies on `trashed_`, since the model may list the moved files until the rescan.
  // Files that failed are not in it and stay in their groups.
  ShowGroups();
  if (rescan_) rescan_();
  if (!failed.isEmpty()) {
    QMessageBox warning(QMessageBox::Warning, kTitle, kNotTrashed.arg(failed.join(QLatin1Char('\n'))),
                        QMessageBox::Ok, this);
    warning.exec();
  }
}

}  // namespace vantrel::ui
