/*
 * Reads and writes the archive-server settings file in the installation prefix: one line per drive
 * letter holding a connection string, plus the installation's name. ArchiveServersOf turns those
 * lines into ArchiveServer entries that ServerName and the copy functions use.
 */
#include "btrieve/server_settings.hpp"

#include <cctype>

#include "btrieve/pg_connection.hpp"
#include "platform/ini.hpp"

namespace xfr::btrieve {

std::vector<ArchiveServer> ArchiveServersOf(const platform::Installation& installation) {
    std::vector<ArchiveServer> out;
    const auto file = installation.Prefix() / kArchiveServersFile;
    const std::string name = InstallationName(installation);
    // Only upper-case letters A–Z are read; a letter without a line, or with an empty one, stays
    // local.
    for (char d = 'A'; d <= 'Z'; ++d) {
        const std::string conninfo =
            platform::ReadProfileString(file, kArchiveServersSection, std::string(1, d), "", 4096);
        if (conninfo.empty()) continue;
        // The root is the folder of the lower-case drive. Example: with name "STUDIO" and line X,
        // the prefix is "STUDIO|X:", and with no name it is "X:".
        out.push_back({installation.DriveFolder(static_cast<char>(std::tolower(d))).string(),
                       conninfo, (name.empty() ? "" : name + "|") + std::string(1, d) + ":"});
    }
    return out;
}

std::string InstallationName(const platform::Installation& installation) {
    return platform::ReadProfileString(installation.Prefix() / kArchiveServersFile,
                                       kArchiveServersSection, kInstallationKey, "", 1024);
}

bool SetInstallationName(const platform::Installation& installation, const std::string& name) {
    return platform::WriteProfileString(installation.Prefix() / kArchiveServersFile,
                                        kArchiveServersSection, kInstallationKey, name);
}

bool SetArchiveServer(const platform::Installation& installation, char drive,
                      const std::string& conninfo) {
    // A connection string naming a password is refused before anything is written. The drive
    // letter is upper-cased so that 'x' and 'X' write the same line.
    if (ConninfoNamesPassword(conninfo)) return false;  // never kept in the clear
    return platform::WriteProfileString(
        installation.Prefix() / kArchiveServersFile, kArchiveServersSection,
        std::string(1, static_cast<char>(std::toupper(drive))), conninfo);
}

}  // namespace xfr::btrieve
