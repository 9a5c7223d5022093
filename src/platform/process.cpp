#include "platform/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/system.hpp"

extern char** environ;

namespace xfr::platform {
namespace {

// The argument vector as execve takes it; the strings stay owned by `argv`.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// The full path of `program` found on PATH, or empty.
std::string FindOnPath(const std::string& program) {
    std::string path = EnvironmentValue("PATH");
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find(':', i);
        if (j == std::string::npos) j = path.size();
        // An empty entry stands for the working folder.
        std::string candidate = (j > i ? path.substr(i, j - i) : std::string(".")) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        i = j + 1;
    }
    return std::string();
}

}  // namespace

std::optional<ProcessHandle> StartProcess(const std::vector<std::string>& argv,
                                          const std::filesystem::path& working_dir,
                                          int* errno_out) {
    auto fail = [&](int err) -> std::optional<ProcessHandle> {
        if (errno_out != nullptr) *errno_out = err;
        return std::nullopt;
    };
    if (argv.empty() || argv[0].empty()) return fail(ENOENT);
    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return fail(rc);
    if (!working_dir.empty()) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str()); rc != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return fail(rc);
        }
    }
    // The program starts with every signal at its default action and none
    // blocked, whatever this process has set for itself.
    posix_spawnattr_t attr;
    if (int rc = posix_spawnattr_init(&attr); rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return fail(rc);
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> args = ArgvPointers(argv);
    pid_t pid = -1;
    // posix_spawnp searches PATH only for a name without '/', and reports a
    // program that cannot be run as its error code.
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(rc);
    if (errno_out != nullptr) *errno_out = 0;
    return ProcessHandle{static_cast<int>(pid)};
}

int WaitProcess(ProcessHandle handle, std::chrono::milliseconds interval) {
    if (handle.pid <= 0) return -1;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(handle.pid, &status, WNOHANG);
        if (r == handle.pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            continue;  // stopped or continued: keep waiting
        }
        if (r < 0 && errno != EINTR) return -1;
        std::this_thread::sleep_for(interval);
    }
}

bool ShellOpen(const std::filesystem::path& document) {
    if (EnvironmentValue("DISPLAY").empty() && EnvironmentValue("WAYLAND_DISPLAY").empty()) {
        return false;
    }
    const std::string launcher = FindOnPath("xdg-open");
    if (launcher.empty()) return false;
    std::vector<std::string> argv = {launcher, document.string()};
    std::vector<char*> args = ArgvPointers(argv);
    // The launcher runs in a grandchild so that nothing is left to reap and
    // nobody waits for it.
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace xfr::platform
