// Inside the record manager (included by src/btrieve only): the objects of an
// Engine and the parts of Engine::Impl, each defined in the unit named beside
// its declarations.
//
// Objects: the Engine (one per process) owns the open files and the cursors.
// An OpenFile is one record-manager file opened by this process, shared by all
// the position blocks that opened it: one SQLite connection, one lock file, the
// process's record locks on it and the caches of its keys. A Cursor is one
// position block: its currency and the locks it took.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "btrieve/btrcall.hpp"
#include "btrieve/buffers.hpp"
#include "btrieve/journal.hpp"
#include "btrieve/key_filter.hpp"
#include "btrieve/lockfile.hpp"
#include "btrieve/pg_connection.hpp"
#include "btrieve/storage.hpp"

namespace xfr::btrieve {

constexpr uint32_t kBlockMagic = 0x52544258;  // "XBTR"

struct BlockHeader {
    uint32_t magic;
    uint32_t cursor_id;
    uint64_t engine_token;
};
static_assert(sizeof(BlockHeader) <= kPositionBlockSize);

inline uint32_t Get32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline const uint8_t* Bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The fork generation of this process, and a token new to each engine
// (engine.cpp).
uint64_t ForkGeneration();
uint64_t NewToken();

enum class Where { kNone, kOn, kBeforeFirst, kAfterLast };

enum class LockKind { kNone, kSingle, kMultiple };

// The normalised keys of one key, kept (as a KeyFilter) to answer Get Equal
// misses without touching the database. Its "not a key" is exact as long as
// the lock file's change counter still has the value it was built at.
struct MissCache {
    bool built = false;
    uint64_t counter = 0;
    KeyFilter keys;
    uint64_t slow_probes = 0;
    std::size_t last_size = 0;  // keys at the last build: sets the cost of the next one
};

// Of a server's file: the records this client last read or wrote, by
// position, and the record each key value found first (Get Equal), kept to
// answer those reads again without a round trip: exact while the change
// counter keeps the value they answer to (`counter`), as the miss cache is;
// the client's own writes are written through. Bounded: past kHitCacheBytes
// it starts afresh. `equal` is sized to the file's keys when it is opened.
struct HitCache {
    struct Entry {
        int64_t seq = 0;
        int64_t pos = 0;
    };
    static constexpr std::size_t kHitCacheBytes = 256 * 1024;
    bool valid = false;
    uint64_t counter = 0;
    std::unordered_map<int64_t, std::string> records;
    std::vector<std::unordered_map<std::string, Entry>> equal;  // by key number
    std::size_t bytes = 0;

    // Its contents gone; still answering to `counter` while `valid`.
    void Forget() {
        records.clear();
        for (auto& e : equal) e.clear();
        bytes = 0;
    }
    void Clear() {
        valid = false;
        Forget();
    }
};

struct OpenFile {
    std::string path;
    std::string real_path;  // resolved at the first commit over several files
    dev_t dev = 0;
    ino_t ino = 0;
    // A file held by a server: the name it has there ("" for a local file).
    std::string server_path;
    std::unique_ptr<Storage> store;
    LockFile lock;
    int cursors = 0;
    bool exclusive = false;
    std::unordered_map<int64_t, int> lock_refs;  // record locks this process holds
    std::vector<MissCache> miss;
    HitCache hits;
    // Written inside the client's transaction: the connection holds its write
    // transaction until End or Abort, and `undo` has the image of every record
    // the transaction changed as it was before (for the journal).
    bool in_transaction = false;
    std::map<int64_t, RecordImage> undo;
    // The reads share one SQLite read transaction, taken when the change
    // counter had this value (see Engine::Impl::ShareReads).
    uint64_t snapshot_counter = 0;

    const FileSpec& spec() const { return store->spec(); }
    // Record locks: bytes of the lock file, or the server connection's.
    bool TryLockRecord(int64_t pos) {
        return store->Remote() ? store->TryLockRecord(pos) : lock.TryLockRecord(pos);
    }
    // The status of a record lock not got: 84 (another holds the record), or
    // why it could not be asked (a server gone: 20).
    int16_t LockRefused() const {
        const int16_t failure = store->LockFailure();
        return failure != kOk ? failure : kRecordInUse;
    }
    void UnlockRecord(int64_t pos) {
        if (store->Remote()) {
            store->UnlockRecord(pos);
        } else {
            lock.UnlockRecord(pos);
        }
    }
    // The change counter the caches are checked against: the lock file's, or
    // the server connection's (false: no cache of the file holds now).
    bool Counter(uint64_t* counter) {
        if (!lock.IsOpen()) return store->CacheCounter(counter);
        *counter = lock.Counter();
        return true;
    }
    uint64_t BeginWrite() { return lock.IsOpen() ? lock.BeginWrite() : store->CountWrite(); }
    uint64_t EndWrite() { return lock.IsOpen() ? lock.EndWrite() : store->CountWrite(); }
};

struct Cursor {
    uint32_t id = 0;
    OpenFile* file = nullptr;
    bool read_only = false;
    // Logical currency: the key path and the entry the cursor stands on (the
    // entry may have been deleted since; Next/Previous continue around it).
    Where where = Where::kNone;
    int key = -1;
    std::string k;
    int64_t seq = 0;
    // Physical currency and the record as this cursor last read it.
    bool has_phys = false;
    int64_t pos = 0;
    bool has_record = false;
    std::string image;
    // Locks.
    int64_t single_lock = 0;
    std::set<int64_t> multi_locks;
    // Entries read ahead by a run of Get Next (or Get Previous) calls: valid
    // while the file's change counter keeps the value they were read at and
    // the cursor still stands on the entry read before them.
    std::vector<Found> ahead;
    std::size_t ahead_at = 0;
    int ahead_key = -1;
    bool ahead_next = true;
    uint64_t ahead_counter = 0;
};

struct Args {
    uint16_t op;
    void* pos_block;
    uint8_t* data;
    uint32_t* data_length;
    uint8_t* key;
    uint8_t key_length;
    int8_t key_number;

    uint32_t DataLength() const { return data_length && data ? *data_length : 0; }
};

struct Engine::Impl {
    EngineOptions options;
    uint64_t generation = ForkGeneration();
    uint64_t token = NewToken();
    uint32_t next_cursor = 1;
    std::map<uint32_t, std::unique_ptr<Cursor>> cursors;
    std::vector<std::unique_ptr<OpenFile>> files;

    // The client's transaction (Begin to End or Abort).
    struct Transaction {
        bool active = false;
        bool wait = true;              // wait for other writers (bias 0, 100, 300)
        std::vector<OpenFile*> files;  // written in it, in the order first written
        std::vector<std::pair<uint32_t, int64_t>> locks;  // record locks taken in it
    };
    Transaction txn;
    uint64_t commits = 0;
    // The idle journal of the last commit over several files beside each
    // first file (by the path the journal names it with): still open and
    // locked, taken again by the next such commit without opening anything.
    std::map<std::string, UniqueFd> kept_journals;
    // One connection per server of the archive drives, shared by its files.
    std::map<std::string, std::shared_ptr<PgConnection>> connections;

    // ---- files held by servers (engine_servers.cpp) ----
    // The server holding `path` (nullptr: a local file) and the file's name there.
    const ArchiveServer* ServerFor(const std::string& path, std::string* name) const;
    int16_t Connection(const ArchiveServer& server, std::shared_ptr<PgConnection>* out,
                       std::string* message);
    int16_t OpenOnServer(Args& a, const ArchiveServer& server, const std::string& path,
                         const std::string& name);
    int16_t CreateOnServer(Args& a, const ArchiveServer& server, const std::string& name,
                           const FileSpec& spec);
    Cursor* NewCursor(Args& a, OpenFile* f, bool read_only);

    // ---- the engine's own (engine.cpp) ----
    int16_t Dispatch(Args& a);
    void CheckFork();
    Cursor* FindCursor(const void* pos_block);

    // ---- record locks (engine_locks.cpp) ----
    int16_t LockRecord(OpenFile& f, int64_t pos, bool wait);
    void UnlockRecord(OpenFile& f, int64_t pos);
    int16_t Acquire(Cursor& c, int64_t pos, LockKind kind, bool wait);
    static bool HoldsLock(const Cursor& c, int64_t pos) {
        return c.single_lock == pos || c.multi_locks.count(pos) > 0;
    }
    void ReleaseRecordLocks(Cursor& c, int64_t pos);
    void ReleaseAllLocks(Cursor& c);

    // ---- files and cursors (engine_files.cpp) ----
    void CloseCursor(Cursor* c, void* pos_block);
    void CloseAll();
    OpenFile* FindFile(dev_t dev, ino_t ino);
    OpenFile* FindServerFile(const std::string& server_path);

    // ---- write bookkeeping (here: every write operation runs through it) ----
    struct CacheDelta {
        std::size_t key;
        std::string k;
        int delta;
    };
    // What a write changed, for the caches: the key values it added (+1) and
    // removed (-1), and the record it wrote (its image, or deleted).
    struct WriteEffects {
        std::vector<CacheDelta> keys;
        int64_t pos = 0;
        bool deleted = false;
        const std::string* data = nullptr;
    };

    // Runs `body` in a write transaction, bumping the change counter around it
    // and keeping the caches exact: the body notes what it changed in its
    // WriteEffects, and gets the counter's value before the write (see
    // ReadForWrite).
    // Inside a transaction the write joins the file's held write transaction
    // (taken at the transaction's first write of the file) as a savepoint, so
    // a failed operation is undone alone.
    template <typename Body>
    int16_t Write(OpenFile& f, Body body) {
        if (txn.active && !f.in_transaction) {
            const int16_t st = EnterTransaction(f);
            if (st != kOk) return st;
        }
        f.store->DropSnapshot();
        WriteEffects effects;
        const uint64_t before = f.BeginWrite();
        int16_t st = kOk;
        if (f.in_transaction) {
            st = f.store->Savepoint();
            if (st == kOk) {
                st = body(effects, before);
                if (st == kOk) {
                    f.store->ReleaseSavepoint();
                } else {
                    f.store->RollbackToSavepoint();
                    // A server file whose entry into the transaction went
                    // with this write and failed is not part of it.
                    if (!f.store->held()) LeaveTransaction(f);
                }
            }
        } else {
            st = TakeWriteLock(f);
            if (st == kOk) {
                st = body(effects, before);
                if (st == kOk) {
                    st = f.store->Commit();
                } else {
                    f.store->Rollback();
                }
            }
        }
        const uint64_t middle = f.EndWrite();
        const bool alone = middle == before + 1;
        KeepCaches(f, before, middle, true);
        KeepHits(f, before, middle, st == kOk ? &effects : nullptr);
        if (st == kOk && alone) {
            for (const CacheDelta& d : effects.keys) {
                MissCache& mc = f.miss[d.key];
                if (!mc.built) continue;
                // A key deleted stays in the filter: its probes ask the file.
                if (d.delta > 0) mc.keys.Add(d.k);
                // Past its size the filter lets too many probes through: it is
                // built again, larger, once the misses have paid for that.
                if (mc.keys.Full()) mc.built = false;
            }
        }
        return st;
    }

    // Takes the record lock for the length of a write unless this process
    // already holds it; 84 when another process does.
    // Inside a transaction the lock would be let go before the commit all
    // the same (the file's write transaction keeps other writers out until
    // then): a look at whether another holds it does, one call instead of two
    // (on a server, asked with the write's first statement).
    template <typename Fn>
    int16_t GuardedWrite(OpenFile& f, int64_t pos, Fn fn) {
        const bool held = f.lock_refs.count(pos) > 0;
        if (!held && txn.active && !f.store->Remote()) {
            return f.lock.LockedByOther(pos) ? kRecordInUse : fn();
        }
        if (!held && txn.active && f.store->LookBeforeWrite(pos)) {
            const int16_t st = fn();
            f.store->EndLook();
            return st;
        }
        if (!held && !(f.store->Remote() ? f.store->TryLockForWrite(pos) : f.TryLockRecord(pos))) {
            return f.LockRefused();
        }
        const int16_t st = fn();
        if (!held) {
            if (f.store->Remote()) {
                f.store->UnlockAfterWrite(pos);
            } else {
                f.lock.UnlockRecord(pos);
            }
        }
        return st;
    }

    // ---- miss cache and reading ahead (engine_caches.cpp) ----
    void KeepCaches(OpenFile& f, uint64_t before, uint64_t middle, bool keep);
    bool ProvenMissing(OpenFile& f, std::size_t key, const std::string& k);
    bool Rebuild(OpenFile& f, std::size_t key, uint64_t now);
    static bool StandsOnAhead(const Cursor& c, int kn, bool next);
    bool ReadAhead(Cursor& c, int kn, bool next, Found* out, int16_t* st);
    // The record cache (HitCache): the counter a read about to be made will
    // answer to (false: no cache of the file holds now); the answers of Get
    // Equal and of a record by position while it holds; a read's answer
    // noted; a write's (nullptr: failed, its file as it was unless the
    // failure leaves that unknown) or a commit's effect.
    bool HitLabel(OpenFile& f, uint64_t* label);
    bool CachedEqual(OpenFile& f, std::size_t key, const std::string& k, Found* out);
    const std::string* CachedRecord(OpenFile& f, int64_t pos);
    void NoteRead(OpenFile& f, uint64_t label, int key, const Found& found);
    void KeepHits(OpenFile& f, uint64_t before, uint64_t middle, const WriteEffects* effects);
    // The record `pos` as stored, read by a write that holds the file's write
    // lock (`before`: the counter before the write): from the cache when
    // nobody else can have written since it was read.
    int16_t ReadForWrite(OpenFile& f, int64_t pos, uint64_t before, std::string* data, bool* found);
    // The record a write rewrites is still the one cursor `c` read (80 if
    // not; kOk where the storage compares in the write: engine_writes.cpp).
    int16_t StillAsRead(OpenFile& f, const Cursor& c, int64_t pos, uint64_t before);

    // ---- transactions and the commit over several files (engine_transactions.cpp) ----
    // Before a read of `f` (one not written by the client's transaction):
    // the reads share one snapshot while the change counter stays where it
    // was when the snapshot was taken; `fresh` (a record lock just taken): a
    // new snapshot all the same. See engine_transactions.cpp.
    void ShareReads(OpenFile& f, bool fresh);
    void DropSnapshots();
    void AgeSnapshots();
    static constexpr std::chrono::milliseconds kSnapshotLife{200};
    bool snapshots = false;  // some file holds one
    std::chrono::steady_clock::time_point snapshots_since;
    // The change counter the data read now answers to: the snapshot's when
    // the reads share one, else the counter as it stands.
    static uint64_t ReadCounter(const OpenFile& f) {
        return f.store->snapshot() ? f.snapshot_counter : f.lock.Counter();
    }
    int16_t ResolvePending(OpenFile& f);
    int16_t TakeWriteLock(OpenFile& f);
    int16_t EnterTransaction(OpenFile& f);
    void LeaveTransaction(OpenFile& f);
    int16_t Remember(OpenFile& f, int64_t pos, bool inserted);
    int16_t FinishFile(OpenFile& f, bool commit);
    void Hook(const char* step, int index);
    void CloseTransaction();
    int16_t BeginTransaction(int bias);
    int16_t AbortTransaction();
    int16_t EndTransaction();
    int16_t CommitSeveral(const std::vector<OpenFile*>& written);

    // ---- records, entries and the caller's buffers (engine_records.cpp) ----
    struct KeyValue {
        std::string raw;
        std::string norm;
        bool null = false;
    };
    static int16_t ReturnRecord(const FileSpec& spec, const std::string& data, Args& a);
    static void ReturnKey(const KeySpec& key, const std::string& data, Args& a);
    static int16_t RecordFromBuffer(const FileSpec& spec, const Args& a, std::string* out);
    static std::vector<KeyValue> KeysOf(const FileSpec& spec, const std::string& data);
    static int16_t ReadRecord(Storage& store, int64_t pos, std::string* data, bool* found) {
        return store.ReadRecord(pos, data, found);
    }
    void SetLogical(Cursor& c, int key, const Found& f);
    void SetRecord(Cursor& c, int64_t pos, const std::string& data);
    static int16_t WriteKey(const Args& a, const FileSpec& spec, int* kn);
    static void PlaceAfterWrite(Args& a, Cursor& c, int kn, const KeyValue& key, int64_t seq);

    // ---- operations ----
    // engine_files.cpp
    int16_t Open(Args& a);
    int16_t Close(Args& a, Cursor& c);
    int16_t Create(Args& a);
    // engine_writes.cpp
    int16_t Insert(Args& a, Cursor& c);
    int16_t Update(Args& a, Cursor& c);
    int16_t Delete(Args& a, Cursor& c);
    // engine_reads.cpp
    int16_t Get(Args& a, Cursor& c, int base, bool key_only, LockKind lock, bool wait);
    int16_t GetDirect(Args& a, Cursor& c, LockKind lock, bool wait);
    bool CachedDirect(OpenFile& f, int64_t pos, int kn, std::string* data, Found* entry,
                      bool* on_key);
    int16_t ReturnDirect(Args& a, Cursor& c, int kn, int64_t pos, const std::string& data,
                         const Found& entry, bool on_key);
    int16_t GetPosition(Args& a, Cursor& c);
    int16_t Step(Args& a, Cursor& c, int base, LockKind lock, bool wait);
    int16_t Stat(Args& a, Cursor& c);
    // engine_locks.cpp
    int16_t Unlock(Args& a, Cursor& c);
    // engine_extended.cpp
    int16_t Extended(Args& a, Cursor& c, int base);
};

}  // namespace xfr::btrieve
