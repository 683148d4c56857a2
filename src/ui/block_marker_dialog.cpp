/*
 * Lays out the marker window and passes its adds, deletes and text limits to manager_, which does
 * the work on the table. Reads run on threads started by StartFill and come back as queued calls
 * to ShowRows, so the widgets are touched on the GUI thread alone. Add and Delete are handed
 * StartFill as a callback, to read the table again. The edits are kept in step with the strings
 * being added through in_hand_, while limiting_ keeps the window's own setText calls from running
 * the limits again.
 */
#include "ui/block_marker_dialog.h"

#include <QApplication>

#include <algorithm>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

#include "app/task_host.h"
#include "text/encoding.h"
#include "ui/controls.h"
#include "ui/dialog_units.h"
#include "ui/program_icon.h"

namespace vantrel::ui {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string G(const QString& text) { return text.toStdString(); }

}  // namespace

// sink_ is built before manager_, which is given it. Open has to come before the first StartFill,
// and the event filter goes in only once the edits it compares against exist.
BlockMarkerDialog::BlockMarkerDialog(TaskHost& host, QWidget* parent)
    : QDialog(parent), sink_([this] { SyncEdits(); }, host.messages()), manager_(sink_) {
  setObjectName(QStringLiteral("blockMarkerDialog"));
  setWindowTitle(QStringLiteral("提取标记管理"));
  setWindowIcon(ProgramIcon());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFont(DialogFont(8));
  const DialogBaseUnits base = BaseUnitsOf(font());
  setFixedSize(DluX(base, 462), DluY(base, 193));

  QLabel* last_label = nullptr;
  auto label = [&](const char* text, int x, int y, int w, int h) {
    last_label = new QLabel(QString::fromUtf8(text), this);
    PlaceControl(last_label, DluRect(base, x, y, w, h));
  };
  // An edit starts after its label, which may have needed more room than designed.
  auto edit = [&](const char* name, int x, int y, int w, int h) {
    auto* made = new QLineEdit(this);
    made->setObjectName(QString::fromLatin1(name));
    QRect placed = DluRect(base, x, y, w, h);
    // setLeft keeps the right edge, so an edit pushed by its label gets narrower instead of
    // running into what follows. After a label ending at pixel 60 the edit starts at 62 or later.
    if (last_label != nullptr) placed.setLeft(std::max(placed.left(), last_label->geometry().right() + 2));
    made->setGeometry(placed);
    last_label->setBuddy(made);
    return made;
  };
  label("域名：", 9, 9, 25, 8);
  host_edit_ = edit("hostEdit", 32, 7, 73, 14);
  label("头标记：", 111, 9, 33, 8);
  head_edit_ = edit("headMarkerEdit", 140, 7, 175, 14);
  label("尾标记：", 321, 9, 33, 8);
  tail_edit_ = edit("tailMarkerEdit", 350, 7, 70, 14);
  auto* add = new QPushButton(QStringLiteral("添加"), this);
  add->setObjectName(QStringLiteral("addMarkerButton"));
  // Enter in an edit already reaches OnAdd through eventFilter, which then lets the key go on to
  // the dialog, so this button must not become the default there.
  add->setAutoDefault(false);
  // The button takes the room its text needs from the end of the tail marker's edit.
  const QRect add_rect = DluRect(base, 423, 7, 32, 14);
  const int add_width = std::max(add_rect.width(), add->sizeHint().width());
  // The difference is zero or negative: a button designed 56 pixels wide that needs 70 takes 14
  // off the edit's right end and itself starts 14 further left, its right edge unmoved.
  tail_edit_->setGeometry(tail_edit_->geometry().adjusted(0, 0, add_rect.width() - add_width, 0));
  PlaceControl(add, QRect(add_rect.right() + 1 - add_width, add_rect.top(), add_width, add_rect.height()));

  list_ = new QTableWidget(0, 4, this);
  list_->setObjectName(QStringLiteral("markerList"));
  list_->setGeometry(DluRect(base, 7, 23, 448, 163));
  SetUpReportList(list_);
  // The columns take 1, 2, 5 and 2 tenths, the last less 3 pixels: a 700 pixel list gives 70, 140,
  // 350 and 137.
  const int w = list_->width() / 10;
  const struct {
    const char* heading;
    Qt::Alignment alignment;
    int width;
  } columns[] = {{"ID", Qt::AlignCenter, w},
                 {"域名", Qt::AlignLeft | Qt::AlignVCenter, 2 * w},
                 {"头标记", Qt::AlignLeft | Qt::AlignVCenter, 5 * w},
                 {"尾标记", Qt::AlignLeft | Qt::AlignVCenter, 2 * w - 3}};
  for (int i = 0; i < 4; ++i) {
    auto* heading = new QTableWidgetItem(QString::fromUtf8(columns[i].heading));
    heading->setTextAlignment(columns[i].alignment);
    list_->setHorizontalHeaderItem(i, heading);
    list_->setColumnWidth(i, columns[i].width);
  }

  // The default button and the cancel button of the layout are never shown.
  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setGeometry(DluRect(base, 354, 172, 50, 14));
  ok->setDefault(true);
  ok->hide();
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setAutoDefault(false);
  cancel->setGeometry(DluRect(base, 405, 172, 50, 14));
  cancel->hide();

  menu_ = new QMenu(QStringLiteral("PopUpMenu"), this);
  menu_->setObjectName(QStringLiteral("markerMenu"));
  QAction* remove = menu_->addAction(QStringLiteral("删除"));
  remove->setObjectName(QStringLiteral("deleteMarkerAction"));

  connect(add, &QPushButton::clicked, this, &BlockMarkerDialog::OnAdd);
  connect(remove, &QAction::triggered, this, &BlockMarkerDialog::OnDeleteMarker);
  // The signal comes only under the custom menu policy set by SetUpReportList, and its point is
  // relative to the viewport, not to the list with its header.
  connect(list_, &QTableWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ShowPopupMenu(list_->viewport()->mapToGlobal(at)); });
  for (QLineEdit* field : {host_edit_, head_edit_, tail_edit_})
    connect(field, &QLineEdit::textChanged, this, [this, field] { OnEditChanged(field); });

  qApp->installEventFilter(this);
  manager_.Open();
  StartFill();
}

// The threads use manager_ and this, so they must end before the members go; destroying a
// std::thread that is still joinable terminates the process.
BlockMarkerDialog::~BlockMarkerDialog() {
  qApp->removeEventFilter(this);
  for (std::thread& fill : fills_) fill.join();
}

// Several reads may run at once, one thread per call. A finished thread stays in fills_ until
// WaitForFills or the destructor joins it.
void BlockMarkerDialog::StartFill() {
  fills_.emplace_back([this] {
    std::uint64_t sequence = 0;
    std::vector<BlockMarker> rows = manager_.Fill(&sequence);
    // The rows reach the list on the GUI thread; a read left over when the window has gone
    // is dropped with the window's pending events.
    QMetaObject::invokeMethod(
        this, [this, sequence, rows = std::move(rows)] { ShowRows(sequence, rows); },
        Qt::QueuedConnection);
  });
}

// Once the threads are joined their ShowRows calls are all queued, and sendPostedEvents runs them
// here without an event loop. Clearing fills_ matters because joining a thread twice throws.
void BlockMarkerDialog::WaitForFills() {
  for (std::thread& fill : fills_) fill.join();
  fills_.clear();
  QCoreApplication::sendPostedEvents(this);
}

// If read 3 arrives before read 2, read 2 is dropped, as 2 <= 3. A sequence still at 0 never
// changes the list, since shown_sequence_ starts at 0.
void BlockMarkerDialog::ShowRows(std::uint64_t sequence, const std::vector<BlockMarker>& rows) {
  if (sequence <= shown_sequence_) return;  // an older read finished late
  shown_sequence_ = sequence;
  list_->setRowCount(0);
  list_->setRowCount(static_cast<int>(rows.size()));
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const BlockMarker& row = rows[static_cast<std::size_t>(i)];
    // A position in the list, counted from 1, not a key of the table; OnDeleteMarker does not use
    // it.
    auto* number = new QTableWidgetItem(QString::number(i + 1));
    number->setTextAlignment(Qt::AlignCenter);
    list_->setItem(i, 0, number);
    list_->setItem(i, 1, new QTableWidgetItem(Q(row.host)));
    list_->setItem(i, 2, new QTableWidgetItem(Q(row.head)));
    list_->setItem(i, 3, new QTableWidgetItem(Q(row.tail)));
  }
}

// Does nothing outside OnAdd, where in_hand_ is null. Only edits whose text differs are written,
// because setText moves the cursor to the end.
void BlockMarkerDialog::SyncEdits() {
  if (in_hand_ == nullptr) return;
  limiting_ = true;
  const std::pair<QLineEdit*, const std::string*> fields[] = {
      {host_edit_, &in_hand_->host}, {head_edit_, &in_hand_->head}, {tail_edit_, &in_hand_->tail}};
  for (const auto& [edit, text] : fields)
    if (G(edit->text()) != *text) edit->setText(Q(*text));
  limiting_ = false;
}

void BlockMarkerDialog::OnAdd() {
  InHand texts{G(host_edit_->text()), G(head_edit_->text()), G(tail_edit_->text())};
  // Lets a SyncEdits called through sink_ while Add is running find these strings. It points at a
  // local, so it must be null again before OnAdd returns.
  in_hand_ = &texts;
  manager_.Add(texts.host, texts.head, texts.tail, [this] { StartFill(); });
  SyncEdits();
  in_hand_ = nullptr;
}

// Names the marker by its three texts as listed. A selected row yields several items, all of the
// same row under single selection, so the first one is enough.
void BlockMarkerDialog::OnDeleteMarker() {
  const QList<QTableWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  const int row = list_->row(selected.front());
  auto text = [&](int column) {
    const QTableWidgetItem* item = list_->item(row, column);
    return item == nullptr ? std::string() : G(item->text());
  };
  manager_.Delete(BlockMarker{text(1), text(2), text(3)}, [this] { StartFill(); });
}

// exec blocks until the menu closes, and choosing the delete action runs OnDeleteMarker from
// within it. The result is true even when the user picks nothing.
bool BlockMarkerDialog::ShowPopupMenu(const QPoint& global) {
  if (list_->selectedItems().isEmpty()) return false;
  menu_->exec(global);
  return true;
}

// The matching limit works on text in place and reports whether it cut anything. Writing the
// shorter text back fires textChanged again, and limiting_ makes that nested call return at once.
void BlockMarkerDialog::OnEditChanged(QLineEdit* edit) {
  if (limiting_) return;
  std::string text = G(edit->text());
  bool cut = false;
  if (edit == host_edit_) cut = manager_.LimitHost(text);
  if (edit == head_edit_) cut = manager_.LimitHead(text);
  if (edit == tail_edit_) cut = manager_.LimitTail(text);
  if (!cut) return;
  limiting_ = true;
  edit->setText(Q(text));
  limiting_ = false;
}

// TakeWindowKey leaves Enter in an edit alone, since it presses push buttons only, so the key
// still gets to OnAdd.
bool BlockMarkerDialog::eventFilter(QObject* watched, QEvent* event) {
  // A blank may stand in a marker (page text has them) but never in a domain.
  if (TakeWindowKey(this, watched, event, watched == host_edit_)) return true;
  // Enter in one of the three edits adds the marker.
  if (IsEnterPress(event) && (watched == host_edit_ || watched == head_edit_ || watched == tail_edit_)) OnAdd();
  return QDialog::eventFilter(watched, event);
}

void BlockMarkerDialog::closeEvent(QCloseEvent* event) {
  if (list_->rowCount() > 0) list_->setRowCount(0);
  QDialog::closeEvent(event);
}

}  // namespace vantrel::ui
