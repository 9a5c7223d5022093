#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using xfr::platform::ShellOpen;
using xfr::platform::StartProcess;
using xfr::platform::WaitProcess;
using xfr::platform::test_support::ReadAll;
using xfr::platform::test_support::ScopedEnv;
using xfr::platform::test_support::TempDir;

namespace {

int RunAndWait(const std::vector<std::string>& argv) {
    auto h = StartProcess(argv);
    EXPECT_TRUE(h.has_value());
    return h ? WaitProcess(*h, 5ms) : -1;
}

TEST(Process, ExitCodes) {
    EXPECT_EQ(RunAndWait({"true"}), 0);
    EXPECT_EQ(RunAndWait({"sh", "-c", "exit 7"}), 7);
    EXPECT_EQ(RunAndWait({"/bin/sh", "-c", "sleep 0.2; exit 3"}), 3);  // waits across polls
    EXPECT_EQ(RunAndWait({"sh", "-c", "kill -TERM $$"}), 128 + 15);
}

TEST(Process, ProgramsStartWithDefaultSignals) {
    // Signals this process ignores or blocks are not passed on.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &old);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    ::sigprocmask(SIG_BLOCK, &block, &old_mask);
    const int term = RunAndWait({"sh", "-c", "kill -TERM $$; exit 0"});
    const int intr = RunAndWait({"sh", "-c", "kill -INT $$; exit 0"});
    ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGTERM, &old, nullptr);
    EXPECT_EQ(term, 128 + SIGTERM);
    EXPECT_EQ(intr, 128 + SIGINT);
}

TEST(Process, ArgumentsArePassedLiterallyInTheWorkingFolder) {
    TempDir tmp;
    const std::vector<std::string> names = {"a;b", "$(touch pwned)", "x y", "`touch q`", "'\"",
                                            "*"};
    std::vector<std::string> argv = {"touch"};
    argv.insert(argv.end(), names.begin(), names.end());
    auto h = StartProcess(argv, tmp.path());
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(WaitProcess(*h, 5ms), 0);
    for (const std::string& n : names) EXPECT_TRUE(fs::exists(tmp.path() / n)) << n;
    EXPECT_FALSE(fs::exists(tmp.path() / "pwned"));
    EXPECT_FALSE(fs::exists(tmp.path() / "q"));
    EXPECT_FALSE(fs::exists(tmp.path() / "b"));
}

TEST(Process, ProgramsThatCannotStartAreReported) {
    TempDir tmp;
    const fs::path not_executable = tmp.Write("prog", "#!/bin/sh\nexit 0\n");
    ::chmod(not_executable.c_str(), 0644);
    struct Case {
        std::vector<std::string> argv;
        fs::path dir;
        int err;
    };
    const Case cases[] = {
        {{"xfr760-no-such-program"}, {}, ENOENT},
        {{"/nonexistent/folder/prog"}, {}, ENOENT},
        {{not_executable.string()}, {}, EACCES},
        {{"true"}, tmp.path() / "missing-folder", ENOENT},
        {{}, {}, ENOENT},
        {{""}, {}, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.empty() ? "<empty>" : c.argv[0]);
        int err = 0;
        EXPECT_FALSE(StartProcess(c.argv, c.dir, &err).has_value());
        EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(WaitProcess({}), -1);
}

TEST(Process, ShellOpenNeedsADesktopAndALauncher) {
    TempDir tmp;
    // A stand-in launcher that records what it was asked to open.
    const fs::path launcher =
        tmp.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.out\"\n");
    ::chmod(launcher.c_str(), 0755);
    const fs::path document = tmp.path() / "report; $(touch pwned).pdf";

    ScopedEnv path("PATH", (tmp.path() / "bin").c_str());
    {
        ScopedEnv display("DISPLAY", nullptr);
        ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        EXPECT_FALSE(ShellOpen(document));
    }
    ScopedEnv display("DISPLAY", ":0");
    ASSERT_TRUE(ShellOpen(document));
    // ShellOpen does not wait; give the launcher time to finish.
    const fs::path out = tmp.path() / "bin/xdg-open.out";
    for (int i = 0; i < 500 && ReadAll(out) != document.string(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ReadAll(out), document.string());
    EXPECT_FALSE(fs::exists(tmp.path() / "pwned"));

    ScopedEnv empty_path("PATH", (tmp.path() / "nothing").c_str());
    EXPECT_FALSE(ShellOpen(document));
}

}  // namespace
