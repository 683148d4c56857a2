#include "ui/controls.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

namespace vantrel::ui {

bool PressFocusedButtonOnEnter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
  auto* button = qobject_cast<QPushButton*>(watched);
  if (button == nullptr || !button->isVisible() || !button->isEnabled()) return false;
  button->click();
  return true;
}

bool TakesSpace(const QObject* watched) { return qobject_cast<const QAbstractButton*>(watched) != nullptr; }

bool TakeWindowKey(const QWidget* window, QObject* watched, QEvent* event, bool space_allowed) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != window) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key == Qt::Key_Escape || key == Qt::Key_F1) return true;
  if (key == Qt::Key_Space && !space_allowed && !TakesSpace(watched)) return true;
  return PressFocusedButtonOnEnter(watched, event);
}

bool IsEnterPress(const QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<const QKeyEvent*>(event)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

void SetUpReportList(QTableView* list) {
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setTabKeyNavigation(false);
  list->setWordWrap(false);
  list->setShowGrid(true);
  list->verticalHeader()->setVisible(false);
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setDefaultSectionSize(QFontMetrics(list->font()).height() + 6);
  list->horizontalHeader()->setHighlightSections(false);
  list->horizontalHeader()->setStretchLastSection(false);
  list->horizontalHeader()->setSectionsMovable(false);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
}

}  // namespace vantrel::ui
