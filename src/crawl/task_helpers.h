// Small operations the task thread, the workers and the picture store share.
#pragma once

#include <string>

#include "text/gbk.h"

namespace vantrel {

class CrawlTask;

// Replaces each of / \ : * ? < > | ' and blank with "_" and leaves out control bytes (which
// GBK never uses inside a character); every other byte is kept.
std::string ToSafeFileName(const std::string& text);

// Said (log file, and the panel where it fits) when a folder the program writes into is found
// to be a symbolic link: nothing is written through it.
VANTREL_GBK_TEXT(kFolderIsLink, "文件夹是符号链接，不写入：")

// Opens the folder `name` (file-system bytes, one level) inside the folder `parent_fd` without
// following a link; the descriptor only serves as the base of later *at calls. -1 when it is
// missing, not a folder, or a link.
int OpenFolderNoFollow(int parent_fd, const std::string& name);
// Whether `name` inside the folder `parent_fd` is a symbolic link.
bool IsLinkAt(int parent_fd, const std::string& name);

// Sets the task's list row to the place of its entry in the task list (or -1); does nothing once
// the task is stopped.
void FindTaskRow(CrawlTask& task);

// Shows the text in a message box on a thread of its own (through the task's window).
void ShowMessageAsync(CrawlTask& task, const std::string& text);

// Reports the task's database writes lost since the last report: a line on the log panel and in
// the log file with the database's description, and for the first loss of the run that
// description in a message box, as a failed look-up shows it. Called by the threads that use
// the task's session, one at a time.
void ReportLostWrites(CrawlTask& task);

}  // namespace vantrel
