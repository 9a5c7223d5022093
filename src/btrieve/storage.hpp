// What the engine needs of the place where one record-manager file lives: the
// records, the entries of each key, the duplicate counter, transactions and a
// change stamp. Two implementations: Store (store.hpp), one SQLite database at
// the file's path, the default; PgStore (pg_store.hpp), tables on a PostgreSQL
// server for the files of an archive drive kept there.
//
// Entries are (k, seq, pos): k the normalised key bytes (collate.hpp), compared
// as bytes, shorter prefix first; seq the duplicate order; pos the record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "btrieve/btrcall.hpp"
#include "btrieve/buffers.hpp"

namespace xfr::btrieve {

// A key entry and its record.
struct Found {
    std::string k;
    int64_t seq = 0;
    int64_t pos = 0;
    std::string data;
};

// Where a positioning read lands.
enum class Seek { kEqual, kGreater, kGreaterOrEqual, kLess, kFirst, kLast };
// Step reads in position order.
enum class StepTo { kFirst, kLast, kNext, kPrevious };

// Every function gives a status (kOk or the record manager's status of the
// failure); none throws.
class Storage {
  public:
    virtual ~Storage() = default;

    virtual const FileSpec& spec() const = 0;
    virtual void SetBusyTimeout(int ms) = 0;
    // Forgets the connection without closing anything (forked child).
    virtual void Abandon() = 0;

    // Transactions: reads take a snapshot, writes the file's write lock. While
    // a client transaction holds the file (BeginHeld), these are no-ops.
    virtual int16_t Begin(bool write) = 0;
    virtual int16_t Commit() = 0;
    virtual void Rollback() = 0;
    // The write transaction of a client transaction, taken at its first write
    // of the file and kept until End or Abort. `wait`: wait for another writer
    // up to the busy timeout, else give 85 at once.
    virtual int16_t BeginHeld(bool wait) = 0;
    virtual int16_t CommitHeld() = 0;
    virtual void RollbackHeld() = 0;
    virtual bool held() const = 0;
    // One operation inside the held transaction, undone alone when it fails.
    virtual int16_t Savepoint() = 0;
    virtual void ReleaseSavepoint() = 0;
    virtual void RollbackToSavepoint() = 0;
    // Equal stamps: nobody committed a change of the file between them.
    virtual int16_t ChangeStamp(uint64_t* stamp) = 0;
    // Reads share one read transaction (one snapshot) from KeepSnapshot to
    // DropSnapshot instead of one each; Begin(false) and Rollback are then
    // no-ops, and a write (Begin(true), BeginHeld) drops the snapshot first.
    // The caller decides when the snapshot is stale. A store without the
    // notion keeps none.
    virtual int16_t KeepSnapshot() { return 0; }
    virtual void DropSnapshot() {}
    virtual bool snapshot() const { return false; }

    // Entries of key `key`. Seek: the first entry (last for kLess and kLast)
    // of the relation to `k`; *hit false when there is none.
    virtual int16_t SeekEntry(std::size_t key, Seek how, const std::string& k, Found* out,
                              bool* hit) = 0;
    // Up to `limit` entries after (before, !next) the entry (k, seq), nearest first.
    virtual int16_t Following(std::size_t key, bool next, const std::string& k, int64_t seq,
                              int64_t limit, std::vector<Found>* out) = 0;
    // Entries from (k, seq) on (forward) or back, inclusive, until `row` gives false.
    virtual int16_t ScanEntries(std::size_t key, bool forward, const std::string& k, int64_t seq,
                                const std::function<bool(Found&)>& row) = 0;
    virtual int16_t SeqOf(std::size_t key, const std::string& k, int64_t pos, int64_t* seq,
                          bool* found) = 0;
    // pos of an entry with key k, or 0.
    virtual int16_t EntryWithKey(std::size_t key, const std::string& k, int64_t* pos) = 0;
    // kDuplicateKey when (k, seq) is taken.
    virtual int16_t InsertEntry(std::size_t key, const std::string& k, int64_t seq,
                                int64_t pos) = 0;
    virtual int16_t RemoveEntry(std::size_t key, const std::string& k, int64_t pos) = 0;
    // The next duplicate order: a file-wide counter that never goes back.
    virtual int16_t NextSeq(int64_t* seq) = 0;
    // The entry of `k` for the record `pos`: with the next duplicate order
    // when the key has duplicates (`dup`), else with 0. *seq: the order given.
    virtual int16_t InsertNewEntry(std::size_t key, bool dup, const std::string& k, int64_t pos,
                                   int64_t* seq) {
        *seq = 0;
        if (dup) {
            if (const int16_t st = NextSeq(seq); st != 0) return st;
        }
        return InsertEntry(key, k, *seq, pos);
    }
    virtual int16_t AllKeys(std::size_t key, const std::function<void(std::string&&)>& each) = 0;
    virtual int16_t CountDistinct(std::size_t key, uint32_t* count) = 0;

    // Records by position.
    virtual int16_t ReadRecord(int64_t pos, std::string* data, bool* found) = 0;
    // The record and, when `key` is a key number (else -1), the record's entry
    // in that key's index, read together: *entry_known false when the store
    // read only the record; else *on_key whether there is one, out->k and
    // out->seq the entry's.
    virtual int16_t ReadRecordAndEntry(int64_t pos, int key, std::string* data, bool* found,
                                       Found* out, bool* on_key, bool* entry_known) {
        (void)key;
        (void)out;
        *on_key = false;
        *entry_known = false;
        return ReadRecord(pos, data, found);
    }
    virtual int16_t InsertRecord(const std::string& data, int64_t* pos) = 0;
    // A new record and its entries in one step: keys[k] the normalised value
    // of key k, or nullptr when it is null (no entry). Keys with duplicates
    // take the next duplicate orders in key order; (*seqs)[k] is the order an
    // entry got. kDuplicateKey when a unique key's value is taken.
    virtual int16_t InsertWithEntries(const std::string& data,
                                      const std::vector<const std::string*>& keys, int64_t* pos,
                                      std::vector<int64_t>* seqs) {
        if (const int16_t st = InsertRecord(data, pos); st != 0) return st;
        seqs->assign(keys.size(), 0);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (!keys[k]) continue;
            const int16_t st =
                InsertNewEntry(k, spec().keys[k].Duplicates(), *keys[k], *pos, &(*seqs)[k]);
            if (st != 0) return st;
        }
        return 0;
    }
    virtual int16_t UpdateRecord(int64_t pos, const std::string& data) = 0;
    // The record `pos` rewritten with `data` and the entries of the keys
    // whose value changed moved: removes[k] the old value of key k whose entry
    // goes (nullptr: none), adds[k] the new value that gets one (nullptr:
    // none), each with the next duplicate order when the key has duplicates,
    // in key order; (*seqs)[k] the order an added entry got. `expected`
    // (nullptr: none): the record as it must still be stored, else nothing
    // is written and the answer is kConflict (80).
    virtual int16_t RewriteWithEntries(int64_t pos, const std::string& data,
                                       const std::vector<const std::string*>& removes,
                                       const std::vector<const std::string*>& adds,
                                       std::vector<int64_t>* seqs, const std::string* expected) {
        if (const int16_t st = StillStored(pos, expected); st != 0) return st;
        if (const int16_t st = UpdateRecord(pos, data); st != 0) return st;
        seqs->assign(adds.size(), 0);
        for (std::size_t k = 0; k < adds.size(); ++k) {
            if (removes[k]) {
                if (const int16_t st = RemoveEntry(k, *removes[k], pos); st != 0) return st;
            }
            if (adds[k]) {
                const int16_t st =
                    InsertNewEntry(k, spec().keys[k].Duplicates(), *adds[k], pos, &(*seqs)[k]);
                if (st != 0) return st;
            }
        }
        return 0;
    }
    virtual int16_t DeleteRecord(int64_t pos) = 0;
    // Whether RewriteWithEntries and DeleteWithEntries check `expected` in
    // the write's own statement: a write then needs no read of the record
    // before it.
    virtual bool ComparesInWrite() const { return false; }
    // 0 when the record `pos` is stored as `*expected` (or no expected),
    // kConflict when it is not or is gone.
    int16_t StillStored(int64_t pos, const std::string* expected) {
        if (!expected) return 0;
        std::string data;
        bool found = false;
        if (const int16_t st = ReadRecord(pos, &data, &found); st != 0) return st;
        return found && data == *expected ? 0 : kConflict;
    }
    // The record `pos` and its entries: removes[k] the value of key k whose
    // entry goes (nullptr: a null key, no entry); `expected` as for
    // RewriteWithEntries.
    virtual int16_t DeleteWithEntries(int64_t pos, const std::vector<const std::string*>& removes,
                                      const std::string* expected) {
        if (const int16_t st = StillStored(pos, expected); st != 0) return st;
        for (std::size_t k = 0; k < removes.size(); ++k) {
            if (!removes[k]) continue;
            if (const int16_t st = RemoveEntry(k, *removes[k], pos); st != 0) return st;
        }
        return DeleteRecord(pos);
    }
    virtual int16_t StepRecord(StepTo to, int64_t from, int64_t* pos, std::string* data,
                               bool* hit) = 0;
    // Records from `from` on (forward) or back, inclusive, until `row` gives false
    // (row.k and row.seq empty).
    virtual int16_t ScanRecords(bool forward, int64_t from,
                                const std::function<bool(Found&)>& row) = 0;
    virtual int16_t CountRecords(uint32_t* count) = 0;

    // Copying a file between places (server_copy.hpp): a record put at the
    // position it had; the duplicate counter as it stands, and set, with new
    // positions following the highest one.
    virtual int16_t InsertRecordAt(int64_t pos, const std::string& data) = 0;
    // All of a file's records and the entries of each key at once, into the
    // empty file inside a write transaction (a server takes them in one
    // round trip per table).
    virtual int16_t InsertAll(const std::vector<std::pair<int64_t, std::string>>& records,
                              const std::vector<std::vector<Found>>& entries) {
        for (const auto& [pos, data] : records) {
            if (const int16_t st = InsertRecordAt(pos, data); st != kOk) return st;
        }
        for (std::size_t k = 0; k < entries.size(); ++k) {
            for (const Found& e : entries[k]) {
                if (const int16_t st = InsertEntry(k, e.k, e.seq, e.pos); st != kOk) return st;
            }
        }
        return kOk;
    }
    virtual int16_t SeqCounter(int64_t* seq) = 0;
    virtual int16_t SetCounters(int64_t seq) = 0;

    // A file held by a server: record locks and the open lock are the server
    // connection's, and the transaction is the connection's (`group`: files
    // with the same group commit together as one transaction).
    virtual bool Remote() const { return false; }
    virtual const void* group() const { return nullptr; }
    virtual bool TryLockRecord(int64_t) { return true; }
    // Why the last TryLockRecord (or TryLockForWrite) gave false: kOk when
    // another client holds the record, else the failure that kept the lock
    // from being asked (a server gone: 20), which is not the record's being
    // held.
    virtual int16_t LockFailure() const { return 0; }
    virtual void UnlockRecord(int64_t) {}
    // The record lock a write takes for its own length (TryLockForWrite, then
    // the write, then UnlockAfterWrite), released after it.
    virtual bool TryLockForWrite(int64_t pos) { return TryLockRecord(pos); }
    virtual void UnlockAfterWrite(int64_t pos) { UnlockRecord(pos); }
    // A write inside a transaction: whether another client holds record
    // `pos` is asked with the write's first statement, not in a round trip of
    // its own; held, that statement fails with kRecordInUse and the write is
    // undone to its savepoint. false: the storage cannot, the caller asks
    // first. EndLook forgets a look the write never sent.
    virtual bool LookBeforeWrite(int64_t) { return false; }
    virtual void EndLook() {}
    // The hold of the file (Engine::HoldFile), waited for up to `wait_ms`:
    // kOk held, kRecordInUse held by another client all that time,
    // kInvalidOperation where the storage has none (a local file), or the
    // connection's status.
    virtual int16_t Hold(int /*wait_ms*/) { return kInvalidOperation; }
    virtual void ReleaseHold() {}
    // The change counter of a file that keeps it itself (a server's; a local
    // file's is in its lock file): false when no cache of the file can be
    // trusted at this moment. CountWrite moves it around a write, as the lock
    // file's BeginWrite and EndWrite, and gives the value before.
    virtual bool CacheCounter(uint64_t*) { return false; }
    virtual uint64_t CountWrite() { return 0; }
};

}  // namespace xfr::btrieve
