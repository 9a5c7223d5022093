#pragma once
// The registry: a text file in the registry editor's format
// ("Windows Registry Editor Version 5.00" or "REGEDIT4", [HKEY_...\...] key
// lines, "name"="value" string values with \\ and \" escapes). Key paths and
// value names are compared without regard to case.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace xfr::platform {

class Registry {
public:
    explicit Registry(std::filesystem::path file);

    // key: the full key path, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE\Vendor\Key".
    // nullopt when the file, key or value is missing or not a string. A malformed
    // file gives nullopt, never a crash.
    std::optional<std::string> GetString(std::string_view key, std::string_view name) const;

    // Creates the file and key when missing; the file is replaced atomically
    // (temporary file, then rename). Gives false on an I/O error.
    bool SetString(std::string_view key, std::string_view name, std::string_view value);

    const std::filesystem::path& File() const { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace xfr::platform
