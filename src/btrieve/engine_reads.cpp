// The record manager's reads: the Get operations (by key, and key-only),
// Get Direct, Get Position, the Step operations and Stat.
#include "btrieve/collate.hpp"
#include "btrieve/engine_internal.hpp"

namespace xfr::btrieve {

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
        Statement s;
        if (s.Prepare(store.db(), sql) == SQLITE_OK && sqlite3_step(s.get()) == SQLITE_ROW) {
            unique[k] = static_cast<uint32_t>(sqlite3_column_int64(s.get(), 0));
        } else {
            st = kIoError;
        }
    }
    store.Rollback();
    if (st != kOk) return st;
    const std::vector<uint8_t> out = BuildCreateBuffer(spec, count, &unique);
    if (a.DataLength() < out.size()) return kDataBufferTooShort;
    std::memcpy(a.data, out.data(), out.size());
    *a.data_length = static_cast<uint32_t>(out.size());
    return kOk;
}

}  // namespace xfr::btrieve
