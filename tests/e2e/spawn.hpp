#pragma once
// Runs a real executable of the project for an end-to-end test: an argument
// vector (never a shell), exactly the environment given (and the sanitizers'
// settings of the test run, when set), a working folder,
// standard input from a file or /dev/null, standard output and error kept in
// files of a scratch folder; waited for at once, or started and waited for
// later when a test must act while it runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace xfr::testing {

struct SpawnResult {
    int status = -1;  // exit code, or 128 + signal number
    std::string out, err;
};

inline std::string ReadSpawnOutput(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts a program without waiting for it: its standard output and error go
// to files of `scratch` (one scratch folder per running program). Returns the
// process id, or -1 (with a test failure) when it cannot be started.
inline pid_t StartProgram(const std::filesystem::path& scratch, std::vector<std::string> argv_s,
                          const std::map<std::string, std::string>& env,
                          const std::filesystem::path& cwd = {},
                          const std::string* input = nullptr) {
    const std::filesystem::path in = scratch / "stdin", out = scratch / "stdout",
                                err = scratch / "stderr";
    if (input != nullptr) std::ofstream(in, std::ios::binary) << *input;
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    // The sanitizers' settings of the test run reach the programs it starts
    // (the long mode of scripts/test runs these tests on sanitized tools).
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && env.count(name) == 0)
            env_s.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input != nullptr ? in.c_str() : "/dev/null",
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return -1;
    }
    return pid;
}

// Waits for a program started by StartProgram and collects its outputs.
inline SpawnResult FinishProgram(const std::filesystem::path& scratch, pid_t pid) {
    SpawnResult r;
    if (pid <= 0) return r;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = ReadSpawnOutput(scratch / "stdout");
    r.err = ReadSpawnOutput(scratch / "stderr");
    return r;
}

// Standard error without the summary line every xfr760 run ends with
// ("xfr760 summary: ..."): what the run said besides.
inline std::string WithoutSummary(const std::string& err) {
    std::string out;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, 16, "xfr760 summary: ") != 0) out += err.substr(at, end - at);
        at = end;
    }
    return out;
}

inline SpawnResult SpawnProgram(const std::filesystem::path& scratch,
                                std::vector<std::string> argv_s,
                                const std::map<std::string, std::string>& env,
                                const std::filesystem::path& cwd = {},
                                const std::string* input = nullptr) {
    return FinishProgram(scratch, StartProgram(scratch, std::move(argv_s), env, cwd, input));
}

}  // namespace xfr::testing
