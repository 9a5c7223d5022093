#pragma once
// Processes: started from an argument vector, never through a shell.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace xfr::platform {

struct ProcessHandle {
    int pid = -1;
};

// Starts argv[0] (searched on PATH when it has no '/') with the arguments.
// nullopt, with errno_out set, when it cannot be started.
std::optional<ProcessHandle> StartProcess(const std::vector<std::string>& argv,
                                          const std::filesystem::path& working_dir = {},
                                          int* errno_out = nullptr);

// Polls every `interval` until the process has ended; gives its exit code
// (128 + signal number when it was killed).
int WaitProcess(ProcessHandle handle, std::chrono::milliseconds interval = std::chrono::milliseconds(100));

// Windows "shell open": runs xdg-open on the path when xdg-open is installed and
// a desktop is present (DISPLAY or WAYLAND_DISPLAY set); does nothing otherwise.
// Never waits, never fails loudly. Gives true when a launcher was started.
bool ShellOpen(const std::filesystem::path& document);

}  // namespace xfr::platform
