// The rules for the names the crawler gives folders and files: the safe form of an address, the
// name of a task's folder, and whether a name may name a folder one level down.
#pragma once

#include <string>

namespace vantrel {

// Replaces each of / \ : * ? < > | ' and blank with "_" and leaves out control bytes (which
// UTF-8 never uses inside a character); every other byte is kept.
std::string ToSafeFileName(const std::string& text);

// Whether a name can name a folder that lies one level inside another (a task folder inside the
// save folder, a category folder inside the task folder): not empty, not "." or "..", and no
// "/" (nor a NUL byte) that would lead elsewhere.
bool CanNameFolder(const std::string& name);

// The name of a task's own folder: its start address after the first seven bytes ("http://"),
// made safe. It may still be unfit to name a folder (CanNameFolder tells).
std::string TaskFolderName(const std::string& root_url);

}  // namespace vantrel
