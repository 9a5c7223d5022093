// The SQL access class and the lookups against real PostgreSQL and MariaDB
// servers through their ODBC drivers. The servers come from
// `scripts/sql-servers start` (scripts/test starts them); without its
// variables these tests are skipped.
#include <gtest/gtest.h>

#include "archive/sql_access.hpp"
#include "archive/sql_lookup.hpp"
#include "archive/sql_scramble.hpp"
#include "archive/sql_test_support.hpp"
#include "transfer/description_lookups.hpp"

namespace xfr::archive {
namespace {

using testing_sql::ServerEnv;
using testing_sql::SqlInstallation;

// env selects which server variables ServerFromEnv reads, and tipo is written as TipoSql.
struct Dialect {
    const char* env;   // PG or MY
    const char* tipo;  // TipoSql
};

class SqlServer : public ::testing::TestWithParam<Dialect> {
  protected:
    // Without that dialect's variables every test of the suite is skipped. Otherwise the server
    // settings are kept for Configure and the tests.
    void SetUp() override {
        auto env = testing_sql::ServerFromEnv(GetParam().env);
        if (!env) {
            GTEST_SKIP() << "no " << GetParam().tipo
                         << " test server: run `scripts/sql-servers start` and export its output";
        }
        server = *env;
    }

    // ServerConfig.ini for the server, with instance name 0 (the server alone)
    // and the given password as stored.
    void Configure(SqlInstallation& inst, const std::string& stored_password,
                   const std::string& extra = "") {
        // The office code is stored scrambled when ScrambleValue accepts it and plain otherwise;
        // both forms are read back. extra is appended as further keys of section [0].
        inst.WriteConfig("[Instance]\r\nName=0\r\n[0]\r\nTipoSql=" + std::string(GetParam().tipo) +
                         "\r\nMachineName=" + server.host + ";PORT=" + server.port +
                         "\r\nSqlUser=" + server.user + "\r\nSqlPwd=" + stored_password +
                         "\r\nCodiceStudio=" +
                         ScrambleValue(server.office).value_or(server.office) + "\r\n" + extra);
    }

    ServerEnv server;
};

TEST_P(SqlServer, LookupsReturnTheNames) {
    // The same lookups run once with the password stored plain and once scrambled, and both must
    // connect. ScrambleValue refuses passwords of more than 15 characters, which stops the case.
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled ? "scrambled password" : "plain password");
        SqlInstallation inst;
        auto stored = scrambled ? ScrambleValue(server.password) : server.password;
        ASSERT_TRUE(stored.has_value()) << "a password of more than 15 characters";
        Configure(inst, *stored);
        ClsAccessoAdo run_sql(inst.Context());
        run_sql.SetApplication(37, 0);
        const std::pair<std::string, std::string> provinces[] = {
            {"MI", "Milano"}, {"AQ", "L'Aquila"}, {"FC", "Forl\xEC-Cesena"}, {"ZZ", ""}, {"'", ""},
        };
        for (const auto& [code, name] : provinces) {
            std::string c = code;
            EXPECT_EQ(transfer::DesProvincia(run_sql, c), name) << code;
        }
        EXPECT_EQ(transfer::DescrizioneRegione(inst.Context(), "20"), "Valle d'Aosta");
        EXPECT_EQ(transfer::DescrizioneRegione(inst.Context(), "99"), "");
        // Any message shown fails the test and reports its text.
        for (const auto& m : inst.sink.shown) ADD_FAILURE() << m.text;
    }
}

TEST_P(SqlServer, CodeValuesAreBoundNotWrittenIntoTheStatement) {
    SqlInstallation inst;
    Configure(inst, server.password);
    const std::string query = "SELECT * FROM T181Province WHERE PK_CodiceProvincia = ?";
    // The last code uses a backslash before the quote. Every one must match no row, and the count
    // of 107 afterwards shows the table unchanged.
    for (const char* hostile :
         {"x' OR '1'='1", "MI' OR 'a'='a", "MI'; DELETE FROM T181Province; --", "MI\\'"}) {
        EXPECT_EQ(archive::LookupSqlValue(inst.Context(), query, "T181_Descrizione", {hostile}), "")
            << hostile;
    }
    EXPECT_EQ(
        archive::LookupSqlValue(inst.Context(), "SELECT COUNT(*) AS n FROM T181Province", "n"),
        "107");
    EXPECT_TRUE(inst.sink.shown.empty());
}

TEST_P(SqlServer, RowSetTypesAndNullReplacement) {
    SqlInstallation inst;
    Configure(inst, server.password);
    ClsAccessoAdo sql(inst.Context());
    sql.SetApplication(37, 0);
    // With the second argument true, the NULL integer comes back as 0, so NULLs are replaced on
    // this call. Value finds fields ignoring case ("N", "t181_descrizione"). Without DbUnico the
    // connection is closed again afterwards.
    auto rs = sql.EseguiQuery(
        "SELECT CAST(NULL AS INTEGER) AS n, CAST(NULL AS CHAR(5)) AS c, "
        "T181_Descrizione, PK_CodiceProvincia FROM T181Province WHERE PK_CodiceProvincia = ?",
        true, "", {"FC"});
    ASSERT_TRUE(rs.has_value());
    ASSERT_EQ(rs->RecordCount(), 1u);
    EXPECT_EQ(rs->Fields()[0].Type, kAdInteger);
    EXPECT_EQ(*rs->Value("N"), SqlValue(int64_t{0}));
    EXPECT_EQ(ValueText(*rs->Value("t181_descrizione")), "Forl\xEC-Cesena");
    EXPECT_EQ(rs->Fields()[2].Type, kAdVarWChar);
    EXPECT_FALSE(sql.ConnectionAlreadyOpen());
}

TEST_P(SqlServer, ConnectionFailureMasksThePassword) {
    SqlInstallation inst;
    // The wrong stored password contains "Segreto". Only "****" may show in the message, never the
    // password itself.
    Configure(inst, "wrong-Segreto");
    EXPECT_EQ(
        archive::LookupSqlValue(inst.Context(), "SELECT * FROM T130Regioni", "T130_Descrizione"),
        "");
    const auto shown = inst.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0][0], "95193");
    EXPECT_EQ(shown[0][2], "connessione database");
    EXPECT_EQ(inst.sink.shown[0].text.find("Segreto"), std::string::npos);
    EXPECT_NE(shown[0][4].find("=****"), std::string::npos) << shown[0][4];
}

TEST_P(SqlServer, SingleDatabaseKeepsTheConnectionOpen) {
    SqlInstallation inst;
    Configure(inst, server.password, "DbUnico=Y\r\n");
    ClsAccessoAdo sql(inst.Context());
    sql.SetApplication(37, 0);
    // With DbUnico=Y the first query leaves the connection open. The second query, with "10" bound
    // to its placeholder, runs on that open connection.
    ASSERT_TRUE(sql.EseguiQuery("SELECT * FROM T130Regioni").has_value());
    EXPECT_TRUE(sql.ConnectionAlreadyOpen());
    auto rs = sql.EseguiQuery(
        "SELECT T130_Descrizione FROM T130Regioni WHERE T130_NumeroRegione = ?", false, "", {"10"});
    ASSERT_TRUE(rs.has_value());
    EXPECT_EQ(ValueText(*rs->Value("T130_Descrizione")), "Lombardia");
}

// Each instantiated test is named after the env prefix, PG or MY.
INSTANTIATE_TEST_SUITE_P(Dialects, SqlServer,
                         ::testing::Values(Dialect{"PG", "POSTGRESQL"}, Dialect{"MY", "MYSQL"}),
                         [](const auto& info) { return std::string(info.param.env); });

}  // namespace
}  // namespace xfr::archive
