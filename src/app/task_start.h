// Adding a task from the address typed into the window's input box: the address is cleaned and
// checked, the start page must answer, and the task gets its row and its frozen record in the
// waiting queue (with a task thread) or, with a start delay, in the delayed queue.
//
// The check of the address is quick and runs on the caller's thread; the fetch of the start page
// may take up to a minute on a slow site, so a window runs it in the background
// (StartTaskInBackground) and learns the outcome through its callback.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vantrel {

class TaskHost;

// The scheme the address begins with, in lower case ("ftp" for "FTP://x"); empty when it names
// none ("example.org/x", "localhost:8080/", "bob:pw@host/").
std::string AddressScheme(const std::string& address);

// "http://" + address when it names no scheme; otherwise the address with its scheme in lower case.
std::string NormalizeUrl(const std::string& address);

// The quick checks of the start button (and Enter in the input box): blanks are dropped, the
// scheme added, and an empty or listed address, one with quotes or with a scheme other than
// http and https is refused with its message, as is a save folder that cannot be made (it is
// made here, with its parents, when it is missing).
// `input_box` holds the box's text and is rewritten when the scheme was added. A user name
// and password in the address are kept for the requests (RememberLogin) and left out of the
// address returned. Returns the address to start, or nothing when it was refused.
std::optional<std::string> CheckStartAddress(TaskHost& host, std::string& input_box);

// Fetches the start page of a checked address and, when it answers, adds the task with the
// settings of the moment. Messages go through host.messages(). Slow; called on the thread that
// writes the settings. True when the task was added.
bool StartTask(TaskHost& host, const std::string& address);

// StartTask with the settings as they are now, run on a thread owned by the host; then calls
// `done(added)` on that thread. Checks started side by side run independently: each adds its
// task (or shows its message) as soon as its own start page has answered. False (and nothing runs) when the same address is
// being checked already.
bool StartTaskInBackground(TaskHost& host, const std::string& address, std::function<void(bool added)> done);

// The start button for a caller that waits: CheckStartAddress, then StartTask, and the box is
// cleared once the start page has answered. True when a task was added.
bool OnStartButton(TaskHost& host, std::string& input_box);

}  // namespace vantrel
