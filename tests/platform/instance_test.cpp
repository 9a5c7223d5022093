#include "platform/instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/temp_dir.hpp"

namespace fs = std::filesystem;
using xfr::platform::HasDefaultPrinter;
using xfr::platform::SingleInstanceLock;
using xfr::platform::test_support::ScopedEnv;
using xfr::platform::test_support::TempDir;

namespace {

// Whether a separate process can take the lock: a forked child tries and
// reports through its exit code.
bool OtherProcessCanLock(const fs::path& file) {
    pid_t pid = ::fork();
    if (pid == 0) {
        SingleInstanceLock lock(file);
        ::_exit(lock.Held() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SingleInstance, OneHolderAcrossProcesses) {
    TempDir tmp;
    const fs::path file = tmp.path() / "run" / "xfr760.lock";  // folder created on demand
    {
        SingleInstanceLock first(file);
        ASSERT_TRUE(first.Held());
        EXPECT_FALSE(OtherProcessCanLock(file));
        // A second lock object of the same process is refused as well.
        SingleInstanceLock second(file);
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(second.Error(), 0);  // busy, not broken
    }
    EXPECT_TRUE(OtherProcessCanLock(file));
    SingleInstanceLock again(file);
    EXPECT_TRUE(again.Held());
}

TEST(SingleInstance, ReleasedWhenTheHolderDies) {
    TempDir tmp;
    const fs::path file = tmp.path() / "xfr760.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        SingleInstanceLock lock(file);
        char c = lock.Held() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(SingleInstanceLock(file).Held());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(SingleInstanceLock(file).Held());
}

TEST(SingleInstance, UnusableLockFileIsNotHeld) {
    TempDir tmp;
    tmp.Write("file", "");
    SingleInstanceLock lock(tmp.path() / "file" / "xfr760.lock");
    EXPECT_FALSE(lock.Held());
    EXPECT_NE(lock.Error(), 0);
}

TEST(DefaultPrinter, FromTheEnvironment) {
    // No print server to ask: the environment alone decides.
    TempDir tmp;
    ScopedEnv server("CUPS_SERVER", (tmp.path() / "no-server.sock").c_str());
    ScopedEnv home("HOME", tmp.path().c_str());
    {
        ScopedEnv lpdest("LPDEST", "office");
        ScopedEnv printer("PRINTER", nullptr);
        EXPECT_TRUE(HasDefaultPrinter());
    }
    {
        ScopedEnv lpdest("LPDEST", nullptr);
        ScopedEnv printer("PRINTER", "office");
        EXPECT_TRUE(HasDefaultPrinter());
    }
    if (!fs::exists("/etc/cups/lpoptions")) {
        ScopedEnv lpdest("LPDEST", "");
        ScopedEnv printer("PRINTER", nullptr);
        EXPECT_FALSE(HasDefaultPrinter());
    }
}

}  // namespace
