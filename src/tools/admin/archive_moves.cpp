/*
 * Moves an installation's archive drive between local record-manager files and a PostgreSQL
 * server. Moving to the server gathers the drive folder's local files, skipping the record
 * manager's side files, and copies each under its server name. It then records the server for the
 * drive in the archive-servers file, and only after that deletes the local files and their side
 * files. Moving back finds the drive's server entry by name, copies every server file to its host
 * path, clears the drive's entry, and only then removes the server copies. A failed copy or a
 * failed write of the entry undoes the copies made so far.
 */
#include "tools/admin/archive_moves.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "btrieve/pg_connection.hpp"
#include "btrieve/server_copy.hpp"
#include "btrieve/server_settings.hpp"

namespace xfr::tools {
namespace fs = std::filesystem;
namespace {

// What the record manager keeps beside a file while it is in use.
constexpr const char* kSideFiles[] = {"-lock", "-wal", "-shm", "-txi", "-journal"};

// True for scratch names containing ".tmp-" and for names ending in one of the side suffixes while
// being longer than it, e.g. "ANAG.DAT-wal"; a file named just "-wal" is not treated as a side
// file.
bool IsSideFile(const std::string& name) {
    if (name.find(".tmp-") != std::string::npos) return true;
    for (const char* s : kSideFiles) {
        const std::string suffix = s;
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

// Builds the server description of one drive: the drive's local folder as root, the connection
// string, and a name made of the installation name, a bar, the upper-cased letter and a colon,
// e.g. "NAME|D:", or just "D:" when the installation has no name.
btrieve::ArchiveServer ServerOf(const platform::Installation& inst, char drive,
                                const std::string& conninfo) {
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
    const std::string name = btrieve::InstallationName(inst);
    return {inst.DriveFolder(up).string(), conninfo,
            (name.empty() ? "" : name + "|") + std::string(1, up) + ":"};
}

}  // namespace

std::string MoveDriveToServer(const platform::Installation& inst, char drive,
                              const std::string& conninfo, FILE* log) {
    // Checked before anything is touched, because the connection string goes into the
    // archive-servers file, where a password would sit in the clear.
    if (btrieve::ConninfoNamesPassword(conninfo)) {
        return "the connection string names a password, which would be kept in the clear in " +
               (inst.Prefix() / btrieve::kArchiveServersFile).string() +
               ": remove it and keep it in ~/.pgpass (or PGPASSFILE, PGPASSWORD)";
    }
    const btrieve::ArchiveServer server = ServerOf(inst, drive, conninfo);
    std::vector<std::string> files;
    std::error_code ec;
    // An error of the walk ends it and is reported after the loop; only regular files that are not
    // side files and that IsLocalFile accepts are collected.
    for (fs::recursive_directory_iterator it(server.root, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string path = it->path().string();
        if (IsSideFile(it->path().filename().string())) continue;
        if (btrieve::IsLocalFile(path)) files.push_back(path);
    }
    if (ec) return "cannot read " + server.root + ": " + ec.message();
    // Sorted so that the copies and the log follow a fixed order of paths.
    std::sort(files.begin(), files.end());
    std::vector<std::string> moved;
    for (const std::string& path : files) {
        const std::string name = btrieve::ServerName(server, path);
        std::string why;
        if (btrieve::CopyToServer(path, server, name, &why) != 0) {
            // A failed copy removes every server copy made so far, so the drive stays wholly local
            // and its entry is unchanged.
            for (const std::string& done : moved) btrieve::RemoveFromServer(server, done, &why);
            return path + ": " + why;
        }
        moved.push_back(name);
        if (log) std::fprintf(log, "%s -> %s\n", path.c_str(), name.c_str());
    }
    // The drive's entry is written only once every file is on the server; if it cannot be written,
    // the copies are removed again and the local files stay.
    if (!btrieve::SetArchiveServer(inst, drive, conninfo)) {
        std::string why;
        for (const std::string& done : moved) btrieve::RemoveFromServer(server, done, &why);
        return "cannot write " + (inst.Prefix() / btrieve::kArchiveServersFile).string();
    }
    // Only now, with the entry in place, are the originals and any side files left beside them
    // deleted.
    for (const std::string& path : files) {
        ::unlink(path.c_str());
        for (const char* side : kSideFiles) ::unlink((path + side).c_str());
    }
    return {};
}

std::string MoveDriveFromServer(const platform::Installation& inst, char drive, FILE* log) {
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(drive)));
    const btrieve::ArchiveServer* found = nullptr;
    const std::vector<btrieve::ArchiveServer> servers = btrieve::ArchiveServersOf(inst);
    // MoveDriveFromServer matches entries by this name alone, so the connection string passed to
    // ServerOf does not matter; when several entries share the name, the last one wins.
    const std::string drive_name = ServerOf(inst, up, "").name;
    for (const auto& s : servers) {
        if (s.name == drive_name) found = &s;
    }
    if (!found) return std::string("drive ") + up + ": is not on a server";
    const btrieve::ArchiveServer& server = *found;
    std::vector<std::string> names;
    std::string why;
    // Lists every server file whose name starts with the drive's name and a backslash, e.g.
    // "NAME|D:\".
    if (btrieve::ListOnServer(server, server.name + "\\", &names, &why) != 0) return why;
    std::vector<std::string> made;
    for (const std::string& name : names) {
        // The Windows path after the installation's name: "X:\\...".
        const auto host = inst.HostPath(name.substr(server.name.size() - 2));
        // For example, "NAME|D:\ARC\F.DAT" becomes "D:\ARC\F.DAT", because the cut starts two
        // characters before the end of the drive's name.
        if (!host) return name + ": no local path";
        fs::create_directories(host->parent_path());
        // A failed copy deletes the local files made so far and leaves the server entry as it was.
        if (btrieve::CopyFromServer(server, name, host->string(), &why) != 0) {
            for (const std::string& p : made) ::unlink(p.c_str());
            return name + ": " + why;
        }
        made.push_back(host->string());
        if (log) std::fprintf(log, "%s -> %s\n", name.c_str(), host->c_str());
    }
    // Clearing the drive's entry (an empty connection string) comes before the server copies go;
    // if it fails, the new local files are deleted and the drive stays on the server.
    if (!btrieve::SetArchiveServer(inst, up, "")) {
        for (const std::string& p : made) ::unlink(p.c_str());
        return "cannot write " + (inst.Prefix() / btrieve::kArchiveServersFile).string();
    }
    // The server copies are removed last; errors of these removals do not change the result.
    for (const std::string& name : names) btrieve::RemoveFromServer(server, name, &why);
    return {};
}

}  // namespace xfr::tools
