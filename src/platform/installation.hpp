#pragma once
// The installation prefix and the drive letters under it.
//
// XFR760_PREFIX (default $HOME/.xfr760) holds:
//   dosdevices/x:   drive X: (a folder or a symbolic link)
//   system.reg      the registry file
//   log/            messages.log
//   run/            run-time locks (xfr760.lock)
// The Windows folder C:\WINDOWS is the folder dosdevices/c:/windows.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xfr::platform {

class Installation {
public:
    explicit Installation(std::filesystem::path prefix);
    // XFR760_PREFIX, else $HOME/.xfr760.
    static Installation FromEnvironment();

    const std::filesystem::path& Prefix() const { return prefix_; }
    std::filesystem::path DriveFolder(char letter) const;  // prefix/dosdevices/x:
    std::filesystem::path RegistryFile() const;            // prefix/system.reg
    std::filesystem::path LogFolder() const;               // prefix/log
    std::filesystem::path MessageLog() const;              // prefix/log/messages.log
    std::filesystem::path RunFolder() const;               // prefix/run

    // Maps a Windows path ("X:\A\B\FILE.BTR", "x:/a/b", "X:") to a host path.
    // Separators are '\' or '/'; every component is looked up without regard to
    // letter case when the exact name does not exist (the first match in
    // directory order wins); components that do not exist keep the case given.
    // ".." stops at the drive's root and "." is dropped. A path without a drive
    // letter, or a drive without a mapping, gives nullopt: never a path elsewhere.
    std::optional<std::filesystem::path> HostPath(std::string_view windows_path) const;

    // The reverse: a host path under a drive's folder as "X:\A\B" (the case of
    // the host names). nullopt when the path lies under no drive.
    std::optional<std::string> WindowsPath(const std::filesystem::path& host_path) const;

    // The process's working folder as a Windows path; nullopt when it lies under
    // no drive.
    std::optional<std::string> CurrentFolder() const;

    // Files of a Windows folder matching a Windows wildcard pattern ('*' and
    // '?', case-insensitive, "*.*" matches names without a dot too), as names
    // (not paths), sorted. `pattern` is a full Windows path such as "X:\DIR\*.VBP".
    std::vector<std::string> FindFiles(std::string_view windows_pattern) const;

private:
    std::filesystem::path prefix_;
};

// Windows wildcard match of one name, case-insensitive.
bool WildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace xfr::platform
