// Adding a task from the address typed into the window's input box: the address is cleaned and
// checked, the start page must answer, and the task gets its row and its frozen record in the
// waiting queue (with a task thread) or, with a start delay, in the delayed queue.
#pragma once

#include <string>

namespace vantrel {

class TaskHost;

// "http://" + address unless the address begins with the four bytes "http".
std::string NormalizeUrl(const std::string& address);

// The start button (and Enter in the input box). `input_box` holds the box's text (GBK) and is
// left with what the box must show afterwards. Messages go through host.messages(). True when a
// task was added.
bool OnStartButton(TaskHost& host, std::string& input_box);

// Checks and adds the task for an address the start button has cleaned and normalised. Clears
// `input_box` once the start page has answered.
void StartTask(TaskHost& host, const std::string& address, std::string& input_box);

}  // namespace vantrel
