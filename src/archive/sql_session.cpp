/*
 * Opens database connections through ODBC or SQLite behind the SqlSession interface, and turns
 * each query result into a detached SqlRecordset whose texts, field names and error descriptions
 * are Windows-1252. Both sessions follow one flow: Open takes a logical connection string of
 * ';'-separated key=value pairs, and Execute binds the optional parameters as text, reads the
 * column descriptions and then every row, and releases the statement before returning. The free
 * functions split and mask these strings, translate Provider-style keys into an ODBC driver
 * string, write a private odbcinst.ini and point ODBCSYSINI at it, and build a SQLite catalog from
 * a script.
 */
#include "archive/sql_session.hpp"

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/codepage.hpp"

namespace xfr::archive {
namespace {

// ---- text conversions ---------------------------------------------------

using WString = std::basic_string<SQLWCHAR>;

// UTF-8 to UTF-16; malformed bytes become U+FFFD.
// Wide strings of the ODBC calls: SQLWCHAR is a 16-bit unit on unixODBC.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t));

// Every ODBC call used here takes SQLWCHAR strings; the static_assert lets them be built directly
// from the char16_t units.
WString AnsiToWide(std::string_view cp1252) {
    const std::u16string wide = platform::Cp1252ToUtf16(cp1252);
    return WString(wide.begin(), wide.end());
}

// Takes an explicit unit count rather than relying on a terminator, because the diagnostic,
// column-name and fetched-text buffers passed in are clamped counts.
std::string WideToAnsi(const SQLWCHAR* p, std::size_t n) {
    return platform::Utf16ToCp1252(std::u16string(p, p + n));
}

std::string Upper(std::string_view s) { return platform::UpperCp1252(s); }

// A key must be non-empty and hold only letters, digits, spaces and underscores.
// SplitConnectionString relies on this to tell a new pair from a ';' that belongs inside a value.
bool LooksLikeKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == ' ' || c == '_')) return false;
    }
    return true;
}

bool IsPasswordKey(std::string_view key) {
    std::string k = Upper(key);
    while (!k.empty() && k.front() == ' ') k.erase(k.begin());
    while (!k.empty() && k.back() == ' ') k.pop_back();
    // Keys are compared upper-cased with outer spaces trimmed, so " pwd " and "Password" both
    // count.
    return k == "PASSWORD" || k == "PWD";
}

// Braces a value that the ODBC connection-string syntax would otherwise misread: one holding ';',
// '{' or '}', or one with a leading or trailing space. An inner '}' is doubled, so "x}y" becomes
// "{x}}y}" and "a;b" becomes "{a;b}", while "abc" passes through unchanged.
std::string OdbcValue(const std::string& value) {
    bool brace = value.find_first_of(";{}") != std::string::npos ||
                 (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!brace) return value;
    std::string out = "{";
    for (char c : value) {
        out.push_back(c);
        if (c == '}') out.push_back('}');
    }
    out.push_back('}');
    return out;
}

// ---- ODBC ------------------------------------------------------------------

SqlError DiagError(SQLSMALLINT type, SQLHANDLE handle) {
    // Reads only the first diagnostic record of the handle. Number is the driver's native error
    // code, or -1 when no record could be read.
    SqlError err;
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[1024];
    SQLSMALLINT len = 0;
    SQLRETURN rc =
        SQLGetDiagRecW(type, handle, 1, state, &native, text, SQLSMALLINT(std::size(text)), &len);
    if (SQL_SUCCEEDED(rc)) {
        err.Number = native;
        // len counts the whole message and may exceed the buffer. Clamping to 1023 units keeps
        // only what was copied, leaving room for the terminator.
        std::size_t n =
            std::min<std::size_t>(len < 0 ? 0 : static_cast<std::size_t>(len), std::size(text) - 1);
        err.Description = WideToAnsi(text, n);
    } else {
        err.Number = -1;
        err.Description = "errore ODBC senza diagnostica";
    }
    return err;
}

// Owns one environment and one connection handle for its whole life. Open and Close connect and
// disconnect that same connection handle, and each Execute uses a statement handle of its own.
class OdbcSession final : public SqlSession {
  public:
    OdbcSession() {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) {
            env_ = SQL_NULL_HENV;
            return;
        }
        // The ODBC 3 version attribute has to be set on the environment before a connection handle
        // can be allocated from it.
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        // On any allocation failure the handle stays null, so Valid reports false and
        // MakeOdbcSession gives no session.
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) dbc_ = SQL_NULL_HDBC;
    }
    // Disconnects first, then frees the connection handle before the environment it came from,
    // since ODBC requires child handles to be freed first.
    ~OdbcSession() override {
        Close();
        if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    bool Valid() const { return dbc_ != SQL_NULL_HDBC; }

    // Closing first lets the same session be opened again on another database. The 15-second login
    // timeout is set before connecting, and SQL_DRIVER_NOPROMPT makes the driver fail rather than
    // ask for missing details.
    bool Open(const std::string& logical, SqlError& error) override {
        Close();
        WString conn = AnsiToWide(OdbcConnectionString(logical));
        SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
        SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, conn.data(), SQLSMALLINT(conn.size()),
                                         nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) {
            error = DiagError(SQL_HANDLE_DBC, dbc_);
            return false;
        }
        open_ = true;
        return true;
    }

    bool IsOpen() const override { return open_; }

    void Close() override {
        if (open_) SQLDisconnect(dbc_);
        open_ = false;
    }

    // Refuses with Number -1 when not connected. The statement handle is freed right after Run,
    // whatever the outcome, so no statement outlives a call.
    std::optional<SqlRecordset> Execute(const std::string& query,
                                        const std::vector<std::string>& params,
                                        SqlError& error) override {
        if (!open_) {
            error = {-1, "connessione non aperta"};
            return std::nullopt;
        }
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
            error = DiagError(SQL_HANDLE_DBC, dbc_);
            return std::nullopt;
        }
        auto result = Run(stmt, query, params, error);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return result;
    }

  private:
    // Without parameters the text runs directly. With parameters it is prepared, each value is
    // bound as wide text to its "?" marker by position, and then it is executed. Any failure takes
    // its error from the statement's diagnostics.
    std::optional<SqlRecordset> Run(SQLHSTMT stmt, const std::string& query,
                                    const std::vector<std::string>& params, SqlError& error) {
        WString text = AnsiToWide(query);
        // The parameter buffers must live until the statement has run.
        std::vector<WString> values;
        std::vector<SQLLEN> lengths(params.size());
        // The reserve is needed for correctness: SQLBindParameter keeps v.data() until SQLExecute,
        // and a growing vector would move the strings, including their short-string buffers.
        // lengths is sized up front for the same reason.
        values.reserve(params.size());
        SQLRETURN rc;
        if (params.empty()) {
            rc = SQLExecDirectW(stmt, text.data(), SQLINTEGER(text.size()));
        } else {
            rc = SQLPrepareW(stmt, text.data(), SQLINTEGER(text.size()));
            for (std::size_t i = 0; SQL_SUCCEEDED(rc) && i < params.size(); ++i) {
                values.push_back(AnsiToWide(params[i]));
                WString& v = values.back();
                // For example, the parameter "abc" has 3 units, so its length indicator is 6
                // bytes; with the terminator the buffer is 4 units (8 bytes) and the column size
                // is 3. An empty parameter is bound with length 0 and column size 1.
                lengths[i] = SQLLEN(v.size() * sizeof(SQLWCHAR));
                v.push_back(0);
                rc = SQLBindParameter(stmt, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_WCHAR,
                                      SQL_WVARCHAR, v.size() > 1 ? v.size() - 1 : 1, 0, v.data(),
                                      SQLLEN(v.size() * sizeof(SQLWCHAR)), &lengths[i]);
            }
            if (SQL_SUCCEEDED(rc)) rc = SQLExecute(stmt);
        }
        // SQL_NO_DATA is not an error: an UPDATE or DELETE that touches no rows returns it, and
        // then yields a row set with no fields.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            error = DiagError(SQL_HANDLE_STMT, stmt);
            return std::nullopt;
        }
        SQLSMALLINT columns = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns))) {
            error = DiagError(SQL_HANDLE_STMT, stmt);
            return std::nullopt;
        }
        std::vector<SqlField> fields;
        std::vector<SQLSMALLINT> sql_types;
        // The ODBC SQL types are kept beside the fields because ReadValue picks its C type from
        // them, not from the mapped field code.
        for (SQLUSMALLINT c = 1; c <= SQLUSMALLINT(columns); ++c) {
            SQLWCHAR name[256];
            SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            if (!SQL_SUCCEEDED(SQLDescribeColW(stmt, c, name, SQLSMALLINT(std::size(name)),
                                               &name_len, &type, &size, &digits, &nullable))) {
                error = DiagError(SQL_HANDLE_STMT, stmt);
                return std::nullopt;
            }
            SqlField f;
            // name_len may exceed the 255 units the buffer holds, or be negative, so it is clamped
            // to that range.
            f.Name = WideToAnsi(name, std::min<std::size_t>(std::max<SQLSMALLINT>(name_len, 0),
                                                            std::size(name) - 1));
            f.Type = AdoTypeFromOdbc(type);
            f.DefinedSize = static_cast<int64_t>(size);
            // Precision repeats the column size the driver reports; NumericScale takes the decimal
            // digits.
            f.Precision = static_cast<int>(size);
            f.NumericScale = digits;
            f.Nullable = nullable != SQL_NO_NULLS;
            fields.push_back(std::move(f));
            sql_types.push_back(type);
        }
        SqlRecordset rs(std::move(fields));
        // A statement without a result set has zero columns, so fetching is skipped and the empty
        // field list is returned.
        while (columns > 0) {
            rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) {
                error = DiagError(SQL_HANDLE_STMT, stmt);
                return std::nullopt;
            }
            // Values start as NULL (monostate), and ReadValue leaves a value untouched when the
            // driver reports NULL. Columns are read in ascending order, which SQLGetData needs
            // unless the driver allows any order.
            std::vector<SqlValue> row(sql_types.size());
            for (std::size_t c = 0; c < sql_types.size(); ++c) {
                if (!ReadValue(stmt, SQLUSMALLINT(c + 1), sql_types[c], row[c], error)) {
                    return std::nullopt;
                }
            }
            rs.AddRow(std::move(row));
        }
        return rs;
    }

    // Chooses the C type from the SQL type: integers come as 64-bit, bits as booleans, floating
    // and decimal types as double, and dates and timestamps as SqlTimestamp without fractional
    // seconds. Binaries come as bytes, and everything else, times included, as text. Returns false
    // with error set when the driver fails.
    static bool ReadValue(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT type, SqlValue& out,
                          SqlError& error) {
        SQLLEN ind = 0;
        SQLRETURN rc;
        auto fail = [&]() {
            error = DiagError(SQL_HANDLE_STMT, stmt);
            return false;
        };
        switch (type) {
            case SQL_TINYINT:
            case SQL_SMALLINT:
            case SQL_INTEGER:
            case SQL_BIGINT: {
                SQLBIGINT v = 0;
                rc = SQLGetData(stmt, col, SQL_C_SBIGINT, &v, sizeof v, &ind);
                if (!SQL_SUCCEEDED(rc)) return fail();
                if (ind != SQL_NULL_DATA) out = static_cast<int64_t>(v);
                return true;
            }
            case SQL_BIT: {
                unsigned char v = 0;
                rc = SQLGetData(stmt, col, SQL_C_BIT, &v, sizeof v, &ind);
                if (!SQL_SUCCEEDED(rc)) return fail();
                if (ind != SQL_NULL_DATA) out = v != 0;
                return true;
            }
            case SQL_REAL:
            case SQL_FLOAT:
            case SQL_DOUBLE:
            case SQL_DECIMAL:
            case SQL_NUMERIC: {
                double v = 0;
                rc = SQLGetData(stmt, col, SQL_C_DOUBLE, &v, sizeof v, &ind);
                if (!SQL_SUCCEEDED(rc)) return fail();
                if (ind != SQL_NULL_DATA) out = v;
                return true;
            }
            case SQL_TYPE_DATE:
            case SQL_TYPE_TIMESTAMP:
            case SQL_DATE:
            case SQL_TIMESTAMP: {
                SQL_TIMESTAMP_STRUCT ts{};
                rc = SQLGetData(stmt, col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind);
                if (!SQL_SUCCEEDED(rc)) return fail();
                if (ind != SQL_NULL_DATA) {
                    out = SqlTimestamp{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second};
                }
                return true;
            }
            case SQL_BINARY:
            case SQL_VARBINARY:
            case SQL_LONGVARBINARY: {
                std::string bytes;
                char buf[4096];
                // Long values come in pieces. SQL_SUCCESS_WITH_INFO means the buffer was filled
                // and more remains, with ind holding the remaining total or SQL_NO_TOTAL, so a
                // full buffer is taken. SQL_SUCCESS marks the last piece with its exact size. A
                // 10000-byte value arrives as 4096, 4096 and 1808 bytes.
                for (;;) {
                    rc = SQLGetData(stmt, col, SQL_C_BINARY, buf, sizeof buf, &ind);
                    if (rc == SQL_NO_DATA) break;
                    if (!SQL_SUCCEEDED(rc)) return fail();
                    if (ind == SQL_NULL_DATA) return true;
                    std::size_t got = (ind == SQL_NO_TOTAL || ind > SQLLEN(sizeof buf))
                                          ? sizeof buf
                                          : static_cast<std::size_t>(ind);
                    bytes.append(buf, got);
                    if (rc == SQL_SUCCESS) break;
                }
                out = std::move(bytes);
                return true;
            }
            default: {
                // Texts (and whatever has no closer C type) come as UTF-16 and
                // are kept in Windows-1252.
                WString text;
                SQLWCHAR buf[2048];
                // One unit is kept for the terminator the driver writes, so each full piece
                // carries 2047 units. ind counts bytes, so it is divided by the unit size. A
                // 5000-unit text arrives as 2047, 2047 and 906 units.
                const std::size_t units = std::size(buf) - 1;
                for (;;) {
                    rc = SQLGetData(stmt, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
                    if (rc == SQL_NO_DATA) break;
                    if (!SQL_SUCCEEDED(rc)) return fail();
                    if (ind == SQL_NULL_DATA) return true;
                    std::size_t got = (ind == SQL_NO_TOTAL ||
                                       static_cast<std::size_t>(ind) / sizeof(SQLWCHAR) > units)
                                          ? units
                                          : static_cast<std::size_t>(ind) / sizeof(SQLWCHAR);
                    text.append(buf, got);
                    if (rc == SQL_SUCCESS) break;
                }
                // The whole text is gathered in UTF-16 before converting, so a character split
                // across two pieces is joined before conversion.
                out = WideToAnsi(text.data(), text.size());
                return true;
            }
        }
    }

    // A null handle means its allocation failed; open_ is true only between a successful Open and
    // the next Close.
    SQLHENV env_ = SQL_NULL_HENV;
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool open_ = false;
};

// ---- SQLite ------------------------------------------------------------------

int AdoTypeFromDecl(const char* decl, int storage) {
    // Key words are searched in this order, so earlier rules win. "BIT" and "BOOL" come before
    // "INT", which makes BOOLEAN a boolean and BIGINT or TINYINT an integer, and "DATETIME"
    // reaches the date rule. A declaration that matches nothing, or no declaration at all, falls
    // back to the storage class, where SQLITE_NULL and SQLITE_TEXT give wide text.
    if (decl != nullptr) {
        std::string d = Upper(decl);
        auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
        if (has("BOOL") || has("BIT")) return kAdBoolean;
        if (has("INT")) return kAdInteger;
        if (has("CHAR") || has("TEXT") || has("CLOB")) return kAdVarWChar;
        if (has("BLOB") || has("BINARY")) return kAdBinary;
        if (has("REAL") || has("FLOA") || has("DOUB")) return kAdDouble;
        if (has("DATE") || has("TIME")) return kAdDbTimeStamp;
        if (has("NUM") || has("DEC")) return kAdNumeric;
    }
    switch (storage) {
        case SQLITE_INTEGER:
            return kAdInteger;
        case SQLITE_FLOAT:
            return kAdDouble;
        case SQLITE_BLOB:
            return kAdBinary;
        default:
            return kAdVarWChar;
    }
}

// Read-only SQLite session whose Data Source value is passed through the HostPathMapper to find
// the database file on this host.
class SqliteSession final : public SqlSession {
  public:
    explicit SqliteSession(HostPathMapper host_path) : host_path_(std::move(host_path)) {}
    ~SqliteSession() override { Close(); }

    bool Open(const std::string& logical, SqlError& error) override {
        Close();
        std::string file;
        // Keys compare without case and the last Data Source wins; all other keys are ignored.
        for (const auto& p : SplitConnectionString(logical)) {
            if (Upper(p.Key) == "DATA SOURCE") file = p.Value;
        }
        std::optional<std::filesystem::path> host;
        if (host_path_ && !file.empty()) host = host_path_(file);
        std::error_code ec;
        // Open fails when the mapper is empty or gives no path, or when the path is not a regular
        // file.
        if (!host || !std::filesystem::is_regular_file(*host, ec)) {
            error = {SQLITE_CANTOPEN, "file del database non trovato: " + file};
            return false;
        }
        // Opened read-only, so no query run through this session can change the file.
        // sqlite3_open_v2 may hand back a handle even on failure; the message is then taken from
        // it, and Close releases it.
        int rc = sqlite3_open_v2(host->c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
        if (rc != SQLITE_OK) {
            error = {rc, platform::Utf8ToCp1252(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc))};
            Close();
            return false;
        }
        // Waits up to 5000 ms for a lock held by another connection before a query reports
        // SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5000);
        return true;
    }

    bool IsOpen() const override { return db_ != nullptr; }

    void Close() override {
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    std::optional<SqlRecordset> Execute(const std::string& query,
                                        const std::vector<std::string>& params,
                                        SqlError& error) override {
        if (db_ == nullptr) {
            error = {-1, "connessione non aperta"};
            return std::nullopt;
        }
        sqlite3_stmt* stmt = nullptr;
        // SQLite works in UTF-8, so the query, parameters, names, texts and error messages are
        // converted at this boundary to and from Windows-1252.
        std::string sql = platform::Cp1252ToUtf8(query);
        // On this shared failure path the error comes from the connection's last error, and the
        // statement is finalized if one was prepared.
        auto fail = [&]() {
            error = {sqlite3_extended_errcode(db_), platform::Utf8ToCp1252(sqlite3_errmsg(db_))};
            if (stmt != nullptr) sqlite3_finalize(stmt);
            return std::nullopt;
        };
        if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
            return fail();
        }
        // Text holding only spaces or comments prepares to no statement, and gives an empty row
        // set rather than an error.
        if (stmt == nullptr) return SqlRecordset{};  // an empty statement
        // SQLite would leave unbound markers NULL, so a count mismatch is reported instead of
        // running the query with missing values.
        if (sqlite3_bind_parameter_count(stmt) != int(params.size())) {
            sqlite3_finalize(stmt);
            error = {SQLITE_RANGE, "numero di parametri errato"};
            return std::nullopt;
        }
        for (std::size_t i = 0; i < params.size(); ++i) {
            std::string v = platform::Cp1252ToUtf8(params[i]);
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since v is destroyed at the end of
            // each pass.
            if (sqlite3_bind_text(stmt, int(i + 1), v.data(), int(v.size()), SQLITE_TRANSIENT) !=
                SQLITE_OK) {
                return fail();
            }
        }
        const int columns = sqlite3_column_count(stmt);
        std::vector<SqlField> fields(static_cast<std::size_t>(columns));
        // typed marks fields whose type is settled. A declared type settles it up front; otherwise
        // the first non-NULL value's storage class does, and a column that is NULL in every row
        // ends as wide text.
        std::vector<bool> typed(fields.size(), false);
        for (int c = 0; c < columns; ++c) {
            fields[c].Name = platform::Utf8ToCp1252(sqlite3_column_name(stmt, c));
            if (const char* decl = sqlite3_column_decltype(stmt, c)) {
                fields[c].Type = AdoTypeFromDecl(decl, SQLITE_NULL);
                typed[c] = true;
            }
        }
        std::vector<std::vector<SqlValue>> rows;
        int rc;
        // Rows are gathered outside the row set because field types can still change while
        // stepping; the SqlRecordset is built only once every type is final.
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::vector<SqlValue> row(fields.size());
            for (int c = 0; c < columns; ++c) {
                int storage = sqlite3_column_type(stmt, c);
                if (!typed[c] && storage != SQLITE_NULL) {
                    fields[c].Type = AdoTypeFromDecl(nullptr, storage);
                    typed[c] = true;
                }
                switch (storage) {
                    case SQLITE_NULL:
                        break;
                    case SQLITE_INTEGER:
                        // Only a field typed boolean turns integers into true/false; for example,
                        // a BOOLEAN column holding 2 gives true.
                        if (fields[c].Type == kAdBoolean) {
                            row[c] = sqlite3_column_int64(stmt, c) != 0;
                        } else {
                            row[c] = static_cast<int64_t>(sqlite3_column_int64(stmt, c));
                        }
                        break;
                    case SQLITE_FLOAT:
                        row[c] = sqlite3_column_double(stmt, c);
                        break;
                    case SQLITE_BLOB: {
                        const void* p = sqlite3_column_blob(stmt, c);
                        int n = sqlite3_column_bytes(stmt, c);
                        // A zero-length blob can come back as a null pointer; it is stored as an
                        // empty byte string.
                        row[c] = std::string(static_cast<const char*>(p), p ? std::size_t(n) : 0);
                        break;
                    }
                    default: {
                        // sqlite3_column_text is called before sqlite3_column_bytes so that the
                        // byte count refers to the UTF-8 text just produced.
                        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                        int n = sqlite3_column_bytes(stmt, c);
                        row[c] = platform::Utf8ToCp1252(
                            std::string_view(p ? p : "", p ? std::size_t(n) : 0));
                        break;
                    }
                }
            }
            rows.push_back(std::move(row));
        }
        // Any step result other than SQLITE_DONE discards the rows gathered so far and reports the
        // connection's error.
        if (rc != SQLITE_DONE) return fail();
        sqlite3_finalize(stmt);
        for (std::size_t c = 0; c < fields.size(); ++c) {
            if (!typed[c]) fields[c].Type = kAdVarWChar;
        }
        SqlRecordset rs(std::move(fields));
        for (auto& r : rows) rs.AddRow(std::move(r));
        return rs;
    }

  private:
    HostPathMapper host_path_;
    sqlite3* db_ = nullptr;
};

}  // namespace

// The key is the text before the first '=', and a final ';' is ignored. A piece that is not a
// valid key=value (see LooksLikeKey) is joined back onto the previous value with its ';'. So "User
// ID=u;Password=a;b;" gives two pairs, with the password "a;b".
std::vector<ConnectionPair> SplitConnectionString(std::string_view text) {
    std::vector<ConnectionPair> pairs;
    if (!text.empty() && text.back() == ';') text.remove_suffix(1);
    if (text.empty()) return pairs;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(';', start);
        std::string_view piece = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::size_t eq = piece.find('=');
        if (eq != std::string_view::npos && LooksLikeKey(piece.substr(0, eq))) {
            pairs.push_back({std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1))});
        } else if (!pairs.empty()) {
            pairs.back().Value += ";";
            pairs.back().Value += piece;
        } else {
            // A leading piece without a key becomes a pair with an empty key; OdbcConnectionString
            // drops it, and MaskConnectionPassword writes it back without "=".
            pairs.push_back({"", std::string(piece)});
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pairs;
}

// Rebuilds the string for messages with every PASSWORD or PWD value replaced: "User
// ID=u;Password=s;" becomes "User ID=u;Password=****;". Keys keep their spelling and order, and a
// final ';' is kept.
std::string MaskConnectionPassword(std::string_view text) {
    std::string out;
    bool first = true;
    for (const auto& p : SplitConnectionString(text)) {
        if (!first) out += ";";
        first = false;
        if (!p.Key.empty()) out += p.Key + "=";
        out += IsPasswordKey(p.Key) ? std::string("****") : p.Value;
    }
    if (!text.empty() && text.back() == ';') out += ";";
    return out;
}

// When the first key is PROVIDER, the keys are renamed for the kSqlServerDriverName driver. For
// example, "Provider=x;Data Source=srv;Initial Catalog=db;User ID=u;Password=p" gives the driver
// clause followed by "SERVER=srv;DATABASE=db;UID=u;PWD=p;". Any other string keeps its keys, minus
// the keyless pieces.
std::string OdbcConnectionString(std::string_view logical) {
    auto pairs = SplitConnectionString(logical);
    std::string out;
    auto add = [&](const std::string& key, const std::string& value) {
        out += key + "=" + OdbcValue(value) + ";";
    };
    bool sql_server = !pairs.empty() && Upper(pairs.front().Key) == "PROVIDER";
    if (sql_server) {
        out = std::string("DRIVER={") + kSqlServerDriverName + "};";
        for (const auto& p : pairs) {
            std::string k = Upper(p.Key);
            if (k == "DATA SOURCE") {
                add("SERVER", p.Value);
            } else if (k == "INITIAL CATALOG") {
                add("DATABASE", p.Value);
            } else if (k == "USER ID") {
                add("UID", p.Value);
            } else if (k == "PASSWORD") {
                add("PWD", p.Value);
            } else if (k == "INTEGRATED SECURITY") {
                // Only SSPI or TRUE asks for a trusted connection; any other value, such as FALSE,
                // adds nothing.
                if (Upper(p.Value) == "SSPI" || Upper(p.Value) == "TRUE") {
                    add("Trusted_Connection", "Yes");
                }
            } else if (k == "PROVIDER" || k == "PERSIST SECURITY INFO" || k.empty()) {
                // OLE DB only.
            } else {
                // Keys without a rename pass through in their original spelling, with values
                // braced where needed.
                add(p.Key, p.Value);
            }
        }
        return out;
    }
    for (const auto& p : pairs) {
        if (p.Key.empty()) continue;
        if (Upper(p.Key) == "DRIVER") {
            // A DRIVER value is copied unbraced, so the logical string must already write it in
            // braces.
            out += p.Key + "=" + p.Value + ";";  // already "{name}"
        } else {
            add(p.Key, p.Value);
        }
    }
    return out;
}

// Returns the first folder, in the listed order, that holds any one of the three driver libraries,
// or an empty path when none does.
std::filesystem::path FindOdbcDriverFolder() {
    static const char* const kCandidates[] = {
        "/usr/lib/x86_64-linux-gnu/odbc",
        "/usr/lib/aarch64-linux-gnu/odbc",
        "/usr/lib/i386-linux-gnu/odbc",
        "/usr/lib/odbc",
        "/usr/lib64",
        "/usr/local/lib/odbc",
    };
    std::error_code ec;
    for (const char* dir : kCandidates) {
        for (const char* lib : {"libmaodbc.so", "psqlodbcw.so", "libtdsodbc.so"}) {
            if (std::filesystem::exists(std::filesystem::path(dir) / lib, ec)) return dir;
        }
    }
    return {};
}

bool WriteOdbcInstIni(const std::filesystem::path& folder,
                      const std::filesystem::path& driver_folder) {
    // All three driver paths are written in this one folder, whether or not each library is
    // present there.
    std::filesystem::path drivers = driver_folder.empty() ? FindOdbcDriverFolder() : driver_folder;
    if (drivers.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    std::ostringstream ini;
    ini << "; Driver names of the suite's connection strings, on the installed ODBC drivers.\n"
        << "[" << kMySqlDriverName << "]\n"
        << "Description=MySQL dialect through MariaDB Connector/ODBC\n"
        << "Driver=" << (drivers / "libmaodbc.so").string() << "\n"
        << "Threading=0\n\n"
        << "[" << kPostgreSqlDriverName << "]\n"
        << "Description=PostgreSQL through psqlODBC (Unicode)\n"
        << "Driver=" << (drivers / "psqlodbcw.so").string() << "\n\n"
        << "[" << kSqlServerDriverName << "]\n"
        << "Description=SQL Server through FreeTDS\n"
        << "Driver=" << (drivers / "libtdsodbc.so").string() << "\n";
    // Written beside and renamed, so that a reader never sees half a file.
    const auto target = folder / "odbcinst.ini";
    const auto temp = folder / "odbcinst.ini.new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << ini.str();
        if (!out.flush()) return false;
    }
    // rename replaces an existing odbcinst.ini in one step; if any step fails, the previous file
    // stays and false is returned.
    std::filesystem::rename(temp, target, ec);
    return !ec;
}

// Leaves an ODBCSYSINI already set to a non-empty value alone. An existing odbcinst.ini in folder
// is never rewritten, so edits to it survive. This only changes the process environment, so it has
// to run before ODBC connections are opened.
void PrepareOdbcDrivers(const std::filesystem::path& folder) {
    const char* set = std::getenv("ODBCSYSINI");
    if (set != nullptr && *set != '\0') return;
    std::error_code ec;
    if (!std::filesystem::exists(folder / "odbcinst.ini", ec)) WriteOdbcInstIni(folder);
    // Without the file (no driver libraries found, folder not writable) the
    // system's odbcinst.ini stays in use.
    if (std::filesystem::exists(folder / "odbcinst.ini", ec)) {
        setenv("ODBCSYSINI", folder.c_str(), 1);
    }
}

// Returns an empty string on success or a message on failure. The script runs in a fresh file
// beside db_file, which replaces db_file only after the script succeeds, so a failing script
// leaves any existing catalog as it was.
std::string CreateSqliteCatalog(const std::filesystem::path& script,
                                const std::filesystem::path& db_file) {
    std::ifstream in(script, std::ios::binary);
    if (!in) return "cannot read " + script.string();
    std::stringstream text;
    text << in.rdbuf();
    const auto temp = std::filesystem::path(db_file.string() + ".new");
    std::error_code ec;
    // A leftover file from an earlier failed build is removed so that the script starts from an
    // empty database.
    std::filesystem::remove(temp, ec);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return "cannot create " + temp.string() + ": " + why;
    }
    char* err = nullptr;
    // The script runs as one transaction. sqlite3_exec stops at the first failing statement; the
    // open transaction is then rolled back when the connection closes, and the partial file is
    // deleted.
    std::string sql = "BEGIN;\n" + text.str() + "\nCOMMIT;";
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string why = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
        std::filesystem::remove(temp, ec);
        return script.string() + ": " + why;
    }
    std::filesystem::rename(temp, db_file, ec);
    if (ec) return "cannot write " + db_file.string() + ": " + ec.message();
    return {};
}

// Gives nullptr when the ODBC environment or connection handle could not be allocated.
std::unique_ptr<SqlSession> MakeOdbcSession() {
    auto s = std::make_unique<OdbcSession>();
    if (!s->Valid()) return nullptr;
    return s;
}

// Always gives a session; a missing mapper or file shows only when Open fails.
std::unique_ptr<SqlSession> MakeSqliteSession(HostPathMapper host_path) {
    return std::make_unique<SqliteSession>(std::move(host_path));
}

}  // namespace xfr::archive
