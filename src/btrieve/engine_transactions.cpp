// The record manager's transactions: Begin, End and Abort Transaction, the
// write transaction each written file holds until End, and the commit over
// several files made all-or-nothing by the undo journal (journal.hpp) and
// the marker in each file's lock file.
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "btrieve/engine_internal.hpp"

namespace xfr::btrieve {

// A file named by the journal of a transaction being committed (or left
// by a process that died while committing): wait for its owner, or undo
// the dead owner's transaction. kOk, or 85 when the owner keeps it.
int16_t Engine::Impl::ResolvePending(OpenFile& f) {
    const uint64_t id = f.lock.Pending();
    if (id == 0) return kOk;
    const std::string journal = f.lock.PendingJournal();
    const int16_t st = journal.empty() ? kOk : ResolveJournal(journal, options.lock_wait_ms);
    if (st == kOk) f.lock.ClearPending(id);
    return st;
}

// The reads of a file share one SQLite read transaction (a snapshot, one
// shared lock and WAL read mark) while nothing was committed to the file
// since it was taken; each read checks that with one load of the change
// counter. The counter is read before the snapshot is taken: a write that
// commits after it has bumped the counter before and bumps it again after,
// so the next read sees the counter moved and takes a new snapshot, and an
// odd counter (a write under way, or its writer killed in the middle) keeps
// no snapshot at all. A record lock just taken reads afresh all the same.
// Snapshots go at Abort Transaction and when the oldest is older than
// kSnapshotLife at the next call (a snapshot pins the WAL frames other
// processes' checkpoints would otherwise copy back and reuse).
void Engine::Impl::ShareReads(OpenFile& f, bool fresh) {
    Storage& store = *f.store;
    if (f.in_transaction || store.Remote() || !f.lock.IsOpen()) return;
    const uint64_t now = f.lock.Counter();
    if (store.snapshot()) {
        if (!fresh && f.snapshot_counter == now) return;
        store.DropSnapshot();
    }
    if (now & 1) return;
    if (store.KeepSnapshot() != kOk || !store.snapshot()) return;
    f.snapshot_counter = now;
    if (!snapshots) snapshots_since = std::chrono::steady_clock::now();
    snapshots = true;
}

void Engine::Impl::DropSnapshots() {
    if (!snapshots) return;
    snapshots = false;
    for (auto& f : files) {
        if (f->store) f->store->DropSnapshot();
    }
}

void Engine::Impl::AgeSnapshots() {
    if (snapshots && std::chrono::steady_clock::now() - snapshots_since > kSnapshotLife) {
        DropSnapshots();
    }
}

// The write lock of a single write, taken when no transaction of another
// process is being committed over this file.
int16_t Engine::Impl::TakeWriteLock(OpenFile& f) {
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
int16_t Engine::Impl::EnterTransaction(OpenFile& f) {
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

void Engine::Impl::LeaveTransaction(OpenFile& f) {
    f.in_transaction = false;
    f.undo.clear();
    std::erase(txn.files, &f);
}

// Keeps the image of record `pos` as it was before the transaction, the
// first time the transaction changes it. `inserted`: the transaction has
// just made the record (it did not exist before).
int16_t Engine::Impl::Remember(OpenFile& f, int64_t pos, bool inserted) {
    // The images serve the journal of a commit over several local files; a
    // server undoes its own transaction.
    if (!f.in_transaction || f.undo.count(pos) || f.store->Remote()) return kOk;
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
                bool present = false;
                const int16_t e = f.store->SeqOf(k, keys[k].norm, pos, &img.keys[k].seq, &present);
                if (e != kOk) return e;
                if (present) {
                    img.keys[k].present = true;
                    img.keys[k].k = keys[k].norm;
                }
            }
        }
    }
    f.undo.emplace(pos, std::move(img));
    return kOk;
}

// Commits (or rolls back) one file's part of the transaction.
int16_t Engine::Impl::FinishFile(OpenFile& f, bool commit) {
    const uint64_t before = f.BeginWrite();
    int16_t st = kOk;
    if (commit) {
        st = f.store->CommitHeld();
    } else {
        f.store->RollbackHeld();
    }
    const uint64_t middle = f.EndWrite();
    KeepCaches(f, before, middle, commit && st == kOk);
    const WriteEffects none;
    KeepHits(f, before, middle, commit && st == kOk ? &none : nullptr);
    f.in_transaction = false;
    f.undo.clear();
    return st;
}

void Engine::Impl::Hook(const char* step, int index) {
    if (options.commit_hook) options.commit_hook(step, index);
}

// Releases the record locks taken inside the transaction and ends it.
void Engine::Impl::CloseTransaction() {
    for (const auto& [id, pos] : txn.locks) {
        auto it = cursors.find(id);
        if (it != cursors.end() && HoldsLock(*it->second, pos)) {
            ReleaseRecordLocks(*it->second, pos);
        }
    }
    txn = Transaction{};
}

int16_t Engine::Impl::BeginTransaction(int bias) {
    if (txn.active) return kTransactionActive;
    txn = Transaction{};
    txn.active = true;
    txn.wait = bias != kSingleNoWaitLock && bias != kMultipleNoWaitLock;
    return kOk;
}

int16_t Engine::Impl::AbortTransaction() {
    if (!txn.active) return kNoTransaction;
    DropSnapshots();
    for (OpenFile* f : txn.files) FinishFile(*f, false);
    CloseTransaction();
    return kOk;
}

int16_t Engine::Impl::EndTransaction() {
    if (!txn.active) return kNoTransaction;
    // The snapshots of the files the transaction only read stay: the change
    // counter tells the next read whether they still show the file as it is
    // (the files it wrote have none: they read inside their write transaction).
    // Files held by servers commit first, one server transaction per
    // connection; when that fails, nothing of the transaction stays.
    std::vector<OpenFile*> written;
    int16_t st = kOk;
    for (OpenFile* f : txn.files) {
        if (!f->store->Remote()) {
            written.push_back(f);
            continue;
        }
        const int16_t s = FinishFile(*f, st == kOk);
        if (st == kOk) st = s;
    }
    if (st != kOk) {
        for (OpenFile* f : written) FinishFile(*f, false);
    } else if (written.size() == 1) {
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
int16_t Engine::Impl::CommitSeveral(const std::vector<OpenFile*>& written) {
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
    UniqueFd& kept = kept_journals[paths.front()];
    int16_t st = journal.Create(paths, options.lock_wait_ms, &kept);
    const uint64_t id = (static_cast<uint64_t>(getpid()) << 32) | (++commits & 0xFFFFFFFFu);
    if (st == kOk) {
        for (OpenFile* f : written) f->lock.SetPending(id, journal.path());
        st = journal.Complete(images, options.sync_journal);
    }
    if (st != kOk) {
        for (OpenFile* f : written) FinishFile(*f, false);
        journal.Remove(&kept);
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
            journal.Remove(&kept);
            for (OpenFile* f : written) f->lock.ClearPending(id);
            return st;
        }
        Hook("commit", static_cast<int>(i));
    }
    journal.Remove(&kept);
    for (OpenFile* f : written) f->lock.ClearPending(id);
    return kOk;
}

}  // namespace xfr::btrieve
