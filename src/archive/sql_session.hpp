#pragma once
// Connections to the suite's SQL database.
//
// The SQL access class builds connection strings in their logical form: the
// OLE DB string for SQL Server and the ODBC strings for MySQL and PostgreSQL,
// with the driver names the suite has always written. Here they are opened
// through unixODBC with the drivers Debian ships:
//
//   "{MySQL ODBC 5.3 Unicode Driver}"  MariaDB Connector/ODBC (libmaodbc.so)
//   "{PostgreSQL Unicode}"             psqlODBC, wide version (psqlodbcw.so)
//   "{SQL Server}"                     FreeTDS (libtdsodbc.so)
//
// The names resolve through the odbcinst.ini that WriteOdbcInstIni writes in a
// folder of the installation; PrepareOdbcDrivers points unixODBC at it
// (ODBCSYSINI) before the first connection. The embedded catalogue ("SQLITE")
// is a SQLite database file opened through SQLite's own library.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/sql_recordset.hpp"

namespace xfr::archive {

inline constexpr const char* kMySqlDriverName = "MySQL ODBC 5.3 Unicode Driver";
inline constexpr const char* kPostgreSqlDriverName = "PostgreSQL Unicode";
inline constexpr const char* kSqlServerDriverName = "SQL Server";

// One key=value pair of a connection string.
struct ConnectionPair {
    std::string Key;
    std::string Value;
};

// Splits a connection string at ";" into its pairs. A piece that does not look
// like "Key=..." (no "=", or a key with characters other than letters, digits,
// blanks and "_") continues the value before it, so a password holding ";"
// stays whole. Keys and values are not trimmed.
std::vector<ConnectionPair> SplitConnectionString(std::string_view text);

// The connection string with the value of every password key ("Password",
// "PWD", any case) replaced by "****"; everything else as written.
std::string MaskConnectionPassword(std::string_view text);

// The ODBC connection string for a logical one:
//   - "Provider=SQLOLEDB..." (SQL Server): DRIVER={SQL Server}, Data Source ->
//     SERVER (a named instance "host\name" is resolved by FreeTDS), Initial
//     Catalog -> DATABASE, User ID -> UID, Password -> PWD, Integrated
//     Security=SSPI -> Trusted_Connection=Yes; the OLE DB keys Provider and
//     Persist Security Info are dropped.
//   - "DRIVER=..." (MySQL, PostgreSQL): the same pairs.
// Values holding ";", "{", "}" or blanks at either end are enclosed in braces
// with "}" doubled, as ODBC prescribes.
std::string OdbcConnectionString(std::string_view logical);

// The folder of the Debian ODBC driver libraries (the first of the multiarch
// folders that holds one of them); empty when none is found.
std::filesystem::path FindOdbcDriverFolder();

// Writes `folder`/odbcinst.ini registering the three driver names above on the
// libraries in `driver_folder` (FindOdbcDriverFolder() when empty). Creates the
// folder. Gives false on an I/O error or when no driver folder is known.
bool WriteOdbcInstIni(const std::filesystem::path& folder,
                      const std::filesystem::path& driver_folder = {});

// Before the first ODBC connection: when ODBCSYSINI is not set, writes
// `folder`/odbcinst.ini if it does not exist yet and sets ODBCSYSINI to
// `folder`. An ODBCSYSINI set by the user is left alone; when the file cannot
// be written the system's odbcinst.ini stays in use.
void PrepareOdbcDrivers(const std::filesystem::path& folder);

// Creates (or replaces) the SQLite database `db_file` by running the SQL
// script `script` (UTF-8). Gives an empty text on success, else the reason.
std::string CreateSqliteCatalog(const std::filesystem::path& script,
                                const std::filesystem::path& db_file);

// An error of the database: the native error number and its description
// (Windows-1252).
struct SqlError {
    long Number = 0;
    std::string Description;
};

// One connection: opened, used for queries, closed. Query parameters ("?" in
// the statement) are bound as texts, never written into the statement.
class SqlSession {
  public:
    virtual ~SqlSession() = default;
    virtual bool Open(const std::string& logical, SqlError& error) = 0;
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    virtual std::optional<SqlRecordset> Execute(const std::string& query,
                                                const std::vector<std::string>& params,
                                                SqlError& error) = 0;
};

// An ODBC connection; nullptr when the ODBC environment cannot be allocated.
std::unique_ptr<SqlSession> MakeOdbcSession();

// Maps a Windows path to a host path (the installation's drive letters).
using HostPathMapper =
    std::function<std::optional<std::filesystem::path>(std::string_view windows_path)>;

// A connection to a SQLite database file. The logical string is
// "Provider=SQLite;Data Source=" & Windows path of the file; the file is
// opened read-only and must exist.
std::unique_ptr<SqlSession> MakeSqliteSession(HostPathMapper host_path);

}  // namespace xfr::archive
