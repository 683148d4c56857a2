/*
 * Gives windows shared key handling and a common look for report lists. A window's
 * application-wide event filter passes its events to TakeWindowKey, which sorts out the keys and
 * leaves Enter to PressFocusedButtonOnEnter. A true result means the filter should stop the event;
 * false lets it travel on.
 */
#include "ui/controls.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

namespace vantrel::ui {

// A hidden or disabled button gives false, so the key goes on to its receiver. Check boxes are not
// QPushButtons and are left alone.
bool PressFocusedButtonOnEnter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
  auto* button = qobject_cast<QPushButton*>(watched);
  if (button == nullptr || !button->isVisible() || !button->isEnabled()) return false;
  button->click();
  return true;
}

bool TakesSpace(const QObject* watched) {
  return qobject_cast<const QAbstractButton*>(watched) != nullptr || IsTextField(watched);
}

// A read-only field does not count, so Space is kept from it. QPlainTextEdit does not derive from
// QTextEdit, hence a test for both.
bool IsTextField(const QObject* watched) {
  if (const auto* line = qobject_cast<const QLineEdit*>(watched)) return !line->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(watched)) return !plain->isReadOnly();
  if (const auto* rich = qobject_cast<const QTextEdit*>(watched)) return !rich->isReadOnly();
  return qobject_cast<const QAbstractSpinBox*>(watched) != nullptr;
}

// Qt sends ShortcutOverride ahead of the key press, and both are taken so that no shortcut acts on
// a refused key. Closing and clicking wait for the press itself, or they would happen twice.
bool TakeWindowKey(QWidget* window, QObject* watched, QEvent* event, bool space_refused) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != window) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key == Qt::Key_Escape) {
    // A dialog closes as its close button closes it: nothing typed in it is kept. A popup of
    // the dialog (an open list) has its own window and closes first.
    if (auto* dialog = qobject_cast<QDialog*>(window); dialog != nullptr && event->type() == QEvent::KeyPress)
      dialog->close();
    return true;
  }
  if (key == Qt::Key_F1) return true;
  if (key == Qt::Key_Space && !TakesSpace(watched)) return true;
  // Reached only by receivers that take Space. In the marker window this refuses it in the domain
  // edit, while a marker edit falls through and types the blank.
  if (key == Qt::Key_Space && space_refused && IsTextField(watched)) return true;
  return PressFocusedButtonOnEnter(watched, event);
}

bool IsEnterPress(const QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<const QKeyEvent*>(event)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// The caller's column widths hold because the last section is not stretched.
void SetUpReportList(QTableView* list) {
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setTabKeyNavigation(false);
  list->setWordWrap(false);
  list->setShowGrid(true);
  list->verticalHeader()->setVisible(false);
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Measured from the font the list has now, so set the font first: a height of 14 gives rows of
  // 20 pixels.
  list->verticalHeader()->setDefaultSectionSize(QFontMetrics(list->font()).height() + 6);
  list->horizontalHeader()->setHighlightSections(false);
  list->horizontalHeader()->setStretchLastSection(false);
  list->horizontalHeader()->setSectionsMovable(false);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
}

}  // namespace vantrel::ui
