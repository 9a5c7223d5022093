/*
 * Keeps users, programs, access grants, running-program records and exclusive program locks in one
 * SQLite file that several processes open at once. Create builds the schema and stores the hashed
 * access code and the hash cost; Open checks the schema version and reloads that cost, which every
 * later HashSecret uses. Methods that read, check and then write work inside BEGIN IMMEDIATE, and
 * most first call ClearStaleLocked to drop rows whose owning process (host, pid and start time
 * from /proc) is no longer alive. Temporary users, running entries and locks are each tied to such
 * a process identity, and each lock also has a .lck file in the store's folder. Failures return
 * false or nullopt and leave a message in error_.
 */
#include "services/user_store.hpp"

#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "btrieve/handles.hpp"
#include "platform/codepage.hpp"
#include "platform/system.hpp"

namespace fs = std::filesystem;

namespace xfr::services {
namespace {

// Create writes this to settings under 'schema'; Open refuses a store holding any other value.
constexpr int kSchemaVersion = 1;

const char* const kSchema = R"SQL(
CREATE TABLE settings(name TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE users(
  number INTEGER PRIMARY KEY CHECK(number BETWEEN 1 AND 999),
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  alias TEXT NOT NULL DEFAULT '',
  password_hash TEXT,
  visually_impaired INTEGER NOT NULL DEFAULT 0,
  maximize_window INTEGER NOT NULL DEFAULT 0,
  resize_window INTEGER NOT NULL DEFAULT 0,
  brightness INTEGER NOT NULL DEFAULT 0,
  resize_grid INTEGER NOT NULL DEFAULT 0,
  temp_program TEXT,
  owner_host TEXT, owner_pid INTEGER, owner_start INTEGER);
CREATE TABLE programs(
  key TEXT PRIMARY KEY COLLATE NOCASE,
  code TEXT NOT NULL, year TEXT NOT NULL, name TEXT NOT NULL DEFAULT '',
  id INTEGER NOT NULL UNIQUE,
  cat_length INTEGER NOT NULL DEFAULT 0,
  dati_drive TEXT NOT NULL DEFAULT '', archive_drive TEXT NOT NULL DEFAULT '',
  key_drive TEXT NOT NULL DEFAULT '', drive TEXT NOT NULL DEFAULT '',
  complete_path TEXT NOT NULL DEFAULT '', file_name TEXT NOT NULL DEFAULT '',
  external INTEGER NOT NULL DEFAULT 0, flag_program INTEGER NOT NULL DEFAULT 0,
  icon16 TEXT NOT NULL DEFAULT '');
CREATE TABLE program_attributes(
  program TEXT NOT NULL COLLATE NOCASE REFERENCES programs(key) ON DELETE CASCADE,
  name TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(program, name));
CREATE TABLE grants(
  user INTEGER NOT NULL REFERENCES users(number) ON DELETE CASCADE,
  program TEXT NOT NULL COLLATE NOCASE REFERENCES programs(key) ON DELETE CASCADE,
  PRIMARY KEY(user, program));
CREATE TABLE folder_rights(
  user INTEGER NOT NULL, program_code TEXT NOT NULL COLLATE NOCASE,
  folder TEXT NOT NULL COLLATE NOCASE, PRIMARY KEY(user, program_code, folder));
CREATE TABLE running(
  program TEXT NOT NULL COLLATE NOCASE, user INTEGER NOT NULL, user_name TEXT NOT NULL,
  host TEXT NOT NULL, pid INTEGER NOT NULL, start INTEGER NOT NULL, started TEXT NOT NULL,
  PRIMARY KEY(program, host, pid));
CREATE TABLE locks(
  program TEXT PRIMARY KEY COLLATE NOCASE, user INTEGER NOT NULL, user_name TEXT NOT NULL,
  host TEXT NOT NULL, pid INTEGER NOT NULL, start INTEGER NOT NULL, taken TEXT NOT NULL);
)SQL";

// A prepared statement (owned, and finalised, by btrieve::Statement) with
// the binds and column reads the store uses.
class Stmt {
  public:
    // A failed prepare is not reported here. It makes every Bind a no-op and Step return
    // SQLITE_ERROR, so the failure surfaces at Step or Run; Ok() tells a failed prepare apart from
    // an empty result.
    Stmt(sqlite3* db, const char* sql) : db_(db) { s_.Prepare(db, sql); }

    bool Ok() const { return static_cast<bool>(s_); }
    Stmt& Bind(int i, std::string_view v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string_view may point at a
        // temporary that is gone before Step.
        if (s_)
            sqlite3_bind_text(s_.get(), i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& Bind(int i, long long v) {
        if (s_) sqlite3_bind_int64(s_.get(), i, v);
        return *this;
    }
    Stmt& BindNull(int i) {
        if (s_) sqlite3_bind_null(s_.get(), i);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return s_ ? sqlite3_step(s_.get()) : SQLITE_ERROR; }
    // True only when the statement finished; a step that yields a row counts as failure here.
    bool Run() { return Step() == SQLITE_DONE; }
    // Reads by byte count, not up to the first NUL. A NULL column gives an empty string, so Null()
    // is needed wherever NULL and '' differ.
    std::string Text(int col) const {
        const unsigned char* t = sqlite3_column_text(s_.get(), col);
        return t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<std::size_t>(sqlite3_column_bytes(s_.get(), col)))
                 : std::string();
    }
    // SQLite converts the value: NULL gives 0 and numeric text such as '1' gives 1. This is how
    // Open reads settings values held in TEXT columns.
    long long Int(int col) const { return sqlite3_column_int64(s_.get(), col); }
    bool Null(int col) const { return sqlite3_column_type(s_.get(), col) == SQLITE_NULL; }

  private:
    sqlite3* db_;
    btrieve::Statement s_;
};

// The fixed-width form YYYY-MM-DDTHH:MM:SSZ sorts as text in time order, which Running's ORDER BY
// started relies on.
std::string NowUtc() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::string HostName() {
    char buf[256] = {};
    // One byte is held back in a zeroed buffer, so the name stays NUL-terminated even if
    // truncated. On failure every caller on this host gets "localhost".
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

// Field 22 of /proc/<pid>/stat (start time) and field 3 (state).
bool ReadProcStat(int pid, std::uint64_t* start, char* state) {
    // The start time is what tells a live process from a later one that reuses the same pid.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The command name (field 2) is in parentheses and may hold blanks.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    // Fields are counted from the last ')'. For "12 (a) b) S 1 ..." the first token after it, "S",
    // is field 3.
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    std::uint64_t value = 0;
    // On a short line the loop stops early and start stays 0, and the function still returns true.
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 3 && state) *state = field.empty() ? '?' : field[0];
        if (i == 22) value = std::strtoull(field.c_str(), nullptr, 10);
    }
    if (start) *start = value;
    return true;
}

// Used on program keys and attribute names wherever comparison or storage must ignore case.
std::string UpperAscii(std::string_view s) { return platform::UpperCp1252(s); }

// temporary depends only on temp_program being non-NULL, and a regular user gets an empty
// temp_program. password_hash is only tested for NULL and is never copied.
StoredUser UserFrom(const Stmt& s) {
    // Columns: number, name, alias, visually_impaired, maximize_window,
    // resize_window, brightness, resize_grid, temp_program, password_hash.
    StoredUser u;
    u.number = static_cast<int>(s.Int(0));
    u.name = s.Text(1);
    u.alias = s.Text(2);
    u.visually_impaired = s.Int(3) != 0;
    u.maximize_window = s.Int(4) != 0;
    u.resize_window = s.Int(5) != 0;
    u.brightness = static_cast<int>(s.Int(6));
    u.resize_grid = s.Int(7) != 0;
    u.temporary = !s.Null(8);
    u.temp_program = s.Text(8);
    u.has_password = !s.Null(9);
    return u;
}

// This order fixes the indexes UserFrom reads. VerifyLogin appends owner_host and owner_pid as
// columns 10 and 11, so inserting a column here shifts those indexes.
constexpr const char* kUserColumns =
    "number, name, alias, visually_impaired, maximize_window, resize_window, brightness, "
    "resize_grid, temp_program, password_hash";

// The order matches ProgramFrom's indexes 0 to 13. The key is not read back; AddProgram stores
// p.Key() as the key.
constexpr const char* kProgramColumns =
    "code, year, name, id, cat_length, dati_drive, archive_drive, key_drive, drive, "
    "complete_path, file_name, external, flag_program, icon16";

StoredProgram ProgramFrom(const Stmt& s) {
    StoredProgram p;
    p.code = s.Text(0);
    p.year = s.Text(1);
    p.name = s.Text(2);
    p.id = static_cast<int32_t>(s.Int(3));
    p.cat_length = static_cast<int>(s.Int(4));
    p.dati_drive = s.Text(5);
    p.archive_drive = s.Text(6);
    p.key_drive = s.Text(7);
    p.drive = s.Text(8);
    p.complete_path = s.Text(9);
    p.file_name = s.Text(10);
    p.external = s.Int(11) != 0;
    p.flag_program = static_cast<int>(s.Int(12));
    p.icon16 = s.Text(13);
    return p;
}

// A program key names a file of the store's folder: no separators, no
// leading dot.
bool SafeKey(std::string_view key) {
    // LockFilePath appends ".lck" to the key, and this check keeps that file inside the folder.
    // "QSBD2020" passes, while "", ".x", "a/b", "C:x" and keys holding a NUL fail.
    return !key.empty() && key[0] != '.' && key.find_first_of("\\/:") == std::string_view::npos &&
           key.find('\0') == std::string_view::npos;
}

bool WriteLockFile(const fs::path& file, std::string_view user_name) {
    // The file holds only the user name followed by CRLF.
    return platform::WriteFileAtomically(file, std::string(user_name) + "\r\n");
}

// The rows of the running programs or of the program locks: program, user,
// user name, the holding process (host, pid, start) and when it began, into
// the entry's member `when`.
template <class Entry>
std::vector<Entry> ReadHolders(sqlite3* db, const char* query, std::string Entry::*when) {
    // The query must select program, user, user_name, host, pid, start and a timestamp in that
    // order. The pointer-to-member puts the timestamp into started or taken. alive is computed
    // once, when the row is read.
    std::vector<Entry> out;
    Stmt s(db, query);
    while (s.Step() == SQLITE_ROW) {
        Entry e;
        e.program = s.Text(0);
        e.user = static_cast<int>(s.Int(1));
        e.user_name = s.Text(2);
        e.process = {s.Text(3), static_cast<int>(s.Int(4)), static_cast<std::uint64_t>(s.Int(5))};
        e.*when = s.Text(6);
        e.alive = e.process.Alive();
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

// ---- processes ------------------------------------------------------------

ProcessIdentity ProcessIdentity::Current() { return OfPid(static_cast<int>(getpid())); }

// If /proc/<pid>/stat cannot be read, start keeps the member's default value.
ProcessIdentity ProcessIdentity::OfPid(int pid) {
    ProcessIdentity p;
    p.host = HostName();
    p.pid = pid;
    ReadProcStat(pid, &p.start, nullptr);
    return p;
}

bool ProcessIdentity::Alive() const {
    // A process on another host cannot be checked from here, so its rows count as alive and
    // ClearStaleLocked never removes them.
    if (host != HostName()) return true;
    if (pid <= 0) return false;
    // Signal 0 only tests for existence. EPERM still means the process exists, so only ESRCH
    // counts as gone.
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    std::uint64_t now_start = 0;
    char state = '?';
    if (!ReadProcStat(pid, &now_start, &state)) return false;
    // A zombie ('Z') or dead ('X') process still has a /proc entry but is treated as gone.
    if (state == 'Z' || state == 'X') return false;
    // A start of 0 means the start time was unknown when it was recorded, so any process with that
    // pid is accepted. Otherwise a different start time means the pid was reused.
    return start == 0 || now_start == start;
}

// ---- program keys ---------------------------------------------------------

std::string ProgramCode(int program_number) {
    // Only program numbers 4, 16 and 37 have a code; any other number gives an empty code.
    switch (program_number) {
        case 4:
            return "760";
        case 16:
            return "QSBD";
        case 37:
            return "QSTAB";  // the shared tables of the SQL database (region, province names)
        default:
            return {};
    }
}

// year_index 0 adds no suffix, 1 adds "2020" and any other value adds "2019". So (16, 1) gives
// "QSBD2020", (4, 0) gives "760", and an unknown number with index 1 gives just "2020".
std::string ProgramKey(int program_number, int year_index) {
    std::string key = ProgramCode(program_number);
    if (year_index == 1) {
        key += "2020";
    } else if (year_index != 0) {
        key += "2019";
    }
    return key;
}

// ---- the store --------------------------------------------------------------

UserStore::UserStore(sqlite3* db, fs::path folder) : db_(db), folder_(std::move(folder)) {}

// Closes the connection the store owns. close_v2 defers the close while statements are still
// unfinalised.
UserStore::~UserStore() { sqlite3_close_v2(db_); }

namespace {

sqlite3* OpenDatabase(const fs::path& file, bool create, std::string* error) {
    sqlite3* db = nullptr;
    // NOMUTEX drops SQLite's per-connection locking, so a store is for one thread at a time.
    // CREATE is added only for Create, which means Open fails on a missing file.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        if (error) {
            *error = "Archivio utenti " + file.string() +
                     " non accessibile: " + (db ? sqlite3_errmsg(db) : "memoria insufficiente");
        }
        // SQLite may allocate a handle even on failure, carrying the error message, and that
        // handle must still be closed. close_v2 accepts NULL.
        sqlite3_close_v2(db);
        return nullptr;
    }
    // Several processes share the store: wait for a writer rather than fail.
    sqlite3_busy_timeout(db, 15000);
    sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
    return db;
}

}  // namespace

// 4 passes and 9 << 20 = 9,437,184 bytes (9 MiB) of memory for each hash.
HashCost DefaultHashCost() { return {4, std::size_t{9} << 20}; }

// libsodium's lowest accepted cost; NewTemporaryUser caps its hash cost at this.
HashCost TemporaryUserHashCost() {
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

// Refuses to overwrite an existing store file. A failure to create the folder is ignored here and
// shows up when SQLite opens the file.
std::unique_ptr<UserStore> UserStore::Create(const fs::path& folder, std::string_view access_code,
                                             std::string* error, HashCost cost) {
    if (sodium_init() < 0) {
        if (error) *error = "libsodium non inizializzabile";
        return nullptr;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path file = folder / kUserStoreFile;
    if (fs::exists(file, ec)) {
        if (error) *error = "L'archivio utenti " + file.string() + " esiste gi\xE0";
        return nullptr;
    }
    sqlite3* db = OpenDatabase(file, true, error);
    if (!db) return nullptr;
    std::unique_ptr<UserStore> store(new UserStore(db, folder));
    store->cost_ = cost;
    // The schema and the settings rows go into one transaction. On any failure the store and its
    // connection are destroyed before the file is deleted, so no half-built store remains.
    if (!store->Begin() || !store->Exec(kSchema)) {
        if (error) *error = store->error_;
        store.reset();
        fs::remove(file, ec);
        return nullptr;
    }
    // An empty hash means hashing failed. error_ then already holds the reason, which the error
    // path below reports.
    std::string hash = store->HashSecret(access_code);
    Stmt put(db, "INSERT INTO settings(name, value) VALUES(?1, ?2)");
    // The && chain stops at the first failed insert; later statements are still prepared but never
    // run.
    bool ok = !hash.empty() && put.Bind(1, "access_code").Bind(2, hash).Run();
    Stmt ver(db, "INSERT INTO settings(name, value) VALUES('schema', ?1)");
    ok = ok && ver.Bind(1, static_cast<long long>(kSchemaVersion)).Run();
    Stmt ops(db, "INSERT INTO settings(name, value) VALUES('hash_ops', ?1)");
    ok = ok && ops.Bind(1, static_cast<long long>(cost.ops)).Run();
    Stmt mem(db, "INSERT INTO settings(name, value) VALUES('hash_mem', ?1)");
    ok = ok && mem.Bind(1, static_cast<long long>(cost.mem)).Run();
    if (!ok || !store->Commit()) {
        if (error) *error = store->error_.empty() ? "Scrittura archivio utenti" : store->error_;
        store.reset();
        fs::remove(file, ec);
        return nullptr;
    }
    return store;
}

std::unique_ptr<UserStore> UserStore::Open(const fs::path& folder, std::string* error) {
    if (sodium_init() < 0) {
        if (error) *error = "libsodium non inizializzabile";
        return nullptr;
    }
    const fs::path file = folder / kUserStoreFile;
    std::error_code ec;
    // Unlike Create, a missing or non-regular store file is an error, and nothing is created.
    if (!fs::is_regular_file(file, ec)) {
        if (error) *error = "Archivio utenti " + file.string() + " non trovato";
        return nullptr;
    }
    sqlite3* db = OpenDatabase(file, false, error);
    if (!db) return nullptr;
    std::unique_ptr<UserStore> store(new UserStore(db, folder));
    Stmt s(db, "SELECT value FROM settings WHERE name='schema'");
    // A store with no 'schema' row, or with another version, is rejected. Returning destroys the
    // store and closes its connection.
    if (!s.Ok() || s.Step() != SQLITE_ROW || s.Int(0) != kSchemaVersion) {
        if (error) *error = "Archivio utenti " + file.string() + " non valido";
        return nullptr;
    }
    // A row missing from settings leaves that part of cost_ at the member's current value.
    Stmt cost(db, "SELECT name, value FROM settings WHERE name IN ('hash_ops', 'hash_mem')");
    while (cost.Step() == SQLITE_ROW) {
        // Never below libsodium's minimum.
        if (cost.Text(0) == "hash_ops") {
            store->cost_.ops = std::max<unsigned long long>(
                static_cast<unsigned long long>(cost.Int(1)), crypto_pwhash_OPSLIMIT_MIN);
        } else {
            store->cost_.mem = std::max<std::size_t>(static_cast<std::size_t>(cost.Int(1)),
                                                     crypto_pwhash_MEMLIMIT_MIN);
        }
    }
    return store;
}

// sqlite3_exec runs every statement in sql, so this accepts scripts such as kSchema. SQLite's
// message is copied into error_ and the buffer SQLite allocated is freed.
bool UserStore::Exec(const char* sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        error_ = std::string("Archivio utenti: ") + (msg ? msg : "errore");
        sqlite3_free(msg);
        return false;
    }
    return true;
}

// Always returns false, so bool methods can write return Fail(...). In methods returning optional
// the result is dropped and only error_ matters.
bool UserStore::Fail(std::string_view what) {
    error_ = std::string(what);
    return false;
}

// IMMEDIATE takes the write lock at once, so the check-then-write steps that follow cannot
// interleave with another process. If another writer holds the lock, the busy timeout applies.
bool UserStore::Begin() { return Exec("BEGIN IMMEDIATE"); }

// A failed COMMIT can leave the transaction open, so it is rolled back; error_ keeps the COMMIT
// message.
bool UserStore::Commit() {
    if (Exec("COMMIT")) return true;
    Rollback();
    return false;
}

// Errors are ignored, so calling this with no open transaction is harmless.
void UserStore::Rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

std::string UserStore::HashSecret(std::string_view secret) { return HashSecret(secret, cost_); }

// crypto_pwhash_str writes a NUL-terminated string that embeds the algorithm, salt and cost, so
// verifying a hash never needs cost_. An empty result means failure, for example when there is not
// enough memory for cost.mem.
std::string UserStore::HashSecret(std::string_view secret, HashCost cost) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, secret.data(), secret.size(), cost.ops, cost.mem) != 0) {
        error_ = "Memoria insufficiente per la cifratura della password";
        return {};
    }
    return out;
}

bool UserStore::CheckAccessCode(std::string_view code) {
    Stmt s(db_, "SELECT value FROM settings WHERE name='access_code'");
    if (s.Step() != SQLITE_ROW) return Fail("Codice di accesso non impostato");
    std::string hash = s.Text(0);
    // Verification uses the cost stored inside the hash, so changing hash_ops or hash_mem later
    // does not invalidate an existing access code.
    if (crypto_pwhash_str_verify(hash.c_str(), code.data(), code.size()) != 0) {
        return Fail("Codice di accesso non valido");
    }
    return true;
}

// ---- users ------------------------------------------------------------------

bool UserStore::AddUser(const StoredUser& u) {
    // Mirrors the CHECK on users.number. The user starts with a NULL password_hash, so VerifyLogin
    // rejects them until SetPassword runs. The insert fails on a duplicate number, or on a name
    // equal to another one ignoring ASCII case.
    if (u.number < 1 || u.number > 999) return Fail("Numero utente non valido (1-999)");
    if (u.name.empty()) return Fail("Nome utente vuoto");
    Stmt s(db_,
           "INSERT INTO users(number, name, alias, visually_impaired, maximize_window, "
           "resize_window, brightness, resize_grid) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)");
    s.Bind(1, u.number)
        .Bind(2, u.name)
        .Bind(3, u.alias)
        .Bind(4, u.visually_impaired ? 1 : 0)
        .Bind(5, u.maximize_window ? 1 : 0)
        .Bind(6, u.resize_window ? 1 : 0)
        .Bind(7, u.brightness)
        .Bind(8, u.resize_grid ? 1 : 0);
    if (!s.Run()) return Fail(std::string("Utente non inserito: ") + sqlite3_errmsg(db_));
    return true;
}

bool UserStore::SetPassword(int number, std::string_view password) {
    // The hash is computed before the update; if hashing fails, error_ has already been set by
    // HashSecret.
    std::string hash = HashSecret(password);
    if (hash.empty()) return false;
    // temp_program IS NULL excludes temporary users, so for them no row changes and the call
    // reports the user as missing.
    Stmt s(db_, "UPDATE users SET password_hash=?2 WHERE number=?1 AND temp_program IS NULL");
    if (!s.Bind(1, number).Bind(2, hash).Run()) return Fail(sqlite3_errmsg(db_));
    if (sqlite3_changes(db_) == 0) return Fail("Utente " + std::to_string(number) + " inesistente");
    return true;
}

std::optional<StoredUser> UserStore::VerifyLogin(std::string_view name, std::string_view password,
                                                 const ProcessIdentity& caller) {
    // name matches case-insensitively through the column's NOCASE collation.
    std::string sql =
        std::string("SELECT ") + kUserColumns + ", owner_host, owner_pid FROM users WHERE name=?1";
    Stmt s(db_, sql.c_str());
    s.Bind(1, name);
    if (s.Step() != SQLITE_ROW) {
        Fail("Utente o password non validi");
        return std::nullopt;
    }
    StoredUser u = UserFrom(s);
    std::string hash = s.Text(9);
    // Only owner host and pid are compared, not the start time. Every failure path sets the same
    // message, so the caller cannot tell a wrong name from a wrong password or from another
    // process's temporary user.
    if (u.temporary && (s.Text(10) != caller.host || s.Int(11) != caller.pid)) {
        // A temporary user signs in only the process that asked for it.
        Fail("Utente o password non validi");
        return std::nullopt;
    }
    // A NULL hash reads as an empty string, so a user without a password can never log in.
    if (hash.empty() ||
        crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0) {
        Fail("Utente o password non validi");
        return std::nullopt;
    }
    return u;
}

std::optional<StoredUser> UserStore::UserByNumber(int number) {
    std::string sql = std::string("SELECT ") + kUserColumns + " FROM users WHERE number=?1";
    Stmt s(db_, sql.c_str());
    if (s.Bind(1, number).Step() != SQLITE_ROW) {
        Fail("Utente " + std::to_string(number) + " inesistente");
        return std::nullopt;
    }
    return UserFrom(s);
}

std::optional<StoredUser> UserStore::UserByName(std::string_view name) {
    std::string sql = std::string("SELECT ") + kUserColumns + " FROM users WHERE name=?1";
    Stmt s(db_, sql.c_str());
    if (s.Bind(1, name).Step() != SQLITE_ROW) {
        Fail("Utente " + std::string(name) + " inesistente");
        return std::nullopt;
    }
    return UserFrom(s);
}

std::vector<StoredUser> UserStore::Users() {
    std::vector<StoredUser> out;
    std::string sql = std::string("SELECT ") + kUserColumns + " FROM users ORDER BY number";
    Stmt s(db_, sql.c_str());
    while (s.Step() == SQLITE_ROW) out.push_back(UserFrom(s));
    return out;
}

bool UserStore::RemoveUser(int number) {
    // grants rows are removed by ON DELETE CASCADE. folder_rights has no foreign key, so its rows
    // are deleted by a second statement. Removing a number that does not exist still succeeds.
    Stmt s(db_, "DELETE FROM users WHERE number=?1");
    if (!s.Bind(1, number).Run()) return Fail(sqlite3_errmsg(db_));
    Stmt r(db_, "DELETE FROM folder_rights WHERE user=?1");
    r.Bind(1, number).Run();
    return true;
}

// ---- programs -----------------------------------------------------------------

bool UserStore::AddProgram(const StoredProgram& p) {
    // The key becomes part of a file name through LockFilePath, which is why it must pass SafeKey.
    if (!SafeKey(p.Key())) return Fail("Codice programma non valido: " + p.Key());
    if (!Begin()) return false;
    // INSERT OR REPLACE first deletes any existing row that clashes on key or on the UNIQUE id, so
    // re-adding a program overwrites it.
    Stmt s(db_,
           "INSERT OR REPLACE INTO programs(key, code, year, name, id, cat_length, dati_drive, "
           "archive_drive, key_drive, drive, complete_path, file_name, external, flag_program, "
           "icon16) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)");
    s.Bind(1, p.Key())
        .Bind(2, p.code)
        .Bind(3, p.year)
        .Bind(4, p.name)
        .Bind(5, p.id)
        .Bind(6, p.cat_length)
        .Bind(7, p.dati_drive)
        .Bind(8, p.archive_drive)
        .Bind(9, p.key_drive)
        .Bind(10, p.drive)
        .Bind(11, p.complete_path)
        .Bind(12, p.file_name)
        .Bind(13, p.external ? 1 : 0)
        .Bind(14, p.flag_program)
        .Bind(15, p.icon16);
    if (!s.Run()) {
        Fail(std::string("Programma non inserito: ") + sqlite3_errmsg(db_));
        Rollback();
        return false;
    }
    // Attribute names are uppercased before they are stored. Stored attributes of this key that
    // p.attributes does not name are left in place. Any failure rolls back the program row as
    // well.
    for (const auto& [name, value] : p.attributes) {
        Stmt a(db_,
               "INSERT OR REPLACE INTO program_attributes(program, name, value) "
               "VALUES(?1, ?2, ?3)");
        if (!a.Bind(1, p.Key()).Bind(2, UpperAscii(name)).Bind(3, value).Run()) {
            Fail(sqlite3_errmsg(db_));
            Rollback();
            return false;
        }
    }
    return Commit();
}

bool UserStore::SetProgramAttribute(std::string_view key, std::string_view name,
                                    std::string_view value) {
    // Runs in no transaction of its own and skips SafeKey. With foreign keys on, the insert fails
    // unless a program with this key exists.
    Stmt a(db_,
           "INSERT OR REPLACE INTO program_attributes(program, name, value) "
           "VALUES(?1, ?2, ?3)");
    if (!a.Bind(1, key).Bind(2, UpperAscii(name)).Bind(3, value).Run()) {
        return Fail(std::string("Attributo non scritto: ") + sqlite3_errmsg(db_));
    }
    return true;
}

namespace {

// Names come back in the uppercased form that AddProgram and SetProgramAttribute stored.
void LoadAttributes(sqlite3* db, StoredProgram& p) {
    Stmt a(db, "SELECT name, value FROM program_attributes WHERE program=?1");
    a.Bind(1, p.Key());
    while (a.Step() == SQLITE_ROW) p.attributes[a.Text(0)] = a.Text(1);
}

}  // namespace

std::vector<StoredProgram> UserStore::Programs() {
    std::vector<StoredProgram> out;
    std::string sql = std::string("SELECT ") + kProgramColumns + " FROM programs ORDER BY key";
    Stmt s(db_, sql.c_str());
    while (s.Step() == SQLITE_ROW) out.push_back(ProgramFrom(s));
    // Attributes are loaded only after the program query has finished, with one extra query per
    // program.
    for (auto& p : out) LoadAttributes(db_, p);
    return out;
}

std::optional<StoredProgram> UserStore::ProgramByKey(std::string_view key) {
    std::string sql = std::string("SELECT ") + kProgramColumns + " FROM programs WHERE key=?1";
    Stmt s(db_, sql.c_str());
    if (s.Bind(1, key).Step() != SQLITE_ROW) {
        Fail("Programma " + std::string(key) + " inesistente");
        return std::nullopt;
    }
    StoredProgram p = ProgramFrom(s);
    LoadAttributes(db_, p);
    return p;
}

bool UserStore::Grant(int user, std::string_view key) {
    // A repeated grant is kept once. The foreign keys make the insert fail if the user or the
    // program does not exist.
    Stmt s(db_, "INSERT OR IGNORE INTO grants(user, program) VALUES(?1, ?2)");
    if (!s.Bind(1, user).Bind(2, key).Run()) {
        return Fail(std::string("Abilitazione non registrata: ") + sqlite3_errmsg(db_));
    }
    return true;
}

std::vector<StoredProgram> UserStore::GrantedPrograms(int user) {
    std::vector<StoredProgram> out;
    // An unknown user yields an empty list, with error_ set by UserByNumber.
    auto u = UserByNumber(user);
    if (!u) return out;
    // A temporary user gets only its own program, whatever the grants table holds.
    if (u->temporary) {
        if (auto p = ProgramByKey(u->temp_program)) out.push_back(*p);
        return out;
    }
    std::string sql = std::string("SELECT ") + kProgramColumns +
                      " FROM programs WHERE key IN (SELECT program FROM grants WHERE user=?1) "
                      "ORDER BY key";
    Stmt s(db_, sql.c_str());
    s.Bind(1, user);
    while (s.Step() == SQLITE_ROW) out.push_back(ProgramFrom(s));
    for (auto& p : out) LoadAttributes(db_, p);
    return out;
}

bool UserStore::GrantFolder(const FolderRight& r) {
    // folder_rights has no foreign keys, so the user number and program code are not checked
    // against other tables. The folder '*' acts as a wildcard in FolderAllowed.
    if (r.folder.empty() || r.program_code.empty()) return Fail("Cartella o programma vuoti");
    Stmt s(db_,
           "INSERT OR IGNORE INTO folder_rights(user, program_code, folder) "
           "VALUES(?1, ?2, ?3)");
    if (!s.Bind(1, r.user).Bind(2, r.program_code).Bind(3, r.folder).Run()) {
        return Fail(std::string("Accesso non registrato: ") + sqlite3_errmsg(db_));
    }
    return true;
}

std::vector<FolderRight> UserStore::FolderRights() {
    std::vector<FolderRight> out;
    Stmt s(db_, "SELECT user, program_code, folder FROM folder_rights ORDER BY 1, 2, 3");
    while (s.Step() == SQLITE_ROW) {
        out.push_back({static_cast<int>(s.Int(0)), s.Text(1), s.Text(2)});
    }
    return out;
}

bool UserStore::FolderAllowed(const StoredUser& user, std::string_view program_code,
                              std::string_view folder) {
    Stmt s(db_,
           "SELECT 1 FROM folder_rights WHERE user=?1 AND program_code=?2 "
           "AND (folder=?3 OR folder='*')");
    // Every temporary user is checked as user 0, so folder rights stored for user 0 apply to all
    // of them. A row (5, "760", "*") lets user 5 into any folder under code 760.
    s.Bind(1, user.temporary ? 0 : user.number).Bind(2, program_code).Bind(3, folder);
    return s.Step() == SQLITE_ROW;
}

// ---- temporary users ------------------------------------------------------------

std::optional<StoredUser> UserStore::NewTemporaryUser(int32_t program_id,
                                                      const ProcessIdentity& owner) {
    // Stale rows are cleared first, so temporary users of dead processes give back their numbers
    // before a new number is chosen.
    if (!Begin()) return std::nullopt;
    if (!ClearStaleLocked(nullptr)) {
        Rollback();
        return std::nullopt;
    }
    Stmt p(db_, "SELECT key FROM programs WHERE id=?1");
    if (p.Bind(1, program_id).Step() != SQLITE_ROW) {
        Fail("Programma con Id " + std::to_string(program_id) + " inesistente");
        Rollback();
        return std::nullopt;
    }
    std::string key = p.Text(0);
    // Counts from 1 to 99 and takes the lowest number no user holds. Regular users share this
    // range: with users 1, 2 and 5 present, the new temporary user gets 3.
    Stmt free_number(db_,
                     "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v+1 FROM n WHERE v<99) "
                     "SELECT v FROM n WHERE v NOT IN (SELECT number FROM users) LIMIT 1");
    if (free_number.Step() != SQLITE_ROW) {
        Fail("Numero utenti superiore a 99");
        Rollback();
        return std::nullopt;
    }
    int number = static_cast<int>(free_number.Int(0));
    char name[32];
    // Number 3 gives "TEMP003". That name is also the alias and the password, and its hash uses,
    // for each part, the lower of cost_ and the libsodium minimum.
    std::snprintf(name, sizeof name, "TEMP%03d", number);
    const HashCost cap = TemporaryUserHashCost();
    std::string hash =
        HashSecret(name, {std::min(cost_.ops, cap.ops), std::min(cost_.mem, cap.mem)});
    if (hash.empty()) {
        Rollback();
        return std::nullopt;
    }
    Stmt ins(db_,
             "INSERT INTO users(number, name, alias, password_hash, temp_program, owner_host, "
             "owner_pid, owner_start) VALUES(?1, ?2, ?2, ?3, ?4, ?5, ?6, ?7)");
    ins.Bind(1, number)
        .Bind(2, name)
        .Bind(3, hash)
        .Bind(4, key)
        .Bind(5, owner.host)
        .Bind(6, owner.pid)
        .Bind(7, static_cast<long long>(owner.start));
    if (!ins.Run()) {
        Fail(std::string("Utente temporaneo non inserito: ") + sqlite3_errmsg(db_));
        Rollback();
        return std::nullopt;
    }
    // The row is read back after the commit; if that read fails, error_ is set by UserByNumber.
    if (!Commit()) return std::nullopt;
    return UserByNumber(number);
}

// ---- running programs -----------------------------------------------------------

bool UserStore::StartProgram(std::string_view key, const StoredUser& user,
                             const ProcessIdentity& process, bool* call_error) {
    *call_error = true;
    // *call_error stays true for store failures (transaction, statements, commit). It is cleared
    // only on a refusal or on success, which lets callers tell "not allowed" from "could not
    // check".
    if (!Begin()) return false;
    if (!ClearStaleLocked(nullptr)) {
        Rollback();
        return false;
    }
    Stmt prog(db_, "SELECT 1 FROM programs WHERE key=?1");
    // An unknown key is treated as a refusal, not as a call error.
    bool known = prog.Bind(1, key).Step() == SQLITE_ROW;
    bool allowed = false;
    if (known && user.temporary) {
        // A temporary user may start only its own program, compared ignoring case.
        allowed = UpperAscii(user.temp_program) == UpperAscii(key);
    } else if (known) {
        Stmt g(db_, "SELECT 1 FROM grants WHERE user=?1 AND program=?2");
        allowed = g.Bind(1, user.number).Bind(2, key).Step() == SQLITE_ROW;
    }
    if (!allowed) {
        *call_error = false;
        Rollback();
        return Fail(known ? "L'utente " + user.name + " non \xE8 abilitato al programma " +
                                std::string(key)
                          : "Programma " + std::string(key) + " inesistente");
    }
    Stmt lock(db_, "SELECT user_name, host, pid FROM locks WHERE program=?1");
    // A lock held by this same process does not block it, so the process holding a lock can still
    // start the program.
    if (lock.Bind(1, key).Step() == SQLITE_ROW &&
        !(lock.Text(1) == process.host && lock.Int(2) == process.pid)) {
        *call_error = false;
        std::string holder = lock.Text(0);
        Rollback();
        return Fail("E' in corso un'operazione esclusiva sugli archivi dall'utente: " + holder);
    }
    // REPLACE on (program, host, pid) means starting the same program again from one process
    // updates its row instead of failing. On failure InsertHolder has already rolled back.
    if (!InsertHolder("INSERT OR REPLACE INTO running(program, user, user_name, host, pid, start, "
                      "started) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                      key, user.number, user.name, process)) {
        return false;
    }
    if (!Commit()) return false;
    *call_error = false;
    return true;
}

bool UserStore::EndProgram(std::string_view key, const StoredUser& user,
                           const ProcessIdentity& process) {
    // Removes only this process's running row, whether or not one existed. For a temporary user,
    // the user row is deleted in the same transaction.
    if (!Begin()) return false;
    Stmt del(db_, "DELETE FROM running WHERE program=?1 AND host=?2 AND pid=?3");
    bool ok = del.Bind(1, key).Bind(2, process.host).Bind(3, process.pid).Run();
    if (ok && user.temporary) {
        Stmt t(db_, "DELETE FROM users WHERE number=?1 AND temp_program IS NOT NULL");
        ok = t.Bind(1, user.number).Run();
    }
    if (!ok) {
        Fail(std::string("Archivio utenti: ") + sqlite3_errmsg(db_));
        Rollback();
        return false;
    }
    return Commit();
}

bool UserStore::InsertHolder(const char* statement, std::string_view program, int user,
                             std::string_view user_name, const ProcessIdentity& process) {
    // Shared by StartProgram and LockProgram. Both statements take program, user, user_name, host,
    // pid, start and a time in that order, and the time is NowUtc. On failure this rolls back the
    // caller's transaction itself, so callers just return false.
    Stmt ins(db_, statement);
    ins.Bind(1, program)
        .Bind(2, user)
        .Bind(3, user_name)
        .Bind(4, process.host)
        .Bind(5, process.pid)
        .Bind(6, static_cast<long long>(process.start))
        .Bind(7, NowUtc());
    if (ins.Run()) return true;
    Fail(std::string("Archivio utenti: ") + sqlite3_errmsg(db_));
    Rollback();
    return false;
}

std::vector<RunningEntry> UserStore::Running() {
    return ReadHolders(db_,
                       "SELECT program, user, user_name, host, pid, start, started FROM running "
                       "ORDER BY program, started",
                       &RunningEntry::started);
}

// ---- program locks ----------------------------------------------------------------

fs::path UserStore::LockFilePath(std::string_view key) const {
    // Key "760" gives <folder>/760.lck.
    return folder_ / (std::string(key) + ".lck");
}

bool UserStore::LockProgram(std::string_view key, int32_t program_id, int user,
                            std::string_view user_name, const ProcessIdentity& process) {
    // Runs in one transaction: clear dead holders, check that the key names the program with this
    // id, refuse if another process holds the lock or runs the program, then add the lock row and
    // its file.
    if (!Begin()) return false;
    if (!ClearStaleLocked(nullptr)) {
        Rollback();
        return false;
    }
    Stmt prog(db_, "SELECT id FROM programs WHERE key=?1");
    // An unknown key and a key whose id differs from program_id are both rejected.
    if (prog.Bind(1, key).Step() != SQLITE_ROW || prog.Int(0) != program_id) {
        Rollback();
        return Fail("Programma " + std::string(key) + " con Id " + std::to_string(program_id) +
                    " inesistente");
    }
    Stmt held(db_, "SELECT user_name, host, pid FROM locks WHERE program=?1");
    if (held.Bind(1, key).Step() == SQLITE_ROW) {
        // Taking a lock this process already holds succeeds without any change.
        if (held.Text(1) == process.host && held.Int(2) == process.pid) {
            Rollback();
            return true;  // already ours
        }
        std::string holder = held.Text(0);
        Rollback();
        return Fail("Operazione esclusiva in corso dall'utente " + holder);
    }
    // This process's own rows are not counted, so a process may lock a program it is running.
    Stmt others(db_, "SELECT COUNT(*) FROM running WHERE program=?1 AND NOT (host=?2 AND pid=?3)");
    others.Bind(1, key).Bind(2, process.host).Bind(3, process.pid);
    if (others.Step() != SQLITE_ROW || others.Int(0) > 0) {
        Rollback();
        return Fail("Ci sono altri utenti attivi nel programma " + std::string(key));
    }
    if (!InsertHolder("INSERT INTO locks(program, user, user_name, host, pid, start, taken) "
                      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                      key, user, user_name, process)) {
        return false;
    }
    // The lock file is written while the store is still held, so that nobody
    // sees the lock without its file.
    if (!WriteLockFile(LockFilePath(key), user_name)) {
        Rollback();
        return Fail("File " + LockFilePath(key).string() + " non scrivibile");
    }
    // A failed commit rolls back the lock row, so the file written above is removed too.
    if (!Commit()) {
        std::error_code ec;
        fs::remove(LockFilePath(key), ec);
        return false;
    }
    return true;
}

bool UserStore::UnlockProgram(std::string_view key, const ProcessIdentity& process) {
    // Only the holding process, matched on host and pid, can remove a lock. A call from any other
    // process deletes nothing, yet still commits and returns true.
    if (!Begin()) return false;
    Stmt del(db_, "DELETE FROM locks WHERE program=?1 AND host=?2 AND pid=?3");
    if (!del.Bind(1, key).Bind(2, process.host).Bind(3, process.pid).Run()) {
        Fail(sqlite3_errmsg(db_));
        Rollback();
        return false;
    }
    // The file is removed only when this call deleted a row, so another holder's file is left
    // alone.
    if (sqlite3_changes(db_) > 0) {
        std::error_code ec;
        fs::remove(LockFilePath(key), ec);
    }
    return Commit();
}

std::optional<ProgramLock> UserStore::LockOf(std::string_view key) {
    // Reads every lock, checking each holder's liveness, and returns the first live one whose key
    // matches ignoring case. A dead holder's lock counts as absent.
    for (auto& l : Locks()) {
        if (l.alive && UpperAscii(l.program) == UpperAscii(key)) return l;
    }
    return std::nullopt;
}

std::vector<ProgramLock> UserStore::Locks() {
    return ReadHolders(
        db_, "SELECT program, user, user_name, host, pid, start, taken FROM locks ORDER BY program",
        &ProgramLock::taken);
}

bool UserStore::ReleaseStaleLocks(std::string_view key) {
    // Dead holders are cleared first, which also removes their files. After that, a .lck file for
    // a key with no lock row is deleted, and a missing file is not an error.
    if (!SafeKey(key)) return Fail("Programma non valido: " + std::string(key));
    if (!Begin()) return false;
    if (!ClearStaleLocked(nullptr)) {
        Rollback();
        return false;
    }
    // A lock file without its entry is a leftover.
    Stmt held(db_, "SELECT 1 FROM locks WHERE program=?1");
    if (held.Bind(1, key).Step() != SQLITE_ROW) {
        std::error_code ec;
        fs::remove(LockFilePath(key), ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            Rollback();
            return Fail("File " + LockFilePath(key).string() + " non eliminabile: " + ec.message());
        }
    }
    return Commit();
}

bool UserStore::ClearStaleLocked(StaleCleared* counts) {
    // Must run inside a transaction the caller began. On failure it returns false with the table
    // name in error_ and leaves the rollback to the caller. counts is written only on success.
    struct Row {
        std::string a;
        ProcessIdentity p;
        long long extra;
    };
    auto dead = [&](const char* sql) {
        // All matching rows are collected, and the reading statement finalised, before any row is
        // deleted.
        std::vector<Row> rows;
        Stmt s(db_, sql);
        while (s.Step() == SQLITE_ROW) {
            // For the users query, a holds the user name and extra the user number. For the other
            // two queries, a is the program and extra is 0.
            Row r{s.Text(0),
                  {s.Text(1), static_cast<int>(s.Int(2)), static_cast<std::uint64_t>(s.Int(3))},
                  s.Int(4)};
            if (!r.p.Alive()) rows.push_back(std::move(r));
        }
        return rows;
    };
    StaleCleared c;
    for (const Row& r : dead("SELECT program, host, pid, start, 0 FROM running")) {
        Stmt d(db_, "DELETE FROM running WHERE program=?1 AND host=?2 AND pid=?3");
        if (!d.Bind(1, r.a).Bind(2, r.p.host).Bind(3, r.p.pid).Run()) return Fail("running");
        ++c.running;
    }
    for (const Row& r : dead("SELECT program, host, pid, start, 0 FROM locks")) {
        Stmt d(db_, "DELETE FROM locks WHERE program=?1 AND host=?2 AND pid=?3");
        if (!d.Bind(1, r.a).Bind(2, r.p.host).Bind(3, r.p.pid).Run()) return Fail("locks");
        std::error_code ec;
        // Errors removing the lock file are ignored; a leftover file can later be removed by
        // ReleaseStaleLocks.
        fs::remove(LockFilePath(r.a), ec);
        ++c.locks;
    }
    // Only temporary users are checked. An owner on another host always counts as alive, so such
    // users are kept.
    for (const Row& r : dead("SELECT name, owner_host, owner_pid, owner_start, number FROM users "
                             "WHERE temp_program IS NOT NULL")) {
        Stmt d(db_, "DELETE FROM users WHERE number=?1");
        if (!d.Bind(1, r.extra).Run()) return Fail("users");
        ++c.temporary_users;
    }
    if (counts) *counts = c;
    return true;
}

std::optional<StaleCleared> UserStore::ClearStale() {
    // The public form of ClearStaleLocked, in its own transaction, returning how many running
    // rows, locks and temporary users were removed.
    if (!Begin()) return std::nullopt;
    StaleCleared c;
    if (!ClearStaleLocked(&c)) {
        Rollback();
        return std::nullopt;
    }
    if (!Commit()) return std::nullopt;
    return c;
}

}  // namespace xfr::services
