// The record manager: record locks of the lock biases (100 to 400), and the
// Unlock operation. A lock is a byte of the lock file (lockfile.hpp); locks
// belong to the process and the file, counted per record across its cursors.
#include <chrono>
#include <thread>

#include "btrieve/engine_internal.hpp"

namespace xfr::btrieve {

int16_t Engine::Impl::LockRecord(OpenFile& f, int64_t pos, bool wait) {
    int& refs = f.lock_refs[pos];
    if (refs > 0) {
        ++refs;
        return kOk;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.lock_wait_ms);
    while (!f.TryLockRecord(pos)) {
        // A lock that could not be asked (a server gone) is not a record
        // held by another client: no waiting for it.
        if (f.store->LockFailure() != kOk || !wait ||
            std::chrono::steady_clock::now() >= deadline) {
            f.lock_refs.erase(pos);
            return f.LockRefused();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    refs = 1;
    // What the lock's last holder wrote must be read: a snapshot taken before
    // is given up, even when the change counter says nothing changed (a writer
    // killed between its commit and the counter's second bump left it so).
    ShareReads(f, true);
    return kOk;
}

void Engine::Impl::UnlockRecord(OpenFile& f, int64_t pos) {
    auto it = f.lock_refs.find(pos);
    if (it == f.lock_refs.end()) return;
    if (--it->second <= 0) {
        f.lock_refs.erase(it);
        f.UnlockRecord(pos);
    }
}

int16_t Engine::Impl::Acquire(Cursor& c, int64_t pos, LockKind kind, bool wait) {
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

void Engine::Impl::ReleaseRecordLocks(Cursor& c, int64_t pos) {
    if (c.single_lock == pos) {
        UnlockRecord(*c.file, pos);
        c.single_lock = 0;
    }
    if (c.multi_locks.erase(pos)) UnlockRecord(*c.file, pos);
}

void Engine::Impl::ReleaseAllLocks(Cursor& c) {
    if (c.single_lock) UnlockRecord(*c.file, c.single_lock);
    c.single_lock = 0;
    for (int64_t p : c.multi_locks) UnlockRecord(*c.file, p);
    c.multi_locks.clear();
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

}  // namespace xfr::btrieve
