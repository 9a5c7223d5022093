// A record-manager file held by a PostgreSQL server (Storage). The server's
// catalogue xbtr_files has one row per file: its installation path (the
// identity), its definition as a Create buffer, the duplicate counter and the
// change stamp. A file with catalogue id N has the tables
//   xbtr<N>_r(pos bigint identity PRIMARY KEY, data bytea)
//   xbtr<N>_k<K>(k bytea, seq bigint, pos bigint, PRIMARY KEY(k, seq))
// as the SQLite database has them (store.hpp); bytea compares as bytes,
// shorter prefix first, which is the key order.
//
// Every write transaction first moves the file's change stamp (which also
// takes the row's lock: the file's write lock); record locks are advisory
// locks of the connection on (N, position), the open lock on (N, 0), the
// file's hold (Engine::HoldFile) on (N, -1).
#pragma once

#include <memory>
#include <string>

#include "btrieve/pg_connection.hpp"
#include "btrieve/storage.hpp"

namespace xfr::btrieve {

class PgStore : public Storage {
  public:
    ~PgStore() override;

    // Opens the file `path` held on `conn`: kOk, kFileNotFound, kFileInUse
    // (held exclusively by another client), kIncompatibleMode (exclusive open
    // of a file others have open), or the connection's status.
    static int16_t Open(std::shared_ptr<PgConnection> conn, const std::string& path, bool exclusive,
                        std::unique_ptr<PgStore>* out);
    // Creates (or replaces, unless `fail_if_exists`) the file `path` on the
    // server of `conninfo`, on a connection of its own so that it is never part
    // of a client's transaction. kOk, kFileExists, kFileInUse or a failure.
    static int16_t Create(const std::string& conninfo, const std::string& path,
                          const FileSpec& spec, bool fail_if_exists, int busy_ms);

    const FileSpec& spec() const override { return spec_; }
    void SetBusyTimeout(int ms) override { busy_ms_ = ms; }
    void Abandon() override;

    int16_t Begin(bool write) override;
    int16_t Commit() override;
    void Rollback() override;
    int16_t BeginHeld(bool wait) override;
    int16_t CommitHeld() override;
    void RollbackHeld() override;
    bool held() const override { return held_; }
    int16_t Savepoint() override;
    void ReleaseSavepoint() override;
    void RollbackToSavepoint() override;
    int16_t ChangeStamp(uint64_t* stamp) override;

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
    int16_t InsertNewEntry(std::size_t key, bool dup, const std::string& k, int64_t pos,
                           int64_t* seq) override;
    int16_t InsertWithEntries(const std::string& data, const std::vector<const std::string*>& keys,
                              int64_t* pos, std::vector<int64_t>* seqs) override;
    int16_t AllKeys(std::size_t key, const std::function<void(std::string&&)>& each) override;
    int16_t CountDistinct(std::size_t key, uint32_t* count) override;
    int16_t ReadRecord(int64_t pos, std::string* data, bool* found) override;
    int16_t ReadRecordAndEntry(int64_t pos, int key, std::string* data, bool* found, Found* out,
                               bool* on_key, bool* entry_known) override;
    int16_t InsertRecord(const std::string& data, int64_t* pos) override;
    int16_t UpdateRecord(int64_t pos, const std::string& data) override;
    int16_t RewriteWithEntries(int64_t pos, const std::string& data,
                               const std::vector<const std::string*>& removes,
                               const std::vector<const std::string*>& adds,
                               std::vector<int64_t>* seqs, const std::string* expected) override;
    int16_t DeleteRecord(int64_t pos) override;
    int16_t DeleteWithEntries(int64_t pos, const std::vector<const std::string*>& removes,
                              const std::string* expected) override;
    bool ComparesInWrite() const override { return true; }
    int16_t StepRecord(StepTo to, int64_t from, int64_t* pos, std::string* data,
                       bool* hit) override;
    int16_t ScanRecords(bool forward, int64_t from,
                        const std::function<bool(Found&)>& row) override;
    int16_t CountRecords(uint32_t* count) override;
    int16_t InsertRecordAt(int64_t pos, const std::string& data) override;
    int16_t InsertAll(const std::vector<std::pair<int64_t, std::string>>& records,
                      const std::vector<std::vector<Found>>& entries) override;
    int16_t SeqCounter(int64_t* seq) override;
    int16_t SetCounters(int64_t seq) override;
    int16_t Hold(int wait_ms) override;
    void ReleaseHold() override;

    bool CacheCounter(uint64_t* counter) override;
    uint64_t CountWrite() override;

    bool Remote() const override { return true; }
    const void* group() const override { return conn_.get(); }
    bool TryLockRecord(int64_t pos) override;
    int16_t LockFailure() const override { return lock_failure_; }
    void UnlockRecord(int64_t pos) override;
    bool TryLockForWrite(int64_t pos) override;
    void UnlockAfterWrite(int64_t pos) override;
    bool LookBeforeWrite(int64_t pos) override;
    void EndLook() override;

    PgConnection& connection() { return *conn_; }

    // The names of the files held on the server of `conn` that begin with `prefix`.
    static int16_t List(PgConnection& conn, const std::string& prefix,
                        std::vector<std::string>* names);
    // Removes the file `path` from the server: kOk, kFileNotFound, kFileInUse.
    static int16_t Drop(PgConnection& conn, const std::string& path);

  private:
    PgStore() = default;
    // A statement of this file, prepared once per connection as "x<id>_<what>".
    int16_t Run(const char* what, const std::string& sql, const std::vector<PgParam>& params,
                PgResult* out = nullptr);
    void Locked(const PgResult& r);
    bool Settle();
    std::string Keys(std::size_t key) const;
    std::string Records() const;
    std::string SeqsTaken(int dups) const;
    void GivenSeqs(const std::vector<const std::string*>& values, int64_t last, int dups,
                   std::vector<int64_t>* seqs) const;
    int16_t Rows(const char* what, const std::string& sql, const std::vector<PgParam>& params,
                 std::vector<Found>* out);

    std::shared_ptr<PgConnection> conn_;
    int32_t id_ = 0;
    FileSpec spec_;
    bool exclusive_ = false;
    bool held_ = false;
    bool file_hold_ = false;  // the hold on (N, -1)
    int busy_ms_ = 10000;
    // The record lock of a write outside a transaction (0: none), and whether
    // its unlock went to the write's transaction, to travel with its end.
    int64_t write_lock_ = 0;
    bool unlock_handed_ = false;
    int16_t lock_failure_ = kOk;  // LockFailure
};

}  // namespace xfr::btrieve
