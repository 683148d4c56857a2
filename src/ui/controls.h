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

// Space belongs to buttons, check boxes and radio buttons (it presses or ticks them); the windows
// that swallow Space elsewhere let it through to these.
bool TakesSpace(const QObject* watched);

// The keys every window treats alike, for its event filter over the application: Esc (which would
// close a dialog) and F1 (help) do nothing; Space is kept from all but buttons, check boxes and
// radio buttons, unless `space_allowed` (an edit where a blank belongs); Enter presses the
// focused button. Only events for `window`'s own widgets count. True when the event was taken.
bool TakeWindowKey(const QWidget* window, QObject* watched, QEvent* event, bool space_allowed = false);

// Whether the event is a press of Return or Enter.
bool IsEnterPress(const QEvent* event);

// Whole-row single selection, grid lines, rows one line of text high, no editing; Tab leaves the
// list instead of walking its cells, and the header never turns bold on a selection.
void SetUpReportList(QTableView* list);

}  // namespace vantrel::ui
