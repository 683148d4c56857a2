/*
 * Builds the keyword dialog and keeps its widgets a mirror of what manager_ holds. A click, Enter
 * or a selection change calls one manager_ method, then SyncWidgets reads the lists and the
 * selection back. Messages from manager_ pass through sink_, which runs SyncWidgets first and then
 * offers the text to NoteSuccess; what that does not take goes on to the host's messages. Two
 * guards stop the mirror from feeding itself: signals of the main list are blocked while it is
 * rewritten, and limiting_ mutes OnEditChanged while code sets an edit's text.
 */
#include "ui/keyword_manager_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <initializer_list>

#include "app/task_host.h"
#include "text/encoding.h"
#include "ui/controls.h"
#include "ui/dialog_units.h"
#include "ui/program_icon.h"

namespace vantrel::ui {

namespace {

// NoteSuccess compares these two texts byte for byte with what manager_ reports. If the wording
// differs on either side, the report comes up as a box instead of on the status line.
constexpr char kAddedText[] = "添加成功！";
constexpr char kDeletedText[] = "删除成功！";

// Q and G convert between UTF-8 std::string, which manager_ works with, and QString, which the
// widgets need.
QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string G(const QString& text) { return text.toStdString(); }

// Returns -1 when nothing is selected. It asks for the selection, not the current row, because a
// list can keep a current row with nothing selected.
int SelectedRow(const QListWidget* list) {
  const QList<QListWidgetItem*> items = list->selectedItems();
  return items.isEmpty() ? -1 : list->row(items.front());
}

// Rebuilds a list only when its items changed, so a selection the user made survives.
void ShowItems(QListWidget* list, const std::vector<std::string>& items) {
  // The counts are compared first, so the loop below never reads past the end of items: 3 rows
  // against 2 items stop here and go straight to the rebuild.
  bool same = list->count() == static_cast<int>(items.size());
  for (int i = 0; same && i < list->count(); ++i)
    same = list->item(i)->text() == Q(items[static_cast<std::size_t>(i)]);
  if (same) return;
  list->clear();
  for (const std::string& item : items) list->addItem(Q(item));
}

}  // namespace

// sink_ is initialised before manager_, which takes it. Its callbacks use the widgets, so manager_
// must report nothing before those exist; that is why Open comes last in the body.
KeywordManagerDialog::KeywordManagerDialog(TaskHost& host, QWidget* parent)
    : QDialog(parent),
      host_(host),
      sink_([this] { SyncWidgets(); }, host.messages(), [this](const std::string& text) { return NoteSuccess(text); }),
      manager_(sink_) {
  setObjectName(QStringLiteral("keywordManagerDialog"));
  setWindowTitle(QStringLiteral("关键字管理"));
  setWindowIcon(ProgramIcon());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  // The font must be set before the base units are taken from it, since every position and size
  // below is scaled by them.
  setFont(DialogFont(8));
  const DialogBaseUnits base = BaseUnitsOf(font());
  // A status line under the two frames says what the last add or delete did.
  setFixedSize(DluX(base, 341), DluY(base, 189 + 12));

  auto group = [&](const char* text, int x, int y, int w, int h) {
    auto* made = new QGroupBox(QString::fromUtf8(text), this);
    made->setGeometry(DluRect(base, x, y, w, h));
    // Puts the frame behind its siblings, so it cannot cover the controls placed inside it.
    made->lower();
  };
  auto label = [&](const char* text, int x, int y, int w, int h) {
    auto* made = new QLabel(QString::fromUtf8(text), this);
    PlaceControl(made, DluRect(base, x, y, w, h));
  };
  auto button = [&](const char* text, const char* name, int x, int y, int w, int h) {
    auto* made = new QPushButton(QString::fromUtf8(text), this);
    made->setObjectName(QString::fromLatin1(name));
    made->setAutoDefault(false);  // Enter presses the focused button only
    PlaceControl(made, DluRect(base, x, y, w, h));
    return made;
  };
  auto edit = [&](const char* name, int x, int y, int w, int h) {
    auto* made = new QLineEdit(this);
    made->setObjectName(QString::fromLatin1(name));
    made->setGeometry(DluRect(base, x, y, w, h));
    return made;
  };
  auto list = [&](const char* name, int x, int y, int w, int h) {
    auto* made = new QListWidget(this);
    made->setObjectName(QString::fromLatin1(name));
    made->setSelectionMode(QAbstractItemView::SingleSelection);
    // Tab leaves the list for the next control instead of stepping through its rows.
    made->setTabKeyNavigation(false);
    made->setGeometry(DluRect(base, x, y, w, h));
    return made;
  };

  // The frames start a little higher than first drawn, so their titles clear the edits and
  // buttons of the first row.
  group("主关键字", 11, 3, 160, 176);
  group("子关键字", 174, 3, 156, 175);
  label("主关键字：", 20, 23, 41, 8);
  main_edit_ = edit("mainKeywordEdit", 65, 20, 55, 14);
  QPushButton* add_main = button("添加", "addMainKeywordButton", 124, 20, 33, 14);
  QPushButton* delete_main = button("删除", "deleteMainKeywordButton", 124, 39, 33, 14);
  english_box_ = new QCheckBox(QStringLiteral("是否是英文主关键字"), this);
  english_box_->setObjectName(QStringLiteral("englishKeywordCheck"));
  PlaceControl(english_box_, DluRect(base, 20, 42, 89, 10));
  main_list_ = list("mainKeywordList", 18, 57, 138, 111);
  label("子关键字：", 190, 23, 40, 8);
  sub_edit_ = edit("subKeywordEdit", 234, 20, 52, 14);
  QPushButton* add_sub = button("添加", "addSubKeywordButton", 293, 19, 34, 14);
  sub_list_ = list("subKeywordList", 190, 38, 99, 136);
  QPushButton* delete_sub = button("删除", "deleteSubKeywordButton", 293, 39, 33, 14);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("statusLine"));
  PlaceControl(status_, DluRect(base, 11, 186, 319, 10));

  // Each button is as wide as the style makes it for its text, ending at its frame's inner edge;
  // the edit and the list beside it give up the room.
  auto fit_beside = [&](QWidget* button, int right, std::initializer_list<QWidget*> beside) {
    QRect placed = button->geometry();
    // The button never gets narrower than designed. The add button for main keywords, 33 units
    // wide, ends at 167 and so starts at 134; the edit's end at 120 already clears 130 and stays.
    // Were the text to need 50 units, the button would start at 117 and the edit would be cut back
    // to about 113.
    const int width = std::max(placed.width(), button->sizeHint().width());
    placed = QRect(DluX(base, right) - width, placed.top(), width, placed.height());
    button->setGeometry(placed);
    for (QWidget* neighbour : beside) {
      QRect shrunk = neighbour->geometry();
      shrunk.setRight(std::min(shrunk.right(), placed.left() - DluX(base, 4)));
      neighbour->setGeometry(shrunk);
    }
  };
  fit_beside(add_main, 167, {main_edit_});
  fit_beside(delete_main, 167, {english_box_});
  fit_beside(add_sub, 327, {sub_edit_});
  fit_beside(delete_sub, 327, {sub_list_});

  // Buttons the window was laid out with but never shows.
  struct Hidden {
    const char* text;
    const char* name;
  };
  for (const Hidden& hidden :
       {Hidden{"确定", "okButton"}, Hidden{"取消", "cancelButton"},
        Hidden{"查询", "findMainKeywordButton"}, Hidden{"查询", "findSubKeywordButton"},
        Hidden{"清空", "clearMainKeywordsButton"}, Hidden{"清空", "clearSubKeywordsButton"}})
    button(hidden.text, hidden.name, 0, 0, 33, 14)->hide();

  connect(add_main, &QPushButton::clicked, this, &KeywordManagerDialog::OnAddMain);
  connect(delete_main, &QPushButton::clicked, this, &KeywordManagerDialog::OnDeleteMain);
  connect(add_sub, &QPushButton::clicked, this, &KeywordManagerDialog::OnAddSub);
  connect(delete_sub, &QPushButton::clicked, this, &KeywordManagerDialog::OnDeleteSub);
  connect(main_list_, &QListWidget::itemSelectionChanged, this,
          &KeywordManagerDialog::OnMainSelectionChanged);
  // clicked comes only from the user, unlike toggled, which setChecked would also raise.
  connect(english_box_, &QCheckBox::clicked, this, [this](bool checked) {
    manager_.SetEnglish(checked);
    SyncWidgets();
  });
  // textChanged also fires when code calls setText, which is why OnEditChanged has to check
  // limiting_.
  connect(main_edit_, &QLineEdit::textChanged, this, [this] { OnEditChanged(main_edit_, true); });
  connect(sub_edit_, &QLineEdit::textChanged, this, [this] { OnEditChanged(sub_edit_, false); });

  // An application-wide filter sees the events of other windows' widgets too, so eventFilter has
  // to check which object an event is for.
  qApp->installEventFilter(this);
  manager_.Open();
  SyncWidgets();
}

KeywordManagerDialog::~KeywordManagerDialog() { qApp->removeEventFilter(this); }

// Safe to call in the middle of an add, which happens when manager_ reports something through
// sink_. The sub list needs no blocker, as nothing is connected to its signals; its selection is
// lost whenever its items change.
void KeywordManagerDialog::SyncWidgets() {
  // Without this, refilling or selecting below would emit itemSelectionChanged and re-enter this
  // method through OnMainSelectionChanged.
  const QSignalBlocker block_main(main_list_);
  ShowItems(main_list_, manager_.MainList());
  // The index must fit the list just shown: item() gives null for a row out of range.
  const int selected = manager_.SelectedMain();
  if (selected < 0)
    main_list_->clearSelection();
  else
    main_list_->item(selected)->setSelected(true);
  ShowItems(sub_list_, manager_.SubList());
  // During an add the edit takes on whatever the string in hand now holds, so a change manager_
  // made to it is visible before its message appears.
  if (edit_in_hand_ != nullptr && text_in_hand_ != nullptr && G(edit_in_hand_->text()) != *text_in_hand_) {
    limiting_ = true;
    edit_in_hand_->setText(Q(*text_in_hand_));
    limiting_ = false;
  }
}

void KeywordManagerDialog::OnMainSelectionChanged() {
  manager_.SelectMain(SelectedRow(main_list_));
  SyncWidgets();
}

// The status line is cleared before the call because a success report sets it during the call.
// SyncWidgets runs once more while the pointers are set, to bring the final text into the edit;
// they are then reset, since text dies with this method.
void KeywordManagerDialog::OnAddMain() {
  status_->clear();  // the line tells what the latest command did
  std::string text = G(main_edit_->text());
  edit_in_hand_ = main_edit_;
  text_in_hand_ = &text;
  manager_.AddMainKeyword(text);
  SyncWidgets();
  edit_in_hand_ = nullptr;
  text_in_hand_ = nullptr;
}

void KeywordManagerDialog::OnDeleteMain() {
  status_->clear();
  // The sub keywords go with their main keyword: a click must not take them unasked.
  const int subs = sub_list_->count();
  // The row check also guarantees that selectedItems().front() exists. With no selection or no sub
  // keywords there is no question, and manager_ gets the command directly.
  if (SelectedRow(main_list_) >= 0 && subs > 0 &&
      !host_.messages().AskYesNo(G(QStringLiteral("“%1”有 %2 个子关键字，删除后它们也一并删除。确定删除吗？")
                                       .arg(main_list_->selectedItems().front()->text())
                                       .arg(subs))))
    return;
  // No row is passed: manager_ deletes by its own selection, which OnMainSelectionChanged keeps in
  // step with the list.
  manager_.DeleteMainKeyword();
  SyncWidgets();
}

// Returning true tells sink_ that the message is dealt with, so no box opens.
bool KeywordManagerDialog::NoteSuccess(const std::string& text) {
  if (text != kAddedText && text != kDeletedText) return false;
  status_->setText(Q(text));
  return true;
}

void KeywordManagerDialog::OnAddSub() {
  status_->clear();  // the line tells what the latest command did
  std::string text = G(sub_edit_->text());
  edit_in_hand_ = sub_edit_;
  text_in_hand_ = &text;
  manager_.AddSubKeyword(text);
  SyncWidgets();
  edit_in_hand_ = nullptr;
  text_in_hand_ = nullptr;
}

void KeywordManagerDialog::OnDeleteSub() {
  status_->clear();  // the line tells what the latest command did
  // Passes -1 when no sub keyword is selected, leaving that case to manager_.
  manager_.DeleteSubKeyword(SelectedRow(sub_list_));
  SyncWidgets();
}

// The limit works on a copy, and the edit is rewritten only when it reports a cut, because setText
// moves the cursor to the end and would disturb ordinary typing.
void KeywordManagerDialog::OnEditChanged(QLineEdit* edit, bool main) {
  if (limiting_) return;
  std::string text = G(edit->text());
  const bool cut = main ? manager_.LimitMainEdit(text) : manager_.LimitSubEdit(text);
  if (!cut) return;
  limiting_ = true;
  edit->setText(Q(text));
  limiting_ = false;
}

bool KeywordManagerDialog::eventFilter(QObject* watched, QEvent* event) {
  // Enter in an edit adds what it holds.
  if (TakeWindowKey(this, watched, event)) return true;
  // The event is not consumed here; it goes on to the edit after the add. No button is an
  // auto-default one, so Enter does not press one as well.
  if (IsEnterPress(event) && watched == main_edit_) OnAddMain();
  if (IsEnterPress(event) && watched == sub_edit_) OnAddSub();
  return QDialog::eventFilter(watched, event);
}

void KeywordManagerDialog::closeEvent(QCloseEvent* event) {
  {
    // Clearing a list with a selected row would otherwise run OnMainSelectionChanged, whose
    // SyncWidgets would fill the lists again from manager_ while the window closes.
    const QSignalBlocker block_main(main_list_);
    main_list_->clear();
  }
  sub_list_->clear();
  QDialog::closeEvent(event);
}

}  // namespace vantrel::ui
