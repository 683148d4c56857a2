/*
 * Shows a TaskSettings in the controls of a fixed-size dialog and writes the choices back into the
 * host's settings. The constructor places the controls, then OnInitDialog connects to the
 * database, fills the lists and calls ShowSettings, which turns values into list indexes; OnOK
 * turns the indexes back, checks the proxy, saves the settings and closes the dialog. The index
 * functions and the order of the list items must agree, since the items carry no values beyond
 * their text. IpAddressEdit makes four line edits act as one address box, passing focus and pasted
 * text between them.
 */
#include "ui/settings_dialog.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <algorithm>
#include <memory>
#include <optional>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>

#include "net/proxy_pool.h"
#include "app/task_host.h"
#include "app/task_settings_rules.h"
#include "text/encoding.h"
#include "ui/controls.h"
#include "ui/dialog_units.h"
#include "ui/program_icon.h"
#include "ui/remembered_settings.h"

namespace vantrel::ui {

namespace {

constexpr char kDbConnectFailed[] = "连接数据库失败！";
constexpr char kBrowseFailed[] = "浏览失败！";
constexpr char kRandomProxyFailed[] = "使用随机代理服务器失败！";
// The choice for pictures whose content the task saved already, and its items in the order of
// DuplicateMode.
constexpr char kDuplicatesLabel[] = "重复图片：";
constexpr const char* kDuplicateChoices[] = {"保留", "硬链接", "跳过"};

// Both queries return the one column that FillCategoryList names to QueryTextColumn, so a renamed
// column must change there too.
const char* const kEnglishKeywordsSql = "SELECT KeyWord FROM t_PicKeyWord WHERE IsEnglish = 1";
const char* const kChineseKeywordsSql = "SELECT KeyWord FROM t_PicKeyWord WHERE IsEnglish = 0";

constexpr std::int64_t kHour = 3600;

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string G(const QString& text) { return text.toStdString(); }

}  // namespace

// Item 0 is the prompt and the depths start at 1, so depth 3 sits at index 3.
int DepthIndexFor(int depth) { return depth; }

// The sizes double from item to item, so the index is one more than the halvings needed to reach
// 1: 8 G goes 4, 2, 1, three halvings, index 4. A size between two items shows the smaller one (5
// G shows 4), a positive size below 1 G shows 1, and 0 shows the prompt.
int CapacityIndexFor(std::int64_t capacity) {
  if (capacity == 0) return 0;
  std::int64_t n = capacity / kOneGigabyte;
  if (n == 1) return 1;
  int halvings = 0;
  while (n > 1) {
    n /= 2;
    ++halvings;
  }
  return 1 + halvings;
}

// The items are 0, 1, 3, 6 and so on to 48 hours, so from 3 hours on the index is hours / 3 + 1: 6
// hours gives 3 and 48 gives 17. Values in between go down to an item, 2 hours to 1 and 5 to 3.
int StartIndexFor(std::int64_t start_delay) {
  std::int64_t hours = start_delay / kHour;
  if (hours == 0) return 0;
  if (hours == 1) return 1;
  return static_cast<int>(hours / 3 + 1);
}

// end_offset counts from the same moment as start_delay, so the length is their difference: a
// start of 3 hours and an end of 9 give 6 hours, index 3. An end of 0 means the task runs to
// completion.
int RunIndexFor(std::int64_t start_delay, std::int64_t end_offset) {
  if (end_offset == 0) return 0;
  std::int64_t hours = (end_offset - start_delay) / kHour;
  if (hours == 1) return 1;
  return static_cast<int>(hours / 3 + 1);
}

// The way back from an index to its hours: index 3 gives 6 and index 17 gives 48. An index of -1,
// from an empty list, gives 0.
std::int64_t HoursOfIndex(int index) {
  if (index <= 0) return 0;
  if (index == 1) return 1;
  return 3 * static_cast<std::int64_t>(index) - 3;
}

namespace {

// One field of an address: up to three digits worth at most 255. (An integer validator lets
// "300" stand while it is typed, as the start of something smaller; here it is refused.)
class OctetValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // An empty field is Intermediate, not Invalid, since otherwise its last digit could not be
  // deleted. The validator governs what is typed; setText goes past it, so PasteInto and
  // SetAddress check for themselves.
  State validate(QString& input, int&) const override {
    if (input.isEmpty()) return Intermediate;
    if (input.size() > 3 || !std::all_of(input.begin(), input.end(), [](QChar c) { return c.isDigit(); }))
      return Invalid;
    return input.toInt() <= 255 ? Acceptable : Invalid;
  }
};

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  static constexpr const char* kFieldNames[] = {"firstOctetEdit", "secondOctetEdit", "thirdOctetEdit",
                                                 "fourthOctetEdit"};
  for (int i = 0; i < 4; ++i) {
    auto* field = new QLineEdit(this);
    field->setObjectName(QString::fromLatin1(kFieldNames[i]));
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setMaxLength(3);
    field->setValidator(new OctetValidator(field));
    // The filter sees a field's keys before the field does, which lets eventFilter move the focus
    // in place of the usual editing.
    field->installEventFilter(this);
    field->setContextMenuPolicy(Qt::CustomContextMenu);
    fields_[static_cast<std::size_t>(i)] = field;
    connect(field, &QWidget::customContextMenuRequested, this,
            [this, i](const QPoint& at) { ShowFieldMenu(i, at); });
    if (i < 3) {
      auto* dot = new QLabel(QStringLiteral("."), this);
      dot->setAlignment(Qt::AlignCenter);
      dots_[static_cast<std::size_t>(i)] = dot;
      // A full field moves on, as a dot does.
      connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
        // The cursor must stand at the end: a third digit typed into the middle of a field leaves
        // the focus there. textEdited is not sent for setText, so SetAddress and PasteInto do not
        // set this off.
        if (text.size() == 3 && Field(i)->cursorPosition() == 3) FocusField(i + 1, false);
      });
    }
  }
  setFocusProxy(fields_[0]);
}

// Going forward, the whole field is selected, so the next digit replaces it; going back, the
// cursor lands after the last digit, ready to delete or go on.
void IpAddressEdit::FocusField(int index, bool at_end) {
  QLineEdit* field = Field(index);
  field->setFocus(Qt::TabFocusReason);
  if (at_end) {
    field->deselect();
    field->setCursorPosition(static_cast<int>(field->text().size()));
  } else {
    field->selectAll();
  }
}

// Returns whether the paste was dealt with, not whether it worked: a refused address also gives
// true, so Paste does not hand it to the field after all. The fields are written only once every
// part has passed, so a bad last part leaves the address as it was.
bool IpAddressEdit::PasteInto(int index, const QString& pasted) {
  const QString text = pasted.trimmed();
  if (!text.contains(QLatin1Char('.'))) return false;  // a number alone goes in as typed
  const QStringList parts = text.split(QLatin1Char('.'));
  // Counted from the field pasted into: four parts into the second field are one too many, and
  // nothing changes.
  if (parts.size() > 4 - index) return true;
  for (const QString& part : parts) {
    bool ok = part.isEmpty();
    if (!ok && part.size() <= 3) {
      const int value = part.toInt(&ok);
      // toInt takes a sign, so it is the digits test that refuses "+5".
      ok = ok && value >= 0 && value <= 255 &&
           std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); });
    }
    if (!ok) return true;  // not an address: nothing changes
  }
  for (int i = 0; i < static_cast<int>(parts.size()); ++i) {
    const QString& part = parts[i];
    // Going through a number turns "010" into 10; a blank part empties its field.
    Field(index + i)->setText(part.isEmpty() ? QString() : QString::number(part.toInt()));
  }
  FocusField(index + static_cast<int>(parts.size()) - 1, true);
  return true;
}

void IpAddressEdit::Paste(int index) {
  if (!PasteInto(index, QApplication::clipboard()->text())) Field(index)->paste();
}

void IpAddressEdit::ShowFieldMenu(int index, const QPoint& at) {
  QLineEdit* field = Field(index);
  // The caller owns the menu that createStandardContextMenu returns; exec waits until it closes,
  // so it can be freed at the end of this method.
  std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
  for (QAction* action : menu->actions()) {
    if (action->objectName() != QLatin1String("edit-paste") &&
        !action->text().startsWith(QLineEdit::tr("&Paste")))
      continue;
    // The action's own link to the field goes first; with both in place one click would paste
    // twice.
    QObject::disconnect(action, &QAction::triggered, field, nullptr);
    connect(action, &QAction::triggered, this, [this, index] { Paste(index); });
  }
  menu->exec(field->mapToGlobal(at));
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
  int index = -1;
  for (int i = 0; i < 4; ++i)
    if (watched == Field(i)) index = i;
  if (index < 0) return QFrame::eventFilter(watched, event);
  QLineEdit* field = Field(index);
  auto* key = static_cast<QKeyEvent*>(event);
  // A selection counts as neither end, so Backspace deletes it and the arrow keys drop it inside
  // the field before they move to another.
  const bool at_start = field->cursorPosition() == 0 && !field->hasSelectedText();
  const bool at_end = field->cursorPosition() == field->text().size() && !field->hasSelectedText();
  if (key->matches(QKeySequence::Paste)) {
    Paste(index);
    return true;
  }
  // The dot is taken here whether or not it moves the focus. After "192" the focus has already
  // moved on by itself, and the dot typed next finds a field that is empty or fully selected, so
  // it does not skip that field.
  if (key->text() == QLatin1String(".")) {
    // A dot ends the field, but only once something is in it, so "1..2" is 1.2, not 1.0.2.
    if (index < 3 && !field->text().isEmpty() && !field->hasSelectedText()) FocusField(index + 1, false);
    return true;
  }
  // Backspace at the start only steps back; the digit before the cursor goes with the next press.
  if (key->key() == Qt::Key_Backspace && at_start && index > 0) {
    FocusField(index - 1, true);
    return true;
  }
  if (key->key() == Qt::Key_Left && at_start && index > 0) {
    FocusField(index - 1, true);
    return true;
  }
  // FocusField is not used here because it would select the field; the arrow puts the cursor
  // before the first digit, as in one line of text.
  if (key->key() == Qt::Key_Right && at_end && index < 3) {
    Field(index + 1)->setFocus(Qt::TabFocusReason);
    Field(index + 1)->setCursorPosition(0);
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

// Blank fields stay blank here, so an empty address reads as three dots; Fields turns the same
// blanks into 0.
QString IpAddressEdit::Text() const {
  QStringList parts;
  for (const QLineEdit* field : fields_) parts << field->text();
  return parts.join(QLatin1Char('.'));
}

void IpAddressEdit::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  QRect inner = contentsRect();
  int dot_width = fontMetrics().horizontalAdvance(QLatin1Char('.')) + 2;
  // The division drops up to three pixels, which stay free at the right: a width of 100 with dots
  // of 5 gives fields of 21 and one spare pixel.
  int field_width = (inner.width() - 3 * dot_width) / 4;
  int x = inner.left();
  for (std::size_t i = 0; i < 4; ++i) {
    fields_[i]->setGeometry(x, inner.top(), field_width, inner.height());
    x += field_width;
    if (i < 3) {
      dots_[i]->setGeometry(x, inner.top(), dot_width, inner.height());
      x += dot_width;
    }
  }
}

std::array<int, 4> IpAddressEdit::Fields() const {
  std::array<int, 4> values{};
  for (std::size_t i = 0; i < 4; ++i) values[i] = fields_[i]->text().toInt();  // blank: 0
  return values;
}

// All or nothing: anything but four numbers from 0 to 255 empties every field, so "10.0.0" clears
// the address, as does the empty string ShowSettings passes when there is no proxy.
void IpAddressEdit::SetAddress(const QString& text) {
  QStringList parts = text.trimmed().split(QLatin1Char('.'));
  bool valid = parts.size() == 4;
  std::array<int, 4> values{};
  for (int i = 0; valid && i < 4; ++i) {
    bool ok = false;
    values[static_cast<std::size_t>(i)] = parts[i].toInt(&ok);
    valid = ok && values[static_cast<std::size_t>(i)] >= 0 && values[static_cast<std::size_t>(i)] <= 255;
  }
  for (std::size_t i = 0; i < 4; ++i)
    fields_[i]->setText(valid ? QString::number(values[i]) : QString());
}

// The controls are made in the order Tab visits them, since Qt's focus chain follows creation; one
// made out of turn needs setTabOrder. OnInitDialog comes last because it fills the controls made
// here.
SettingsDialog::SettingsDialog(TaskHost& host, QWidget* parent) : QDialog(parent), host_(host) {
  setObjectName(QStringLiteral("settingsDialog"));
  setWindowTitle(QStringLiteral("设置"));
  setWindowIcon(ProgramIcon());
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFont(DialogFont(8));
  const DialogBaseUnits base = BaseUnitsOf(font());
  // One row below "选择指定标记提取图片" is kept free for a further check box of the same
  // column: the proxy frame and the buttons sit that much lower than in the first design.
  constexpr int kSpareRow = 14;
  setFixedSize(DluX(base, 319), DluY(base, 206 + kSpareRow));
  auto at = [&](QWidget* control, int x, int y, int w, int h) {
    PlaceControl(control, DluRect(base, x, y, w, h));
  };

  auto label = [&](const char* text, int x, int y, int w, int h) {
    auto* made = new QLabel(QString::fromUtf8(text), this);
    at(made, x, y, w, h);
    return made;
  };
  auto combo = [&](const char* name, int x, int y, int w) {
    auto* made = new QComboBox(this);
    made->setObjectName(QString::fromLatin1(name));
    made->setEditable(false);
    made->setMaxVisibleItems(20);
    at(made, x, y, w, 14);
    return made;
  };

  auto* group = new QGroupBox(QStringLiteral("设置代理服务器"), this);
  group->setGeometry(DluRect(base, 23, 121 + kSpareRow, 285, 58));
  // The proxy controls are children of the dialog, not of the frame, so the frame must lie beneath
  // them.
  group->lower();

  label("保存地址：", 24, 20, 39, 8);
  folder_ = new QLineEdit(this);
  folder_->setObjectName(QStringLiteral("saveFolderEdit"));
  folder_->setEnabled(false);
  auto* browse = new QPushButton(QStringLiteral("浏览"), this);
  browse->setObjectName(QStringLiteral("browseButton"));
  browse->setAutoDefault(false);
  // The button takes the room its text needs from the end of the folder box.
  const QRect browse_rect = DluRect(base, 286, 17, 23, 14);
  // If the units give the button 40 pixels and its text needs 52, the folder box ends 12 pixels
  // earlier and the button's right edge stays where it was.
  const int browse_width = std::max(browse_rect.width(), browse->sizeHint().width());
  const QRect folder_rect = DluRect(base, 63, 17, 218, 14);
  folder_->setGeometry(folder_rect.adjusted(0, 0, browse_rect.width() - browse_width, 0));
  PlaceControl(browse, QRect(browse_rect.right() + 1 - browse_width, browse_rect.top(), browse_width,
                             browse_rect.height()));

  label("搜索深度：", 24, 42, 38, 14)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  depth_ = combo("depthCombo", 62, 40, 91);
  label("抓取容量：", 164, 42, 41, 13)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  capacity_ = combo("capacityCombo", 205, 39, 58);
  label("G(G=1024M)", 265, 41, 44, 8);
  label("开始时间：", 24, 64, 38, 9);
  start_ = combo("startDelayCombo", 62, 61, 91);
  label("执行时间：", 164, 63, 40, 8);
  run_ = combo("runTimeCombo", 206, 60, 101);
  label("抓取类别：", 24, 86, 37, 9);
  category_ = combo("categoryCombo", 61, 84, 93);
  english_box_ = new QCheckBox(QStringLiteral("选择英文分类类别"), this);
  english_box_->setObjectName(QStringLiteral("englishCategoryCheck"));
  at(english_box_, 164, 86, 101, 10);
  markers_box_ = new QCheckBox(QStringLiteral("选择指定标记提取图片"), this);
  markers_box_->setObjectName(QStringLiteral("markersCheck"));
  at(markers_box_, 24, 105, 100, 10);
  // Off unless asked for: current pages' picture forms, read on top of the classic ones.
  modern_box_ = new QCheckBox(QStringLiteral("识别现代网页图片"), this);
  modern_box_->setObjectName(QStringLiteral("modernPicturesCheck"));
  at(modern_box_, 24, 105 + kSpareRow, 100, 10);
  // A picture whose content the task saved already: kept, linked to the first file, or skipped;
  // in the order of DuplicateMode.
  label(kDuplicatesLabel, 164, 106 + kSpareRow, 40, 8);
  duplicates_ = combo("duplicatesCombo", 205, 103 + kSpareRow, 58);
  for (const char* choice : kDuplicateChoices) duplicates_->addItem(QString::fromUtf8(choice));

  // The three radio buttons exclude each other because they share the dialog as parent; another
  // radio button placed in the dialog would join them unless it had a group of its own.
  no_proxy_ = new QRadioButton(QStringLiteral("不使用代理服务器"), this);
  no_proxy_->setObjectName(QStringLiteral("noProxyRadio"));
  at(no_proxy_, 33, 140 + kSpareRow, 81, 10);
  pool_proxy_ = new QRadioButton(QStringLiteral("使用代理库中代理服务器"), this);
  pool_proxy_->setObjectName(QStringLiteral("proxyListRadio"));
  at(pool_proxy_, 133, 140 + kSpareRow, 102, 10);
  own_proxy_ = new QRadioButton(QStringLiteral("自定义代理服务器"), this);
  own_proxy_->setObjectName(QStringLiteral("ownProxyRadio"));
  at(own_proxy_, 33, 160 + kSpareRow, 83, 10);
  ip_label_ = label("IP:", 130, 161 + kSpareRow, 10, 8);
  ip_label_->setObjectName(QStringLiteral("proxyAddressLabel"));
  ip_ = new IpAddressEdit(this);
  ip_->setObjectName(QStringLiteral("proxyAddressEdit"));
  at(ip_, 142, 158 + kSpareRow, 100, 14);
  port_label_ = label("端口：", 246, 160 + kSpareRow, 23, 8);
  port_label_->setObjectName(QStringLiteral("proxyPortLabel"));
  port_ = new QLineEdit(this);
  port_->setObjectName(QStringLiteral("proxyPortEdit"));
  at(port_, 269, 158 + kSpareRow, 36, 14);
  ShowProxyControls(false);

  auto* ok = new QPushButton(QStringLiteral("确定"), this);
  ok->setObjectName(QStringLiteral("okButton"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setAutoDefault(false);
  // The two buttons end at the frame's right edge, each as wide as the style makes it.
  QRect button_rect = DluRect(base, 258, 185 + kSpareRow, 50, 14);
  // Placed from right to left: the second button's right edge is worked out from the geometry the
  // first one ended up with, so a wider first button pushes the second along.
  for (QPushButton* button : {cancel, ok}) {
    const int width = std::max(button_rect.width(), button->sizeHint().width());
    PlaceControl(button, QRect(button_rect.right() + 1 - width, button_rect.top(), width, button_rect.height()));
    button_rect.moveRight(button->geometry().left() - DluX(base, 2) - 1);
  }

  // "恢复默认" puts the defaults into the fields; "确定" applies them as any other choice.
  auto* defaults = new QPushButton(QStringLiteral("恢复默认"), this);
  defaults->setObjectName(QStringLiteral("defaultsButton"));
  defaults->setAutoDefault(false);
  const QRect defaults_rect = DluRect(base, 23, 185 + kSpareRow, 50, 14);
  PlaceControl(defaults, QRect(defaults_rect.topLeft(),
                               QSize(std::max(defaults_rect.width(), defaults->sizeHint().width()),
                                     defaults_rect.height())));
  // Tab reaches it before "确定", as it sits left of the two buttons.
  setTabOrder(port_, defaults);
  setTabOrder(defaults, ok);
  connect(defaults, &QPushButton::clicked, this, [this] {
    // Without a session OnInitDialog left the lists unfilled, so there is nothing to show the
    // defaults in.
    if (session_ok_) ShowSettings(DefaultTaskSettings());
  });

  connect(browse, &QPushButton::clicked, this, &SettingsDialog::OnBrowse);
  connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // clicked is sent for the user's choice but not for setChecked, so ShowSettings sets the
  // visibility of the proxy fields and english_ itself.
  connect(own_proxy_, &QRadioButton::clicked, this, [this] { ShowProxyControls(true); });
  connect(no_proxy_, &QRadioButton::clicked, this, [this] { ShowProxyControls(false); });
  connect(pool_proxy_, &QRadioButton::clicked, this, [this] { ShowProxyControls(false); });
  connect(english_box_, &QCheckBox::clicked, this, [this](bool checked) {
    english_ = checked;
    FillCategoryList();
  });

  // Installed on the application, the filter gets events of objects other than this dialog, and
  // before the filters set on those objects.
  qApp->installEventFilter(this);
  OnInitDialog();
}

// After a failed connection the dialog stays usable, but the depth, capacity and time lists remain
// empty at index -1, which OnOK takes as a sign to leave those values alone.
void SettingsDialog::OnInitDialog() {
  session_ok_ = session_.Connect(ConnectionPartsFromConfig());
  if (!session_ok_) {
    host_.messages().ShowMessage(kDbConnectFailed);
    return;
  }
  port_->setMaxLength(5);

  depth_->addItem(QStringLiteral("请选择深度"));
  for (int depth = 1; depth <= 10; ++depth) depth_->addItem(QString::number(depth));

  capacity_->addItem(QStringLiteral("请选择容量"));
  // CapacityIndexFor counts on each size being double the one before, and OnOK reads the number
  // back from the item's text, so the text must stay a plain number.
  for (int gigabytes : {1, 2, 4, 8, 16, 32, 64, 128}) capacity_->addItem(QString::number(gigabytes));

  start_->addItem(QStringLiteral("立即开始"));
  start_->addItem(QStringLiteral("1 小时后开始"));
  run_->addItem(QStringLiteral("执行到完成"));
  run_->addItem(QStringLiteral("持续执行 1 小时"));
  // Sixteen items in each list, at indexes 2 to 17. Another step would have to change
  // StartIndexFor, RunIndexFor and HoursOfIndex as well.
  for (int hours = 3; hours <= 48; hours += 3) {
    start_->addItem(QStringLiteral("%1 小时后开始").arg(hours));
    run_->addItem(QStringLiteral("持续执行 %1 小时").arg(hours));
  }
  // Comes last, since an index can be chosen only once its item is there.
  ShowSettings(host_.settings);
}

void SettingsDialog::ShowSettings(const TaskSettings& settings) {
  folder_->setText(SaveFolderText(settings));
  depth_->setCurrentIndex(DepthIndexFor(settings.depth));
  capacity_->setCurrentIndex(CapacityIndexFor(settings.capacity));
  start_->setCurrentIndex(StartIndexFor(settings.start_delay));
  run_->setCurrentIndex(RunIndexFor(settings.start_delay, settings.end_offset));

  markers_box_->setChecked(settings.use_block_markers);
  modern_box_->setChecked(settings.modern_pictures);
  duplicates_->setCurrentIndex(static_cast<int>(settings.picture_rules.duplicates));

  if (settings.proxy_mode == ProxyMode::kFromList) {
    pool_proxy_->setChecked(true);
  } else if (settings.proxy_mode == ProxyMode::kTypedIn) {
    own_proxy_->setChecked(true);
    std::size_t colon = settings.proxy.find(':');
    std::string address = settings.proxy.substr(0, colon);
    std::string port = colon == std::string::npos ? std::string() : settings.proxy.substr(colon + 1);
    ip_->SetAddress(Q(address));
    port_->setText(Q(port));
    ShowProxyControls(true);
  } else {
    no_proxy_->setChecked(true);
    ip_->SetAddress(QString());
    port_->clear();
    ShowProxyControls(false);
  }

  english_box_->setChecked(settings.english_categories);
  // Set before FillCategoryList, which reads it to choose the language. The stored category is
  // looked up afterwards, as filling goes back to the first item; a category that is not in the
  // list leaves that item chosen.
  english_ = settings.english_categories;
  FillCategoryList();
  if (settings.category != kCategoryAllEnglish && settings.category != kCategoryAll) {
    int found = category_->findText(Q(settings.category), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found >= 0) category_->setCurrentIndex(found);
  }
}

// Refilling drops the earlier choice, so a click on the English box returns to the item for all
// categories. That item does not come from the database and is added even without a session.
void SettingsDialog::FillCategoryList() {
  category_->clear();
  category_->addItem(english_ ? QString::fromLatin1(kCategoryAllEnglish) : Q(kCategoryAll));
  if (session_ok_) {
    for (const std::string& keyword :
         session_.QueryTextColumn(english_ ? kEnglishKeywordsSql : kChineseKeywordsSql, {}, "KeyWord"))
      category_->addItem(Q(keyword));
  }
  category_->setCurrentIndex(0);
}

// The fields are hidden, not cleared, so a typed address is still there when the user goes to
// another proxy choice and back.
void SettingsDialog::ShowProxyControls(bool visible) {
  ip_label_->setVisible(visible);
  ip_->setVisible(visible);
  port_label_->setVisible(visible);
  port_->setVisible(visible);
}

// An empty result means the system names no desktop folder, which OnBrowse reports as a failure; a
// named one that does not exist gives the home folder instead.
QString SettingsDialog::BrowseRoot() {
  QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (desktop.isEmpty()) return {};
  if (!QDir(desktop).exists()) return QDir::homePath();
  return desktop;
}

void SettingsDialog::OnBrowse() {
  QString root = BrowseRoot();
  if (root.isEmpty()) {
    host_.messages().ShowMessage(kBrowseFailed);
    return;
  }
  // The browser opens at the folder shown, when it exists, and belongs to this dialog, so it
  // stays in front of it.
  QString start = folder_->text();
  if (start.isEmpty() || !QDir(start).exists()) start = root;
  QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择保存图片路径"), start);
  // A cancelled chooser returns an empty string and leaves the folder as it was.
  if (!chosen.isEmpty()) folder_->setText(QDir::toNativeSeparators(chosen));
}

// Each step writes its field at once, so a refused proxy leaves the earlier fields applied. A
// list left empty (the database could not be reached) keeps its field's previous value.
bool SettingsDialog::OnOK() {
  TaskSettings& settings = host_.settings;
  SetSaveFolder(settings, folder_->text());

  // The prompt at index 0 stands for a depth of 2; a higher index is the depth itself.
  if (depth_->currentIndex() >= 0)
    settings.depth = depth_->currentIndex() == 0 ? 2 : depth_->currentIndex();

  if (capacity_->currentIndex() == 0)
    settings.capacity = kOneGigabyte;
  else if (capacity_->currentIndex() > 0)
    settings.capacity = capacity_->currentText().toLongLong() * kOneGigabyte;

  // A refusal in the proxy branches returns before SaveTaskSettings and accept, so the dialog
  // stays open and the remembered settings are not rewritten.
  if (pool_proxy_->isChecked()) {
    settings.proxy_mode = ProxyMode::kFromList;
    std::string picked;
    if (!PickRandomProxy(proxy_lines_, picked, host_.messages())) return false;
    // A successful call can still leave no proxy picked, and that is refused with a message of its
    // own.
    if (picked.empty()) {
      host_.messages().ShowMessage(kRandomProxyFailed);
      return false;
    }
    random_proxy_ = picked;
    settings.proxy = picked;
  } else if (own_proxy_->isChecked()) {
    settings.proxy_mode = ProxyMode::kTypedIn;
    // Blank fields count as 0, so an address with only its last field set to 1 goes to the check
    // as 0.0.0.1.
    const std::array<int, 4> fields = ip_->Fields();
    std::string address;
    for (int field : fields) {
      if (!address.empty()) address += '.';
      address += std::to_string(field);
    }
    CheckedProxy checked = CheckTypedProxy(address, port_->text().toStdString());
    if (!checked.error.empty()) {
      host_.messages().ShowMessage(checked.error);
      return false;
    }
    settings.proxy = std::move(checked.proxy);
  } else {
    settings.proxy_mode = ProxyMode::kNone;
    settings.proxy.clear();
  }

  // The two lists are filled together; the first item of the run list is "to completion".
  if (start_->currentIndex() >= 0 && run_->currentIndex() >= 0) {
    const int run = run_->currentIndex();
    // Start index 2 and run index 3 ask for a start after 3 hours and a run of 6. Run item 0
    // passes no length at all rather than 0 hours. If no times come back, both old values stay, so
    // the pair never mixes old and new.
    if (auto times = TaskTimesFromHours(HoursOfIndex(start_->currentIndex()),
                                        run == 0 ? std::nullopt : std::optional(HoursOfIndex(run)))) {
      settings.start_delay = times->start_delay;
      settings.end_offset = times->end_offset;
    }
  }

  settings.use_block_markers = markers_box_->isChecked();
  settings.modern_pictures = modern_box_->isChecked();
  if (duplicates_->currentIndex() >= 0) settings.picture_rules.duplicates = static_cast<DuplicateMode>(duplicates_->currentIndex());
  if (category_->currentIndex() >= 0) settings.category = G(category_->currentText());
  settings.english_categories = english_;
  SaveTaskSettings(settings);
  accept();
  return true;
}

bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
  // The three proxy choices are one stop of the Tab chain (the arrow keys move among them);
  // the stop is the chosen one.
  if (event->type() == QEvent::FocusIn &&
      (watched == no_proxy_ || watched == pool_proxy_ || watched == own_proxy_)) {
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    QRadioButton* chosen = own_proxy_->isChecked() ? own_proxy_ : pool_proxy_->isChecked() ? pool_proxy_ : no_proxy_;
    // Only Tab and Shift+Tab are sent on to the chosen button; a mouse click or an arrow key must
    // be able to reach the others. The test against `chosen` ends the chain, since setFocus brings
    // a FocusIn of its own through this filter.
    if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && watched != chosen)
      chosen->setFocus(reason);
  }
  // Enter on a focused button presses it; elsewhere it is "确定" with all its checks.
  // A proxy's address and port hold no blank.
  if (TakeWindowKey(this, watched, event, true)) return true;
  return QDialog::eventFilter(watched, event);
}

}  // namespace vantrel::ui
