// The SQL access class without a server: ServerConfig.ini and the connection
// strings of the dialects, the messages, NULL replacement, table references,
// the ODBC translation, and the embedded SQLite catalogue end to end.
#include "archive/sql_access.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "archive/sql_lookup.hpp"
#include "archive/sql_scramble.hpp"
#include "archive/sql_session.hpp"
#include "archive/sql_test_support.hpp"
#include "transfer/description_lookups.hpp"

namespace xfr::archive {
namespace {

using testing_sql::SqlInstallation;

struct ConfigCase {
    const char* what;
    int application;
    std::string config;
    std::string connection;
    int tipo;
    bool db_unico;
    std::string office;
};

// Each case writes its own ServerConfig.ini into a fresh installation, so no case sees another's
// settings. The expected strings trace the derivation: with no SqlUser the user is "sa" and no
// Password key is written, instance name 0 gives "Data Source=SRV" with no instance suffix, and
// Name=X1 finds the section written as [x1], so section lookup ignores case. MySQL keeps a port
// given in MachineName exactly as written and otherwise adds 3306, while PostgreSQL adds 5432. An
// empty office still gives "BZSTUDIO-".
TEST(SqlConnectionString, BuiltFromServerConfigByDialect) {
    // "#cEHdIf#": d = 3, n = 2, pairs (H,d) (I,f) -> "Hi"; "#@BBGDG#" -> "rt".
    const ConfigCase cases[] = {
        {"no Instance section: the keys of QUARSTUDIO, server SRV\\QUARSTUDIO", 37,
         "[QUARSTUDIO]\r\nMachineName=SRV\r\nSqlUser=u1\r\nSqlPwd=pw\r\n",
         "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=u1;Password=pw;"
         "Initial Catalog=QSBD2004TAB;Data Source=SRV\\QUARSTUDIO",
         kSqlServer, false, ""},
        {"instance name 0: the server alone; empty user is sa", 26,
         "[Instance]\r\nName=0\r\n[0]\r\nMachineName=SRV\r\n",
         "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;"
         "Initial Catalog=QSANAGRAARC;Data Source=SRV",
         kSqlServer, false, ""},
        {"instance X1, Windows authentication, application 30", 30,
         "[Instance]\r\nName=X1\r\n[x1]\r\nMachineName=SRV\r\nIntegratedAuth=y\r\nSqlPwd=pw\r\n",
         "Provider=SQLOLEDB.1;Persist Security Info=False;Integrated Security=SSPI;"
         "Initial Catalog=QSIMMOBILIARC;Data Source=SRV\\X1",
         kSqlServer, false, ""},
        {"other applications have no default catalogue", 99,
         "[Instance]\r\nName=0\r\n[0]\r\nMachineName=SRV\r\nSqlUser=u\r\nTipoSql=SqlServer\r\n",
         "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=u;Data Source=SRV", kSqlServer,
         false, ""},
        {"MySQL server with its own port keeps it; scrambled password and office", 37,
         "[Instance]\r\nName=0\r\n[0]\r\nTipoSql=mysql\r\nMachineName=db1;PORT=3307\r\n"
         "SqlUser=u\r\nSqlPwd=#cEHdIf#\r\nCodiceStudio=#@BBGDG#\r\nDbUnico=y\r\n",
         "DRIVER={MySQL ODBC 5.3 Unicode Driver};SERVER=db1;PORT=3307;DATABASE=BZSTUDIO-rt;"
         "USER=u;PASSWORD=Hi",
         kMySql, true, "rt"},
        {"MySQL server alone gets port 3306; a port written in lower case counts", 37,
         "[Instance]\r\nName=0\r\n[0]\r\nTipoSql=MYSQL\r\nMachineName=db1\r\nCodiceStudio=7\r\n",
         "DRIVER={MySQL ODBC 5.3 Unicode Driver};SERVER=db1;PORT=3306;DATABASE=BZSTUDIO-7;"
         "USER=sa;",
         kMySql, false, "7"},
        {"MySQL port in lower case", 37,
         "[Instance]\r\nName=0\r\n[0]\r\nTipoSql=MYSQL\r\nMachineName=db1;port=3310\r\n",
         "DRIVER={MySQL ODBC 5.3 Unicode Driver};SERVER=db1;port=3310;DATABASE=BZSTUDIO-;USER=sa;",
         kMySql, false, ""},
        {"PostgreSQL; a password not enclosed in # is used as written", 37,
         "[Instance]\r\nName=0\r\n[0]\r\nTipoSql=PostgreSQL\r\nMachineName=pg\r\nSqlUser=u\r\n"
         "SqlPwd=#abc\r\nCodiceStudio=00042\r\n",
         "DRIVER={PostgreSQL Unicode};SERVER=pg;PORT=5432;DATABASE=BZSTUDIO-00042;UID=u;PWD=#abc",
         kPostgreSql, false, "00042"},
        {"embedded catalogue: the file beside ServerConfig.ini by default", 37,
         "[Instance]\r\nName=0\r\n[0]\r\nTipoSql=SQLITE\r\n",
         "Provider=SQLite;Data Source=X:\\ROOT\\QSBD2004TAB.sqlite", kSqlite, false, ""},
        {"embedded catalogue named with a drive", 37,
         "[Instance]\r\nName=0\r\n[0]\r\nTipoSql=sqlite\r\nSqliteFile=X:\\TAB\\T.DB\r\n",
         "Provider=SQLite;Data Source=X:\\TAB\\T.DB", kSqlite, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SqlInstallation inst;
        // The installation registers only application 37. Copying its program entry under the
        // case's application gives 26, 30 and 99 the same archive path, so only the application
        // number changes the default catalogue.
        inst.programs[{c.application, 0}] = inst.programs[{37, 0}];
        // The settings must be on disk before SetApplication, because SetApplication is the call
        // that reads them. The empty-MachineName block below shows its message from SetApplication
        // alone.
        inst.WriteConfig(c.config);
        ClsAccessoAdo sql(inst.Context());
        sql.SetApplication(c.application, 0);
        EXPECT_EQ(sql.ConnectionString(), c.connection);
        EXPECT_EQ(sql.TipoSql(), c.tipo);
        EXPECT_EQ(sql.DbUnico(), c.db_unico);
        EXPECT_EQ(sql.CodiceStudio(), c.office);
        // No case is incomplete, so the sink must stay empty. The SQLite cases have no MachineName
        // and still show nothing, so the MachineName requirement does not apply to that dialect.
        EXPECT_TRUE(inst.sink.shown.empty());
    }
}

// ServerConfigPath takes the first folder of the program's CompletePath on drive X:.
// "\ROOT\2020\DATI" and "\ROOT\" both give X:\ROOT\ServerConfig.ini, but "\ROOT" with nothing
// after it yields the bare file name, with no drive or folder.
TEST(SqlConnectionString, ServerConfigLiesInTheRootOfTheArchivePath) {
    const std::pair<std::string, std::string> cases[] = {
        {"\\ROOT\\2020\\DATI", "X:\\ROOT\\ServerConfig.ini"},
        {"\\ROOT\\", "X:\\ROOT\\ServerConfig.ini"},
        {"\\ROOT", "ServerConfig.ini"},
    };
    for (const auto& [path, config] : cases) {
        SCOPED_TRACE(path);
        SqlInstallation inst;
        inst.programs[{37, 0}].CompletePath = path;
        ClsAccessoAdo sql(inst.Context());
        sql.SetApplication(37, 0);
        EXPECT_EQ(sql.ServerConfigPath(), config);
    }
}

// Three independent failures, each in a fresh installation, so each block counts only its own
// messages.
TEST(SqlMessages, MissingSettingsAndApplication) {
    {
        SCOPED_TRACE("no application set: 95201, no result");
        SqlInstallation inst;
        ClsAccessoAdo sql(inst.Context());
        // With no application set there is nothing to build a connection from. EseguiQuery returns
        // an empty optional and shows exactly one message.
        EXPECT_FALSE(sql.EseguiQuery("SELECT 1").has_value());
        EXPECT_EQ(inst.ShownIds(), std::vector<std::string>{"95201"});
    }
    {
        SCOPED_TRACE("no ServerConfig.ini: 95199 with name and path, SQL Server defaults");
        SqlInstallation inst;
        ClsAccessoAdo sql(inst.Context());
        sql.SetApplication(37, 0);
        // Without settings the SQL Server form is assumed: no user or password keys, an empty Data
        // Source, and the catalogue still taken from application 37.
        EXPECT_EQ(sql.ConnectionString(),
                  "Provider=SQLOLEDB.1;Persist Security Info=False;"
                  "Initial Catalog=QSBD2004TAB;Data Source=");
        EXPECT_FALSE(sql.EseguiQuery("SELECT 1").has_value());
        // Across SetApplication and the failed query only one message is shown. Its arguments are
        // the application's display name and the path that was looked for.
        ASSERT_EQ(inst.Shown().size(), 1u);
        EXPECT_EQ(inst.Shown()[0][0], "95199");
        EXPECT_EQ(inst.Shown()[0][1], "Tabelle di base");
        EXPECT_EQ(inst.Shown()[0][2], "X:\\ROOT\\ServerConfig.ini");
    }
    {
        SCOPED_TRACE("empty MachineName: 95202 with name, path and instance");
        SqlInstallation inst;
        inst.WriteConfig("[Instance]\r\nName=X1\r\n[X1]\r\nTipoSql=POSTGRESQL\r\n");
        ClsAccessoAdo sql(inst.Context());
        sql.SetApplication(37, 0);
        ASSERT_EQ(inst.Shown().size(), 1u);
        // The fourth argument is the instance name from [Instance]. The two trailing arguments are
        // empty strings.
        EXPECT_EQ(inst.Shown()[0],
                  (std::vector<std::string>{"95202", "Tabelle di base",
                                            "X:\\ROOT\\ServerConfig.ini", "X1", "", ""}));
    }
}

// Only text that both starts and ends with '#' is decoded. "plain#" and a lone "#" come back
// unchanged, characters after the declared pairs are ignored, and a value cut short before a whole
// pair decodes to the empty string.
TEST(SqlScramble, DecodesStoredValuesAndRoundTrips) {
    EXPECT_EQ(UnscrambleValue("#cEHdIf#"), "Hi");
    EXPECT_EQ(UnscrambleValue("#cEHdIfZZ#"), "Hi");  // filler after the pairs
    EXPECT_EQ(UnscrambleValue("#@@#"), "");          // n = 0
    EXPECT_EQ(UnscrambleValue("#cE#"), "");          // cut short: no whole pair
    EXPECT_EQ(UnscrambleValue("plain#"), "plain#");
    EXPECT_EQ(UnscrambleValue("#"), "#");
    // The plain values cover the empty string, the separators a connection string uses (';', '=',
    // '#', space), a byte above 0x7F, and fifteen 0xFF bytes. Fifteen is the longest length
    // accepted, since sixteen characters are refused below.
    for (std::string plain : {std::string(""), std::string("sa"), std::string("Pass\xE8 w=;#1"),
                              std::string(15, '\xFF')}) {
        auto s = ScrambleValue(plain);
        ASSERT_TRUE(s.has_value()) << plain;
        EXPECT_EQ(s->front(), '#');
        EXPECT_EQ(s->back(), '#');
        // Every character of the scrambled form, the enclosing '#' included, must lie in printable
        // ASCII from '!' to '~'.
        for (char c : *s) EXPECT_TRUE(c >= 0x21 && c <= 0x7E) << *s;
        EXPECT_EQ(UnscrambleValue(*s), plain);
    }
    EXPECT_FALSE(ScrambleValue(std::string(16, 'a')).has_value());
}

// A row set with one field of each kind and one row of NULLs.
SqlRecordset NullRow(std::vector<std::pair<std::string, int>> fields) {
    // Each name and type pair becomes one field. AddRow with an empty list gives a row with a NULL
    // in every field.
    std::vector<SqlField> f;
    for (auto& [name, type] : fields) f.push_back(SqlField{name, type});
    SqlRecordset rs(std::move(f));
    rs.AddRow({});
    return rs;
}

// Writes the smallest usable settings: instance 0, a non-empty MachineName so 95202 is not shown,
// and the given dialect. The access object is built inside the caller's optional and a reference
// to it is returned, so the caller must keep holder alive while using that reference.
ClsAccessoAdo& Configured(SqlInstallation& inst, std::optional<ClsAccessoAdo>& holder,
                          const char* tipo) {
    inst.WriteConfig(std::string("[Instance]\r\nName=0\r\n[0]\r\nMachineName=h\r\nTipoSql=") +
                     tipo + "\r\n");
    holder.emplace(inst.Context());
    holder->SetApplication(37, 0);
    return *holder;
}

// For SQL Server a NULL integer or numeric becomes 0, a boolean or tiny integer becomes false,
// timestamps become 1899-12-30 00:00:00, and both string kinds become "". Binary and double stay
// NULL. Only the double shows a message (95129), whose argument pairs a type number with the
// bracketed field name; binary shows none.
TEST(SqlReplaceDbNull, ReplacesByFieldType) {
    SqlInstallation inst;
    std::optional<ClsAccessoAdo> holder;
    ClsAccessoAdo& sql = Configured(inst, holder, "SQLSERVER");
    SqlRecordset rs = NullRow({{"i", kAdInteger},
                               {"n", kAdNumeric},
                               {"b", kAdBoolean},
                               {"t", kAdTinyInt},
                               {"bin", kAdBinary},
                               {"ts", kAdDbTimeStamp},
                               {"v", kAdVarChar},
                               {"w", kAdVarWChar},
                               {"d", kAdDouble}});
    // The cursor is moved past the only row first. ReplaceDbNull still fills that row and leaves
    // the cursor on the first row.
    rs.MoveNext();
    sql.ReplaceDbNull(rs);
    EXPECT_EQ(rs.Position(), 0u);
    const auto& row = rs.Rows()[0];
    EXPECT_EQ(row[0], SqlValue(int64_t{0}));
    EXPECT_EQ(row[1], SqlValue(int64_t{0}));
    EXPECT_EQ(row[2], SqlValue(false));
    EXPECT_EQ(row[3], SqlValue(false));
    EXPECT_TRUE(IsNull(row[4]));
    EXPECT_EQ(row[5], SqlValue(SqlTimestamp{1899, 12, 30, 0, 0, 0}));
    EXPECT_EQ(row[6], SqlValue(std::string()));
    EXPECT_EQ(row[7], SqlValue(std::string()));
    EXPECT_TRUE(IsNull(row[8]));
    ASSERT_EQ(inst.Shown().size(), 1u);
    EXPECT_EQ(inst.Shown()[0][0], "95129");
    EXPECT_EQ(inst.Shown()[0][1], "5 [d]");
}

TEST(SqlReplaceDbNull, DialectRules) {
    {
        // In MySQL a tiny integer is turned into a boolean even when it is not NULL: 1 becomes
        // true and 0 becomes false. The integer column keeps 1 and its NULL becomes 0.
        SCOPED_TRACE("MySQL: a tiny integer becomes a boolean");
        SqlInstallation inst;
        std::optional<ClsAccessoAdo> holder;
        ClsAccessoAdo& sql = Configured(inst, holder, "MYSQL");
        SqlRecordset rs(std::vector<SqlField>{{"flag", kAdTinyInt}, {"n", kAdInteger}});
        rs.AddRow({int64_t{1}, int64_t{1}});
        rs.AddRow({int64_t{0}, SqlValue{}});
        sql.ReplaceDbNull(rs);
        EXPECT_EQ(rs.Rows()[0][0], SqlValue(true));
        EXPECT_EQ(rs.Rows()[0][1], SqlValue(int64_t{1}));
        EXPECT_EQ(rs.Rows()[1][0], SqlValue(false));
        EXPECT_EQ(rs.Rows()[1][1], SqlValue(int64_t{0}));
    }
    {
        // Field names are compared ignoring case, so "NOME" counts as a repeat of "nome". The
        // repeat is dropped together with its value 5, the NULL in "cap" becomes "", and
        // Value("NOME") still finds "nome".
        SCOPED_TRACE("PostgreSQL: each field name once, the first one kept");
        SqlInstallation inst;
        std::optional<ClsAccessoAdo> holder;
        ClsAccessoAdo& sql = Configured(inst, holder, "POSTGRESQL");
        SqlRecordset rs(std::vector<SqlField>{
            {"nome", kAdVarWChar}, {"NOME", kAdInteger}, {"cap", kAdVarWChar}});
        rs.AddRow({std::string("Roma"), int64_t{5}, SqlValue{}});
        sql.ReplaceDbNull(rs);
        ASSERT_EQ(rs.Fields().size(), 2u);
        EXPECT_EQ(rs.Fields()[0].Name, "nome");
        EXPECT_EQ(rs.Fields()[1].Name, "cap");
        EXPECT_EQ(rs.Rows()[0], (std::vector<SqlValue>{std::string("Roma"), std::string()}));
        EXPECT_EQ(ValueText(*rs.Value("NOME")), "Roma");
    }
    {
        // With no rows nothing is inspected, so even the double field that showed 95129 above
        // shows nothing here.
        SCOPED_TRACE("empty row set: nothing to replace");
        SqlInstallation inst;
        std::optional<ClsAccessoAdo> holder;
        ClsAccessoAdo& sql = Configured(inst, holder, "SQLSERVER");
        SqlRecordset rs(std::vector<SqlField>{{"d", kAdDouble}});
        sql.ReplaceDbNull(rs);
        EXPECT_TRUE(inst.sink.shown.empty());
    }
}

// Only SQL Server without DbUnico qualifies the table as "[catalogue]..table". DbUnico=Y, and
// every other dialect, return the bare table name.
TEST(SqlPrepareTable, BracketsOnlyForSqlServerWithSeveralDatabases) {
    const std::pair<std::string, std::string> cases[] = {
        {"TipoSql=SQLSERVER\r\n", "[QSBD2004TAB]..T181Province"},
        {"TipoSql=SQLSERVER\r\nDbUnico=Y\r\n", "T181Province"},
        {"TipoSql=MYSQL\r\n", "T181Province"},
        {"TipoSql=POSTGRESQL\r\n", "T181Province"},
        {"TipoSql=SQLITE\r\n", "T181Province"},
    };
    for (const auto& [keys, table] : cases) {
        SCOPED_TRACE(keys);
        SqlInstallation inst;
        inst.WriteConfig("[Instance]\r\nName=0\r\n[0]\r\nMachineName=h\r\n" + keys);
        ClsAccessoAdo sql(inst.Context());
        sql.SetApplication(37, 0);
        EXPECT_EQ(sql.PrepareTable("QSBD2004TAB", "T181Province"), table);
    }
}

// The OLE DB form is rewritten into keys of the SQL Server driver: User ID becomes UID, Password
// becomes PWD, Initial Catalog becomes DATABASE, Data Source becomes SERVER, and SSPI becomes
// Trusted_Connection=Yes. Provider and Persist Security Info are dropped. A password runs up to
// the next known key, not to the first ';', so "a;b}c" is read whole. When it holds ';' or '}' or
// starts with a space it is braced with each '}' doubled, giving "{a;b}}c}". Every pair ends with
// ';'.
TEST(SqlOdbc, TranslatesLogicalStringsForTheInstalledDrivers) {
    const std::pair<std::string, std::string> cases[] = {
        {"Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Password=pw;"
         "Initial Catalog=QSBD2004TAB;Data Source=SRV\\X1",
         "DRIVER={SQL Server};UID=sa;PWD=pw;DATABASE=QSBD2004TAB;SERVER=SRV\\X1;"},
        {"Provider=SQLOLEDB.1;Persist Security Info=False;Integrated Security=SSPI;"
         "Data Source=SRV",
         "DRIVER={SQL Server};Trusted_Connection=Yes;SERVER=SRV;"},
        {"Provider=SQLOLEDB.1;Persist Security Info=False;User ID=sa;Password=a;b}c;"
         "Data Source=SRV",
         "DRIVER={SQL Server};UID=sa;PWD={a;b}}c};SERVER=SRV;"},
        {"DRIVER={MySQL ODBC 5.3 Unicode Driver};SERVER=db1;PORT=3307;DATABASE=BZSTUDIO-7;"
         "USER=u;PASSWORD=p;w",
         "DRIVER={MySQL ODBC 5.3 Unicode Driver};SERVER=db1;PORT=3307;DATABASE=BZSTUDIO-7;"
         "USER=u;PASSWORD={p;w};"},
        {"DRIVER={PostgreSQL Unicode};SERVER=pg;PORT=5432;DATABASE=BZSTUDIO-1;UID=u;PWD= x",
         "DRIVER={PostgreSQL Unicode};SERVER=pg;PORT=5432;DATABASE=BZSTUDIO-1;UID=u;PWD={ x};"},
    };
    for (const auto& [logical, odbc] : cases) {
        EXPECT_EQ(OdbcConnectionString(logical), odbc) << logical;
    }
}

// The key is matched as Password, PWD or password in any case. The whole value up to the next key
// is replaced, so "se;cret" becomes a single "****". A trailing ';' is kept, and text with no
// password key comes back unchanged.
TEST(SqlOdbc, MasksPasswords) {
    const std::pair<std::string, std::string> cases[] = {
        {"Provider=SQLOLEDB.1;User ID=sa;Password=se;cret;Initial Catalog=Q;Data Source=S",
         "Provider=SQLOLEDB.1;User ID=sa;Password=****;Initial Catalog=Q;Data Source=S"},
        {"DRIVER={PostgreSQL Unicode};SERVER=pg;UID=u;PWD=secret",
         "DRIVER={PostgreSQL Unicode};SERVER=pg;UID=u;PWD=****"},
        {"DRIVER={x};SERVER=db;USER=u;password=secret;",
         "DRIVER={x};SERVER=db;USER=u;password=****;"},
        {"Provider=SQLOLEDB.1;Data Source=S", "Provider=SQLOLEDB.1;Data Source=S"},
        {";Data Source=S;PWD=x", ";Data Source=S;PWD=****"},
    };
    for (const auto& [text, masked] : cases) EXPECT_EQ(MaskConnectionPassword(text), masked);
}

TEST(SqlOdbc, OdbcInstIniRegistersTheDriverNames) {
    auto drivers = FindOdbcDriverFolder();
    if (drivers.empty()) GTEST_SKIP() << "no ODBC driver libraries installed";
    SqlInstallation inst;
    // The file is written into the given folder. Its section names must equal the DRIVER names
    // used by OdbcConnectionString, and it must name the driver library files.
    ASSERT_TRUE(WriteOdbcInstIni(inst.Drive() / "odbc"));
    std::ifstream in(inst.Drive() / "odbc" / "odbcinst.ini");
    std::stringstream text;
    text << in.rdbuf();
    for (const char* name : {"[MySQL ODBC 5.3 Unicode Driver]", "[PostgreSQL Unicode]",
                             "[SQL Server]", "libmaodbc.so", "psqlodbcw.so", "libtdsodbc.so"}) {
        EXPECT_NE(text.str().find(name), std::string::npos) << name;
    }
}

// The embedded catalogue, through the lookups, as a fresh installation has it.
class SqliteCatalogue : public ::testing::Test {
  protected:
    // The instance section has no SqliteFile, so the default file beside ServerConfig.ini is used:
    // the one the catalogue was just created in.
    void SetUp() override {
        inst.CreateSqliteCatalog();
        inst.WriteConfig("[Instance]\r\nName=QUARSTUDIO\r\n[QUARSTUDIO]\r\nTipoSql=SQLITE\r\n");
    }
    SqlInstallation inst;
};

TEST_F(SqliteCatalogue, LookupsFindProvincesAndRegions) {
    ClsAccessoAdo run_sql(inst.Context());
    run_sql.SetApplication(37, 0);
    const std::pair<std::string, std::string> provinces[] = {
        {"MI", "Milano"},
        {"AQ", "L'Aquila"},
        {"FC", "Forl\xEC-Cesena"},
        {"SU", "Sud Sardegna"},
        {"ZZ", ""},
        {"M", ""},
        {"'", ""},
        {"", ""},
    };
    // DesProvincia takes the code by reference and leaves it two characters long, even for "M",
    // "'" and "". Unknown or malformed codes give "" and no message.
    for (const auto& [code, name] : provinces) {
        std::string c = code;
        EXPECT_EQ(transfer::DesProvincia(run_sql, c), name) << code;
        EXPECT_EQ(c.size(), 2u);
    }
    const std::pair<std::string, std::string> regions[] = {
        {"01", "Abruzzo"},  {"03", "Provincia aut. Bolzano"},
        {"13", "Piemonte"}, {"20", "Valle d'Aosta"},
        {"21", "Veneto"},   {"22", ""},
        {"3", ""},
    };
    // DescrizioneRegione gets only the context and builds its own access object. "3" is not padded
    // to "03" and finds nothing, and "22" lies past the 21 regions.
    for (const auto& [code, name] : regions) {
        EXPECT_EQ(transfer::DescrizioneRegione(inst.Context(), code), name) << code;
    }
    EXPECT_TRUE(inst.sink.shown.empty());
}

// The values in the list are bound to the '?' placeholders. A code containing quotes or a second
// statement is compared as a literal code and matches no row. The count of 107 afterwards shows
// the table unchanged.
TEST_F(SqliteCatalogue, CodeValuesAreBoundNotWrittenIntoTheStatement) {
    const std::string query = "SELECT * FROM T181Province WHERE PK_CodiceProvincia = ?";
    EXPECT_EQ(archive::LookupSqlValue(inst.Context(), query, "T181_Descrizione", {"MI"}), "Milano");
    EXPECT_EQ(archive::LookupSqlValue(inst.Context(), query, "T181_Descrizione", {"x' OR '1'='1"}),
              "");
    EXPECT_EQ(archive::LookupSqlValue(inst.Context(), query, "T181_Descrizione",
                                      {"MI'; DELETE FROM T181Province; --"}),
              "");
    EXPECT_EQ(
        archive::LookupSqlValue(inst.Context(), "SELECT COUNT(*) AS n FROM T181Province", "n"),
        "107");
    // A field name absent from the row set gives "" without a message.
    EXPECT_EQ(archive::LookupSqlValue(inst.Context(), query, "NoSuchField", {"MI"}), "");
    EXPECT_TRUE(inst.sink.shown.empty());
}

// The blocks share one installation and run in order. The sink is cleared after each block so the
// next counts only its own message. Argument 2 names the failing step and argument 4 carries the
// connection string.
TEST_F(SqliteCatalogue, FailuresGiveEmptyTextsAndMessages) {
    {
        SCOPED_TRACE("query failure: 95197");
        EXPECT_EQ(archive::LookupSqlValue(inst.Context(), "SELECT * FROM NoTable", "x"), "");
        ASSERT_EQ(inst.Shown().size(), 1u);
        EXPECT_EQ(inst.Shown()[0][0], "95197");
        EXPECT_EQ(inst.Shown()[0][2], "esecuzione query");
        inst.sink.shown.clear();
    }
    {
        SCOPED_TRACE("missing database file: 95193");
        // A SqliteFile without a drive is resolved against the folder of ServerConfig.ini, giving
        // X:\ROOT\NONE.DB. Since that file does not exist the connection fails with 95193.
        inst.WriteConfig("[Instance]\r\nName=0\r\n[0]\r\nTipoSql=SQLITE\r\nSqliteFile=NONE.DB\r\n");
        std::string code = "MI";
        ClsAccessoAdo run_sql(inst.Context());
        run_sql.SetApplication(37, 0);
        EXPECT_EQ(transfer::DesProvincia(run_sql, code), "");
        ASSERT_EQ(inst.Shown().size(), 1u);
        EXPECT_EQ(inst.Shown()[0][0], "95193");
        EXPECT_EQ(inst.Shown()[0][2], "connessione database");
        EXPECT_EQ(inst.Shown()[0][4], "Provider=SQLite;Data Source=X:\\ROOT\\NONE.DB");
        inst.sink.shown.clear();
    }
    {
        SCOPED_TRACE("missing ServerConfig.ini: 95199 and the empty text");
        // With the settings file gone, only 95199 is shown; no connection message follows it.
        std::filesystem::remove(inst.Drive() / "ROOT" / "ServerConfig.ini");
        EXPECT_EQ(transfer::DescrizioneRegione(inst.Context(), "10"), "");
        EXPECT_EQ(inst.ShownIds(), std::vector<std::string>{"95199"});
    }
}

// With DbUnico=N the connection is closed again after each query. With Y it stays open after the
// first query and through the second. SQLite text columns are reported as kAdVarWChar.
TEST_F(SqliteCatalogue, ConnectionKeptOpenOnlyWithASingleDatabase) {
    for (bool unico : {false, true}) {
        SCOPED_TRACE(unico);
        inst.WriteConfig(std::string("[Instance]\r\nName=0\r\n[0]\r\nTipoSql=SQLITE\r\nDbUnico=") +
                         (unico ? "Y" : "N") + "\r\n");
        ClsAccessoAdo sql(inst.Context());
        sql.SetApplication(37, 0);
        EXPECT_FALSE(sql.ConnectionAlreadyOpen());
        auto rs = sql.EseguiQuery("SELECT * FROM T130Regioni ORDER BY T130_NumeroRegione");
        ASSERT_TRUE(rs.has_value());
        EXPECT_EQ(rs->RecordCount(), 21u);
        EXPECT_EQ(rs->Fields()[0].Type, kAdVarWChar);
        EXPECT_EQ(sql.ConnectionAlreadyOpen(), unico);
        ASSERT_TRUE(sql.EseguiQuery("SELECT 1").has_value());
        EXPECT_EQ(sql.ConnectionAlreadyOpen(), unico);
    }
}

TEST(SqlFailingServer, ConnectionFailureShowsTheStringWithThePasswordMasked) {
    if (FindOdbcDriverFolder().empty()) GTEST_SKIP() << "no ODBC driver libraries installed";
    // A closed port on loopback: the driver is loaded and the connection refused.
    for (const char* tipo : {"POSTGRESQL", "MYSQL"}) {
        SCOPED_TRACE(tipo);
        SqlInstallation inst;
        inst.WriteConfig(std::string("[Instance]\r\nName=0\r\n[0]\r\nTipoSql=") + tipo +
                         "\r\nMachineName=127.0.0.1;PORT=1\r\nSqlUser=u\r\nSqlPwd=Segreto1\r\n");
        std::string code = "MI";
        ClsAccessoAdo run_sql(inst.Context());
        run_sql.SetApplication(37, 0);
        EXPECT_EQ(transfer::DesProvincia(run_sql, code), "");
        ASSERT_EQ(inst.Shown().size(), 1u);
        const auto shown = inst.Shown();
        const auto& m = shown[0];
        EXPECT_EQ(m[0], "95193");
        EXPECT_EQ(m[1], "Tabelle di base");
        EXPECT_EQ(m[2], "connessione database");
        EXPECT_FALSE(m[3].empty());
        // The driver name resolved: the failure is the server's, not the driver manager's.
        EXPECT_EQ(m[3].find("Data source name not found"), std::string::npos) << m[3];
        EXPECT_EQ(inst.sink.shown[0].text.find("Segreto1"), std::string::npos);
        EXPECT_NE(m[4].find("****"), std::string::npos);
        EXPECT_NE(m[4].find("SERVER=127.0.0.1;PORT=1;"), std::string::npos);
    }
}

}  // namespace
}  // namespace xfr::archive

namespace xfr::archive {
namespace {

// Runs in a child process: it changes the process environment.
void PrepareInFreshEnvironment(const std::filesystem::path& folder, const char* preset) {
    // Sets or clears ODBCSYSINI, then checks what PrepareOdbcDrivers did. With no preset it must
    // point ODBCSYSINI at the folder and write odbcinst.ini there. A preset value must be left as
    // it is, with nothing written. Exit code 0 means the check held.
    if (preset) {
        setenv("ODBCSYSINI", preset, 1);
    } else {
        unsetenv("ODBCSYSINI");
    }
    PrepareOdbcDrivers(folder);
    const char* now = std::getenv("ODBCSYSINI");
    bool written = std::filesystem::exists(folder / "odbcinst.ini");
    if (preset) std::exit(now == std::string(preset) && !written ? 0 : 1);
    std::exit(now == folder.string() && written ? 0 : 1);
}

// EXPECT_EXIT runs each call in a child process, so the environment changes never reach the other
// tests. The second child uses its own folder so that the first child's odbcinst.ini, still on
// disk, cannot satisfy its check that nothing was written.
TEST(SqlOdbcDeathTest, DriversAreRegisteredBeforeTheFirstConnectionUnlessSetByTheUser) {
    if (FindOdbcDriverFolder().empty()) GTEST_SKIP() << "no ODBC driver libraries installed";
    SqlInstallation inst;
    EXPECT_EXIT(PrepareInFreshEnvironment(inst.Drive() / "odbc", nullptr),
                ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(PrepareInFreshEnvironment(inst.Drive() / "odbc2", "/etc"),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace xfr::archive
