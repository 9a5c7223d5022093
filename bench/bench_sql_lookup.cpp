// Cost of one description lookup as the section transfers make it: read
// ServerConfig.ini, connect, run the bound query, detach the row, disconnect.
// The embedded SQLite catalogue always; PostgreSQL and MariaDB when the test
// servers' variables (scripts/sql-servers start) are set.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "archive/sql_access.hpp"
#include "archive/sql_session.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "services/message_table.hpp"
#include "transfer/description_lookups.hpp"

namespace {

namespace fs = std::filesystem;
using namespace xfr;

// A scratch installation with the pid in its name, so two runs at once do not share it; it holds
// ServerConfig.ini and the SQLite catalogue under X:\ROOT.
struct Setup {
    Setup() {
        root = fs::temp_directory_path() / ("xfr760-bench-sql-" + std::to_string(::getpid()));
        fs::create_directories(root / "dosdevices" / "x:" / "ROOT");
        installation.emplace(root);
        // Two levels above this file is the source tree, whose sample/sql/shared-tables.sql fills
        // the catalogue.
        const fs::path source = fs::path(__FILE__).parent_path().parent_path();
        archive::CreateSqliteCatalog(source / "sample" / "sql" / "shared-tables.sql",
                                     root / "dosdevices" / "x:" / "ROOT" / "QSBD2004TAB.sqlite");
        archive::WriteOdbcInstIni(root / "odbc");
        // ODBCSYSINI makes the ODBC driver manager read the odbcinst.ini written just above; the 1
        // overwrites any value already set.
        setenv("ODBCSYSINI", (root / "odbc").c_str(), 1);
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Replaces the configuration the access object reads; RunLookups writes it before making that
    // object.
    void Config(const std::string& text) {
        std::ofstream(root / "dosdevices" / "x:" / "ROOT" / "ServerConfig.ini") << text;
    }
    archive::SqlAccessContext Context() {
        return archive::SqlContextForInstallation(
            *installation, messages, [](int, int) -> std::optional<archive::SqlProgramInfo> {
                return archive::SqlProgramInfo{"X:", "\\ROOT\\2020", "bench"};
            });
    }
    fs::path root;
    // Held in an optional so it can be built in the constructor body, once root is known.
    std::optional<platform::Installation> installation;
    platform::CapturingMessageSink sink;
    // Declared after sink, so sink is built first and is there when messages takes it.
    services::MessageTable messages{sink};
};

void RunLookups(benchmark::State& state, const std::string& config) {
    Setup setup;
    setup.Config(config);
    archive::ClsAccessoAdo run_sql(setup.Context());
    // The application is set once, before the timed loop.
    run_sql.SetApplication(37, 0);
    for (auto _ : state) {
        std::string code = "MI";
        std::string name = transfer::DesProvincia(run_sql, code);
        // Any answer but Milano stops the benchmark with an error rather than timing a failing
        // lookup.
        if (name != "Milano") {
            state.SkipWithError("lookup failed");
            break;
        }
        benchmark::DoNotOptimize(name);
    }
}

void BM_ProvinceLookupSqlite(benchmark::State& state) {
    RunLookups(state, "[Instance]\nName=0\n[0]\nTipoSql=SQLITE\n");
}
BENCHMARK(BM_ProvinceLookupSqlite)->Unit(benchmark::kMicrosecond);

// Reads XFR760_<prefix>_<what>; for PG the port is XFR760_PG_PORT, and an unset variable gives an
// empty string.
void ServerLookups(benchmark::State& state, const char* prefix, const char* tipo) {
    auto get = [&](const char* what) {
        const char* v = std::getenv((std::string("XFR760_") + prefix + "_" + what).c_str());
        return std::string(v ? v : "");
    };
    const char* office = std::getenv("XFR760_SQL_OFFICE");
    // Only the port and the office are required; host, user and password may be empty.
    if (get("PORT").empty() || office == nullptr) {
        state.SkipWithError("no test server (scripts/sql-servers start)");
        return;
    }
    // The host and port go together in MachineName as "host;PORT=port".
    RunLookups(state, std::string("[Instance]\nName=0\n[0]\nTipoSql=") + tipo + "\nMachineName=" +
                          get("HOST") + ";PORT=" + get("PORT") + "\nSqlUser=" + get("USER") +
                          "\nSqlPwd=" + get("PASSWORD") + "\nCodiceStudio=" + office + "\n");
}

void BM_ProvinceLookupPostgreSql(benchmark::State& state) {
    ServerLookups(state, "PG", "POSTGRESQL");
}
BENCHMARK(BM_ProvinceLookupPostgreSql)->Unit(benchmark::kMicrosecond);

void BM_ProvinceLookupMariaDb(benchmark::State& state) { ServerLookups(state, "MY", "MYSQL"); }
BENCHMARK(BM_ProvinceLookupMariaDb)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
