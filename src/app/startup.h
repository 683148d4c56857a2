// The start of a run, the same for the desktop program and vantrel-crawl: one program per database
// (per working folder on a server database), a database that answers (SQL_Config.ini), this
// program's entry among the database's running instances, its own emptied rows and task queues,
// the console as the [AllocConsole] switch of SQL_Config.ini asks, and a fresh log file. What differs between
// the front ends comes in through their sinks: messages through the MessageSink (a box in the
// window, a line on standard error in the terminal), console lines through the ConsoleSink. The
// front end calls both steps on its main thread; between them it makes its task host (and, in the
// desktop program, its window).
#pragma once

#include <functional>

namespace vantrel {

class ConsoleSink;
class DbSession;
class InstanceGuard;
class MessageSink;
class TaskHost;

// Takes the lock of the configured database, connects `session` as SQL_Config.ini says and
// registers this program in the database. False when another program holds the lock, when the
// lock cannot be taken safely, or when the database does not answer; the reason has been shown
// through `messages`. When another program holds the lock and `hand_over` (asking it to show
// itself) answers true, nothing is shown.
bool ClaimInstanceAndDatabase(InstanceGuard& guard, DbSession& session, MessageSink& messages,
                              const std::function<bool()>& hand_over = {});

// How far StartTaskRun got.
enum class TaskRunStart {
  kReady,
  kTablesNotEmptied,  // the per-task tables could not be emptied (the message has been shown)
  kConfigBroken,      // the console switch is neither "true" nor "false" (shown as such)
};

// Empties this program's and gone programs' rows of the per-task tables (ClearTaskTables) and the
// host's task queues, then follows the console switch: "true" opens `console` and writes the start line to it, "false" leaves it closed, and either
// deletes the log files of the last run. Any other value is shown as a broken configuration and
// keeps the old log files. Messages go through host.messages().
TaskRunStart StartTaskRun(TaskHost& host, ConsoleSink& console);

}  // namespace vantrel
