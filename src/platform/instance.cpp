#include "platform/instance.hpp"

#include <cups/cups.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/system.hpp"

namespace xfr::platform {

SingleInstanceLock::SingleInstanceLock(const std::filesystem::path& lock_file) {
    std::error_code ec;
    if (lock_file.has_parent_path())
        std::filesystem::create_directories(lock_file.parent_path(), ec);
    // Close-on-exec: a program this process starts must not keep the lock
    // alive after this process has ended.
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    // An open-file-description lock belongs to this open file, so a second
    // lock object in the same process is refused as well; the kernel drops
    // it when the last descriptor closes, also when the process dies.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    int rc = ::fcntl(fd, F_OFD_SETLK, &fl);
    if (rc != 0 && errno == EINVAL) {
        // A file system without OFD locks: flock has the same ownership rules.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    }
    if (rc != 0) {
        if (errno != EAGAIN && errno != EACCES && errno != EWOULDBLOCK) error_ = errno;
        ::close(fd);
        return;
    }
    fd_ = fd;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool HasDefaultPrinter() {
    if (!EnvironmentValue("LPDEST").empty() || !EnvironmentValue("PRINTER").empty()) return true;
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (dest == nullptr) return false;
    cupsFreeDests(1, dest);
    return true;
}

}  // namespace xfr::platform
