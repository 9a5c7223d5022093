// The SQLite side of one record-manager file: schema, prepared statements and
// transactions. One database per file, at the file's own path:
//   btr_meta(name PRIMARY KEY, value)   magic, schema version, file spec
//   btr_records(pos INTEGER PRIMARY KEY, data BLOB)
//   btr_key<N>(k BLOB, seq INTEGER, pos INTEGER, PRIMARY KEY(k, seq))
// k is the normalised key (see collate.hpp); seq orders duplicates by the time
// their key value was written (always 0 for a unique key, so the primary key
// itself refuses a second entry). btr_meta's "seq" row is the counter.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "btrieve/buffers.hpp"
#include "btrieve/handles.hpp"
#include "btrieve/storage.hpp"

namespace xfr::btrieve {

inline constexpr const char* kStoreMagic = "xfr760 record manager";
inline constexpr int kStoreVersion = 1;
inline constexpr int kApplicationId = 0x58425452;  // "XBTR"
// SQLite's page size for files created from now on. Every commit appends
// each page it changed, whole, to the WAL, and the checkpoint writes it into
// the file again: a record's commit changes a few pages of its table and one
// leaf per key, so the page is what a commit costs in bytes. A record larger
// than a page continues on overflow pages, of which an update rewrites only
// those whose bytes changed. A file keeps the page size it was made with.
inline constexpr int kNewFilePageSize = 1024;
// The WAL is copied into the file (checkpoint) once it holds this many bytes
// of pages, whatever the file's page size; a page changed by many commits
// meanwhile reaches the file once.
inline constexpr int kWalCheckpointBytes = 4 << 20;

// A prepared statement reset on scope exit.
class StmtUse {
  public:
    explicit StmtUse(sqlite3_stmt* s) : s_(s) {}
    ~StmtUse() {
        if (s_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    StmtUse(const StmtUse&) = delete;
    StmtUse& operator=(const StmtUse&) = delete;
    sqlite3_stmt* get() const { return s_; }
    void Blob(int i, const void* p, std::size_t n) {
        sqlite3_bind_blob(s_, i, n ? p : "", static_cast<int>(n), SQLITE_STATIC);
    }
    void Blob(int i, const std::string& v) { Blob(i, v.data(), v.size()); }
    void Int(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
    int Step() { return sqlite3_step(s_); }
    int64_t ColInt(int i) const { return sqlite3_column_int64(s_, i); }
    std::string ColBlob(int i) const {
        const void* p = sqlite3_column_blob(s_, i);
        const int n = sqlite3_column_bytes(s_, i);
        return p ? std::string(static_cast<const char*>(p), n) : std::string();
    }

  private:
    sqlite3_stmt* s_;
};

class Store;

// The statements of the records and the keys, by the SQL they run
// (Store::StatementSql).
enum class Sql : uint8_t {
    kRecGet,
    kRecInsert,
    kRecUpdate,
    kRecDelete,
    kRecFirst,
    kRecLast,
    kRecNext,
    kRecPrev,
    kRecScanFwd,
    kRecScanBwd,
    kRecCount,
    kNextSeq,
    kKeyEq,
    kKeyGt,
    kKeyGe,
    kKeyLt,
    kKeyFirst,
    kKeyLast,
    kKeyNext,
    kKeyPrev,
    kKeyScanFwd,
    kKeyScanBwd,
    kKeyExists,
    kKeyInsert,
    kKeyRemove,
    kKeySeqOf,
    kKeyAllKeys,
};

// A statement prepared when it is first used: a file with twenty keys has
// some three hundred statements, and a run opens some ninety files to use a
// few of each (their parsing was a quarter of the CPU time of a run of one
// return). Converts to the prepared statement, or to nullptr when it cannot
// be prepared (a step of nullptr fails with SQLITE_MISUSE, an I/O error to
// the caller); a failed preparation is tried again at the next use.
class LazyStatement {
  public:
    LazyStatement() = default;
    LazyStatement(Store* owner, Sql sql, uint16_t key = 0) : owner_(owner), sql_(sql), key_(key) {}
    inline operator sqlite3_stmt*() const;

  private:
    Store* owner_ = nullptr;
    Sql sql_ = Sql::kRecGet;
    uint16_t key_ = 0;
    mutable sqlite3_stmt* stmt_ = nullptr;
};

struct KeyStatements {
    LazyStatement eq;  // first entry with k = ?1
    LazyStatement gt;  // first entry with k > ?1
    LazyStatement ge;  // first entry with k >= ?1
    LazyStatement lt;  // last entry with k < ?1
    LazyStatement first;
    LazyStatement last;
    LazyStatement next;      // first entry after (?1, ?2)
    LazyStatement prev;      // last entry before (?1, ?2)
    LazyStatement scan_fwd;  // entries from (?1, ?2) on, inclusive
    LazyStatement scan_bwd;  // entries from (?1, ?2) back, inclusive
    LazyStatement exists;    // pos of an entry with k = ?1
    LazyStatement insert;
    LazyStatement remove;  // k = ?1 and pos = ?2
    LazyStatement seq_of;  // seq of k = ?1, pos = ?2
    LazyStatement all_keys;
};

class Store : public Storage {
  public:
    ~Store() override;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens an existing file and checks that it is a record-manager file.
    // `read_only`: the caller will not write; the connection is read-write
    // all the same when the file allows it, so that closing it as the last
    // connection checkpoints the log and leaves no -wal or -shm behind.
    // Returns kOk, kFileNotFound, kNotABtrieveFile, kIoError or kAccessDenied.
    static int16_t Open(const std::string& path, bool read_only, std::unique_ptr<Store>* out);

    // Creation in two steps: BuildNew writes a new, empty, synced file for
    // `spec` under a temporary name beside `path` ("<path>.tmp-<pid>-<n>"),
    // holding an open-file-description lock on its byte 0 through `*owner`
    // until Install renames it into place (replacing what is there) or
    // Discard removes it. Return kOk or kCreateIoError / kDiskFull.
    static int16_t BuildNew(const std::string& path, const FileSpec& spec, std::string* tmp,
                            UniqueFd* owner);
    static int16_t Install(const std::string& tmp, const std::string& path, UniqueFd owner);
    static void Discard(const std::string& tmp, UniqueFd owner);
    // Removes what creations of `path` interrupted by the death of their
    // process left beside it: temporary files nobody holds, with their
    // -wal, -shm and -journal.
    static void CleanLeftovers(const std::string& path);

    // How long a write waits for another writer before SQLite gives up.
    void SetBusyTimeout(int ms) override;

    // Forgets the connection and its statements without closing anything
    // (forked child).
    void Abandon() override;

    const FileSpec& spec() const override { return spec_; }
    sqlite3* db() const { return db_; }
    // SQLite's page size of the file (0 when it cannot be read).
    int64_t PageSize() const;

    // Transactions: reads take a snapshot, writes the write lock. While a
    // client transaction holds the connection (BeginHeld), these are no-ops:
    // every statement runs inside the held transaction.
    int16_t Begin(bool write) override;
    int16_t Commit() override;
    void Rollback() override;

    // The write transaction of a client transaction: taken at the first write
    // of the file inside it, kept until End or Abort. `wait`: wait up to the
    // busy timeout for another writer, else give 85 at once.
    int16_t BeginHeld(bool wait) override;
    int16_t CommitHeld() override;
    void RollbackHeld() override;
    bool held() const override { return held_; }
    // One operation inside the held transaction: undone alone when it fails.
    int16_t Savepoint() override;
    void ReleaseSavepoint() override;
    void RollbackToSavepoint() override;

    // A stamp of what is committed in the file: equal stamps mean that no
    // connection, this one or another process's, committed a change of the
    // file between them. Changes not yet committed do not move it.
    int16_t ChangeStamp(uint64_t* stamp) override;
    int16_t KeepSnapshot() override;
    void DropSnapshot() override;
    bool snapshot() const override { return snapshot_; }

    // The entries and records (store_operations.cpp).
    int16_t SeekEntry(std::size_t key, Seek how, const std::string& k, Found* out,
                      bool* hit) override;
    int16_t Following(std::size_t key, bool next, const std::string& k, int64_t seq, int64_t limit,
                      std::vector<Found>* out) override;
    int16_t ScanEntries(std::size_t key, bool forward, const std::string& k, int64_t seq,
                        const std::function<bool(Found&)>& row) override;
    int16_t SeqOf(std::size_t key, const std::string& k, int64_t pos, int64_t* seq,
                  bool* found) override;
    int16_t EntryWithKey(std::size_t key, const std::string& k, int64_t* pos) override;
    int16_t InsertEntry(std::size_t key, const std::string& k, int64_t seq, int64_t pos) override;
    int16_t RemoveEntry(std::size_t key, const std::string& k, int64_t pos) override;
    int16_t NextSeq(int64_t* seq) override;
    int16_t AllKeys(std::size_t key, const std::function<void(std::string&&)>& each) override;
    int16_t CountDistinct(std::size_t key, uint32_t* count) override;
    int16_t ReadRecord(int64_t pos, std::string* data, bool* found) override;
    int16_t InsertRecord(const std::string& data, int64_t* pos) override;
    int16_t UpdateRecord(int64_t pos, const std::string& data) override;
    int16_t DeleteRecord(int64_t pos) override;
    int16_t StepRecord(StepTo to, int64_t from, int64_t* pos, std::string* data,
                       bool* hit) override;
    int16_t ScanRecords(bool forward, int64_t from,
                        const std::function<bool(Found&)>& row) override;
    int16_t CountRecords(uint32_t* count) override;
    int16_t InsertRecordAt(int64_t pos, const std::string& data) override;
    int16_t SeqCounter(int64_t* seq) override;
    int16_t SetCounters(int64_t seq) override;

    // Status for an SQLite result code.
    static int16_t Status(int rc);

    KeyStatements& key(std::size_t k) { return keys_[k]; }

    LazyStatement rec_get{this, Sql::kRecGet};
    LazyStatement rec_insert{this, Sql::kRecInsert};
    LazyStatement rec_update{this, Sql::kRecUpdate};
    LazyStatement rec_delete{this, Sql::kRecDelete};
    LazyStatement rec_first{this, Sql::kRecFirst};
    LazyStatement rec_last{this, Sql::kRecLast};
    LazyStatement rec_next{this, Sql::kRecNext};         // pos > ?1
    LazyStatement rec_prev{this, Sql::kRecPrev};         // pos < ?1
    LazyStatement rec_scan_fwd{this, Sql::kRecScanFwd};  // pos >= ?1
    LazyStatement rec_scan_bwd{this, Sql::kRecScanBwd};  // pos <= ?1
    LazyStatement rec_count{this, Sql::kRecCount};
    // Duplicates are ordered by a file-wide counter that never goes back, so a
    // key value written later always sorts after every earlier one, even one
    // deleted meanwhile (a cursor may still stand on it).
    LazyStatement next_seq{this, Sql::kNextSeq};

    // The statement of `sql` (of key `key`), prepared now; nullptr when it
    // cannot be.
    sqlite3_stmt* PrepareLazy(Sql sql, std::size_t key);

  private:
    Store() = default;
    int Prepare(const std::string& sql, sqlite3_stmt** out);
    // The transaction statements (prepared at open: the paths that undo
    // must not depend on a preparation) and the checks that the file has
    // the tables of its keys.
    int PrepareAll();
    std::string StatementSql(Sql sql, std::size_t key) const;

    sqlite3* db_ = nullptr;
    FileSpec spec_;
    std::vector<KeyStatements> keys_;
    std::vector<Statement> all_;  // owns every statement above
    sqlite3_stmt* data_version_ = nullptr;
    uint64_t commits_ = 0;  // this connection's commits
    sqlite3_stmt* begin_read_ = nullptr;
    sqlite3_stmt* begin_write_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
    sqlite3_stmt* savepoint_ = nullptr;
    sqlite3_stmt* release_ = nullptr;
    sqlite3_stmt* rollback_to_ = nullptr;
    bool held_ = false;
    bool snapshot_ = false;  // a read transaction kept open (KeepSnapshot)
    int busy_ms_ = 10000;
};

inline LazyStatement::operator sqlite3_stmt*() const {
    if (stmt_ == nullptr && owner_ != nullptr) stmt_ = owner_->PrepareLazy(sql_, key_);
    return stmt_;
}

// The integrity check behind VerifyFile.
int16_t VerifyStore(const std::string& path, std::string* report);

// The check's lines for key `k`: the entries (record position, key value) its
// records give but the index lacks, and those the index holds that no record
// gives. Both lists sorted.
using IndexEntries = std::vector<std::pair<int64_t, std::string>>;
void ReportIndexDifferences(std::size_t k, const IndexEntries& expected, const IndexEntries& actual,
                            const std::function<void(const std::string&)>& problem);

}  // namespace xfr::btrieve
