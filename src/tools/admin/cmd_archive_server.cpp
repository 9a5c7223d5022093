// xfr760-admin archive-server: moves the record-manager files of an archive
// drive to a PostgreSQL server and back (docs/btrieve.md, "Archives on a
// server").
#include <cstdio>
#include <string>
#include <vector>

#include "platform/installation.hpp"
#include "tools/admin/archive_moves.hpp"
#include "tools/admin/commands.hpp"
#include "tools/cli.hpp"

namespace xfr::tools {
namespace {

constexpr const char* kUsage =
    "usage: xfr760-admin archive-server to DRIVE CONNINFO\n"
    "       xfr760-admin archive-server back DRIVE\n"
    "Moves every record-manager file of the archive drive DRIVE (a letter) of the\n"
    "installation ($XFR760_PREFIX) to the PostgreSQL server of CONNINFO (a libpq\n"
    "connection string or service=NAME; the password comes from ~/.pgpass or\n"
    "PGPASSWORD), or from its server back to local files. Every file is copied\n"
    "and compared record for record before the originals go; archive-servers.ini\n"
    "in the installation then names the server for the drive (or no longer does).\n"
    "Run it while nobody works on the drive.\n"
    "See also: man xfr760-admin\n";

}  // namespace

// Gives 0 when the move succeeded, 1 with the reason on standard error when it failed, and the
// usage error status for wrong arguments; each moved file is logged on standard output.
int CmdArchiveServer(const std::vector<std::string>& raw) {
    if (auto done = HelpOrUnknownOption(raw, "xfr760-admin archive-server", kUsage)) return *done;
    const std::vector<std::string> args = WithoutEndOfOptions(raw);
    const bool to = args.size() == 3 && args[0] == "to";
    const bool back = args.size() == 2 && args[0] == "back";
    // Needs exactly three words for "to" and two for "back". The || order means args[1] is read
    // only once one form has matched, so it exists. The drive must start with a letter and be at
    // most two characters long, e.g. "D" or "D:", and only its first character is passed on.
    if ((!to && !back) || args[1].empty() || args[1].size() > 2 || !std::isalpha(args[1][0])) {
        return UsageError("xfr760-admin archive-server", "", kUsage);
    }
    // The installation comes from the environment, per the usage $XFR760_PREFIX.
    const platform::Installation inst = platform::Installation::FromEnvironment();
    const std::string why = to ? MoveDriveToServer(inst, args[1][0], args[2], stdout)
                               : MoveDriveFromServer(inst, args[1][0], stdout);
    if (!why.empty()) {
        std::fprintf(stderr, "archive-server: %s\n", why.c_str());
        return 1;
    }
    return 0;
}

}  // namespace xfr::tools
