// xfr760-admin sql-catalog SCRIPT DBFILE: creates the embedded SQLite catalogue
// of the shared tables (TipoSql=SQLITE) from an SQL script such as
// sample/sql/shared-tables.sql.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/sql_session.hpp"
#include "tools/cli.hpp"

namespace xfr::tools {

namespace {

constexpr const char* kSqlCatalogUsage =
    "usage: xfr760-admin sql-catalog SCRIPT.sql DBFILE\n"
    "Creates the SQLite file DBFILE of the shared tables (TipoSql=SQLITE) from the\n"
    "SQL script SCRIPT.sql, such as the sample's sql/shared-tables.sql (installed in\n"
    "share/xfr760/sample).\n"
    "See also: man xfr760-admin\n";

}  // namespace

int CmdSqlCatalog(const std::vector<std::string>& raw) {
    if (auto done = HelpOrUnknownOption(raw, "xfr760-admin sql-catalog", kSqlCatalogUsage))
        return *done;
    const std::vector<std::string> args = WithoutEndOfOptions(raw);
    if (args.size() != 2) return UsageError("xfr760-admin sql-catalog", "", kSqlCatalogUsage);
    std::string why = archive::CreateSqliteCatalog(args[0], args[1]);
    if (!why.empty()) {
        std::fprintf(stderr, "sql-catalog: %s\n", why.c_str());
        return 1;
    }
    return 0;
}

}  // namespace xfr::tools
