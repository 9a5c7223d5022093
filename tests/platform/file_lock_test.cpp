#include "platform/file_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/temp_dir.hpp"

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using xfr::platform::ExclusiveFileLock;
using xfr::platform::test_support::TempDir;

namespace {

// A child process that takes the lock, tells the parent through a pipe, and
// then lets go after `hold` by ending (normally, or killed when `hold` is
// zero and the parent kills it).
struct Holder {
    pid_t pid = -1;
    explicit Holder(const fs::path& file, milliseconds hold) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            ExclusiveFileLock lock;
            const char held = lock.Acquire(file, milliseconds(0)) == 0 ? 'y' : 'n';
            if (::write(fds[1], &held, 1) != 1) ::_exit(2);
            if (hold.count() == 0) {
                for (;;) ::pause();
            }
            ::usleep(static_cast<useconds_t>(hold.count() * 1000));
            ::_exit(0);  // the lock goes with the process
        }
        ::close(fds[1]);
        char held = 'n';
        if (::read(fds[0], &held, 1) != 1 || held != 'y') ADD_FAILURE() << "child did not lock";
        ::close(fds[0]);
    }
    ~Holder() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

TEST(ExclusiveFileLock, OneHolderAtATime) {
    TempDir tmp;
    const fs::path file = tmp.path() / "R760001.BTR-create";
    ExclusiveFileLock a, b;
    ASSERT_EQ(a.Acquire(file, milliseconds(0)), 0);
    EXPECT_TRUE(a.Held());
    // A second object of the same process is refused like another process,
    // with or without a wait.
    EXPECT_EQ(b.Acquire(file, milliseconds(0)), ETIMEDOUT);
    EXPECT_EQ(b.Acquire(file, milliseconds(60)), ETIMEDOUT);
    EXPECT_FALSE(b.Held());
    a.Release();
    EXPECT_FALSE(a.Held());
    EXPECT_EQ(b.Acquire(file, milliseconds(0)), 0);
    EXPECT_TRUE(fs::exists(file));  // made on first use, never removed
}

TEST(ExclusiveFileLock, AWaiterGetsItWhenTheHolderLetsGo) {
    TempDir tmp;
    const fs::path file = tmp.path() / "hold";
    {
        // The holder ends after a moment: the wait ends with the lock.
        Holder holder(file, milliseconds(200));
        ExclusiveFileLock lock;
        EXPECT_EQ(lock.Acquire(file, milliseconds(20000)), 0);
    }
    {
        // A holder that is killed lets go as well.
        Holder holder(file, milliseconds(0));
        ExclusiveFileLock lock;
        EXPECT_EQ(lock.Acquire(file, milliseconds(0)), ETIMEDOUT);
        ::kill(holder.pid, SIGKILL);
        ::waitpid(holder.pid, nullptr, 0);
        holder.pid = -1;
        EXPECT_EQ(lock.Acquire(file, milliseconds(0)), 0);
    }
}

TEST(ExclusiveFileLock, TheWaitLeavesTheProcessSignalsAsTheyWere) {
    TempDir tmp;
    const fs::path file = tmp.path() / "hold";
    struct sigaction mine {};
    mine.sa_handler = SIG_IGN;
    sigemptyset(&mine.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGALRM, &mine, &old), 0);
    Holder holder(file, milliseconds(0));
    ExclusiveFileLock lock;
    EXPECT_EQ(lock.Acquire(file, milliseconds(100)), ETIMEDOUT);
    struct sigaction after {};
    ::sigaction(SIGALRM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    itimerval timer{};
    ::getitimer(ITIMER_REAL, &timer);
    EXPECT_EQ(timer.it_value.tv_sec, 0);
    EXPECT_EQ(timer.it_value.tv_usec, 0);
    ::sigaction(SIGALRM, &old, nullptr);
}

TEST(ExclusiveFileLock, AFileThatCannotBeMadeGivesItsError) {
    TempDir tmp;
    ExclusiveFileLock lock;
    EXPECT_EQ(lock.Acquire(tmp.path() / "missing" / "hold", milliseconds(0)), ENOENT);
    EXPECT_FALSE(lock.Held());
}

}  // namespace
