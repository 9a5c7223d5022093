#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace xfr::platform {
namespace {

void Interrupt(int) {}

// While it lives, SIGALRM arrives every `period` and interrupts a blocking
// call (no restart), so that a wait for a lock can look at its deadline; the
// process's earlier handler and timer come back afterwards. A signal that
// comes just before the call blocks is no harm: the next one follows.
class PeriodicInterrupt {
  public:
    explicit PeriodicInterrupt(std::chrono::milliseconds period) {
        struct sigaction sa {};
        sa.sa_handler = &Interrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        installed_ = ::sigaction(SIGALRM, &sa, &old_action_) == 0;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(period).count();
        itimerval t{};
        t.it_interval.tv_sec = static_cast<time_t>(us / 1000000);
        t.it_interval.tv_usec = static_cast<suseconds_t>(us % 1000000);
        t.it_value = t.it_interval;
        armed_ = installed_ && ::setitimer(ITIMER_REAL, &t, &old_timer_) == 0;
    }
    ~PeriodicInterrupt() {
        if (armed_) ::setitimer(ITIMER_REAL, &old_timer_, nullptr);
        if (installed_) ::sigaction(SIGALRM, &old_action_, nullptr);
    }
    PeriodicInterrupt(const PeriodicInterrupt&) = delete;
    PeriodicInterrupt& operator=(const PeriodicInterrupt&) = delete;
    bool Armed() const { return armed_; }

  private:
    struct sigaction old_action_ {};
    itimerval old_timer_{};
    bool installed_ = false;
    bool armed_ = false;
};

struct flock WholeFile() {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return fl;
}

bool Busy(int error) { return error == EAGAIN || error == EACCES; }

}  // namespace

ExclusiveFileLock::~ExclusiveFileLock() { Release(); }

int ExclusiveFileLock::Acquire(const std::filesystem::path& file, std::chrono::milliseconds wait) {
    Release();
    // Close-on-exec: a program started meanwhile must not keep the lock.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    struct flock fl = WholeFile();
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) {
        fd_ = fd;
        return 0;
    }
    int error = errno;
    if (Busy(error) && wait.count() > 0) {
        // The kernel queues the waiter and wakes it when the holder lets go,
        // so a workstation that keeps taking the lock cannot starve another
        // one that polls; the periodic interrupt bounds the wait.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        PeriodicInterrupt tick(std::chrono::milliseconds(20));
        for (;;) {
            fl = WholeFile();
            if (::fcntl(fd, tick.Armed() ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) {
                fd_ = fd;
                return 0;
            }
            error = errno;
            if (error != EINTR && !Busy(error)) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                error = ETIMEDOUT;
                break;
            }
            if (!tick.Armed()) ::usleep(2000);
        }
    } else if (Busy(error)) {
        error = ETIMEDOUT;
    }
    ::close(fd);
    return error;
}

void ExclusiveFileLock::Release() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
}

}  // namespace xfr::platform
