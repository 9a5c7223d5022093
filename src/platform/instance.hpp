#pragma once
// Single instance and default printer.
#include <filesystem>
#include <memory>

namespace xfr::platform {

// An exclusive lock on a file (open-file-description lock), held for the life
// of the object and released by the kernel when the process dies.
class SingleInstanceLock {
public:
    // Tries to take the lock on `lock_file` (created with its folders when
    // missing). Check Held().
    explicit SingleInstanceLock(const std::filesystem::path& lock_file);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    bool Held() const { return fd_ >= 0; }
    // Why the lock is not held: 0 when another process (or another lock
    // object) holds it, else the error number of the failure (the lock file
    // or its folder could not be made or opened), which is no sign of a
    // second instance and deserves a message of its own.
    int Error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// A default printer is present when LPDEST or PRINTER is set, or when CUPS
// reports a default destination.
bool HasDefaultPrinter();

}  // namespace xfr::platform
