#pragma once
// Files and system values.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace xfr::platform {

// Free bytes for the caller on the file system of `path` (statvfs);
// nullopt when it cannot be told.
std::optional<std::uint64_t> FreeDiskSpace(const std::filesystem::path& path);

// The read-only attribute: true when no write bit is set.
bool IsReadOnly(const std::filesystem::path& path);
// Sets (clears every write bit) or clears (sets the owner's write bit) the attribute.
bool SetReadOnly(const std::filesystem::path& path, bool read_only);

// Copies a file, replacing the target. Gives false on any error.
bool CopyFileReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// TMPDIR, else /tmp.
std::filesystem::path TempFolder();

// Monotonic milliseconds (the tick count).
std::uint64_t TickCount();

int ProcessId();

// An environment value, or empty.
std::string EnvironmentValue(std::string_view name);

// LOCALAPPDATA; when unset, $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path LocalAppData();

}  // namespace xfr::platform
