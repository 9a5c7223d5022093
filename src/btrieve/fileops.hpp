// Small file operations the record manager's files share: the owner lock of
// a temporary file or a journal, whether a path still names an open file, and
// making a rename or a creation in a folder durable.
#pragma once

#include <sys/types.h>

#include <string>

namespace xfr::btrieve {

// Sets an open-file-description lock of `type` (F_RDLCK, F_WRLCK, F_UNLCK)
// on the one byte at `start` of `fd`, waiting for it when `wait`; 0, or -1
// with errno. Such locks belong to the open file, so they go with its last
// descriptor, and with the process that dies holding them.
int LockByte(int fd, short type, off_t start, bool wait = false);

// Takes byte 0 of `fd` exclusively without waiting: the owner lock of a
// temporary file or a journal, free again as soon as its holder dies.
bool LockOwnerByte(int fd);

// Whether `path` still names the file open as `fd` (not removed or replaced
// since it was opened).
bool SameInode(int fd, const std::string& path);

// The folder part of `path` ("." when there is none).
std::string Directory(const std::string& path);

// Syncs the folder holding `path`, so that a rename or a creation there lasts.
void SyncDirectory(const std::string& path);

}  // namespace xfr::btrieve
