// The two places a record-manager file can live, for tests that run one body
// on both: a local SQLite file, or a file of an archive drive held by the
// PostgreSQL server that scripts/sql-servers starts (XFR760_PG_* in the
// environment; the password reaches libpq through PGPASSWORD, as it would in
// an installation).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "btrieve/btrcall.hpp"

namespace xfr::btrieve::test {

enum class Backend { kSqlite, kServer };

inline const char* BackendName(Backend b) { return b == Backend::kSqlite ? "Sqlite" : "Server"; }

// The connection string of the test server, or "" when there is none.
inline std::string ServerConninfo() {
    const char* host = getenv("XFR760_PG_HOST");
    const char* port = getenv("XFR760_PG_PORT");
    const char* user = getenv("XFR760_PG_USER");
    const char* password = getenv("XFR760_PG_PASSWORD");
    const char* office = getenv("XFR760_SQL_OFFICE");
    if (!host || !port || !user || !password || !office) return {};
    setenv("PGPASSWORD", password, 1);
    return std::string("host=") + host + " port=" + port + " user=" + user + " dbname=BZSTUDIO-" +
           office + " connect_timeout=10";
}

// Engine options under which the files of `root` live on `backend`.
inline EngineOptions OptionsFor(Backend backend, const std::string& root, EngineOptions o = {}) {
    if (backend == Backend::kServer) o.archive_servers.push_back({root, ServerConninfo(), ""});
    return o;
}

}  // namespace xfr::btrieve::test

// Skips a server case when the test servers are not running.
#define XFR760_SKIP_WITHOUT_SERVER(backend)                                              \
    do {                                                                                 \
        if ((backend) == ::xfr::btrieve::test::Backend::kServer &&                       \
            ::xfr::btrieve::test::ServerConninfo().empty()) {                            \
            GTEST_SKIP() << "no PostgreSQL test server (XFR760_PG_*): run scripts/test " \
                            "or eval \"$(scripts/sql-servers start)\"";                  \
        }                                                                                \
    } while (0)
