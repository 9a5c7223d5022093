#include "btrieve/server_settings.hpp"

#include <cctype>

#include "platform/ini.hpp"

namespace xfr::btrieve {

std::vector<ArchiveServer> ArchiveServersOf(const platform::Installation& installation) {
    std::vector<ArchiveServer> out;
    const auto file = installation.Prefix() / kArchiveServersFile;
    for (char d = 'A'; d <= 'Z'; ++d) {
        const std::string conninfo =
            platform::ReadProfileString(file, kArchiveServersSection, std::string(1, d), "", 4096);
        if (conninfo.empty()) continue;
        out.push_back({installation.DriveFolder(static_cast<char>(std::tolower(d))).string(),
                       conninfo, std::string(1, d) + ":"});
    }
    return out;
}

bool SetArchiveServer(const platform::Installation& installation, char drive,
                      const std::string& conninfo) {
    return platform::WriteProfileString(
        installation.Prefix() / kArchiveServersFile, kArchiveServersSection,
        std::string(1, static_cast<char>(std::toupper(drive))), conninfo);
}

}  // namespace xfr::btrieve
