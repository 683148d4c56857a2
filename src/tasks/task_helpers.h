// Small operations the task thread, the workers and the picture store share.
#pragma once

#include <string>

namespace vantrel {

class CrawlTask;

// Replaces each of / \ : * ? < > | ' and blank with "_"; every other byte is kept.
std::string ToSafeFileName(const std::string& text);

// Sets the task's list row to the first row whose column 1 is the task's start address (or -1);
// does nothing once the task is stopped.
void FindTaskRow(CrawlTask& task);

// Shows the text in a message box on a thread of its own (through the task's window).
void ShowMessageAsync(CrawlTask& task, const std::string& text);

// Reports the task's database writes lost since the last report: a line on the log panel and in
// the log file with the database's description, and for the first loss of the run that
// description in a message box, as a failed look-up shows it. Called by the threads that use
// the task's session, one at a time.
void ReportLostWrites(CrawlTask& task);

}  // namespace vantrel
