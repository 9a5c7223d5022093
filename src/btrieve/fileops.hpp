// Small file operations the record manager's files share: the owner lock of
// a temporary file or a journal, whether a path still names an open file, and
// making a rename or a creation in a folder durable.
#pragma once

#include <string>

namespace xfr::btrieve {

// Takes byte 0 of `fd` exclusively without waiting (an open-file-description
// lock): the owner lock, free again as soon as its holder dies.
bool LockOwnerByte(int fd);

// Whether `path` still names the file open as `fd` (not removed or replaced
// since it was opened).
bool SameInode(int fd, const std::string& path);

// The folder part of `path` ("." when there is none).
std::string Directory(const std::string& path);

// Syncs the folder holding `path`, so that a rename or a creation there lasts.
void SyncDirectory(const std::string& path);

}  // namespace xfr::btrieve
