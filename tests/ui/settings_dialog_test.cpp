/*
 * Opens the settings dialog on the fixture's host_, works its widgets, found by object name, and
 * compares host_.settings with what was chosen. Data goes round in a circle: the dialog's
 * constructor fills the widgets from the settings, OnOK or the OK button writes them back, and a
 * second dialog on the same host has to show the same choice. Several tests therefore prepare the
 * settings, the database rows or the configuration before they build a dialog, since changes made
 * later would miss the constructor. The last test takes the circle further, through the remembered
 * settings into a second TaskHost. Refused input, Esc and a failed database connection are covered
 * by checking which settings keep their old value.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "store/db_session.h"
#include "ui/remembered_settings.h"
#include "ui/settings_dialog.h"
#include "ui_fixture.h"

namespace vantrel::testing {
namespace {

using ui::SettingsDialog;
using ui::IpAddressEdit;

// GoogleTest builds a new fixture object for each test, so a change to host_.settings or messages_
// ends with the test that made it.
class SettingsDialogTest : public UiTest {};

TEST_F(SettingsDialogTest, FirstOpeningShowsTheStartValues) {
  SettingsDialog dialog(host_);
  EXPECT_EQ(Find<QLineEdit>(&dialog, "saveFolderEdit")->text(), QDir::currentPath());
  // The folder field is disabled for typing; tests that need another folder put it in with
  // setText, which works on a disabled widget too.
  EXPECT_FALSE(Find<QLineEdit>(&dialog, "saveFolderEdit")->isEnabled());
  EXPECT_EQ(Find<QComboBox>(&dialog, "depthCombo")->currentText(), "2");
  // Index 0 is an extra entry that stores depth 2. In the next test the indices 1, 3, 5 and 10
  // store their own number, which is how ten depths come to eleven entries.
  EXPECT_EQ(Find<QComboBox>(&dialog, "depthCombo")->count(), 11);
  EXPECT_EQ(Find<QComboBox>(&dialog, "capacityCombo")->currentText(), "1");
  // From index 1 on, the tested capacities double with each step: index 3 is 4, index 5 is 16 and
  // index 8 is 128, that is 2 to the power of index minus 1.
  EXPECT_EQ(Find<QComboBox>(&dialog, "capacityCombo")->itemText(8), "128");
  EXPECT_EQ(Find<QComboBox>(&dialog, "startDelayCombo")->currentText(), QStringLiteral("立即开始"));
  EXPECT_EQ(Find<QComboBox>(&dialog, "startDelayCombo")->itemText(17), QStringLiteral("48 小时后开始"));
  EXPECT_EQ(Find<QComboBox>(&dialog, "runTimeCombo")->currentText(), QStringLiteral("执行到完成"));
  EXPECT_EQ(Find<QComboBox>(&dialog, "runTimeCombo")->itemText(2), QStringLiteral("持续执行 3 小时"));
  EXPECT_TRUE(Find<QRadioButton>(&dialog, "noProxyRadio")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>(&dialog, "markersCheck")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>(&dialog, "englishCategoryCheck")->isChecked());
  EXPECT_EQ(Find<QComboBox>(&dialog, "categoryCombo")->currentText(), QStringLiteral("全部"));
  // isHidden() is asked because the dialog is not shown here: isVisible() would be false for every
  // child, even for those that appear with the dialog.
  EXPECT_TRUE(Find<IpAddressEdit>(&dialog, "proxyAddressEdit")->isHidden());
  EXPECT_TRUE(Find<QLineEdit>(&dialog, "proxyPortEdit")->isHidden());
  EXPECT_EQ(Find<QLineEdit>(&dialog, "proxyPortEdit")->maxLength(), 5);
  EXPECT_TRUE(messages_.Messages().empty());

  // Confirming at once stores the folder's full path in place of "./".
  EXPECT_TRUE(dialog.OnOK());
  EXPECT_EQ(std::string(host_.settings.save_folder), QDir::currentPath().toStdString());
  EXPECT_EQ(host_.settings.depth, 2);
  EXPECT_EQ(host_.settings.capacity, kOneGigabyte);
  EXPECT_EQ(host_.settings.proxy_mode, ProxyMode::kNone);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The settings keep values, not list indices, so a choice has to be turned into a value by OnOK
// and found again in the list by the next dialog.
TEST_F(SettingsDialogTest, ListSelectionsStoreSettingsAndReopenSelected) {
  struct Case {
    int depth, capacity, start, run;  // selected indices
    std::int32_t want_depth;
    // want_end counts from the same zero as want_start, so it is the delay plus the run time:
    // start index 3 is 6 hours, run index 2 is 3 hours, and the end is 9 hours. Run index 0 means
    // "until finished" and stores 0 even behind a delay, as the third row shows.
    std::int64_t want_capacity, want_start, want_end;
    // These differ from the chosen index only for the placeholders: depth index 0 stores 2 and
    // comes back at index 2, capacity index 0 stores one gigabyte and comes back at index 1.
    int reopen_depth, reopen_capacity;
  };
  // Seconds in an hour, the unit of start_delay and end_offset.
  const std::int64_t h = 3600;
  const Case cases[] = {
      {0, 0, 0, 0, 2, kOneGigabyte, 0, 0, 2, 1},  // the placeholders
      {5, 8, 3, 2, 5, 128 * kOneGigabyte, 21600, 9 * h, 5, 8},
      {10, 3, 1, 0, 10, 4 * kOneGigabyte, h, 0, 10, 3},
      {1, 2, 1, 1, 1, 2 * kOneGigabyte, h, 2 * h, 1, 2},
      {3, 5, 17, 17, 3, 16 * kOneGigabyte, 48 * h, 96 * h, 3, 5},
  };
  // host_.settings is not reset between the cases, so each dialog opens on the choices of the case
  // before. Setting all four lists keeps a case independent of its neighbours.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "depth " << c.depth << " capacity " << c.capacity
                                      << " start " << c.start << " run " << c.run);
    {
      // The inner scope destroys this dialog before the checks, so what the reopened one shows can
      // come only from what was stored.
      SettingsDialog dialog(host_);
      Find<QComboBox>(&dialog, "depthCombo")->setCurrentIndex(c.depth);
      Find<QComboBox>(&dialog, "capacityCombo")->setCurrentIndex(c.capacity);
      Find<QComboBox>(&dialog, "startDelayCombo")->setCurrentIndex(c.start);
      Find<QComboBox>(&dialog, "runTimeCombo")->setCurrentIndex(c.run);
      ASSERT_TRUE(dialog.OnOK());
    }
    EXPECT_EQ(host_.settings.depth, c.want_depth);
    EXPECT_EQ(host_.settings.capacity, c.want_capacity);
    EXPECT_EQ(host_.settings.start_delay, c.want_start);
    EXPECT_EQ(host_.settings.end_offset, c.want_end);
    SettingsDialog reopened(host_);
    EXPECT_EQ(Find<QComboBox>(&reopened, "depthCombo")->currentIndex(), c.reopen_depth);
    EXPECT_EQ(Find<QComboBox>(&reopened, "capacityCombo")->currentIndex(), c.reopen_capacity);
    EXPECT_EQ(Find<QComboBox>(&reopened, "startDelayCombo")->currentIndex(), c.start);
    EXPECT_EQ(Find<QComboBox>(&reopened, "runTimeCombo")->currentIndex(), c.run);
  }
}

// OnOK applies the fields in a fixed order and stops at the first bad one. The depth lies before
// the proxy in that order and the start delay behind it, so these two show how far it got.
TEST_F(SettingsDialogTest, TypedProxyAddressAndPortChecks) {
  struct Case {
    const char* address;
    const char* port;
    const char* message;  // nullptr: accepted
    const char* stored;
  };
  const Case cases[] = {
      {"192.168.0.1", "8080", nullptr, "192.168.0.1:8080"},
      {"10.0.0.5", "80", nullptr, "10.0.0.5:80"},
      {"192.168.0.1", "99999", nullptr, "192.168.0.1:99999"},
      {"10.0.5.0", "8080", "设置IP地址无效！", nullptr},
      {"172.16.0.0", "8080", "设置IP地址无效！", nullptr},
      {"0.1.2.3", "8080", "设置IP地址无效！", nullptr},
      {"", "8080", "设置IP地址无效！", nullptr},
      {"192.168.0.1", "", "端口号不能为空！", nullptr},
      {"192.168.0.1", "80a", "非法端口号！", nullptr},
      {"192.168.0.1", "0", "非法端口号！", nullptr},
      {"192.168.0.1", "-80", "非法端口号！", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + ":" + c.port);
    host_.settings = TaskSettings{};
    // No row can produce this text, so finding it afterwards proves that the stored proxy was left
    // alone, neither replaced nor emptied.
    host_.settings.proxy = "previous";
    // Messages() collects over the whole test; without clearing, the exact comparison below would
    // also see the messages of earlier rows.
    messages_.Clear();
    SettingsDialog dialog(host_);
    Find<QComboBox>(&dialog, "depthCombo")->setCurrentIndex(7);
    Find<QComboBox>(&dialog, "startDelayCombo")->setCurrentIndex(3);
    // The address and port fields start hidden and have to appear once the user's own proxy is
    // chosen.
    Find<QRadioButton>(&dialog, "ownProxyRadio")->click();
    EXPECT_FALSE(Find<IpAddressEdit>(&dialog, "proxyAddressEdit")->isHidden());
    EXPECT_FALSE(Find<QLabel>(&dialog, "proxyPortLabel")->isHidden());
    Find<IpAddressEdit>(&dialog, "proxyAddressEdit")->SetAddress(QString::fromLatin1(c.address));
    Find<QLineEdit>(&dialog, "proxyPortEdit")->setText(QString::fromLatin1(c.port));
    bool applied = dialog.OnOK();
    // The mode is stored for refused input as well, because it is applied before the address and
    // port are checked.
    EXPECT_EQ(host_.settings.proxy_mode, ProxyMode::kTypedIn);
    EXPECT_EQ(host_.settings.depth, 7);  // applied before the proxy either way
    if (c.message == nullptr) {
      EXPECT_TRUE(applied);
      EXPECT_TRUE(messages_.Messages().empty()) << ::testing::PrintToString(messages_.Messages());
      EXPECT_EQ(host_.settings.proxy, c.stored);
      EXPECT_EQ(host_.settings.start_delay, 6 * 3600);
      SettingsDialog reopened(host_);
      EXPECT_TRUE(Find<QRadioButton>(&reopened, "ownProxyRadio")->isChecked());
      EXPECT_FALSE(Find<QLineEdit>(&reopened, "proxyPortEdit")->isHidden());
      EXPECT_EQ(Find<QLineEdit>(&reopened, "proxyPortEdit")->text().toStdString(), c.port);
      auto fields = Find<IpAddressEdit>(&reopened, "proxyAddressEdit")->Fields();
      std::string shown = std::to_string(fields[0]) + "." + std::to_string(fields[1]) + "." +
                          std::to_string(fields[2]) + "." + std::to_string(fields[3]);
      EXPECT_EQ(shown, c.address);
    } else {
      EXPECT_FALSE(applied);
      EXPECT_NE(dialog.result(), QDialog::Accepted);
      // Exactly one message: checking ends at the first problem.
      EXPECT_EQ(messages_.Messages(), std::vector<std::string>{c.message});
      EXPECT_EQ(host_.settings.proxy, "previous");  // the proxy and what follows keep their values
      // 0 is the value from the reset above; the 6 hours chosen in the list did not get through.
      EXPECT_EQ(host_.settings.start_delay, 0);
    }
  }
}

TEST_F(SettingsDialogTest, CategoryListFollowsTheLanguageBox) {
  {
    // The rows have to be in the table before the dialog is built, since its constructor fills the
    // list. Two Chinese words and the "all" entry make 3, one English word and its "all" entry
    // make 2.
    DbSession session;
    ASSERT_TRUE(session.ConnectFromConfig());
    const std::pair<const char*, int> words[] = {{"动物", 0}, {"风景", 0}, {"Animal", 1}};
    for (const auto& [word, english] : words)
      ASSERT_TRUE(session.Execute("INSERT INTO t_PicKeyWord (KeyWord, IsEnglish) VALUES (?, ?)",
                                  {std::string(word), static_cast<std::int32_t>(english)}));
  }
  // Set before the dialog opens, so that the constructor has to select it in place of the "all"
  // entry.
  host_.settings.category = std::string("风景");
  SettingsDialog dialog(host_);
  auto* categories = Find<QComboBox>(&dialog, "categoryCombo");
  ASSERT_EQ(categories->count(), 3);
  EXPECT_EQ(categories->itemText(0), QStringLiteral("全部"));
  EXPECT_EQ(categories->currentText(), QStringLiteral("风景"));

  auto* english = Find<QCheckBox>(&dialog, "englishCategoryCheck");
  // Switching the language replaces the list instead of adding to it, and the selection falls back
  // to the "all" entry at index 0.
  english->click();
  ASSERT_EQ(categories->count(), 2);
  EXPECT_EQ(categories->currentText(), "All Selected");
  EXPECT_EQ(categories->itemText(1), "Animal");
  categories->setCurrentIndex(1);
  ASSERT_TRUE(dialog.OnOK());
  EXPECT_EQ(host_.settings.category, "Animal");
  EXPECT_TRUE(host_.settings.english_categories);

  // "Animal" is in the English list only, so the reopened dialog can select it only if it restores
  // the language along with the category.
  SettingsDialog reopened(host_);
  EXPECT_TRUE(Find<QCheckBox>(&reopened, "englishCategoryCheck")->isChecked());
  EXPECT_EQ(Find<QComboBox>(&reopened, "categoryCombo")->currentText(), "Animal");
  Find<QCheckBox>(&reopened, "englishCategoryCheck")->click();  // back to the Chinese list, choice lost
  EXPECT_EQ(Find<QComboBox>(&reopened, "categoryCombo")->currentText(), QStringLiteral("全部"));
}

TEST_F(SettingsDialogTest, UnreachableDatabaseLeavesTheListsEmpty) {
  // The driver name has to be written before the dialog is built, because connecting is part of
  // construction. The failure gives one message and leaves the fields unfilled.
  WriteConfig(dir_.path(), "NoSuchOdbcDriver");
  // Differs from the start value 2, so the check at the end can tell a kept depth from a default
  // one.
  host_.settings.depth = 4;
  SettingsDialog dialog(host_);
  EXPECT_EQ(messages_.Messages(), std::vector<std::string>{"连接数据库失败！"});
  EXPECT_EQ(Find<QComboBox>(&dialog, "depthCombo")->count(), 0);
  EXPECT_TRUE(Find<QLineEdit>(&dialog, "saveFolderEdit")->text().isEmpty());
  ASSERT_TRUE(dialog.OnOK());
  EXPECT_EQ(host_.settings.save_folder, "");  // stored as it stands
  EXPECT_EQ(host_.settings.depth, 4);         // an empty list keeps its field
}

TEST_F(SettingsDialogTest, ModernPicturesBoxSitsBelowTheMarkersBoxAndIsStored) {
  {
    SettingsDialog dialog(host_);
    // The positions and the mouse clicks below need a dialog that is shown and laid out.
    dialog.show();
    auto* markers = Find<QCheckBox>(&dialog, "markersCheck");
    auto* modern = Find<QCheckBox>(&dialog, "modernPicturesCheck");
    EXPECT_EQ(modern->text(), QStringLiteral("识别现代网页图片"));
    EXPECT_FALSE(modern->isChecked());
    // Below the markers box, in the same column, and clear of the proxy group under it.
    EXPECT_EQ(modern->x(), markers->x());
    EXPECT_GE(modern->y(), markers->geometry().bottom());
    // Without a name findChild returns the first group box it meets. geometry() and y() are
    // relative to the parent widget, so these comparisons mean something only while the boxes and
    // the group share one parent.
    auto* group = dialog.findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    EXPECT_LT(modern->geometry().bottom(), group->y());
    // At least the size hint, so that the label is not cut off.
    EXPECT_GE(modern->width(), modern->sizeHint().width());
    // QCheckBox reacts to clicks on its indicator and label, not on the blank space beside them; 8
    // pixels from the left edge aims at the indicator.
    QTest::mouseClick(modern, Qt::LeftButton, {}, QPoint(8, modern->height() / 2));
    EXPECT_TRUE(modern->isChecked());
    EXPECT_FALSE(markers->isChecked());
    QTest::mouseClick(Find<QPushButton>(&dialog, "okButton"), Qt::LeftButton);
  }
  EXPECT_TRUE(host_.settings.modern_pictures);
  // The neighbouring box stays off, which shows that each box is stored in its own field.
  EXPECT_FALSE(host_.settings.use_block_markers);
  SettingsDialog again(host_);
  EXPECT_TRUE(Find<QCheckBox>(&again, "modernPicturesCheck")->isChecked());
}

// The duplicates choice sits beside the modern-pictures box, clear of the proxy group; chosen with
// the keyboard it reaches the settings and is shown again by the next dialog.
TEST_F(SettingsDialogTest, DuplicatesChoiceIsOfferedBesideTheModernBoxAndStored) {
  {
    SettingsDialog dialog(host_);
    dialog.show();
    auto* duplicates = Find<QComboBox>(&dialog, "duplicatesCombo");
    ASSERT_EQ(duplicates->count(), 3);
    EXPECT_EQ(duplicates->itemText(0), QStringLiteral("保留"));
    EXPECT_EQ(duplicates->itemText(1), QStringLiteral("硬链接"));
    EXPECT_EQ(duplicates->itemText(2), QStringLiteral("跳过"));
    EXPECT_EQ(duplicates->currentIndex(), 0);
    auto* modern = Find<QCheckBox>(&dialog, "modernPicturesCheck");
    auto* group = dialog.findChild<QGroupBox*>();
    ASSERT_NE(group, nullptr);
    // Only an overlap is ruled out here, so the two may move as long as they stay apart and above
    // the group.
    EXPECT_FALSE(duplicates->geometry().intersects(modern->geometry()));
    EXPECT_LT(duplicates->geometry().bottom(), group->y());
    duplicates->setFocus(Qt::TabFocusReason);
    // One press of Down steps from index 0 to index 1, the hard link entry.
    QTest::keyClick(duplicates, Qt::Key_Down);
    EXPECT_EQ(duplicates->currentText(), QStringLiteral("硬链接"));
    QTest::mouseClick(Find<QPushButton>(&dialog, "okButton"), Qt::LeftButton);
  }
  EXPECT_EQ(host_.settings.picture_rules.duplicates, DuplicateMode::kLink);
  SettingsDialog again(host_);
  EXPECT_EQ(Find<QComboBox>(&again, "duplicatesCombo")->currentText(), QStringLiteral("硬链接"));
}

// Space ticks the focused box but types nothing into the proxy's fields; Esc closes the dialog
// without applying anything.
TEST_F(SettingsDialogTest, EscClosesWithoutSavingAndSpaceOnlyTicks) {
  SettingsDialog dialog(host_);
  dialog.show();
  auto* markers = Find<QCheckBox>(&dialog, "markersCheck");
  markers->setFocus();
  QTest::keyClick(markers, Qt::Key_Space);
  EXPECT_TRUE(markers->isChecked());
  Find<QRadioButton>(&dialog, "ownProxyRadio")->click();
  auto* port = Find<QLineEdit>(&dialog, "proxyPortEdit");
  // Five keys are typed and four arrive: the space in the middle is dropped, leaving "8080".
  QTest::keyClicks(port, QStringLiteral("80 80"));
  EXPECT_EQ(port->text(), QStringLiteral("8080"));
  // The check box has no use for Esc, so the key passes up to the dialog, which closes as
  // rejected.
  QTest::keyClick(markers, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  // The box was ticked and the proxy choice changed above, so old values here mean that nothing
  // was applied.
  EXPECT_FALSE(host_.settings.use_block_markers);
  EXPECT_EQ(host_.settings.proxy_mode, ProxyMode::kNone);
}

// What "确定" applied comes back in the next run of the program; "恢复默认" puts the defaults
// into the fields (applied by "确定" like any choice).
TEST_F(SettingsDialogTest, AppliedSettingsComeBackAfterARestartAndDefaultsCanBeRestored) {
  // The folder name has Chinese characters, so it also tests that the text survives being saved
  // and loaded.
  const QString folder = QString::fromStdString(dir_.str() + "/保存");
  {
    SettingsDialog dialog(host_);
    dialog.show();
    auto* depth = Find<QComboBox>(&dialog, "depthCombo");
    depth->setFocus();
    QTest::keyClick(depth, Qt::Key_End);  // depth 10
    Find<QLineEdit>(&dialog, "saveFolderEdit")->setText(folder);
    QTest::mouseClick(Find<QCheckBox>(&dialog, "modernPicturesCheck"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>(&dialog, "okButton"), Qt::LeftButton);
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
  }
  // A new program: a new host, the remembered settings loaded as the program loads them.
  RecordingMessages messages;
  TaskHost next(messages, console_);
  // Defaults first, then the remembered values over them; in the other order the defaults would
  // wipe out what was loaded.
  next.settings = ui::DefaultTaskSettings();
  ASSERT_TRUE(ui::LoadTaskSettings(next.settings));
  EXPECT_EQ(next.settings.depth, 10);
  EXPECT_TRUE(next.settings.modern_pictures);
  EXPECT_EQ(next.settings.save_folder_path, folder.toStdString());
  SettingsDialog dialog(next);
  dialog.show();
  EXPECT_EQ(Find<QComboBox>(&dialog, "depthCombo")->currentText(), QStringLiteral("10"));
  EXPECT_EQ(Find<QLineEdit>(&dialog, "saveFolderEdit")->text(), folder);

  // The program started from the menu saves into the pictures folder by default.
  ui::SetDefaultSaveFolder(ui::PicturesSaveFolder());
  QTest::mouseClick(Find<QPushButton>(&dialog, "defaultsButton"), Qt::LeftButton);
  EXPECT_EQ(Find<QComboBox>(&dialog, "depthCombo")->currentText(), QStringLiteral("2"));
  EXPECT_FALSE(Find<QCheckBox>(&dialog, "modernPicturesCheck")->isChecked());
  EXPECT_EQ(Find<QLineEdit>(&dialog, "saveFolderEdit")->text(), ui::PicturesSaveFolder());
  EXPECT_TRUE(ui::PicturesSaveFolder().endsWith(QStringLiteral("/Vantrel-Picture")));
  EXPECT_EQ(next.settings.depth, 10);  // nothing applied before "确定"
  QTest::mouseClick(Find<QPushButton>(&dialog, "okButton"), Qt::LeftButton);
  EXPECT_EQ(next.settings.depth, 2);
  // Loaded into a fresh object, so the 2 comes from the remembered settings and not from next,
  // which shows that OK updates both.
  TaskSettings loaded;
  ASSERT_TRUE(ui::LoadTaskSettings(loaded));
  EXPECT_EQ(loaded.depth, 2);
  // The default folder belongs to no object of this test and would outlast it, so it is set back
  // for the tests that follow in the same process.
  ui::SetDefaultSaveFolder(QString());
}

}  // namespace
}  // namespace vantrel::testing
