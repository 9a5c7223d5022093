#pragma once
// An exclusive lock on a file that every process of the machine sees, waited
// for a bounded time: an open-file-description lock on the whole file. It
// belongs to this object (a second object of the same process is refused as
// well) and the kernel drops it when the object lets it go, closes its
// descriptor, or the process dies.
#include <chrono>
#include <filesystem>

namespace xfr::platform {

class ExclusiveFileLock {
  public:
    ExclusiveFileLock() = default;
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    // Takes the lock on `file` (created when missing; its folder must exist),
    // waiting at most `wait` while another holder has it. Gives 0 when held,
    // ETIMEDOUT when the wait ran out, otherwise the error number of the
    // failure (the file could not be made or opened, no locks on its file
    // system).
    int Acquire(const std::filesystem::path& file, std::chrono::milliseconds wait);
    // Lets the lock go (nothing when not held).
    void Release();
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace xfr::platform
