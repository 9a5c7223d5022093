// Module: ClsAccessoAdo.
#include "archive/sql_access.hpp"

#include <fstream>
#include <sstream>

#include "archive/sql_scramble.hpp"
#include "platform/codepage.hpp"
#include "platform/installation.hpp"
#include "services/ini_text.hpp"
#include "services/message_table.hpp"

namespace xfr::archive {
namespace {

constexpr int kMsgFieldType = 95129;
constexpr int kMsgConnection = 95193;
constexpr int kMsgQuery = 95197;
constexpr int kMsgNoConfig = 95199;
constexpr int kMsgNoApplication = 95201;
constexpr int kMsgNoServer = 95202;

// Setting values are compared in Windows-1252 upper case, so "y" and "Y" count the same.
std::string Upper(std::string_view s) { return platform::UpperCp1252(s); }

// A missing section or key reads as an empty string, so each default below applies.
std::string Setting(const std::string& text, const std::string& section, const char* key) {
    return services::ReadIniText(text, section, key).value_or("");
}

// This is read from the environment at each call. It is used only when the context gives no ODBC
// folder.
std::filesystem::path DefaultOdbcFolder() {
    return platform::Installation::FromEnvironment().Prefix() / "odbc";
}

}  // namespace

SqlAccessContext SqlContextForInstallation(const platform::Installation& installation,
                                           services::MessageTable& messages,
                                           SqlProgramLookup programs) {
    SqlAccessContext c;
    c.Messages = &messages;
    c.Programs = std::move(programs);
    // The lambda holds its own copy of the installation, so the mapper stays usable after the
    // argument is gone.
    c.HostPath = [installation](std::string_view windows_path) {
        return installation.HostPath(windows_path);
    };
    c.OdbcFolder = installation.Prefix() / "odbc";
    return c;
}

// The ODBC session is made here. The SQLite session is made only on first use, in Session.
ClsAccessoAdo::ClsAccessoAdo(SqlAccessContext context)
    : context_(std::move(context)), odbc_(MakeOdbcSession()) {}

ClsAccessoAdo::~ClsAccessoAdo() {
    if (odbc_) odbc_->Close();
    if (sqlite_) sqlite_->Close();
}

bool ClsAccessoAdo::ConnectionAlreadyOpen() const {
    // Until Session has made the SQLite session, a SQLite dialect reports no open connection.
    const SqlSession* s = tipo_sql_ == kSqlite ? sqlite_.get() : odbc_.get();
    return s != nullptr && s->IsOpen();
}

SqlSession* ClsAccessoAdo::Session() {
    if (tipo_sql_ == kSqlite) {
        if (!sqlite_) sqlite_ = MakeSqliteSession(context_.HostPath);
        return sqlite_.get();
    }
    return odbc_.get();
}

// The connection string is built only while it is still empty. A second call with another
// application updates the name and config path but keeps the earlier string.
void ClsAccessoAdo::SetApplication(int enumProcedura, int enumProceduraAnno) {
    application_ = enumProcedura;
    year_ = enumProceduraAnno;
    application_set_ = true;
    std::optional<SqlProgramInfo> program;
    if (context_.Programs) program = context_.Programs(application_, year_);
    application_name_ = program ? program->Name : std::string();
    // ServerConfig.ini lies in the root folder of the archive path: up to and
    // including the first "\" from the fourth character on (X:\ROOT\).
    std::string full = program ? program->ArchiveDrive + program->CompletePath : std::string();
    // Example: "X:\ROOT\2020\APP" has its first backslash from index 3 at index 7, giving
    // "X:\ROOT\ServerConfig.ini". If there is no such backslash, or the path is 3 characters or
    // fewer, the path is just "ServerConfig.ini".
    std::size_t slash = full.size() > 3 ? full.find('\\', 3) : std::string::npos;
    config_path_ = (slash == std::string::npos ? std::string() : full.substr(0, slash + 1)) +
                   "ServerConfig.ini";
    if (connection_string_.empty()) BuildConnectionString("");
}

void ClsAccessoAdo::BuildConnectionString(const std::string& catalog) {
    if (!application_set_) {
        if (context_.Messages) context_.Messages->ShowMessage(kMsgNoApplication);
        return;
    }
    std::optional<std::filesystem::path> host;
    if (context_.HostPath) host = context_.HostPath(config_path_);
    std::error_code ec;
    std::string text;
    // The config is missing when there is no mapper, the mapper gives no path, or the file is not
    // a regular file. A failed read also clears have_config.
    bool have_config = host && std::filesystem::is_regular_file(*host, ec);
    if (have_config) {
        std::ifstream in(*host, std::ios::binary);
        std::stringstream whole;
        whole << in.rdbuf();
        have_config = static_cast<bool>(in);
        text = whole.str();
    }

    std::string user, password, sqlite_file;
    bool integrated = false;
    // Earlier values are reset so a rebuild keeps nothing from an earlier config. Without a
    // config, the dialect is SQL Server with an empty server, and EseguiQuery then stops before
    // connecting.
    server_.clear();
    db_unico_ = false;
    codice_studio_.clear();
    tipo_sql_ = kSqlServer;
    if (!have_config) {
        if (context_.Messages) {
            context_.Messages->ShowMessage(kMsgNoConfig, application_name_, config_path_);
        }
    } else {
        std::string instance = Setting(text, "Instance", "Name");
        if (instance.empty()) instance = "QUARSTUDIO";
        db_unico_ = Upper(Setting(text, instance, "DbUnico")) == "Y";
        codice_studio_ = UnscrambleValue(Setting(text, instance, "CodiceStudio"));
        const std::string tipo = Upper(Setting(text, instance, "TipoSql"));
        // Any other TipoSql value, empty or "SQLSERVER" included, stays SQL Server.
        if (tipo == "MYSQL") {
            tipo_sql_ = kMySql;
        } else if (tipo == "POSTGRESQL") {
            tipo_sql_ = kPostgreSql;
        } else if (tipo == "SQLITE") {
            tipo_sql_ = kSqlite;
        }
        const std::string machine = Setting(text, instance, "MachineName");
        integrated = Upper(Setting(text, instance, "IntegratedAuth")) == "Y";
        user = Setting(text, instance, "SqlUser");
        if (user.empty()) user = "sa";
        password = UnscrambleValue(Setting(text, instance, "SqlPwd"));
        sqlite_file = Setting(text, instance, "SqliteFile");
        // SQLite uses no server, so only the other dialects report a missing machine name.
        if (machine.empty() && tipo_sql_ != kSqlite && context_.Messages) {
            context_.Messages->ShowMessage(kMsgNoServer, application_name_, config_path_, instance);
        }
        // Example: machine "SRV" with instance "QUARSTUDIO" gives "SRV\QUARSTUDIO". Instance "0"
        // gives "SRV" alone.
        server_ = instance == "0" ? machine : machine + "\\" + instance;
    }

    std::string s;
    switch (tipo_sql_) {
        case kSqlServer:
            s = "Provider=SQLOLEDB.1;Persist Security Info=False;";
            // Integrated security replaces user and password, which are then left out.
            if (integrated) {
                s += "Integrated Security=SSPI;";
            } else {
                if (!user.empty()) s += "User ID=" + user + ";";
                if (!password.empty()) s += "Password=" + password + ";";
            }
            // An explicit catalogue comes first, then a fixed catalogue for applications 26, 37
            // and 30. Other applications get no Initial Catalog.
            if (!catalog.empty()) {
                s += "Initial Catalog=" + catalog + ";";
            } else if (application_ == 26) {
                s += "Initial Catalog=QSANAGRAARC;";
            } else if (application_ == 37) {
                s += "Initial Catalog=QSBD2004TAB;";
            } else if (application_ == 30) {
                s += "Initial Catalog=QSIMMOBILIARC;";
            }
            s += "Data Source=" + server_;
            break;
        case kMySql:
        case kPostgreSql: {
            const bool my = tipo_sql_ == kMySql;
            s = my ? "DRIVER={MySQL ODBC 5.3 Unicode Driver};" : "DRIVER={PostgreSQL Unicode};";
            s += "SERVER=" + server_;
            // A default port is added only when the server text has none. Example: "db;port=6000"
            // is upper-cased, matches ";PORT=", and keeps 6000.
            if (Upper(server_).find(";PORT=") == std::string::npos) {
                s += my ? ";PORT=3306" : ";PORT=5432";
            }
            s += ";";
            s += "DATABASE=BZSTUDIO-" + codice_studio_ + ";";
            if (!user.empty()) s += (my ? "USER=" : "UID=") + user + ";";
            // The password comes last, without a closing semicolon.
            if (!password.empty()) s += (my ? "PASSWORD=" : "PWD=") + password;
            break;
        }
        case kSqlite: {
            if (sqlite_file.empty()) sqlite_file = "QSBD2004TAB.sqlite";
            // A name whose second character is ':' is used as given. Any other name is put in the
            // folder of the config path.
            const bool has_drive = sqlite_file.size() >= 2 && sqlite_file[1] == ':';
            // With no backslash, rfind gives npos, and npos + 1 wraps to 0, so the folder is
            // empty.
            std::string folder = config_path_.substr(0, config_path_.rfind('\\') + 1);
            s = "Provider=SQLite;Data Source=" + (has_drive ? sqlite_file : folder + sqlite_file);
            break;
        }
    }
    connection_string_ = s;
}

void ClsAccessoAdo::ShowFailure(int message, const char* step, const SqlError& error) {
    if (!context_.Messages) return;
    // The connection string is shown with its password masked.
    context_.Messages->ShowMessage(message, application_name_, step,
                                   std::to_string(error.Number) + " " + error.Description,
                                   MaskConnectionPassword(connection_string_));
}

std::optional<SqlRecordset> ClsAccessoAdo::EseguiQuery(const std::string& strQuery,
                                                       bool bolReplaceNull,
                                                       const std::string& strInitialCatalog,
                                                       const std::vector<std::string>& params) {
    if (!odbc_) return std::nullopt;
    // The catalogue takes effect only when the string is still empty. Once a string is built, a
    // later catalogue argument is ignored.
    if (connection_string_.empty()) BuildConnectionString(strInitialCatalog);
    if (tipo_sql_ == kSqlServer && server_.empty()) return std::nullopt;
    if (connection_string_.empty()) return std::nullopt;

    SqlSession* session = Session();
    if (session == nullptr) return std::nullopt;
    // A connection counts as kept only when it is already open and either DbUnico or
    // KeepConnection asks for it. Otherwise a new connection is opened for this query.
    const bool kept = (db_unico_ || keep_connection_) && session->IsOpen();
    auto open = [&] {
        if (tipo_sql_ != kSqlite) {
            // The ODBC drivers are prepared before each ODBC open. SQLite skips this step.
            PrepareOdbcDrivers(context_.OdbcFolder.empty() ? DefaultOdbcFolder()
                                                           : context_.OdbcFolder);
        }
        SqlError error;
        if (!session->Open(connection_string_, error)) {
            ShowFailure(kMsgConnection, "connessione database", error);
            return false;
        }
        return true;
    };
    if (!kept && !open()) return std::nullopt;
    SqlError error;
    std::optional<SqlRecordset> rs = session->Execute(strQuery, params, error);
    // With DbUnico there is no retry, and the failure is shown at once.
    if (!rs && kept && !db_unico_) {
        // The connection kept from an earlier query may be gone: the query is
        // run on a new one, as it would be without keeping.
        session->Close();
        if (!open()) return std::nullopt;
        error = SqlError{};
        rs = session->Execute(strQuery, params, error);
    }
    // With DbUnico the connection always stays open. With KeepConnection it stays open only after
    // a successful query. In every other case it is closed.
    if (!db_unico_ && !(keep_connection_ && rs)) session->Close();
    if (!rs) {
        ShowFailure(kMsgQuery, "esecuzione query", error);
        return std::nullopt;
    }
    if (bolReplaceNull) ReplaceDbNull(*rs);
    // The row set is handed back positioned on its first row.
    rs->MoveFirst();
    return rs;
}

void ClsAccessoAdo::ReplaceDbNull(SqlRecordset& rsSelection) {
    if (tipo_sql_ == kPostgreSql) {
        // The PostgreSQL row set is copied into one with each field name once
        // (compared without regard to case): the first of the same name stays.
        std::vector<std::size_t> keep;
        std::vector<SqlField> fields;
        // Example: fields "id", "ID", "name" keep indexes 0 and 2, so the second "ID" is dropped
        // along with its values in every row.
        for (std::size_t i = 0; i < rsSelection.Fields().size(); ++i) {
            const std::string name = Upper(rsSelection.Fields()[i].Name);
            bool seen = false;
            for (const auto& f : fields) seen = seen || Upper(f.Name) == name;
            if (seen) continue;
            keep.push_back(i);
            fields.push_back(rsSelection.Fields()[i]);
        }
        SqlRecordset copy(std::move(fields));
        for (auto& row : rsSelection.Rows()) {
            std::vector<SqlValue> r;
            r.reserve(keep.size());
            // Values are moved out of the original rows, which are then replaced wholesale by the
            // copy.
            for (std::size_t i : keep) r.push_back(std::move(row[i]));
            copy.AddRow(std::move(r));
        }
        rsSelection = std::move(copy);
    }
    // An empty row set returns here without the MoveFirst at the end.
    if (rsSelection.RecordCount() == 0) return;

    const auto& fields = rsSelection.Fields();
    for (auto& row : rsSelection.Rows()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            SqlValue& v = row[i];
            const int type = fields[i].Type;
            // Binary NULLs stay NULL. Every NULL of an unlisted type shows a message, once for
            // each row where it occurs.
            if (IsNull(v)) {
                switch (type) {
                    case kAdInteger:
                    case kAdNumeric:
                        v = int64_t{0};
                        break;
                    case kAdBoolean:
                    case kAdTinyInt:
                        v = false;
                        break;
                    case kAdBinary:
                        break;
                    case kAdDbTimeStamp:
                        v = NullDate();
                        break;
                    case kAdVarChar:
                    case kAdVarWChar:
                        v = std::string();
                        break;
                    default:
                        if (context_.Messages) {
                            context_.Messages->ShowMessage(
                                kMsgFieldType, std::to_string(type) + " [" + fields[i].Name + "]");
                        }
                        break;
                }
            } else if (tipo_sql_ == kMySql && type == kAdTinyInt) {
                // For MySQL, a non-NULL tiny integer becomes a boolean: 0 is false, anything else
                // true.
                if (const auto* n = std::get_if<int64_t>(&v)) v = *n != 0;
            }
        }
    }
    rsSelection.MoveFirst();
}

std::string ClsAccessoAdo::PrepareTable(const std::string& strDatabase,
                                        const std::string& strTable) const {
    // Example: database "QSBD" and table "T" give "[QSBD]..T" on SQL Server without DbUnico. Every
    // other case gives the bare table name.
    if (tipo_sql_ == kSqlServer && !db_unico_) return "[" + strDatabase + "].." + strTable;
    return strTable;
}

}  // namespace xfr::archive
