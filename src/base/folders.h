// Opening folders the crawler writes into without following a symbolic link planted in their
// place, and writing whole buffers to the files in them. Called from the task thread and the
// threads that save pictures.
#pragma once

#include <cstddef>
#include <string>

#include "text/encoding.h"

namespace vantrel {

// Said (log file, and the panel where it fits) when a folder the program writes into is found
// to be a symbolic link: nothing is written through it.
inline constexpr char kFolderIsLink[] = "文件夹是符号链接，不写入：";
// Said when the folder the pictures go to cannot be made; the folder and the reason follow.
inline constexpr char kFolderNotMade[] = "创建保存图片的文件夹失败:";

// Makes `path` with every missing parent (an existing folder, or a link to one, is fine).
// False with the reason, in Chinese where the cause is a common one, in `reason`.
bool MakeFolderWithParents(const std::string& path, std::string& reason);
// Why a folder could not be made or opened, for errno `error`.
std::string FolderErrorReason(int error);
// kFolderNotMade, the folder and the reason in brackets: the message of a folder not made.
std::string FolderNotMadeMessage(const std::string& folder, const std::string& reason);

// Opens the folder `name` (file-system bytes, one level) inside the folder `parent_fd` without
// following a link; the descriptor only serves as the base of later *at calls. -1 when it is
// missing, not a folder, or a link.
int OpenFolderNoFollow(int parent_fd, const std::string& name);
// Whether `name` inside the folder `parent_fd` is a symbolic link.
bool IsLinkAt(int parent_fd, const std::string& name);

// Writes `size` bytes to `fd`, again after a short write or an interrupted call. Returns how many
// were written: `size`, or fewer when a write failed (errno tells why).
std::size_t WriteAll(int fd, const char* data, std::size_t size);

}  // namespace vantrel
