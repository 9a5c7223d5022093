#include "platform/instance.hpp"

#include <cups/cups.h>
#include <dlfcn.h>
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
    // The print system's library (and the network and security libraries it
    // stands on) is loaded only when the environment does not answer: loaded
    // at start, it cost every run the dynamic loader's work. Without it there
    // is no print system to name a default printer.
    void* lib = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    auto get_named_dest =
        reinterpret_cast<decltype(&::cupsGetNamedDest)>(::dlsym(lib, "cupsGetNamedDest"));
    auto free_dests = reinterpret_cast<decltype(&::cupsFreeDests)>(::dlsym(lib, "cupsFreeDests"));
    bool found = false;
    if (get_named_dest != nullptr && free_dests != nullptr) {
        cups_dest_t* dest = get_named_dest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
        found = dest != nullptr;
        if (found) free_dests(1, dest);
    }
    // The library stays loaded: it may have started threads or registered
    // handlers that unloading would leave dangling.
    return found;
}

}  // namespace xfr::platform
