#pragma once
// ClsAccessoAdo: access to the suite's SQL database.
//
// Reads the server configuration of the installation (ServerConfig.ini in the
// root folder of the application's archive path), builds the connection string
// of its dialect, runs a query and hands back a detached row set, optionally
// with its NULL values replaced. One connection is opened and closed around
// each query unless the installation uses a single database ("DbUnico").
//
// Dialects ("TipoSql" of the instance section): "" or "SQLSERVER", "MYSQL",
// "POSTGRESQL", and "SQLITE": the shared-tables catalogue as a SQLite database
// file, named by the key "SqliteFile" (default "QSBD2004TAB.sqlite"; a name
// without a drive letter lies in the folder of ServerConfig.ini).
// Module: ClsAccessoAdo.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/sql_recordset.hpp"
#include "archive/sql_session.hpp"

namespace xfr::services {
class MessageTable;
}
namespace xfr::platform {
class Installation;
}

namespace xfr::archive {

// The parts of a program record of the user management that the SQL access
// needs: the archive drive and path of the application, and its name.
struct SqlProgramInfo {
    std::string ArchiveDrive;  // "X:"
    std::string CompletePath;  // "\ROOT\2020\..."
    std::string Name;
};

using SqlProgramLookup = std::function<std::optional<SqlProgramInfo>(int program, int year)>;

// What an SQL access object works with; the run builds one and hands it on, so
// that every lookup can create its own access object.
struct SqlAccessContext {
    services::MessageTable* Messages = nullptr;  // required
    SqlProgramLookup Programs;                   // program records of the user management
    HostPathMapper HostPath;                     // Windows paths of the installation
    // Folder of the odbcinst.ini that registers the drivers (used when
    // ODBCSYSINI is not set); empty: the folder "odbc" of the installation
    // prefix ($XFR760_PREFIX, else $HOME/.xfr760).
    std::filesystem::path OdbcFolder;
};

// The context of an installation: its drive letters map the Windows paths, and
// its prefix holds the odbcinst.ini folder ("odbc").
SqlAccessContext SqlContextForInstallation(const platform::Installation& installation,
                                           services::MessageTable& messages,
                                           SqlProgramLookup programs);

// Values of TipoSql.
enum SqlDialect : int {
    kSqlServer = 0,
    kMySql = 1,
    kPostgreSql = 2,
    kSqlite = 3,  // the embedded catalogue
};

class ClsAccessoAdo {
  public:
    explicit ClsAccessoAdo(SqlAccessContext context);
    ~ClsAccessoAdo();
    ClsAccessoAdo(const ClsAccessoAdo&) = delete;
    ClsAccessoAdo& operator=(const ClsAccessoAdo&) = delete;

    // Records the application and year, reads the application's name and
    // builds the connection string with no catalogue.
    void SetApplication(int enumProcedura, int enumProceduraAnno);

    // Runs `strQuery` in catalogue `strInitialCatalog` (empty: the
    // application's default) and returns its rows detached from the server, or
    // nullopt after a failure (shown as a message). `params` are the values of
    // the statement's "?" markers, bound as texts.
    std::optional<SqlRecordset> EseguiQuery(const std::string& strQuery,
                                            bool bolReplaceNull = false,
                                            const std::string& strInitialCatalog = "",
                                            const std::vector<std::string>& params = {});

    // Keeps the connection open from one query to the next, as with a single
    // database; a query that fails on a connection kept from an earlier one
    // is tried once more on a new connection (the server may have closed the
    // old one) before the failure is shown.
    void KeepConnection(bool keep) { keep_connection_ = keep; }

    // Replaces the NULL values of a row set in place, by field type.
    void ReplaceDbNull(SqlRecordset& rsSelection);

    // The table reference for a query.
    std::string PrepareTable(const std::string& strDatabase, const std::string& strTable) const;

    bool DbUnico() const { return db_unico_; }
    int TipoSql() const { return tipo_sql_; }
    SqlTimestamp NullDate() const { return kNullDate; }
    bool ConnectionAlreadyOpen() const;

    // The logical connection string (empty until built), the office code, the
    // application's name and the Windows path of ServerConfig.ini.
    const std::string& ConnectionString() const { return connection_string_; }
    const std::string& CodiceStudio() const { return codice_studio_; }
    const std::string& ApplicationName() const { return application_name_; }
    const std::string& ServerConfigPath() const { return config_path_; }
    const SqlAccessContext& Context() const { return context_; }

  private:
    void BuildConnectionString(const std::string& catalog);
    SqlSession* Session();
    void ShowFailure(int message, const char* step, const SqlError& error);

    SqlAccessContext context_;
    std::unique_ptr<SqlSession> odbc_;
    std::unique_ptr<SqlSession> sqlite_;
    std::string connection_string_;
    bool application_set_ = false;
    int application_ = 0;
    int year_ = 0;
    std::string application_name_;
    std::string config_path_;
    std::string server_;
    bool db_unico_ = false;
    bool keep_connection_ = false;
    std::string codice_studio_;
    int tipo_sql_ = kSqlServer;
};

}  // namespace xfr::archive
