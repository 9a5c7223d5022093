// xfr760-admin odbc-drivers [FOLDER]: (re)writes the odbcinst.ini that
// registers the driver names of the SQL connection strings on the installed
// ODBC drivers; FOLDER defaults to the installation's "odbc" folder, the one
// the program uses when ODBCSYSINI is not set.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/SqlSession.hpp"
#include "platform/installation.hpp"

namespace xfr::tools {

int CmdOdbcDrivers(const std::vector<std::string>& args) {
    if (args.size() > 1) {
        std::fputs("usage: xfr760-admin odbc-drivers [FOLDER]\n", stderr);
        return 2;
    }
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
