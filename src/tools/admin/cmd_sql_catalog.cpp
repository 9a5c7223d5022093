// xfr760-admin sql-catalog SCRIPT DBFILE: creates the embedded SQLite catalogue
// of the shared tables (TipoSql=SQLITE) from an SQL script such as
// sample/sql/shared-tables.sql.
#include <cstdio>
#include <string>
#include <vector>

#include "archive/SqlSession.hpp"

namespace xfr::tools {

int CmdSqlCatalog(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        std::fputs("usage: xfr760-admin sql-catalog SCRIPT.sql DBFILE\n", stderr);
        return 2;
    }
    std::string why = archive::CreateSqliteCatalog(args[0], args[1]);
    if (!why.empty()) {
        std::fprintf(stderr, "sql-catalog: %s\n", why.c_str());
        return 1;
    }
    return 0;
}

}  // namespace xfr::tools
