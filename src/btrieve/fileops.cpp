/*
 * Thin wrappers over POSIX calls: byte locks owned by the open file description, a
 * device-and-inode check that a path still names an open descriptor, and a folder fsync that makes
 * a journal's renames last.
 */
#include "btrieve/fileops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "btrieve/handles.hpp"

namespace xfr::btrieve {

int LockByte(int fd, short type, off_t start, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = 1;
    int rc;
    do {
        // A waiting lock can be interrupted by a signal, so it is retried on EINTR rather than
        // failing.
        rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

bool LockOwnerByte(int fd) { return LockByte(fd, F_WRLCK, 0) == 0; }

bool SameInode(int fd, const std::string& path) {
    struct stat by_fd {
    }, by_path{};
    // Both device and inode must match, since inode numbers repeat across file systems.
    return fstat(fd, &by_fd) == 0 && stat(path.c_str(), &by_path) == 0 &&
           by_fd.st_ino == by_path.st_ino && by_fd.st_dev == by_path.st_dev;
}

std::string Directory(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // "/x" yields "/", not an empty folder name.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void SyncDirectory(const std::string& path) {
    const UniqueFd fd(::open(Directory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) fsync(fd.get());
}

}  // namespace xfr::btrieve
