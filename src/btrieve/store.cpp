/*
 * Maps each record-manager file onto one SQLite database and runs its whole life cycle. Open
 * checks the file's identity (application id, then magic, version and spec in btr_meta), tunes the
 * connection and prepares the transaction statements. The record and key statements are prepared
 * only on first use, through LazyStatement, PrepareLazy and StatementSql. A new file is made by
 * BuildNew under a locked temporary name and then either renamed into place by Install or removed
 * by Discard, and CleanLeftovers clears what dead creators left. The held_ and snapshot_ flags
 * decide whether Begin, Commit and Rollback act, and VerifyStore rebuilds every key's expected
 * entries from the records and compares them with the index tables.
 */
#include "btrieve/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include "btrieve/btrcall.hpp"
#include "btrieve/collate.hpp"
#include "btrieve/fileops.hpp"

namespace xfr::btrieve {
namespace {

// Also the default of busy_ms_, which BeginHeld restores after a no-wait attempt unless
// SetBusyTimeout changed it.
constexpr int kBusyTimeoutMs = 10000;

// KeyTable(3) is "btr_key3"; PrepareAll compares table names with this exact form, so a table
// named "btr_key03" does not count.
std::string KeyTable(std::size_t k) { return "btr_key" + std::to_string(k); }

// sqlite3_exec runs every statement in the string and stops at the first failing one; that result
// code is returned, and any rows or error text are dropped.
int Exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace

Store::~Store() {
    if (!db_) return;
    // The statements in all_ belong to db_, so they are destroyed before the connection is closed.
    all_.clear();
    sqlite3_close_v2(db_);
}

void Store::Abandon() {
    // Each Statement is released rather than destroyed, so nothing touches a connection that
    // belongs to the parent; with db_ null, the destructor then returns at once.
    for (Statement& s : all_) s.Release();
    all_.clear();
    db_ = nullptr;
}

int16_t Store::Status(int rc) {
    // Extended result codes are on (see Open), so the low byte is taken to reach the primary code:
    // SQLITE_BUSY_SNAPSHOT becomes SQLITE_BUSY and so kFileInUse, and every SQLITE_IOERR_* ends in
    // kIoError. DONE and ROW count as kOk, so a step's result can be passed straight in.
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return kOk;
        case SQLITE_FULL:
            return kDiskFull;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return kFileInUse;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return kAccessDenied;
        case SQLITE_NOTADB:
            return kNotABtrieveFile;
        case SQLITE_CANTOPEN:
            return kFileNotFound;
        default:
            return kIoError;
    }
}

int Store::Prepare(const std::string& sql, sqlite3_stmt** out) {
    Statement s;
    // The persistent flag is a hint to SQLite that the statement is kept and reused; all_ then
    // owns it, and *out is written only on success.
    const int rc = s.Prepare(db_, sql, SQLITE_PREPARE_PERSISTENT);
    if (rc == SQLITE_OK) {
        *out = s.get();
        all_.push_back(std::move(s));
    }
    return rc;
}

int Store::PrepareAll() {
    int rc = SQLITE_OK;
    // After the first failure the remaining calls do nothing, so the first error code is the one
    // returned.
    auto p = [&](const std::string& sql, sqlite3_stmt** out) {
        if (rc == SQLITE_OK) rc = Prepare(sql, out);
    };
    p("BEGIN", &begin_read_);
    p("BEGIN IMMEDIATE", &begin_write_);
    p("COMMIT", &commit_);
    p("PRAGMA data_version", &data_version_);
    p("ROLLBACK", &rollback_);
    p("SAVEPOINT op", &savepoint_);
    p("RELEASE op", &release_);
    p("ROLLBACK TO op", &rollback_to_);
    if (rc != SQLITE_OK) return rc;
    // The tables the statements will need: a file that lacks one is refused
    // at open, as when every statement was prepared there.
    std::size_t tables = 0;
    {
        Statement s;
        // The GLOB lets through any name that starts with btr_key followed by a digit; the exact
        // form is checked below.
        rc = s.Prepare(db_,
                       "SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                       "(name = 'btr_records' OR name GLOB 'btr_key[0-9]*')");
        if (rc != SQLITE_OK) return rc;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
            // A null name becomes empty and matches neither test, so it is not counted.
            const std::string_view n = name != nullptr ? name : "";
            if (n == "btr_records") {
                ++tables;
                continue;
            }
            // A key's table is named by its number (KeyTable), in its plain form.
            const std::string_view digits = n.substr(std::strlen("btr_key"));
            std::size_t k = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
            // With 20 keys, "btr_key12" counts; "btr_key25" (no such key), "btr_key1x" (digits not
            // whole) and "btr_key012" (not KeyTable's form) do not. Table names are unique, so no
            // key is counted twice.
            if (ec == std::errc() && end == digits.data() + digits.size() &&
                k < spec_.keys.size() && n == KeyTable(k)) {
                ++tables;
            }
        }
        if (rc != SQLITE_DONE) return rc;
    }
    // Three keys need btr_records plus btr_key0..btr_key2, so four tables. Extra tables beyond the
    // spec's keys are ignored, while a missing one makes the open fail.
    if (tables != spec_.keys.size() + 1) return SQLITE_ERROR;
    // Only lazy handles are built here; each keeps `this`, which is one reason a Store cannot be
    // copied.
    keys_.clear();
    keys_.reserve(spec_.keys.size());
    for (std::size_t k = 0; k < spec_.keys.size(); ++k) {
        const auto n = static_cast<uint16_t>(k);
        keys_.push_back(KeyStatements{
            {this, Sql::kKeyEq, n},
            {this, Sql::kKeyGt, n},
            {this, Sql::kKeyGe, n},
            {this, Sql::kKeyLt, n},
            {this, Sql::kKeyFirst, n},
            {this, Sql::kKeyLast, n},
            {this, Sql::kKeyNext, n},
            {this, Sql::kKeyPrev, n},
            {this, Sql::kKeyScanFwd, n},
            {this, Sql::kKeyScanBwd, n},
            {this, Sql::kKeyExists, n},
            {this, Sql::kKeyInsert, n},
            {this, Sql::kKeyRemove, n},
            {this, Sql::kKeySeqOf, n},
            {this, Sql::kKeyAllKeys, n},
        });
    }
    return SQLITE_OK;
}

std::string Store::StatementSql(Sql sql, std::size_t key) const {
    const std::string t = KeyTable(key);
    // Both SQL and keys compare the same columns. In SQLite, CROSS JOIN keeps the left table as
    // the outer loop, so rows come in the index table's (k, seq) order, and each record is found
    // by its pos.
    const std::string sel = "SELECT x.k, x.seq, x.pos, r.data FROM " + t +
                            " AS x CROSS JOIN btr_records AS r ON r.pos = x.pos ";
    switch (sql) {
        case Sql::kRecGet:
            return "SELECT data FROM btr_records WHERE pos = ?1";
        case Sql::kRecInsert:
            return "INSERT INTO btr_records(data) VALUES (?1)";
        case Sql::kRecUpdate:
            return "UPDATE btr_records SET data = ?2 WHERE pos = ?1";
        case Sql::kRecDelete:
            return "DELETE FROM btr_records WHERE pos = ?1";
        case Sql::kRecFirst:
            return "SELECT pos, data FROM btr_records ORDER BY pos LIMIT 1";
        case Sql::kRecLast:
            return "SELECT pos, data FROM btr_records ORDER BY pos DESC LIMIT 1";
        case Sql::kRecNext:
            return "SELECT pos, data FROM btr_records WHERE pos > ?1 ORDER BY pos LIMIT 1";
        case Sql::kRecPrev:
            return "SELECT pos, data FROM btr_records WHERE pos < ?1 ORDER BY pos DESC LIMIT 1";
        case Sql::kRecScanFwd:
            return "SELECT pos, data FROM btr_records WHERE pos >= ?1 ORDER BY pos";
        case Sql::kRecScanBwd:
            return "SELECT pos, data FROM btr_records WHERE pos <= ?1 ORDER BY pos DESC";
        case Sql::kRecCount:
            return "SELECT count(*) FROM btr_records";
        case Sql::kNextSeq:
            return "UPDATE btr_meta SET value = value + 1 WHERE name = 'seq' RETURNING value";
        case Sql::kKeyEq:
            // Among duplicates, the lowest seq comes first, which is the value written earliest.
            return sel + "WHERE x.k = ?1 ORDER BY x.seq LIMIT 1";
        case Sql::kKeyGt:
            return sel + "WHERE x.k > ?1 ORDER BY x.k, x.seq LIMIT 1";
        case Sql::kKeyGe:
            return sel + "WHERE x.k >= ?1 ORDER BY x.k, x.seq LIMIT 1";
        case Sql::kKeyLt:
            // This gives the greatest key below ?1 and, among that key's duplicates, the last one.
            return sel + "WHERE x.k < ?1 ORDER BY x.k DESC, x.seq DESC LIMIT 1";
        case Sql::kKeyFirst:
            return sel + "ORDER BY x.k, x.seq LIMIT 1";
        case Sql::kKeyLast:
            return sel + "ORDER BY x.k DESC, x.seq DESC LIMIT 1";
        case Sql::kKeyNext:
            // The row-value comparison resumes right after one exact entry. With entries (A,0),
            // (A,5), (B,1), from (A,0) with limit 2, it gives (A,5) then (B,1).
            return sel + "WHERE (x.k, x.seq) > (?1, ?2) ORDER BY x.k, x.seq LIMIT ?3";
        case Sql::kKeyPrev:
            return sel + "WHERE (x.k, x.seq) < (?1, ?2) ORDER BY x.k DESC, x.seq DESC LIMIT ?3";
        case Sql::kKeyScanFwd:
            return sel + "WHERE (x.k, x.seq) >= (?1, ?2) ORDER BY x.k, x.seq";
        case Sql::kKeyScanBwd:
            return sel + "WHERE (x.k, x.seq) <= (?1, ?2) ORDER BY x.k DESC, x.seq DESC";
        case Sql::kKeyExists:
            // Reads only the index table, with no join to the records.
            return "SELECT pos FROM " + t + " WHERE k = ?1 LIMIT 1";
        case Sql::kKeyInsert:
            return "INSERT INTO " + t + "(k, seq, pos) VALUES (?1, ?2, ?3)";
        case Sql::kKeyRemove:
            // Uses pos, not seq: among duplicates of one k, the record position names the entry to
            // remove.
            return "DELETE FROM " + t + " WHERE k = ?1 AND pos = ?2";
        case Sql::kKeySeqOf:
            return "SELECT seq FROM " + t + " WHERE k = ?1 AND pos = ?2";
        case Sql::kKeyAllKeys:
            return "SELECT k FROM " + t;
    }
    // Reached only for a value outside the enum; an empty string fails to prepare, so PrepareLazy
    // returns nullptr.
    return std::string();
}

sqlite3_stmt* Store::PrepareLazy(Sql sql, std::size_t key) {
    // After Abandon there is no connection, so every lazy statement stays null.
    if (db_ == nullptr) return nullptr;
    sqlite3_stmt* out = nullptr;
    if (Prepare(StatementSql(sql, key), &out) != SQLITE_OK) return nullptr;
    return out;
}

int16_t Store::Open(const std::string& path, bool read_only, std::unique_ptr<Store>* out) {
    struct stat st {};
    // Checked before SQLite sees the path: the flags below lack SQLITE_OPEN_CREATE, and SQLite's
    // CANTOPEN would not tell a missing file from a forbidden one.
    if (stat(path.c_str(), &st) != 0) {
        if (errno == EACCES) return kAccessDenied;
        return kFileNotFound;
    }
    // Directories, devices and pipes are refused as not a record-manager file.
    if (!S_ISREG(st.st_mode)) return kNotABtrieveFile;
    if (access(path.c_str(), R_OK) != 0) return kAccessDenied;
    // A read-only open still connects read-write when it may: only a
    // connection that can write checkpoints the log and removes the -wal and
    // -shm files when it is the last to close. Nothing is written through it.
    (void)read_only;
    const bool writable = access(path.c_str(), W_OK) == 0;

    std::unique_ptr<Store> store(new Store());
    int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &store->db_, flags, nullptr);
    // The file was just found by stat, so a CANTOPEN here is reported as kIoError rather than
    // kFileNotFound.
    if (rc != SQLITE_OK) return Status(rc) == kFileNotFound ? kIoError : Status(rc);
    // From here on, results are compared by their low byte, as Status does.
    sqlite3_extended_result_codes(store->db_, 1);
    sqlite3_busy_timeout(store->db_, kBusyTimeoutMs);

    // Identify the file before anything could write to it.
    int64_t app_id = 0;
    {
        Statement s;
        rc = s.Prepare(store->db_, "PRAGMA application_id");
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(s.get());
            // The comma expression stores the id and turns the ROW result into SQLITE_OK.
            if (rc == SQLITE_ROW) app_id = sqlite3_column_int64(s.get(), 0), rc = SQLITE_OK;
        }
    }
    if (rc != SQLITE_OK) {
        // A file that is not a database usually fails here, at its first read of the header.
        if ((rc & 0xFF) == SQLITE_NOTADB) return kNotABtrieveFile;
        // The file exists: failing to open it (or its log) is a matter of rights.
        return (rc & 0xFF) == SQLITE_CANTOPEN ? kAccessDenied : Status(rc);
    }
    // A valid SQLite database of another application is refused before anything is written to it.
    if (app_id != kApplicationId) return kNotABtrieveFile;

    std::string magic, spec_blob;
    int64_t version = -1;
    Statement meta;
    rc = meta.Prepare(store->db_, "SELECT name, value FROM btr_meta");
    // A database with no btr_meta table fails to prepare with SQLITE_ERROR and is treated as
    // foreign.
    if (rc != SQLITE_OK) return (rc & 0xFF) == SQLITE_ERROR ? kNotABtrieveFile : Status(rc);
    sqlite3_stmt* s = meta.get();
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        if (name == "magic") {
            magic = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        } else if (name == "version") {
            version = sqlite3_column_int64(s, 1);
        } else if (name == "spec") {
            const void* p = sqlite3_column_blob(s, 1);
            // The spec is binary, so it is copied with its byte count and not as a C string.
            spec_blob.assign(static_cast<const char*>(p), sqlite3_column_bytes(s, 1));
        }
    }
    meta = Statement();
    if (rc != SQLITE_DONE) return Status(rc);
    // Files of any version from 1 up to kStoreVersion are accepted; a file written by a newer
    // version is refused.
    if (magic != kStoreMagic || version < 1 || version > kStoreVersion) return kNotABtrieveFile;
    // A file that passed every identity check but whose spec cannot be parsed is reported as an
    // I/O error.
    if (ParseCreateBuffer(reinterpret_cast<const uint8_t*>(spec_blob.data()), spec_blob.size(),
                          &store->spec_) != kOk) {
        return kIoError;
    }
    if (writable) {
        // These settings are applied only on a writable connection; their results are not checked.
        // In WAL mode, synchronous=NORMAL syncs at checkpoints rather than at each commit.
        Exec(store->db_, "PRAGMA journal_mode=WAL");
        Exec(store->db_, "PRAGMA synchronous=NORMAL");
        // The savepoint of each write inside a transaction keeps its undo
        // pages in memory: they only serve to undo that write while this
        // process lives (a dead process's transaction goes with its WAL
        // frames), and a temporary file for them costs a file creation and a
        // write per page.
        Exec(store->db_, "PRAGMA temp_store=MEMORY");
        // The checkpoint interval is counted in pages: the same bytes for
        // the 4 KiB pages of older files and the smaller pages of new ones.
        // A WAL that grew past twice that while a reader held it back is cut
        // back to it once it starts over.
        const int64_t page = store->PageSize();
        // Guards the division. With 1024-byte pages the interval is 4194304/1024 = 4096 pages, and
        // with 4096-byte pages it is 1024 pages; the WAL size limit is 8 MiB either way.
        if (page > 0) {
            Exec(store->db_,
                 "PRAGMA wal_autocheckpoint=" + std::to_string(kWalCheckpointBytes / page));
            Exec(store->db_,
                 "PRAGMA journal_size_limit=" + std::to_string(2 * kWalCheckpointBytes));
        }
    }
    // The page cache of each open file: a run keeps some ninety files open,
    // and SQLite's default of 2 MB each grew the process by the size of the
    // archives (74 MB at 1,000 returns). The operating system's file cache
    // holds the rest.
    Exec(store->db_, "PRAGMA cache_size=-256");
    // Run last, since it checks the key tables against spec_, which is parsed above.
    rc = store->PrepareAll();
    // A missing key table comes back as SQLITE_ERROR and is reported as kIoError.
    if (rc != SQLITE_OK) return (rc & 0xFF) == SQLITE_ERROR ? kIoError : Status(rc);
    *out = std::move(store);
    return kOk;
}

namespace {

constexpr const char* kSideFiles[] = {"-wal", "-shm", "-journal"};

void UnlinkWithSideFiles(const std::string& file) {
    ::unlink(file.c_str());
    // Any of these may be absent; unlink errors are ignored.
    for (const char* side : kSideFiles) ::unlink((file + side).c_str());
}

}  // namespace

void Store::CleanLeftovers(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string dir = Directory(path);
    // For path "/d/f.dat" the prefix is "f.dat.tmp-": "f.dat.tmp-12-3" is a main file and
    // "f.dat.tmp-12-3-wal" is a side file.
    const std::string prefix =
        (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> mains, sides;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        bool side = false;
        for (const char* suffix : kSideFiles) {
            const std::size_t n = std::strlen(suffix);
            // The length test keeps compare's start offset in range for names shorter than the
            // suffix.
            if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) side = true;
        }
        (side ? sides : mains).push_back(dir + "/" + name);
    }
    ::closedir(d);
    for (const std::string& tmp : mains) {
        // Its creator holds byte 0 until the file is renamed into place or removed.
        const UniqueFd fd(::open(tmp.c_str(), O_RDWR | O_CLOEXEC));
        // A file that cannot be opened (already removed, or no rights) is left alone.
        if (!fd) continue;
        // If the lock can be taken, no live creator holds the file. The descriptor closes at the
        // end of the loop body, which drops this lock again.
        if (LockOwnerByte(fd.get())) UnlinkWithSideFiles(tmp);
    }
    for (const std::string& side : sides) {
        // Cutting at the last '-' turns "f.dat.tmp-12-3-wal" into "f.dat.tmp-12-3". A side file is
        // removed only once its main file is gone, so a live creation keeps its log.
        std::string main = side.substr(0, side.find_last_of('-'));
        if (::access(main.c_str(), F_OK) != 0) ::unlink(side.c_str());
    }
}

int16_t Store::BuildNew(const std::string& path, const FileSpec& spec, std::string* tmp_out,
                        UniqueFd* owner) {
    // Counts per process; the pid in the name keeps processes apart, e.g. "f.dat.tmp-4711-1".
    static unsigned serial = 0;
    CleanLeftovers(path);
    std::string tmp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        tmp = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        // O_EXCL guarantees a file nobody else has; EEXIST moves on to the next number, and any
        // other error ends the creation.
        fd.Reset(::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd) {
            if (errno != EEXIST) return kCreateIoError;
            continue;
        }
        // Between the open and the lock, another process cleaning leftovers
        // may take the fresh file for an abandoned one and remove it: then
        // this name is given up and the next one tried.
        if (!LockOwnerByte(fd.get()) || !SameInode(fd.get(), tmp)) fd.Reset();
    }
    if (!fd) return kCreateIoError;
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    auto fail = [&](int code) -> int16_t {
        // sqlite3_close_v2 accepts a null handle, so this also works when the open failed. Only a
        // full disk is told apart; every other failure is a creation error.
        sqlite3_close_v2(db);
        UnlinkWithSideFiles(tmp);
        fd.Reset();
        return (code & 0xFF) == SQLITE_FULL ? kDiskFull : kCreateIoError;
    };
    if (rc != SQLITE_OK) return fail(rc);
    // The temporary file is this process's alone until it is put in place,
    // and one cut short by a crash is a leftover, never the file: the schema
    // is written with no journal and no log at all, and nothing is synced on
    // the way. The file is switched to the log at the end (a change of its
    // header) and synced once, whole, before it is put in place.
    std::string sql = "PRAGMA page_size=" + std::to_string(kNewFilePageSize) +
                      ";PRAGMA synchronous=OFF;PRAGMA journal_mode=OFF;BEGIN;"
                      "PRAGMA application_id=" +
                      std::to_string(kApplicationId) +
                      ";PRAGMA user_version=" + std::to_string(kStoreVersion) +
                      ";"
                      "CREATE TABLE btr_meta(name TEXT PRIMARY KEY, value);"
                      "CREATE TABLE btr_records(pos INTEGER PRIMARY KEY, data BLOB NOT NULL);";
    for (std::size_t k = 0; k < spec.keys.size(); ++k) {
        const std::string t = KeyTable(k);
        sql += "CREATE TABLE " + t +
               "(k BLOB NOT NULL, seq INTEGER NOT NULL, pos INTEGER NOT NULL,"
               " PRIMARY KEY(k, seq)) WITHOUT ROWID;";
        // A unique key has one entry per k, so k alone finds it. Keys with duplicates also get an
        // index on pos.
        if (spec.keys[k].Duplicates()) sql += "CREATE INDEX " + t + "_pos ON " + t + "(pos);";
    }
    rc = Exec(db, sql);
    if (rc != SQLITE_OK) return fail(rc);
    {
        Statement insert;
        rc = insert.Prepare(db, "INSERT INTO btr_meta(name, value) VALUES (?1, ?2)");
        if (rc != SQLITE_OK) return fail(rc);
        sqlite3_stmt* s = insert.get();
        const std::vector<uint8_t> blob = BuildCreateBuffer(spec);
        const std::pair<const char*, int> rows[] = {
            {"magic", 0}, {"version", 1}, {"spec", 2}, {"seq", 3}};
        for (const auto& [name, kind] : rows) {
            sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
            if (kind == 0) sqlite3_bind_text(s, 2, kStoreMagic, -1, SQLITE_STATIC);
            if (kind == 1) sqlite3_bind_int(s, 2, kStoreVersion);
            if (kind == 2)
                sqlite3_bind_blob(s, 2, blob.data(), static_cast<int>(blob.size()), nullptr);
            if (kind == 3) sqlite3_bind_int(s, 2, 0);
            rc = sqlite3_step(s);
            // The reset comes before the check, so each row rebinds the statement from a clean
            // state; a failed row stops the loop with its code in rc.
            sqlite3_reset(s);
            if (rc != SQLITE_DONE) break;
        }
    }
    if (rc != SQLITE_DONE) return fail(rc);
    rc = Exec(db, "COMMIT");
    if (rc != SQLITE_OK) return fail(rc);
    {
        // Every connection that opens the file finds it in WAL mode.
        Statement wal;
        rc = wal.Prepare(db, "PRAGMA journal_mode=WAL");
        if (rc != SQLITE_OK) return fail(rc);
        rc = sqlite3_step(wal.get());
        if (rc != SQLITE_ROW) return fail(rc);
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(wal.get(), 0));
        if (!mode || std::string_view(mode) != "wal") return fail(SQLITE_IOERR);
    }
    // Closing the last connection removes the log it may have opened.
    rc = sqlite3_close(db);
    db = nullptr;
    if (rc != SQLITE_OK) return fail(rc);
    // A checkpoint that could not finish leaves the WAL: the file alone would
    // miss what it holds.
    if (::access((tmp + "-wal").c_str(), F_OK) == 0) return fail(SQLITE_IOERR);
    // The database's data is synced through the descriptor that holds the lock. ENOSPC is reported
    // as a full disk.
    if (::fdatasync(fd.get()) != 0) return fail(errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR);
    *tmp_out = tmp;
    *owner = std::move(fd);
    return kOk;
}

int16_t Store::Install(const std::string& tmp, const std::string& path, UniqueFd owner) {
    // A journal left by the file being replaced must not be applied to the new one.
    ::unlink((path + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    // rename replaces an existing file at path in one step. On failure the temporary file is
    // removed, but its lock is dropped only when owner goes out of scope.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return kCreateIoError;
    }
    // This process has no connection to the new file yet, so closing this
    // descriptor drops no lock SQLite holds.
    owner.Reset();
    SyncDirectory(path);
    return kOk;
}

void Store::Discard(const std::string& tmp, UniqueFd owner) {
    // The files are unlinked before the lock is dropped, so a cleaner never finds an unheld file
    // with this name.
    UnlinkWithSideFiles(tmp);
    owner.Reset();
}

int64_t Store::PageSize() const {
    Statement s;
    if (s.Prepare(db_, "PRAGMA page_size") != SQLITE_OK || sqlite3_step(s.get()) != SQLITE_ROW) {
        // 0 tells Open to skip the checkpoint settings and so avoid dividing by zero.
        return 0;
    }
    return sqlite3_column_int64(s.get(), 0);
}

int16_t Store::Begin(bool write) {
    // Inside a held transaction, every statement already runs in it.
    if (held_) return kOk;
    if (snapshot_) {
        // A kept snapshot serves reads as it is. BEGIN cannot nest, so for a write the snapshot's
        // read transaction is ended first.
        if (!write) return kOk;
        DropSnapshot();
    }
    // A plain BEGIN takes no lock until the first read. BEGIN IMMEDIATE takes the write lock now,
    // waiting up to the busy timeout.
    StmtUse s(write ? begin_write_ : begin_read_);
    return Status(s.Step());
}

int16_t Store::KeepSnapshot() {
    if (held_ || snapshot_) return kOk;
    // A transaction already open (e.g. from Begin) is left as it is, and snapshot_ stays false, so
    // DropSnapshot will not end it.
    if (!sqlite3_get_autocommit(db_)) return kOk;  // inside a transaction of its own
    int rc;
    {
        StmtUse s(begin_read_);
        rc = s.Step();
    }
    // snapshot_ is set only when BEGIN succeeded.
    snapshot_ = rc == SQLITE_DONE;
    return Status(rc);
}

void Store::DropSnapshot() {
    if (!snapshot_) return;
    // The flag is cleared first. If SQLite has already ended the transaction, there is nothing to
    // roll back, and undoing a read transaction loses nothing.
    snapshot_ = false;
    if (sqlite3_get_autocommit(db_)) return;
    StmtUse s(rollback_);
    s.Step();
}

int16_t Store::Commit() {
    if (held_) return kOk;
    int rc;
    {
        StmtUse s(commit_);
        rc = s.Step();
    }
    // A failed commit is undone at once. A code that Status maps to kOk (such as ROW) is still
    // reported as kIoError.
    if (rc != SQLITE_DONE) {
        Rollback();
        return Status(rc) == kOk ? kIoError : Status(rc);
    }
    // Counted for ChangeStamp, since data_version ignores this connection's own commits.
    ++commits_;
    return kOk;
}

int16_t Store::ChangeStamp(uint64_t* stamp) {
    // SQLite's data version moves with the commits of other connections
    // only; this connection's own are counted beside it.
    StmtUse s(data_version_);
    const int rc = s.Step();
    if (rc != SQLITE_ROW) return Status(rc) == kOk ? kIoError : Status(rc);
    const auto version = static_cast<uint64_t>(s.ColInt(0));
    *stamp = (version << 32) + (commits_ & 0xFFFFFFFFu);
    return kOk;
}

void Store::Rollback() {
    // Does nothing while held (RollbackHeld ends that), while a snapshot is kept (DropSnapshot
    // ends it), or when no transaction is open.
    if (held_ || snapshot_ || sqlite3_get_autocommit(db_)) return;
    StmtUse s(rollback_);
    s.Step();
}

void Store::SetBusyTimeout(int ms) {
    busy_ms_ = ms;
    // busy_ms_ is what BeginHeld restores after a no-wait attempt.
    sqlite3_busy_timeout(db_, ms);
}

int16_t Store::BeginHeld(bool wait) {
    if (held_) return kOk;
    // A kept read transaction would make BEGIN IMMEDIATE fail, so it is dropped first.
    DropSnapshot();
    // A timeout of 0 makes a busy file return SQLITE_BUSY at once, which becomes kFileInUse.
    if (!wait) sqlite3_busy_timeout(db_, 0);
    int16_t st;
    {
        StmtUse s(begin_write_);
        st = Status(s.Step());
    }
    if (!wait) sqlite3_busy_timeout(db_, busy_ms_);
    // On failure held_ stays false, so Begin and Commit act normally again.
    held_ = st == kOk;
    return st;
}

int16_t Store::CommitHeld() {
    if (!held_) return kOk;
    // The flag is cleared first, otherwise Commit and Rollback would take themselves for no-ops
    // inside the held transaction.
    held_ = false;
    return Commit();
}

void Store::RollbackHeld() {
    if (!held_) return;
    // Cleared first for the same reason as in CommitHeld.
    held_ = false;
    Rollback();
}

int16_t Store::Savepoint() {
    // Nested inside the held transaction, so releasing it keeps its changes until CommitHeld.
    StmtUse s(savepoint_);
    return Status(s.Step());
}

void Store::ReleaseSavepoint() {
    StmtUse s(release_);
    s.Step();
}

void Store::RollbackToSavepoint() {
    {
        StmtUse s(rollback_to_);
        s.Step();
    }
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so it is then released.
    ReleaseSavepoint();
}

void ReportIndexDifferences(std::size_t k, const IndexEntries& expected, const IndexEntries& actual,
                            const std::function<void(const std::string&)>& problem) {
    IndexEntries missing, extra;
    // set_difference needs both lists sorted, and VerifyStore sorts them. Expected
    // {(4,"a"),(7,"b")} and actual {(4,"a"),(7,"c")} report record 7 as missing and also as an
    // extra entry.
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    for (const auto& m : missing) {
        problem("key " + std::to_string(k) + ": record " + std::to_string(m.first) +
                " missing from the index");
    }
    for (const auto& e : extra) {
        problem("key " + std::to_string(k) + ": index entry for record " + std::to_string(e.first) +
                " does not match the records");
    }
}

int16_t VerifyStore(const std::string& path, std::string* report) {
    std::string local;
    // Without a report, lines are collected into local and thrown away; only the status counts.
    std::string& out = report ? *report : local;
    std::unique_ptr<Store> store;
    int16_t status = Store::Open(path, true, &store);
    if (status != kOk) {
        out += "cannot open: status " + std::to_string(status) + "\n";
        return status;
    }
    sqlite3* db = store->db();
    int problems = 0;
    auto problem = [&](const std::string& line) {
        // Every problem is counted, but only the first 50 are written.
        if (++problems <= 50) out += line + "\n";
    };
    {
        Statement check;
        if (check.Prepare(db, "PRAGMA integrity_check") != SQLITE_OK) {
            out += "integrity check could not run\n";
            return kIoError;
        }
        sqlite3_stmt* s = check.get();
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const char* line = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            // SQLite's integrity check returns the single line "ok" when it finds nothing.
            if (line && std::string(line) != "ok") problem(std::string("database: ") + line);
        }
        if (rc != SQLITE_DONE) {
            out += "integrity check failed: " + std::string(sqlite3_errstr(rc)) + "\n";
            return kIoError;
        }
    }
    // When the database itself is damaged, the index comparison is skipped.
    if (problems) return kIoError;

    const FileSpec& spec = store->spec();
    // A read transaction lets the records and every index table be read from one snapshot.
    if (store->Begin(false) != kOk) return kIoError;
    std::vector<std::vector<std::pair<int64_t, std::string>>> expected(spec.keys.size());
    {
        Statement records;
        records.Prepare(db, "SELECT pos, data FROM btr_records ORDER BY pos");
        sqlite3_stmt* s = records.get();
        std::string raw, norm;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const int64_t pos = sqlite3_column_int64(s, 0);
            const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(s, 1));
            const std::size_t len = sqlite3_column_bytes(s, 1);
            // With record_length 100, a variable-length record of 120 bytes passes; a fixed-length
            // one of 120 bytes is a problem.
            if (spec.Variable() ? len < spec.record_length : len != spec.record_length) {
                problem("record " + std::to_string(pos) + ": length " + std::to_string(len));
                continue;
            }
            for (std::size_t k = 0; k < spec.keys.size(); ++k) {
                ExtractKey(spec.keys[k], data, &raw);
                // Records for which IsNullKey holds add no expected entry for that key.
                if (IsNullKey(spec.keys[k], reinterpret_cast<const uint8_t*>(raw.data()))) continue;
                NormaliseKey(spec.keys[k], spec, reinterpret_cast<const uint8_t*>(raw.data()),
                             &norm);
                // Only (pos, normalised key) is compared; seq is not.
                expected[k].emplace_back(pos, norm);
            }
        }
        if (rc != SQLITE_DONE) problem("records unreadable: " + std::string(sqlite3_errstr(rc)));
    }
    for (std::size_t k = 0; k < spec.keys.size(); ++k) {
        std::vector<std::pair<int64_t, std::string>> actual;
        Statement entries;
        if (entries.Prepare(db, "SELECT pos, k, seq FROM " + KeyTable(k)) != SQLITE_OK) {
            problem("key " + std::to_string(k) + ": index table missing");
            continue;
        }
        sqlite3_stmt* s = entries.get();
        while (sqlite3_step(s) == SQLITE_ROW) {
            const void* p = sqlite3_column_blob(s, 1);
            actual.emplace_back(
                sqlite3_column_int64(s, 0),
                std::string(static_cast<const char*>(p), sqlite3_column_bytes(s, 1)));
            // A unique key's entries always have seq 0, so any other value is a duplicate.
            if (!spec.keys[k].Duplicates() && sqlite3_column_int64(s, 2) != 0) {
                problem("key " + std::to_string(k) + ": unique key with a duplicate entry");
            }
        }
        // The statement is finished before the next key's table is read.
        entries = Statement();
        std::sort(actual.begin(), actual.end());
        std::sort(expected[k].begin(), expected[k].end());
        if (actual != expected[k]) ReportIndexDifferences(k, expected[k], actual, problem);
    }
    // Ends the read transaction taken above.
    store->Rollback();
    // With 63 problems, 50 lines are written followed by "13 more problems".
    if (problems > 50) out += std::to_string(problems - 50) + " more problems\n";
    return problems ? kIoError : kOk;
}

}  // namespace xfr::btrieve
