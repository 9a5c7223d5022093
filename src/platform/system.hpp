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

// What shows that a folder changed: its identity (device and inode) and its
// modification time, which moves when an entry is made, removed or renamed
// in it.
struct FolderStamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t seconds = 0, nanoseconds = 0;
    bool operator==(const FolderStamp&) const = default;
};
// The stamp of the folder `path`; nullopt when it is not a folder.
std::optional<FolderStamp> FolderStampOf(const std::filesystem::path& path);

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

// The whole content of a file as bytes; nullopt when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);

// Replaces `path` with `content` atomically: a temporary file in the same
// folder is written, flushed to disk and renamed over the target, so a reader
// sees the old or the new file, never a part. An existing file keeps its
// permission bits. Gives false on any error (the target is then untouched).
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view content);

// The cause of a failed system call as a message shows it, in Windows-1252:
// its text and number ("No such file or directory (errno 2)").
std::string ErrnoText(int error);

}  // namespace xfr::platform
