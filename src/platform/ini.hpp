#pragma once
// Ini files with the semantics of the Windows profile functions.
#include <filesystem>
#include <string>
#include <string_view>

namespace xfr::platform {

class Installation;

// GetPrivateProfileString: the value of key in section (both compared without
// regard to case), or `def` when the file, section or key is missing; cut to
// buffer_len - 1 characters as the caller's buffer would. Values are trimmed
// of blanks; one pair of enclosing double (or single) quotes is removed. Lines
// of the file may end in CR LF or LF; a malformed line is skipped. Only the
// first section of a name counts, and the first key of a name in it. The
// default loses its trailing blanks, as with the Windows function.
std::string ReadProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key, std::string_view def = "",
                              std::size_t buffer_len = 256);

// WritePrivateProfileString: sets the key (creating the file and the section
// when missing), keeping the rest of the file byte for byte; the file is
// replaced atomically. Gives false on an I/O error, when the file's folder
// does not exist, and for a section, key or value that would break the
// file's lines (a line break, a ']' in the section, a '=' in the key).
bool WriteProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value);

// A profile file named without a folder lives in the Windows folder
// (C:\WINDOWS of the installation); a name with a folder is a Windows path.
// Gives nullopt-equivalent empty path when it cannot be mapped.
std::filesystem::path ProfileFilePath(const Installation& inst, std::string_view name);

}  // namespace xfr::platform
