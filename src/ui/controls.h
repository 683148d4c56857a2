// What every window's controls share: how a keyboard user presses a button, and how a report
// list (the task list, the marker list) looks and moves the focus.
#pragma once

class QEvent;
class QObject;
class QTableView;
class QWidget;

namespace vantrel::ui {

// Enter on a focused push button (the key's receiver) presses it, in windows that take Enter for themselves or have
// no default button. True when `event` was such a key and the button has been pressed.
bool PressFocusedButtonOnEnter(QObject* watched, QEvent* event);

// Space belongs to buttons, check boxes and radio buttons (it presses or ticks them) and to text
// fields that can be typed in (it types a blank).
bool TakesSpace(const QObject* watched);
bool IsTextField(const QObject* watched);

// The keys every window treats alike, for its event filter over the application: Esc closes a
// dialog without keeping what was typed (it never closes the main window); F1 (help) does
// nothing; Space is kept from all but buttons, check boxes, radio buttons and text fields, and
// from those too when `space_refused` (a field where a blank can never belong); Enter presses the
// focused button. Only events for `window`'s own widgets count. True when the event was taken.
bool TakeWindowKey(QWidget* window, QObject* watched, QEvent* event, bool space_refused = false);

// Whether the event is a press of Return or Enter.
bool IsEnterPress(const QEvent* event);

// Whole-row single selection, grid lines, rows one line of text high, no editing; Tab leaves the
// list instead of walking its cells, and the header never turns bold on a selection.
void SetUpReportList(QTableView* list);

}  // namespace vantrel::ui
