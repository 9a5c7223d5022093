// The record manager: operations of BTRCALL over the SQLite store.
//
// Objects: the Engine (one per process) owns the open files and the cursors.
// An OpenFile is one record-manager file opened by this process, shared by all
// the position blocks that opened it: one SQLite connection, one lock file, the
// process's record locks on it and the caches of its keys. A Cursor is one
// position block: its currency and the locks it took.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

#include "btrieve/btrcall.hpp"
#include "btrieve/buffers.hpp"
#include "btrieve/collate.hpp"
#include "btrieve/journal.hpp"
#include "btrieve/lockfile.hpp"
#include "btrieve/store.hpp"

namespace xfr::btrieve {
namespace {

constexpr uint32_t kBlockMagic = 0x52544258;  // "XBTR"

struct BlockHeader {
    uint32_t magic;
    uint32_t cursor_id;
    uint64_t engine_token;
};
static_assert(sizeof(BlockHeader) <= kPositionBlockSize);

uint32_t Get32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

uint64_t NewToken() {
    static uint64_t counter = 0;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return (static_cast<uint64_t>(getpid()) << 40) ^ static_cast<uint64_t>(now) ^ (++counter << 20);
}

// Bumped in the child of every fork, so an engine notices cheaply that it now
// lives in a forked process (getpid() is a system call on every call).
std::atomic<uint64_t> g_fork_generation{0};

uint64_t ForkGeneration() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); });
        return true;
    }();
    (void)registered;
    return g_fork_generation.load(std::memory_order_relaxed);
}

enum class Where { kNone, kOn, kBeforeFirst, kAfterLast };

enum class LockKind { kNone, kSingle, kMultiple };

// The set of normalised keys of one key, kept to answer Get Equal misses
// without touching the database. It is exact as long as the lock file's change
// counter still has the value it was built at.
struct MissCache {
    bool built = false;
    uint64_t counter = 0;
    std::unordered_map<std::string, uint32_t> keys;
    uint64_t slow_probes = 0;
    std::size_t last_size = 0;  // keys at the last build: sets the cost of the next one
};

struct OpenFile {
    std::string path;
    std::string real_path;  // resolved at the first commit over several files
    dev_t dev = 0;
    ino_t ino = 0;
    std::unique_ptr<Store> store;
    LockFile lock;
    int cursors = 0;
    bool exclusive = false;
    std::unordered_map<int64_t, int> lock_refs;  // record locks this process holds
    std::vector<MissCache> miss;
    // Written inside the client's transaction: the connection holds its write
    // transaction until End or Abort, and `undo` has the image of every record
    // the transaction changed as it was before (for the journal).
    bool in_transaction = false;
    std::map<int64_t, RecordImage> undo;

    const FileSpec& spec() const { return store->spec(); }
};

// A row found by a key query: the entry and its record.
struct Found {
    std::string k;
    int64_t seq = 0;
    int64_t pos = 0;
    std::string data;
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

}  // namespace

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

    int16_t Dispatch(Args& a);

    // A forked child shares descriptors and locks with its parent: it must
    // not use, close or unlock anything it inherited.
    void CheckFork() {
        if (g_fork_generation.load(std::memory_order_relaxed) == generation) return;
        for (auto& f : files) {
            f->store->Abandon();
            f->lock.Abandon();
        }
        cursors.clear();
        files.clear();
        txn = Transaction{};
        generation = ForkGeneration();
        token = NewToken();
    }

    Cursor* FindCursor(const void* pos_block) {
        if (!pos_block) return nullptr;
        BlockHeader h;
        std::memcpy(&h, pos_block, sizeof h);
        if (h.magic != kBlockMagic || h.engine_token != token) return nullptr;
        auto it = cursors.find(h.cursor_id);
        return it == cursors.end() ? nullptr : it->second.get();
    }

    // ---- locks ----
    int16_t LockRecord(OpenFile& f, int64_t pos, bool wait) {
        int& refs = f.lock_refs[pos];
        if (refs > 0) {
            ++refs;
            return kOk;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(options.lock_wait_ms);
        while (!f.lock.TryLockRecord(pos)) {
            if (!wait || std::chrono::steady_clock::now() >= deadline) {
                f.lock_refs.erase(pos);
                return kRecordInUse;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        refs = 1;
        return kOk;
    }

    void UnlockRecord(OpenFile& f, int64_t pos) {
        auto it = f.lock_refs.find(pos);
        if (it == f.lock_refs.end()) return;
        if (--it->second <= 0) {
            f.lock_refs.erase(it);
            f.lock.UnlockRecord(pos);
        }
    }

    int16_t Acquire(Cursor& c, int64_t pos, LockKind kind, bool wait) {
        OpenFile& f = *c.file;
        if (kind == LockKind::kSingle) {
            if (!c.multi_locks.empty()) return kIncompatibleLockType;
            if (c.single_lock == pos) return kOk;
            const int16_t st = LockRecord(f, pos, wait);
            if (st != kOk) return st;
            if (c.single_lock) UnlockRecord(f, c.single_lock);
            c.single_lock = pos;
            if (txn.active) txn.locks.emplace_back(c.id, pos);
            return kOk;
        }
        if (c.single_lock) return kIncompatibleLockType;
        if (c.multi_locks.count(pos)) return kOk;
        const int16_t st = LockRecord(f, pos, wait);
        if (st == kOk) {
            c.multi_locks.insert(pos);
            if (txn.active) txn.locks.emplace_back(c.id, pos);
        }
        return st;
    }

    static bool HoldsLock(const Cursor& c, int64_t pos) {
        return c.single_lock == pos || c.multi_locks.count(pos) > 0;
    }

    void ReleaseRecordLocks(Cursor& c, int64_t pos) {
        if (c.single_lock == pos) {
            UnlockRecord(*c.file, pos);
            c.single_lock = 0;
        }
        if (c.multi_locks.erase(pos)) UnlockRecord(*c.file, pos);
    }

    void ReleaseAllLocks(Cursor& c) {
        if (c.single_lock) UnlockRecord(*c.file, c.single_lock);
        c.single_lock = 0;
        for (int64_t p : c.multi_locks) UnlockRecord(*c.file, p);
        c.multi_locks.clear();
    }

    // ---- files and cursors ----
    void CloseCursor(Cursor* c, void* pos_block) {
        ReleaseAllLocks(*c);
        OpenFile* f = c->file;
        cursors.erase(c->id);
        if (pos_block) std::memset(pos_block, 0, sizeof(BlockHeader));
        if (--f->cursors == 0) {
            // The idle journal kept for this file's transactions goes with it.
            if (!f->real_path.empty()) ::unlink(IdleJournalPathFor(f->real_path).c_str());
            f->store.reset();
            f->lock.Close();
            files.erase(std::find_if(files.begin(), files.end(),
                                     [f](const auto& p) { return p.get() == f; }));
        }
    }

    void CloseAll() {
        if (txn.active) AbortTransaction();
        while (!cursors.empty()) CloseCursor(cursors.begin()->second.get(), nullptr);
    }

    OpenFile* FindFile(dev_t dev, ino_t ino) {
        for (auto& f : files) {
            if (f->dev == dev && f->ino == ino) return f.get();
        }
        return nullptr;
    }

    // ---- writes ----
    struct CacheDelta {
        std::size_t key;
        std::string k;
        int delta;
    };

    // Runs `body` in a write transaction, bumping the change counter around it
    // and keeping the miss caches exact.
    // Inside a transaction the write joins the file's held write transaction
    // (taken at the transaction's first write of the file) as a savepoint, so
    // a failed operation is undone alone.
    template <typename Body>
    int16_t Write(OpenFile& f, Body body) {
        if (txn.active && !f.in_transaction) {
            const int16_t st = EnterTransaction(f);
            if (st != kOk) return st;
        }
        std::vector<CacheDelta> deltas;
        const uint64_t before = f.lock.BeginWrite();
        int16_t st = kOk;
        if (f.in_transaction) {
            st = f.store->Savepoint();
            if (st == kOk) {
                st = body(deltas);
                if (st == kOk) {
                    f.store->ReleaseSavepoint();
                } else {
                    f.store->RollbackToSavepoint();
                }
            }
        } else {
            st = TakeWriteLock(f);
            if (st == kOk) {
                st = body(deltas);
                if (st == kOk) {
                    st = f.store->Commit();
                } else {
                    f.store->Rollback();
                }
            }
        }
        const uint64_t middle = f.lock.EndWrite();
        const bool alone = middle == before + 1;
        KeepCaches(f, before, middle, true);
        if (st == kOk && alone) {
            for (const CacheDelta& d : deltas) {
                MissCache& mc = f.miss[d.key];
                if (!mc.built) continue;
                if (d.delta > 0) {
                    ++mc.keys[d.k];
                } else {
                    auto it = mc.keys.find(d.k);
                    if (it != mc.keys.end() && --it->second == 0) mc.keys.erase(it);
                }
            }
        }
        return st;
    }

    // Takes the record lock for the length of a write unless this process
    // already holds it; 84 when another process does.
    template <typename Fn>
    int16_t GuardedWrite(OpenFile& f, int64_t pos, Fn fn) {
        const bool held = f.lock_refs.count(pos) > 0;
        if (!held && !f.lock.TryLockRecord(pos)) return kRecordInUse;
        const int16_t st = fn();
        if (!held) f.lock.UnlockRecord(pos);
        return st;
    }

    // After a write or a commit bracketed by the change counter (`before` and
    // `middle` its values before the two increments): the miss caches stay
    // valid only when nobody else wrote meanwhile and `keep` (not after an
    // abort, whose writes the caches had taken in).
    void KeepCaches(OpenFile& f, uint64_t before, uint64_t middle, bool keep) {
        const bool alone = middle == before + 1;
        for (MissCache& mc : f.miss) {
            if (!mc.built) continue;
            if (!keep || !alone || mc.counter != before) {
                mc.built = false;
                mc.keys.clear();
                continue;
            }
            mc.counter = middle + 1;
        }
    }

    // ---- transactions ----
    // A file named by the journal of a transaction being committed (or left
    // by a process that died while committing): wait for its owner, or undo
    // the dead owner's transaction. kOk, or 85 when the owner keeps it.
    int16_t ResolvePending(OpenFile& f) {
        const uint64_t id = f.lock.Pending();
        if (id == 0) return kOk;
        const std::string journal = f.lock.PendingJournal();
        const int16_t st = journal.empty() ? kOk : ResolveJournal(journal, options.lock_wait_ms);
        if (st == kOk) f.lock.ClearPending(id);
        return st;
    }

    // The write lock of a single write, taken when no transaction of another
    // process is being committed over this file.
    int16_t TakeWriteLock(OpenFile& f) {
        for (int attempt = 0;; ++attempt) {
            int16_t st = f.lock.Pending() ? ResolvePending(f) : kOk;
            if (st != kOk) return st;
            st = f.store->Begin(true);
            if (st != kOk || !f.lock.Pending()) return st;
            // Another process committed this file of its transaction and is
            // committing the others: wait until it is done.
            f.store->Rollback();
            if (attempt >= 3) return kFileInUse;
        }
    }

    // The transaction's first write of `f`: take the file's write transaction
    // for the rest of the client's transaction.
    int16_t EnterTransaction(OpenFile& f) {
        for (int attempt = 0;; ++attempt) {
            int16_t st = f.lock.Pending() ? ResolvePending(f) : kOk;
            if (st != kOk) return st;
            st = f.store->BeginHeld(txn.wait);
            if (st != kOk) return st;
            if (!f.lock.Pending()) break;
            f.store->RollbackHeld();
            if (attempt >= 3) return kFileInUse;
        }
        f.in_transaction = true;
        f.undo.clear();
        txn.files.push_back(&f);
        return kOk;
    }

    // Keeps the image of record `pos` as it was before the transaction, the
    // first time the transaction changes it. `inserted`: the transaction has
    // just made the record (it did not exist before).
    int16_t Remember(OpenFile& f, int64_t pos, bool inserted) {
        if (!f.in_transaction || f.undo.count(pos)) return kOk;
        RecordImage img;
        img.pos = pos;
        if (!inserted) {
            bool found = false;
            const int16_t st = ReadRecord(*f.store, pos, &img.data, &found);
            if (st != kOk) return st;
            img.exists = found;
            if (found) {
                const FileSpec& spec = f.spec();
                const std::vector<KeyValue> keys = KeysOf(spec, img.data);
                img.keys.resize(keys.size());
                for (std::size_t k = 0; k < keys.size(); ++k) {
                    if (keys[k].null) continue;
                    StmtUse q(f.store->key(k).seq_of);
                    q.Blob(1, keys[k].norm);
                    q.Int(2, pos);
                    const int rc = q.Step();
                    if (rc == SQLITE_ROW) {
                        img.keys[k].present = true;
                        img.keys[k].seq = q.ColInt(0);
                        img.keys[k].k = keys[k].norm;
                    } else if (rc != SQLITE_DONE) {
                        return Store::Status(rc);
                    }
                }
            }
        }
        f.undo.emplace(pos, std::move(img));
        return kOk;
    }

    // Commits (or rolls back) one file's part of the transaction.
    int16_t FinishFile(OpenFile& f, bool commit) {
        const uint64_t before = f.lock.BeginWrite();
        int16_t st = kOk;
        if (commit) {
            st = f.store->CommitHeld();
        } else {
            f.store->RollbackHeld();
        }
        const uint64_t middle = f.lock.EndWrite();
        KeepCaches(f, before, middle, commit && st == kOk);
        f.in_transaction = false;
        f.undo.clear();
        return st;
    }

    void Hook(const char* step, int index) {
        if (options.commit_hook) options.commit_hook(step, index);
    }

    // Releases the record locks taken inside the transaction and ends it.
    void CloseTransaction() {
        for (const auto& [id, pos] : txn.locks) {
            auto it = cursors.find(id);
            if (it != cursors.end() && HoldsLock(*it->second, pos)) {
                ReleaseRecordLocks(*it->second, pos);
            }
        }
        txn = Transaction{};
    }

    int16_t BeginTransaction(int bias) {
        if (txn.active) return kTransactionActive;
        txn = Transaction{};
        txn.active = true;
        txn.wait = bias != kSingleNoWaitLock && bias != kMultipleNoWaitLock;
        return kOk;
    }

    int16_t AbortTransaction() {
        if (!txn.active) return kNoTransaction;
        for (OpenFile* f : txn.files) FinishFile(*f, false);
        CloseTransaction();
        return kOk;
    }

    int16_t EndTransaction() {
        if (!txn.active) return kNoTransaction;
        std::vector<OpenFile*> written = txn.files;
        int16_t st = kOk;
        if (written.size() == 1) {
            st = FinishFile(*written.front(), true);
        } else if (written.size() > 1) {
            st = CommitSeveral(written);
        }
        CloseTransaction();
        return st;
    }

    // A transaction that wrote several files: the journal of their images
    // before the transaction is written and every file marked with it before
    // the first file commits; removing it once all have committed is the
    // commit point. A failure on the way undoes the files already committed.
    int16_t CommitSeveral(const std::vector<OpenFile*>& written) {
        std::vector<std::string> paths;
        std::vector<FileImages> images;
        for (OpenFile* f : written) {
            // The journal names the files as any process finds them, whatever
            // its folder or the links it reached them through.
            // Resolved once while the file is open.
            if (f->real_path.empty()) {
                char* real = ::realpath(f->path.c_str(), nullptr);
                if (real) f->real_path = real;
                std::free(real);
            }
            paths.push_back(f->real_path.empty() ? f->path : f->real_path);
            FileImages fi;
            fi.path = paths.back();
            for (auto& [pos, img] : f->undo) fi.records.push_back(img);
            images.push_back(std::move(fi));
        }
        Journal journal;
        int16_t st = journal.Create(paths, options.lock_wait_ms);
        const uint64_t id = (static_cast<uint64_t>(getpid()) << 32) | (++commits & 0xFFFFFFFFu);
        if (st == kOk) {
            for (OpenFile* f : written) f->lock.SetPending(id, journal.path());
            st = journal.Complete(images, options.sync_journal);
        }
        if (st != kOk) {
            for (OpenFile* f : written) FinishFile(*f, false);
            journal.Remove();
            for (OpenFile* f : written) f->lock.ClearPending(id);
            return st == kFileInUse ? kFileInUse : kTransactionControlIo;
        }
        Hook("journal", -1);
        for (std::size_t i = 0; i < written.size(); ++i) {
            st = FinishFile(*written[i], true);
            if (st != kOk) {
                for (std::size_t j = i + 1; j < written.size(); ++j) FinishFile(*written[j], false);
                for (std::size_t j = 0; j < i; ++j) {
                    if (ApplyImages(paths[j], images[j].records) != kOk) {
                        // Left for the next process (or operation) to undo.
                        journal.Release();
                        return st;
                    }
                }
                journal.Remove();
                for (OpenFile* f : written) f->lock.ClearPending(id);
                return st;
            }
            Hook("commit", static_cast<int>(i));
        }
        journal.Remove();
        for (OpenFile* f : written) f->lock.ClearPending(id);
        return kOk;
    }

    // ---- miss cache ----
    // True when the cache proves that `k` is not a key of key `key`.
    bool ProvenMissing(OpenFile& f, std::size_t key, const std::string& k) {
        if (!f.lock.IsOpen()) return false;
        MissCache& mc = f.miss[key];
        const uint64_t now = f.lock.Counter();
        if (!mc.built || mc.counter != now) {
            mc.built = false;
            // Rebuild once the misses answered by SQLite since the set went
            // stale would have paid for it, so a file that another process
            // keeps changing costs at most about twice the plain lookups.
            if (++mc.slow_probes < 16 + mc.last_size / 16) return false;
            if (!Rebuild(f, key)) return false;
        }
        return mc.keys.find(k) == mc.keys.end();
    }

    bool Rebuild(OpenFile& f, std::size_t key) {
        MissCache& mc = f.miss[key];
        mc.keys.clear();
        mc.slow_probes = 0;
        const uint64_t counter = f.lock.Counter();
        if (f.store->Begin(false) != kOk) return false;
        StmtUse s(f.store->key(key).all_keys);
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) ++mc.keys[s.ColBlob(0)];
        f.store->Rollback();
        if (rc != SQLITE_DONE) {
            mc.keys.clear();
            return false;
        }
        mc.built = true;
        mc.counter = counter;
        mc.last_size = mc.keys.size();
        return true;
    }

    // ---- reading ahead along a key ----
    static bool StandsOnAhead(const Cursor& c, int kn, bool next) {
        if (c.ahead_key != kn || c.ahead_next != next || c.ahead_at == 0 ||
            c.ahead_at > c.ahead.size()) {
            return false;
        }
        const Found& before = c.ahead[c.ahead_at - 1];
        return c.where == Where::kOn && c.k == before.k && c.seq == before.seq;
    }

    // Get Next / Previous from the entry the cursor stands on. A run of them
    // reads ahead 2, 4, ... 64 entries per query and answers from those while
    // nothing in the file has changed.
    bool ReadAhead(Cursor& c, int kn, bool next, Found* out, int16_t* st) {
        OpenFile& f = *c.file;
        const bool run = StandsOnAhead(c, kn, next);
        if (run && c.ahead_at < c.ahead.size() && f.lock.IsOpen() &&
            f.lock.Counter() == c.ahead_counter) {
            *out = c.ahead[c.ahead_at++];
            return true;
        }
        const int64_t limit = run ? std::min<int64_t>(64, 2 * c.ahead.size()) : 1;
        const uint64_t counter = f.lock.Counter();
        KeyStatements& ks = f.store->key(kn);
        std::vector<Found> rows;
        {
            StmtUse s(next ? ks.next : ks.prev);
            s.Blob(1, c.k);
            s.Int(2, c.seq);
            s.Int(3, limit);
            Found row;
            while (FetchFound(s, &row, st)) rows.push_back(std::move(row));
        }
        c.ahead = std::move(rows);
        c.ahead_at = 0;
        c.ahead_key = kn;
        c.ahead_next = next;
        c.ahead_counter = counter;
        if (*st != kOk || c.ahead.empty()) {
            c.ahead.clear();
            return false;
        }
        *out = c.ahead[c.ahead_at++];
        return true;
    }

    // ---- helpers for the operations ----
    static bool FetchFound(StmtUse& s, Found* out, int16_t* st) {
        const int rc = s.Step();
        if (rc == SQLITE_ROW) {
            out->k = s.ColBlob(0);
            out->seq = s.ColInt(1);
            out->pos = s.ColInt(2);
            out->data = s.ColBlob(3);
            *st = kOk;
            return true;
        }
        *st = rc == SQLITE_DONE ? kOk : Store::Status(rc);
        return false;
    }

    // Copies a record into the caller's data buffer: 22 when the buffer cannot
    // hold the fixed part (nothing copied) or the whole variable record (as
    // much as fits is copied).
    static int16_t ReturnRecord(const FileSpec& spec, const std::string& data, Args& a) {
        const uint32_t room = a.DataLength();
        const uint32_t need = static_cast<uint32_t>(data.size());
        if (room < need) {
            if (!spec.Variable() || room < spec.record_length) return kDataBufferTooShort;
            std::memcpy(a.data, data.data(), room);
            return kDataBufferTooShort;
        }
        if (need) std::memcpy(a.data, data.data(), need);
        *a.data_length = need;
        return kOk;
    }

    static void ReturnKey(const KeySpec& key, const std::string& data, Args& a) {
        std::string raw;
        ExtractKey(key, Bytes(data), &raw);
        if (a.key && a.key_length >= raw.size()) std::memcpy(a.key, raw.data(), raw.size());
    }

    // The record to store from the caller's data buffer.
    static int16_t RecordFromBuffer(const FileSpec& spec, const Args& a, std::string* out) {
        const uint32_t len = a.DataLength();
        if (len < spec.record_length) return kDataBufferTooShort;
        const uint32_t keep = spec.Variable() ? len : spec.record_length;
        out->assign(reinterpret_cast<const char*>(a.data), keep);
        return kOk;
    }

    struct KeyValue {
        std::string raw;
        std::string norm;
        bool null = false;
    };

    static std::vector<KeyValue> KeysOf(const FileSpec& spec, const std::string& data) {
        std::vector<KeyValue> out(spec.keys.size());
        for (std::size_t k = 0; k < spec.keys.size(); ++k) {
            ExtractKey(spec.keys[k], Bytes(data), &out[k].raw);
            out[k].null = IsNullKey(spec.keys[k], Bytes(out[k].raw));
            if (!out[k].null) NormaliseKey(spec.keys[k], spec, Bytes(out[k].raw), &out[k].norm);
        }
        return out;
    }

    static int16_t InsertEntry(Store& store, std::size_t key, bool dup, const std::string& k,
                               int64_t pos, int64_t* seq_out) {
        int64_t seq = 0;
        if (dup) {
            StmtUse s(store.next_seq);
            const int rc = s.Step();
            if (rc != SQLITE_ROW) return Store::Status(rc);
            seq = s.ColInt(0);
        }
        StmtUse s(store.key(key).insert);
        s.Blob(1, k);
        s.Int(2, seq);
        s.Int(3, pos);
        const int rc = s.Step();
        if (rc != SQLITE_DONE) {
            return (rc & 0xFF) == SQLITE_CONSTRAINT ? kDuplicateKey : Store::Status(rc);
        }
        if (seq_out) *seq_out = seq;
        return kOk;
    }

    static int16_t RemoveEntry(Store& store, std::size_t key, const std::string& k, int64_t pos) {
        StmtUse s(store.key(key).remove);
        s.Blob(1, k);
        s.Int(2, pos);
        return Store::Status(s.Step());
    }

    // pos of an entry with normalised key k, or 0.
    static int16_t EntryWithKey(Store& store, std::size_t key, const std::string& k, int64_t* pos) {
        StmtUse s(store.key(key).exists);
        s.Blob(1, k);
        const int rc = s.Step();
        *pos = rc == SQLITE_ROW ? s.ColInt(0) : 0;
        return rc == SQLITE_ROW || rc == SQLITE_DONE ? kOk : Store::Status(rc);
    }

    static int16_t ReadRecord(Store& store, int64_t pos, std::string* data, bool* found) {
        StmtUse s(store.rec_get);
        s.Int(1, pos);
        const int rc = s.Step();
        *found = rc == SQLITE_ROW;
        if (*found) *data = s.ColBlob(0);
        return rc == SQLITE_ROW || rc == SQLITE_DONE ? kOk : Store::Status(rc);
    }

    void SetLogical(Cursor& c, int key, const Found& f) {
        c.where = Where::kOn;
        c.key = key;
        c.k = f.k;
        c.seq = f.seq;
    }

    void SetRecord(Cursor& c, int64_t pos, const std::string& data) {
        c.has_phys = true;
        c.pos = pos;
        c.has_record = true;
        c.image = data;
    }

    // The key of an insert or update: a negative key number (or a file
    // without keys) leaves logical currency alone (-1 in `kn`).
    static int16_t WriteKey(const Args& a, const FileSpec& spec, int* kn) {
        *kn = (spec.keys.empty() || a.key_number < 0) ? -1 : spec.KeyIndex(a.key_number);
        if (*kn < 0 && a.key_number >= 0 && !spec.keys.empty()) return kInvalidKeyNumber;
        if (*kn >= 0 && (!a.key || a.key_length < spec.keys[*kn].Length())) {
            return kKeyBufferTooShort;
        }
        return kOk;
    }

    // After a write: the cursor stands on the written record in key `kn`
    // (nowhere when its key is null) and the key buffer holds its key.
    static void PlaceAfterWrite(Args& a, Cursor& c, int kn, const KeyValue& key, int64_t seq) {
        if (kn < 0) return;
        if (key.null) {
            c.where = Where::kNone;
        } else {
            c.where = Where::kOn;
            c.key = kn;
            c.k = key.norm;
            c.seq = seq;
        }
        std::memcpy(a.key, key.raw.data(), key.raw.size());
    }

    // ---- operations ----
    int16_t Open(Args& a);
    int16_t Close(Args& a, Cursor& c);
    int16_t Create(Args& a);
    int16_t Insert(Args& a, Cursor& c);
    int16_t Update(Args& a, Cursor& c);
    int16_t Delete(Args& a, Cursor& c);
    int16_t Get(Args& a, Cursor& c, int base, bool key_only, LockKind lock, bool wait);
    int16_t GetDirect(Args& a, Cursor& c, LockKind lock, bool wait);
    int16_t GetPosition(Args& a, Cursor& c);
    int16_t Step(Args& a, Cursor& c, int base, LockKind lock, bool wait);
    int16_t Stat(Args& a, Cursor& c);
    int16_t Unlock(Args& a, Cursor& c);
    int16_t Extended(Args& a, Cursor& c, int base);
};

namespace {

std::string PathFromKey(const Args& a) {
    if (!a.key) return {};
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(a.key, 0, a.key_length));
    const std::size_t n = end ? static_cast<std::size_t>(end - a.key) : a.key_length;
    std::string path(reinterpret_cast<const char*>(a.key), n);
    while (!path.empty() && path.back() == ' ') path.pop_back();
    return path;
}

}  // namespace

int16_t Engine::Impl::Open(Args& a) {
    const std::string path = PathFromKey(a);
    if (path.empty()) return kInvalidFileName;
    if (!a.pos_block) return kPositionBlockLength;
    if (Cursor* old = FindCursor(a.pos_block)) CloseCursor(old, a.pos_block);
    const bool exclusive = a.key_number == kOpenExclusive;
    const bool read_only = a.key_number == kOpenReadOnly;

    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno == EACCES ? kAccessDenied : kFileNotFound;
    if (!S_ISREG(st.st_mode)) return kNotABtrieveFile;

    OpenFile* f = FindFile(st.st_dev, st.st_ino);
    if (f) {
        if (f->exclusive) return kFileInUse;
        if (exclusive) return kIncompatibleMode;
    } else {
        auto nf = std::make_unique<OpenFile>();
        int16_t s = nf->lock.Open(path, exclusive);
        if (s == kAccessDenied && read_only) s = kOk;  // read-only media: no locks needed
        if (s != kOk) return s;
        Store::CleanLeftovers(path);
        // A transaction that died while committing this file (marked in the
        // lock file, or the journal beside its first file) is undone first.
        if (nf->lock.Pending()) s = ResolvePending(*nf);
        if (s == kOk && access(JournalPathFor(path).c_str(), F_OK) == 0) {
            s = ResolveJournal(JournalPathFor(path), options.lock_wait_ms);
        }
        if (s != kOk) return s;
        s = Store::Open(path, false, &nf->store);
        if (s != kOk) return s;  // nf's lock file closes with it
        nf->store->SetBusyTimeout(options.busy_wait_ms);
        nf->path = path;
        nf->dev = st.st_dev;
        nf->ino = st.st_ino;
        nf->exclusive = exclusive;
        nf->miss.resize(nf->spec().keys.size());
        f = nf.get();
        files.push_back(std::move(nf));
    }
    ++f->cursors;
    auto c = std::make_unique<Cursor>();
    c->id = next_cursor++;
    c->file = f;
    c->read_only = read_only;
    BlockHeader h{kBlockMagic, c->id, token};
    std::memcpy(a.pos_block, &h, sizeof h);
    cursors[c->id] = std::move(c);
    return kOk;
}

int16_t Engine::Impl::Close(Args& a, Cursor& c) {
    // The changes of the open transaction stay with the file until End/Abort.
    if (c.file->in_transaction && c.file->cursors == 1) return kOperationNotAllowed;
    CloseCursor(&c, a.pos_block);
    return kOk;
}

int16_t Engine::Impl::Create(Args& a) {
    const std::string path = PathFromKey(a);
    if (path.empty()) return kInvalidFileName;
    // Replacing a file cannot be undone: not inside a transaction.
    if (txn.active && a.key_number != -1) return kOperationNotAllowed;
    FileSpec spec;
    int16_t s = ParseCreateBuffer(a.data, a.DataLength(), &spec);
    if (s != kOk) return s;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (a.key_number == -1) return kFileExists;
        if (!S_ISREG(st.st_mode)) return kCreateIoError;
        if (FindFile(st.st_dev, st.st_ino)) return kFileInUse;
    }
    // The new file is written aside, then put in place while held exclusively
    // (nobody may have the file open), which takes a moment only: a process
    // opening the file meanwhile waits for it rather than failing.
    std::string tmp;
    int owner = -1;
    s = Store::BuildNew(path, spec, &tmp, &owner);
    if (s != kOk) return s;
    LockFile guard;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((s = guard.Open(path, true)) == kIncompatibleMode || s == kFileInUse) {
        // An exclusive creation that another process won meanwhile: the
        // winner's file stays, and its users need not close it for us.
        if (a.key_number == -1 && stat(path.c_str(), &st) == 0) {
            Store::Discard(tmp, owner);
            return kFileExists;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (s != kOk) {
        Store::Discard(tmp, owner);
        return s == kIncompatibleMode || s == kFileInUse ? kFileInUse : kCreateIoError;
    }
    guard.SetBriefHold(true);  // cleared (or gone) when the guard closes
    // Someone may have made the file while ours was being written.
    if (stat(path.c_str(), &st) == 0) {
        if (a.key_number == -1 || !S_ISREG(st.st_mode) || FindFile(st.st_dev, st.st_ino)) {
            Store::Discard(tmp, owner);
            return a.key_number == -1 ? kFileExists
                                      : (S_ISREG(st.st_mode) ? kFileInUse : kCreateIoError);
        }
    }
    // A transaction that died while committing the old file is undone before
    // the file goes: its journal must never reach the new one.
    for (const std::string& journal : {guard.PendingJournal(), JournalPathFor(path)}) {
        if (journal.empty() || access(journal.c_str(), F_OK) != 0) continue;
        if (ResolveJournal(journal, options.lock_wait_ms) != kOk) {
            Store::Discard(tmp, owner);
            return kFileInUse;
        }
    }
    return Store::Install(tmp, path, owner);
}

int16_t Engine::Impl::Insert(Args& a, Cursor& c) {
    if (c.read_only) return kAccessDenied;
    OpenFile& f = *c.file;
    const FileSpec& spec = f.spec();
    int kn = -1;
    int16_t s = WriteKey(a, spec, &kn);
    if (s != kOk) return s;
    std::string data;
    s = RecordFromBuffer(spec, a, &data);
    if (s != kOk) return s;
    const std::vector<KeyValue> keys = KeysOf(spec, data);
    int64_t pos = 0;
    int64_t current_seq = 0;
    s = Write(f, [&](std::vector<CacheDelta>& deltas) -> int16_t {
        // A unique key's entry has seq 0, so its primary key refuses a second
        // entry: the insert then fails with 5 and the transaction is rolled back.
        Store& store = *f.store;
        {
            StmtUse ins(store.rec_insert);
            ins.Blob(1, data);
            const int rc = ins.Step();
            if (rc != SQLITE_DONE) return Store::Status(rc);
            pos = sqlite3_last_insert_rowid(store.db());
        }
        if (const int16_t e = Remember(f, pos, true); e != kOk) return e;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (keys[k].null) continue;
            int64_t seq = 0;
            const int16_t e =
                InsertEntry(store, k, spec.keys[k].Duplicates(), keys[k].norm, pos, &seq);
            if (e != kOk) return e;
            if (static_cast<int>(k) == kn) current_seq = seq;
            if (f.miss[k].built) deltas.push_back({k, keys[k].norm, +1});
        }
        return kOk;
    });
    if (s != kOk) return s;
    SetRecord(c, pos, data);
    if (kn >= 0) PlaceAfterWrite(a, c, kn, keys[kn], current_seq);
    return kOk;
}

int16_t Engine::Impl::Update(Args& a, Cursor& c) {
    if (c.read_only) return kAccessDenied;
    if (!c.has_record) return kInvalidPositioning;
    OpenFile& f = *c.file;
    const FileSpec& spec = f.spec();
    int kn = -1;
    int16_t s = WriteKey(a, spec, &kn);
    if (s != kOk) return s;
    std::string data;
    s = RecordFromBuffer(spec, a, &data);
    if (s != kOk) return s;
    const int64_t pos = c.pos;
    const std::vector<KeyValue> fresh = KeysOf(spec, data);
    int64_t current_seq = 0;
    s = GuardedWrite(f, pos, [&]() {
        return Write(f, [&](std::vector<CacheDelta>& deltas) -> int16_t {
            Store& store = *f.store;
            std::string stored;
            bool found = false;
            int16_t e = ReadRecord(store, pos, &stored, &found);
            if (e != kOk) return e;
            // Changed or deleted by someone else since this cursor read it.
            if (!found || stored != c.image) return kConflict;
            e = Remember(f, pos, false);
            if (e != kOk) return e;
            const std::vector<KeyValue> old = KeysOf(spec, stored);
            std::vector<bool> changed(spec.keys.size());
            for (std::size_t k = 0; k < spec.keys.size(); ++k) {
                changed[k] = old[k].null != fresh[k].null || old[k].norm != fresh[k].norm;
                if (changed[k] && !spec.keys[k].Modifiable()) return kModifiableKeyValue;
            }
            for (std::size_t k = 0; k < spec.keys.size(); ++k) {
                if (!changed[k] || fresh[k].null || spec.keys[k].Duplicates()) continue;
                int64_t other = 0;
                e = EntryWithKey(store, k, fresh[k].norm, &other);
                if (e != kOk) return e;
                if (other && other != pos) return kDuplicateKey;
            }
            {
                StmtUse up(store.rec_update);
                up.Int(1, pos);
                up.Blob(2, data);
                const int rc = up.Step();
                if (rc != SQLITE_DONE) return Store::Status(rc);
            }
            for (std::size_t k = 0; k < spec.keys.size(); ++k) {
                if (!changed[k]) continue;
                if (!old[k].null) {
                    e = RemoveEntry(store, k, old[k].norm, pos);
                    if (e != kOk) return e;
                    if (f.miss[k].built) deltas.push_back({k, old[k].norm, -1});
                }
                if (!fresh[k].null) {
                    int64_t seq = 0;
                    e = InsertEntry(store, k, spec.keys[k].Duplicates(), fresh[k].norm, pos, &seq);
                    if (e != kOk) return e;
                    if (f.miss[k].built) deltas.push_back({k, fresh[k].norm, +1});
                }
            }
            if (kn >= 0 && !fresh[kn].null) {
                StmtUse q(store.key(kn).seq_of);
                q.Blob(1, fresh[kn].norm);
                q.Int(2, pos);
                if (q.Step() == SQLITE_ROW) current_seq = q.ColInt(0);
            }
            return kOk;
        });
    });
    if (s != kOk) return s;
    SetRecord(c, pos, data);
    if (c.single_lock == pos) {
        UnlockRecord(f, pos);
        c.single_lock = 0;
    }
    if (kn >= 0) PlaceAfterWrite(a, c, kn, fresh[kn], current_seq);
    return kOk;
}

int16_t Engine::Impl::Delete(Args&, Cursor& c) {
    if (c.read_only) return kAccessDenied;
    if (!c.has_record) return kInvalidPositioning;
    OpenFile& f = *c.file;
    const FileSpec& spec = f.spec();
    const int64_t pos = c.pos;
    const int16_t s = GuardedWrite(f, pos, [&]() {
        return Write(f, [&](std::vector<CacheDelta>& deltas) -> int16_t {
            Store& store = *f.store;
            std::string stored;
            bool found = false;
            int16_t e = ReadRecord(store, pos, &stored, &found);
            if (e != kOk) return e;
            if (!found || stored != c.image) return kConflict;
            e = Remember(f, pos, false);
            if (e != kOk) return e;
            const std::vector<KeyValue> old = KeysOf(spec, stored);
            for (std::size_t k = 0; k < spec.keys.size(); ++k) {
                if (old[k].null) continue;
                e = RemoveEntry(store, k, old[k].norm, pos);
                if (e != kOk) return e;
                if (f.miss[k].built) deltas.push_back({k, old[k].norm, -1});
            }
            StmtUse del(store.rec_delete);
            del.Int(1, pos);
            const int rc = del.Step();
            return rc == SQLITE_DONE ? kOk : Store::Status(rc);
        });
    });
    if (s != kOk) return s;
    ReleaseRecordLocks(c, pos);
    c.has_record = false;
    c.image.clear();
    return kOk;
}

int16_t Engine::Impl::Get(Args& a, Cursor& c, int base, bool key_only, LockKind lock, bool wait) {
    OpenFile& f = *c.file;
    const FileSpec& spec = f.spec();
    const int kn = spec.KeyIndex(a.key_number);
    if (kn < 0) return kInvalidKeyNumber;
    const KeySpec& key = spec.keys[kn];
    if (!a.key || a.key_length < key.Length()) return kKeyBufferTooShort;
    KeyStatements& ks = f.store->key(kn);

    const bool relative = base == kOpGetNext || base == kOpGetPrevious;
    if (relative) {
        if (c.where == Where::kNone) return kInvalidPositioning;
        if (c.key != kn) return kKeyNumberChanged;
    }
    std::string target;
    const bool by_value = base == kOpGetEqual || base == kOpGetGreater ||
                          base == kOpGetGreaterOrEqual || base == kOpGetLess ||
                          base == kOpGetLessOrEqual;
    if (by_value) NormaliseKey(key, spec, a.key, &target);
    if (base == kOpGetEqual && ProvenMissing(f, kn, target)) return kKeyNotFound;

    Found found;
    int16_t st = kOk;
    bool hit = false;
    auto run = [&]() {
        auto one = [&](sqlite3_stmt* stmt, bool bind_value, bool bind_pair) {
            StmtUse s(stmt);
            if (bind_value) s.Blob(1, target);
            if (bind_pair) {
                s.Blob(1, c.k);
                s.Int(2, c.seq);
                s.Int(3, 1);
            }
            return FetchFound(s, &found, &st);
        };
        switch (base) {
            case kOpGetEqual:
                return one(ks.eq, true, false);
            case kOpGetGreater:
                return one(ks.gt, true, false);
            case kOpGetGreaterOrEqual:
                return one(ks.ge, true, false);
            case kOpGetLess:
                return one(ks.lt, true, false);
            case kOpGetLessOrEqual:
                return one(ks.eq, true, false) || (st == kOk && one(ks.lt, true, false));
            case kOpGetFirst:
                return one(ks.first, false, false);
            case kOpGetLast:
                return one(ks.last, false, false);
            case kOpGetNext:
                if (c.where == Where::kAfterLast) return false;
                if (c.where == Where::kBeforeFirst) return one(ks.first, false, false);
                return lock == LockKind::kNone ? ReadAhead(c, kn, true, &found, &st)
                                               : one(ks.next, false, true);
            case kOpGetPrevious:
                if (c.where == Where::kBeforeFirst) return false;
                if (c.where == Where::kAfterLast) return one(ks.last, false, false);
                return lock == LockKind::kNone ? ReadAhead(c, kn, false, &found, &st)
                                               : one(ks.prev, false, true);
        }
        return false;
    };
    for (int attempt = 0;; ++attempt) {
        hit = run();
        if (st != kOk) return st;
        if (!hit || lock == LockKind::kNone || key_only) break;
        const int64_t locked = found.pos;
        const bool had = HoldsLock(c, locked);
        const int16_t ls = Acquire(c, locked, lock, wait);
        if (ls != kOk) return ls;
        // Locked: read again so the record returned is the one now stored.
        hit = run();
        if (st != kOk) return st;
        if (hit && found.pos == locked) break;
        if (!had) ReleaseRecordLocks(c, locked);
        if (attempt >= 3) return kRecordInUse;
    }
    if (!hit) {
        if (base == kOpGetEqual) return kKeyNotFound;
        if (base == kOpGetNext) c.where = Where::kAfterLast;
        if (base == kOpGetPrevious) c.where = Where::kBeforeFirst;
        return kEndOfFile;
    }
    int16_t result = kOk;
    if (!key_only) {
        result = ReturnRecord(spec, found.data, a);
        SetRecord(c, found.pos, found.data);
    } else {
        c.has_phys = false;
        c.has_record = false;
        c.image.clear();
    }
    SetLogical(c, kn, found);
    ReturnKey(key, found.data, a);
    return result;
}

int16_t Engine::Impl::GetDirect(Args& a, Cursor& c, LockKind lock, bool wait) {
    OpenFile& f = *c.file;
    const FileSpec& spec = f.spec();
    if (a.DataLength() < 4) return kDataBufferTooShort;
    // A negative key number (or a file without keys) leaves logical currency alone.
    const int kn = (spec.keys.empty() || a.key_number < 0) ? -1 : spec.KeyIndex(a.key_number);
    if (kn < 0 && a.key_number >= 0 && !spec.keys.empty()) return kInvalidKeyNumber;
    if (kn >= 0 && (!a.key || a.key_length < spec.keys[kn].Length())) return kKeyBufferTooShort;
    const int64_t pos = Get32(a.data);
    if (pos == 0) return kInvalidRecordAddress;
    const bool had_lock = HoldsLock(c, pos);
    if (lock != LockKind::kNone) {
        const int16_t ls = Acquire(c, pos, lock, wait);
        if (ls != kOk) return ls;
    }
    Store& store = *f.store;
    if (store.Begin(false) != kOk) return kIoError;
    std::string data;
    bool found = false;
    int16_t st = ReadRecord(store, pos, &data, &found);
    Found entry;
    bool on_key = false;
    if (st == kOk && found && kn >= 0) {
        const std::vector<KeyValue> keys = KeysOf(spec, data);
        if (!keys[kn].null) {
            StmtUse q(store.key(kn).seq_of);
            q.Blob(1, keys[kn].norm);
            q.Int(2, pos);
            if (q.Step() == SQLITE_ROW) {
                on_key = true;
                entry.k = keys[kn].norm;
                entry.seq = q.ColInt(0);
            }
        }
    }
    store.Rollback();
    if (st != kOk) return st;
    if (!found) {
        if (lock != LockKind::kNone && !had_lock) ReleaseRecordLocks(c, pos);
        return kInvalidRecordAddress;
    }
    const int16_t result = ReturnRecord(spec, data, a);
    SetRecord(c, pos, data);
    if (kn >= 0) {
        if (on_key) {
            SetLogical(c, kn, entry);
        } else {
            c.where = Where::kNone;
        }
        ReturnKey(spec.keys[kn], data, a);
    }
    return result;
}

int16_t Engine::Impl::GetPosition(Args& a, Cursor& c) {
    if (!c.has_phys) return kInvalidPositioning;
    if (a.DataLength() < 4) return kDataBufferTooShort;
    Put32(a.data, static_cast<uint32_t>(c.pos));
    *a.data_length = 4;
    return kOk;
}

int16_t Engine::Impl::Step(Args& a, Cursor& c, int base, LockKind lock, bool wait) {
    Store& store = *c.file->store;
    const bool relative = base == kOpStepNext || base == kOpStepPrevious;
    if (relative && !c.has_phys) return kInvalidPositioning;
    int64_t pos = 0;
    std::string data;
    int16_t st = kOk;
    auto run = [&]() {
        sqlite3_stmt* stmt = base == kOpStepFirst  ? store.rec_first
                             : base == kOpStepLast ? store.rec_last
                             : base == kOpStepNext ? store.rec_next
                                                   : store.rec_prev;
        StmtUse s(stmt);
        if (relative) s.Int(1, c.pos);
        const int rc = s.Step();
        if (rc == SQLITE_ROW) {
            pos = s.ColInt(0);
            data = s.ColBlob(1);
            return true;
        }
        if (rc != SQLITE_DONE) st = Store::Status(rc);
        return false;
    };
    bool hit = false;
    for (int attempt = 0;; ++attempt) {
        hit = run();
        if (st != kOk) return st;
        if (!hit || lock == LockKind::kNone) break;
        const int64_t locked = pos;
        const bool had = HoldsLock(c, locked);
        const int16_t ls = Acquire(c, locked, lock, wait);
        if (ls != kOk) return ls;
        hit = run();
        if (st != kOk) return st;
        if (hit && pos == locked) break;
        if (!had) ReleaseRecordLocks(c, locked);
        if (attempt >= 3) return kRecordInUse;
    }
    if (!hit) return kEndOfFile;
    const int16_t result = ReturnRecord(store.spec(), data, a);
    SetRecord(c, pos, data);
    c.where = Where::kNone;
    return result;
}

int16_t Engine::Impl::Stat(Args& a, Cursor& c) {
    Store& store = *c.file->store;
    const FileSpec& spec = store.spec();
    if (store.Begin(false) != kOk) return kIoError;
    uint32_t count = 0;
    std::vector<uint32_t> unique(spec.keys.size());
    int16_t st = kOk;
    {
        StmtUse s(store.rec_count);
        if (s.Step() == SQLITE_ROW) {
            count = static_cast<uint32_t>(s.ColInt(0));
        } else {
            st = kIoError;
        }
    }
    for (std::size_t k = 0; k < spec.keys.size() && st == kOk; ++k) {
        const std::string sql = "SELECT count(DISTINCT k) FROM btr_key" + std::to_string(k);
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(store.db(), sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            unique[k] = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
        } else {
            st = kIoError;
        }
        sqlite3_finalize(s);
    }
    store.Rollback();
    if (st != kOk) return st;
    const std::vector<uint8_t> out = BuildCreateBuffer(spec, count, &unique);
    if (a.DataLength() < out.size()) return kDataBufferTooShort;
    std::memcpy(a.data, out.data(), out.size());
    *a.data_length = static_cast<uint32_t>(out.size());
    return kOk;
}

int16_t Engine::Impl::Unlock(Args& a, Cursor& c) {
    if (a.key_number >= 0) {
        if (c.single_lock) {
            UnlockRecord(*c.file, c.single_lock);
            c.single_lock = 0;
        }
        return kOk;
    }
    if (a.key_number == -1) {
        if (a.DataLength() < 4) return kDataBufferTooShort;
        const int64_t pos = Get32(a.data);
        if (c.multi_locks.erase(pos)) UnlockRecord(*c.file, pos);
        return kOk;
    }
    if (a.key_number == -2) {
        for (int64_t p : c.multi_locks) UnlockRecord(*c.file, p);
        c.multi_locks.clear();
        return kOk;
    }
    return kInvalidKeyNumber;
}

int16_t Engine::Impl::Extended(Args& a, Cursor& c, int base) {
    OpenFile& f = *c.file;
    const FileSpec& spec = f.spec();
    Store& store = *f.store;
    ExtendedDescriptor d;
    const uint32_t room = a.DataLength();
    int16_t st = ParseExtendedDescriptor(a.data, room, &d);
    if (st != kOk) return st;
    if (2 + static_cast<std::size_t>(d.max_records) * d.ExtractedLength() > room) {
        return kDataMessageTooSmall;
    }
    const bool by_key = base == kOpGetNextExtended || base == kOpGetPreviousExtended;
    const bool forward = base == kOpGetNextExtended || base == kOpStepNextExtended;
    const int kn = spec.KeyIndex(a.key_number);
    if (by_key) {
        if (kn < 0) return kInvalidKeyNumber;
        if (c.where == Where::kNone) return kInvalidPositioning;
        if (c.key != kn) return kKeyNumberChanged;
    } else if (!c.has_phys) {
        return kInvalidPositioning;
    }

    const AcsSpec* acs = spec.acs.empty() ? nullptr : &spec.acs[0];
    auto matches = [&](const std::string& data) {
        bool acc = true;
        uint8_t connector = kConnectorAnd;
        for (const FilterTerm& t : d.terms) {
            bool r = false;
            const std::size_t end = static_cast<std::size_t>(t.offset) + t.length;
            const bool field = (t.comparison & kCmpField) != 0;
            const std::size_t other_end = static_cast<std::size_t>(t.other_offset) + t.length;
            if (end <= data.size() && (!field || other_end <= data.size())) {
                const uint8_t* lhs = Bytes(data) + t.offset;
                const uint8_t* rhs = field ? Bytes(data) + t.other_offset : t.value.data();
                const int cmp =
                    CompareTyped(t.type, lhs, rhs, t.length,
                                 (t.comparison & kCmpUseAcs) ? (acs ? acs : nullptr) : nullptr,
                                 (t.comparison & kCmpCaseInsensitive) != 0);
                switch (t.comparison & 0x1F) {
                    case kCmpEqual:
                        r = cmp == 0;
                        break;
                    case kCmpGreater:
                        r = cmp > 0;
                        break;
                    case kCmpLess:
                        r = cmp < 0;
                        break;
                    case kCmpNotEqual:
                        r = cmp != 0;
                        break;
                    case kCmpGreaterOrEqual:
                        r = cmp >= 0;
                        break;
                    case kCmpLessOrEqual:
                        r = cmp <= 0;
                        break;
                }
            }
            acc = connector == kConnectorOr ? (acc || r) : (acc && r);
            connector = t.connector;
        }
        return acc;
    };

    // Where the scan starts: the current entry itself ("UC") or the one after it.
    sqlite3_stmt* stmt = nullptr;
    std::string from_k;
    int64_t from_seq = 0;
    int64_t from_pos = 0;
    if (by_key) {
        stmt = forward ? store.key(kn).scan_fwd : store.key(kn).scan_bwd;
        if (c.where == Where::kOn) {
            from_k = c.k;
            from_seq = d.use_current ? c.seq : (forward ? c.seq + 1 : c.seq - 1);
            if (!d.use_current && (c.seq == (forward ? INT64_MAX : INT64_MIN))) return kEndOfFile;
        } else if ((c.where == Where::kBeforeFirst) == forward) {
            from_k.clear();
            from_seq = INT64_MIN;
            if (!forward) {
                stmt = store.key(kn).last;  // from the end backwards
            }
        } else {
            return kEndOfFile;
        }
    } else {
        stmt = forward ? store.rec_scan_fwd : store.rec_scan_bwd;
        from_pos = d.use_current ? c.pos : (forward ? c.pos + 1 : c.pos - 1);
    }

    std::vector<uint8_t> out(2);
    uint16_t count = 0;
    uint32_t rejects = 0;
    bool examined = false;
    Found last;
    st = kEndOfFile;
    if (store.Begin(false) != kOk) return kIoError;
    {
        // Backwards from the very end: no lower bound to bind, scan from the last entry.
        if (by_key && !forward && stmt == store.key(kn).last) {
            stmt = store.key(kn).scan_bwd;
            StmtUse probe(store.key(kn).last);
            Found tail;
            int16_t ps = kOk;
            if (FetchFound(probe, &tail, &ps)) {
                from_k = tail.k;
                from_seq = tail.seq;
            } else {
                store.Rollback();
                return ps != kOk ? ps : kEndOfFile;
            }
        }
        StmtUse s(stmt);
        if (by_key) {
            s.Blob(1, from_k);
            s.Int(2, from_seq);
        } else {
            s.Int(1, from_pos);
        }
        int rc;
        while ((rc = s.Step()) == SQLITE_ROW) {
            Found row;
            if (by_key) {
                row.k = s.ColBlob(0);
                row.seq = s.ColInt(1);
                row.pos = s.ColInt(2);
                row.data = s.ColBlob(3);
            } else {
                row.pos = s.ColInt(0);
                row.data = s.ColBlob(1);
            }
            examined = true;
            if (matches(row.data)) {
                const std::size_t at = out.size();
                out.resize(at + d.ExtractedLength());
                Put16(&out[at], static_cast<uint16_t>(d.ExtractedLength() - 6));
                Put32(&out[at + 2], static_cast<uint32_t>(row.pos));
                std::size_t w = at + 6;
                for (const ExtractField& fld : d.fields) {
                    for (std::size_t i = 0; i < fld.length; ++i) {
                        const std::size_t src = static_cast<std::size_t>(fld.offset) + i;
                        out[w++] = src < row.data.size() ? Bytes(row.data)[src] : 0;
                    }
                }
                ++count;
            } else {
                ++rejects;
            }
            last = std::move(row);
            if (count == d.max_records) {
                st = kOk;
                break;
            }
            if (d.reject_count && rejects >= d.reject_count) {
                st = kRejectCountReached;
                break;
            }
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) st = Store::Status(rc);
    }
    store.Rollback();
    if (st != kOk && st != kEndOfFile && st != kRejectCountReached) return st;
    Put16(out.data(), count);
    std::memcpy(a.data, out.data(), out.size());
    *a.data_length = static_cast<uint32_t>(out.size());
    if (examined) {
        SetRecord(c, last.pos, last.data);
        if (by_key) {
            SetLogical(c, kn, last);
            ReturnKey(spec.keys[kn], last.data, a);
        } else {
            c.where = Where::kNone;
        }
    } else if (by_key && st == kEndOfFile) {
        c.where = forward ? Where::kAfterLast : Where::kBeforeFirst;
    }
    return st;
}

int16_t Engine::Impl::Dispatch(Args& a) {
    CheckFork();
    int op = a.op;
    const bool concurrent = op >= kConcurrentTransaction && op < kConcurrentTransaction + 500;
    if (concurrent) op -= kConcurrentTransaction;
    const int bias = (op / 100) * 100;
    int base = op % 100;
    if (bias > 400) return kInvalidOperation;
    if (concurrent && base != kOpBeginTransaction) return kInvalidOperation;
    LockKind lock = LockKind::kNone;
    bool wait = false;
    if (bias == kSingleWaitLock || bias == kSingleNoWaitLock) lock = LockKind::kSingle;
    if (bias == kMultipleWaitLock || bias == kMultipleNoWaitLock) lock = LockKind::kMultiple;
    wait = bias == kSingleWaitLock || bias == kMultipleWaitLock;
    bool key_only = false;
    if (base >= kOpGetKeyBias + kOpGetEqual && base <= kOpGetKeyBias + kOpGetLast) {
        key_only = true;
        base -= kOpGetKeyBias;
    }

    switch (base) {
        case kOpOpen:
            return Open(a);
        case kOpCreate:
            return Create(a);
        case kOpStop:
        case kOpReset:
            CloseAll();
            return kOk;
        case kOpBeginTransaction:
            return BeginTransaction(bias);
        case kOpEndTransaction:
            return bias ? kInvalidOperation : EndTransaction();
        case kOpAbortTransaction:
            return bias ? kInvalidOperation : AbortTransaction();
        case kOpVersion:
            if (a.DataLength() < 5) return kDataBufferTooShort;
            Put16(a.data, 6);
            Put16(a.data + 2, 15);
            a.data[4] = 'N';
            *a.data_length = 5;
            return kOk;
        default:
            break;
    }
    Cursor* c = FindCursor(a.pos_block);
    switch (base) {
        case kOpClose:
        case kOpInsert:
        case kOpUpdate:
        case kOpDelete:
        case kOpGetEqual:
        case kOpGetNext:
        case kOpGetPrevious:
        case kOpGetGreater:
        case kOpGetGreaterOrEqual:
        case kOpGetLess:
        case kOpGetLessOrEqual:
        case kOpGetFirst:
        case kOpGetLast:
        case kOpStat:
        case kOpGetPosition:
        case kOpGetDirect:
        case kOpStepNext:
        case kOpUnlock:
        case kOpStepFirst:
        case kOpStepLast:
        case kOpStepPrevious:
        case kOpGetNextExtended:
        case kOpGetPreviousExtended:
        case kOpStepNextExtended:
        case kOpStepPreviousExtended:
            if (!c) return kFileNotOpen;
            break;
        default:
            return kInvalidOperation;
    }
    // Another process's transaction is being committed over this file (or
    // died doing it): wait for it, or undo it, before anything else.
    if (base != kOpClose && c->file->lock.Pending()) {
        const int16_t st = ResolvePending(*c->file);
        if (st != kOk) return st;
    }
    switch (base) {
        case kOpClose:
            return Close(a, *c);
        case kOpInsert:
            return Insert(a, *c);
        case kOpUpdate:
            return Update(a, *c);
        case kOpDelete:
            return Delete(a, *c);
        case kOpStat:
            return Stat(a, *c);
        case kOpGetPosition:
            return GetPosition(a, *c);
        case kOpGetDirect:
            return GetDirect(a, *c, lock, wait);
        case kOpUnlock:
            return Unlock(a, *c);
        case kOpStepNext:
        case kOpStepFirst:
        case kOpStepLast:
        case kOpStepPrevious:
            return Step(a, *c, base, lock, wait);
        case kOpGetNextExtended:
        case kOpGetPreviousExtended:
        case kOpStepNextExtended:
        case kOpStepPreviousExtended:
            return Extended(a, *c, base);
        default:
            return Get(a, *c, base, key_only, lock, wait);
    }
}

namespace {

// Test hook of whole-program kill tests: XFR760_TEST_KILL_AT="journal" or
// "commit:I", optionally followed by "@N", kills the process with SIGKILL at
// that step of its Nth End Transaction over several files (the first without
// "@N"): "commit:0@3" right after the first file's commit of the third.
std::function<void(const char*, int)> KillHookFromEnvironment() {
    const char* spec = std::getenv("XFR760_TEST_KILL_AT");
    if (!spec || !*spec) return {};
    std::string text = spec;
    int nth = 1;
    if (const auto at = text.find('@'); at != std::string::npos) {
        nth = std::atoi(text.c_str() + at + 1);
        text.resize(at);
    }
    std::string step = text;
    int index = -1;
    if (const auto colon = text.find(':'); colon != std::string::npos) {
        step = text.substr(0, colon);
        index = std::atoi(text.c_str() + colon + 1);
    }
    auto seen = std::make_shared<int>(0);
    return [step, index, nth, seen](const char* now, int i) {
        if (std::strcmp(now, "journal") == 0) ++*seen;
        if (step == now && (index < 0 || index == i) && *seen == nth) raise(SIGKILL);
    };
}

}  // namespace

Engine::Engine(EngineOptions options) : impl_(std::make_unique<Impl>()) {
    if (!options.commit_hook) options.commit_hook = KillHookFromEnvironment();
    impl_->options = options;
}

Engine::~Engine() {
    impl_->CheckFork();
    impl_->CloseAll();
}

int16_t Engine::Call(uint16_t operation, void* pos_block, void* data_buffer, uint32_t* data_length,
                     void* key_buffer, uint8_t key_length, int8_t key_number) {
    Args a{operation,
           pos_block,
           static_cast<uint8_t*>(data_buffer),
           data_length,
           static_cast<uint8_t*>(key_buffer),
           key_length,
           key_number};
    return impl_->Dispatch(a);
}

void Engine::CloseAll() {
    impl_->CheckFork();
    impl_->CloseAll();
}

int16_t Engine::ChangeStamp(const void* pos_block, uint64_t* stamp) {
    impl_->CheckFork();
    const Cursor* c = impl_->FindCursor(pos_block);
    if (c == nullptr || c->file == nullptr || !c->file->store) return kFileNotOpen;
    return c->file->store->ChangeStamp(stamp);
}

Engine& ProcessEngine() {
    static Engine engine;
    return engine;
}

int16_t BTRCALL(uint16_t operation, void* pos_block, void* data_buffer, uint32_t* data_length,
                void* key_buffer, uint8_t key_length, int8_t key_number) {
    return ProcessEngine().Call(operation, pos_block, data_buffer, data_length, key_buffer,
                                key_length, key_number);
}

int16_t VerifyFile(const std::string& path, std::string* report) {
    // A transaction that died while committing this file is undone first, as
    // any opener of the file does.
    for (const std::string& journal : {LockFile::PendingAt(path), JournalPathFor(path)}) {
        if (journal.empty() || access(journal.c_str(), F_OK) != 0) continue;
        const int16_t st = ResolveJournal(journal, EngineOptions{}.lock_wait_ms);
        if (st != kOk) {
            if (report)
                *report += "an interrupted transaction could not be undone: status " +
                           std::to_string(st) + "\n";
            return st;
        }
    }
    return VerifyStore(path, report);
}

}  // namespace xfr::btrieve
