// The rules for the names the crawler gives folders and files: the safe form of an address, the
// name of a task's folder, and whether a name may name a folder one level down.
#pragma once

#include <cstddef>
#include <string>

namespace vantrel {

// The longest file or folder name most file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// "~" and the first `digits` (at most 16) hexadecimal digits of a hash of the whole address
// (FNV-1a): the same address gives the same suffix in every run, so its file or folder keeps
// its name.
std::string AddressSuffix(const std::string& address, std::size_t digits);

// `name` with `suffix` before its extension (a dot in one of the last five bytes), its stem cut
// at a UTF-8 character's start so the whole stays within kMaxFileNameBytes.
std::string WithSuffix(const std::string& name, const std::string& suffix);

// Replaces each of / \ : * ? < > | ' and blank with "_" and leaves out control bytes (which
// UTF-8 never uses inside a character); every other byte is kept.
std::string ToSafeFileName(const std::string& text);

// Whether a name can name a folder that lies one level inside another (a task folder inside the
// save folder, a category folder inside the task folder): not empty, not "." or "..", and no
// "/" (nor a NUL byte) that would lead elsewhere.
bool CanNameFolder(const std::string& name);

// The name of a task's own folder: its start address after the first seven bytes ("http://"),
// made safe. A name longer than kMaxFileNameBytes is cut (on a character) and
// ends with AddressSuffix(root_url, 6), so two long addresses never share a folder. It may still
// be unfit to name a folder (CanNameFolder tells).
std::string TaskFolderName(const std::string& root_url);

}  // namespace vantrel
