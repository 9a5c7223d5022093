// xfr760-admin odbc-drivers [FOLDER]: (re)writes the odbcinst.ini that
// registers the driver names of the SQL connection strings on the installed
// ODBC drivers; FOLDER defaults to the installation's "odbc" folder, the one
// the program uses when ODBCSYSINI is not set.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/sql_session.hpp"
#include "platform/installation.hpp"
#include "tools/cli.hpp"

namespace xfr::tools {

namespace {

constexpr const char* kOdbcDriversUsage =
    "usage: xfr760-admin odbc-drivers [FOLDER]\n"
    "(Re)writes FOLDER/odbcinst.ini, which registers the driver names of the SQL\n"
    "connection strings on the installed ODBC drivers. FOLDER defaults to the\n"
    "installation's folder \"odbc\" ($XFR760_PREFIX/odbc).\n"
    "See also: man xfr760-admin\n";

}  // namespace

int CmdOdbcDrivers(const std::vector<std::string>& raw) {
    if (auto done = HelpOrUnknownOption(raw, "xfr760-admin odbc-drivers", kOdbcDriversUsage))
        return *done;
    const std::vector<std::string> args = WithoutEndOfOptions(raw);
    if (args.size() > 1) return UsageError("xfr760-admin odbc-drivers", "", kOdbcDriversUsage);
    const std::filesystem::path folder =
        args.empty() ? platform::Installation::FromEnvironment().Prefix() / "odbc"
                     : std::filesystem::path(args[0]);
    if (archive::FindOdbcDriverFolder().empty()) {
        std::fputs(
            "odbc-drivers: no ODBC driver libraries found (packages odbc-mariadb, "
            "odbc-postgresql, tdsodbc)\n",
            stderr);
        return 1;
    }
    if (!archive::WriteOdbcInstIni(folder)) {
        std::fprintf(stderr, "odbc-drivers: cannot write %s\n", (folder / "odbcinst.ini").c_str());
        return 1;
    }
    std::printf("%s\n", (folder / "odbcinst.ini").c_str());
    return 0;
}

}  // namespace xfr::tools
