// The record manager's reads: the Get operations (by key, and key-only),
// Get Direct, Get Position, the Step operations and Stat.
#include "btrieve/collate.hpp"
#include "btrieve/engine_internal.hpp"

namespace xfr::btrieve {

// Answers the key-based Gets: the key number is checked, a relative Get needs current logical
// position on the same key, and a value Get normalises the caller's key into `target` first. A Get
// Equal that ProvenMissing rules out returns key-not-found with no storage read.
int16_t Engine::Impl::Get(Args& a, Cursor& c, int base, bool key_only, LockKind lock, bool wait) {
    OpenFile& f = *c.file;
    const FileSpec& spec = f.spec();
    const int kn = spec.KeyIndex(a.key_number);
    if (kn < 0) return kInvalidKeyNumber;
    const KeySpec& key = spec.keys[kn];
    if (!a.key || a.key_length < key.Length()) return kKeyBufferTooShort;
    Storage& store = *f.store;

    const bool relative = base == kOpGetNext || base == kOpGetPrevious;
    if (relative) {
        if (c.where == Where::kNone) return kInvalidPositioning;
        if (c.key != kn) return kKeyNumberChanged;
    }
    std::string target;
    const bool by_value = base == kOpGetEqual || base == kOpGetGreater ||
                          base == kOpGetGreaterOrEqual || base == kOpGetLess ||
                          base == kOpGetLessOrEqual;
    // Only the value seeks use `target`; First, Last, Next and Previous leave it empty and seek by
    // position or currency.
    if (by_value) NormaliseKey(key, spec, a.key, &target);
    if (base == kOpGetEqual && ProvenMissing(f, kn, target)) return kKeyNotFound;

    Found found;
    int16_t st = kOk;
    bool hit = false;
    auto run = [&]() {
        auto one = [&](Seek how) {
            bool h = false;
            st = store.SeekEntry(kn, how, target, &found, &h);
            return st == kOk && h;
        };
        auto step = [&](bool next) {
            std::vector<Found> rows;
            // Asks the storage for one entry after (or before) the cursor's key value and
            // sequence; an empty result means the end of the index.
            st = store.Following(kn, next, c.k, c.seq, 1, &rows);
            if (st != kOk || rows.empty()) return false;
            found = std::move(rows.front());
            return true;
        };
        switch (base) {
            case kOpGetEqual:
                return one(Seek::kEqual);
            case kOpGetGreater:
                return one(Seek::kGreater);
            case kOpGetGreaterOrEqual:
                return one(Seek::kGreaterOrEqual);
            case kOpGetLess:
                return one(Seek::kLess);
            case kOpGetLessOrEqual:
                // Less Or Equal tries the exact value first and falls back to Less only when that
                // seek did not fail, so a storage error stops the read with its status.
                return one(Seek::kEqual) || (st == kOk && one(Seek::kLess));
            case kOpGetFirst:
                return one(Seek::kFirst);
            case kOpGetLast:
                return one(Seek::kLast);
            case kOpGetNext:
                // A cursor already past the last entry gets end-of-file again; one before the
                // first starts over at the first entry.
                if (c.where == Where::kAfterLast) return false;
                if (c.where == Where::kBeforeFirst) return one(Seek::kFirst);
                // Unlocked steps go through ReadAhead; a locking step asks the storage for exactly
                // one row through `step`.
                return lock == LockKind::kNone ? ReadAhead(c, kn, true, &found, &st) : step(true);
            case kOpGetPrevious:
                if (c.where == Where::kBeforeFirst) return false;
                if (c.where == Where::kAfterLast) return one(Seek::kLast);
                return lock == LockKind::kNone ? ReadAhead(c, kn, false, &found, &st) : step(false);
        }
        return false;
    };
    // A Get Equal that found a record is answered again from the record
    // cache (a server file's) while nothing changed. With a lock, once the
    // lock is held the record returned must be the one stored, and is read
    // again: from the cache too while it holds, as the notices of the commits
    // made before the lock was granted came ahead of its answer (a cached
    // position that another client changed meanwhile fails that check and
    // the next attempt asks the server).
    uint64_t label = 0;
    bool labeled = false;
    auto read = [&](bool may_cache) {
        labeled = false;
        if (may_cache && base == kOpGetEqual &&
            CachedEqual(f, static_cast<std::size_t>(kn), target, &found)) {
            return true;
        }
        labeled = base == kOpGetEqual && HitLabel(f, &label);
        return run();
    };
    for (int attempt = 0;; ++attempt) {
        hit = read(attempt == 0);
        if (st != kOk) return st;
        // Key-only Gets never lock, and a miss or an unlocked read needs no second look.
        if (!hit || lock == LockKind::kNone || key_only) break;
        const int64_t locked = found.pos;
        const bool had = HoldsLock(c, locked);
        const int16_t ls = Acquire(c, locked, lock, wait);
        if (ls != kOk) return ls;
        // Locked: read again so the record returned is the one now stored.
        hit = read(attempt == 0);
        if (st != kOk) return st;
        // The re-read must land on the very position just locked; otherwise the record moved or
        // changed key between the read and the lock.
        if (hit && found.pos == locked) break;
        // A lock this attempt took is dropped again, but one the cursor held before stays held.
        if (!had) ReleaseRecordLocks(c, locked);
        // Attempts 0 to 3 make four tries in all before the record counts as in use.
        if (attempt >= 3) return kRecordInUse;
    }
    // Only a Get Equal that obtained a label records its hit for later cache answers.
    if (hit && labeled) NoteRead(f, label, kn, found);
    // A miss moves Next past the last entry and Previous before the first, so a following Next or
    // Previous gets end-of-file again.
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
        // Key-only reads keep no physical position or record image, so operations needing physical
        // currency afterwards fail.
        c.has_phys = false;
        c.has_record = false;
        c.image.clear();
    }
    SetLogical(c, kn, found);
    ReturnKey(key, found.data, a);
    return result;
}

// Reads the record at the 4-byte position in the data buffer, position 0 being invalid. Any lock
// is taken before the read; the record cache is tried only for an unlocked read. The storage read
// runs inside a read-only transaction that is always rolled back.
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
    Storage& store = *f.store;
    std::string data;
    bool found = false;
    Found entry;
    bool on_key = false;
    bool entry_known = false;
    // A cache answer skips labelling, as the cache already knows the record.
    if (lock == LockKind::kNone && CachedDirect(f, pos, kn, &data, &entry, &on_key)) {
        return ReturnDirect(a, c, kn, pos, data, entry, on_key);
    }
    uint64_t label = 0;
    const bool labeled = HitLabel(f, &label);
    if (store.Begin(false) != kOk) return kIoError;
    int16_t st = store.ReadRecordAndEntry(pos, kn, &data, &found, &entry, &on_key, &entry_known);
    if (st == kOk && found && kn >= 0) {
        const std::vector<KeyValue> keys = KeysOf(spec, data);
        // A null key has no index entry, so logical currency is cleared later.
        if (keys[kn].null) {
            on_key = false;
        } else if (entry_known) {
            // The record's entry in that index, if it is the one its key gives.
            on_key = on_key && entry.k == keys[kn].norm;
        } else {
            // When the storage could not tell the entry, its sequence is looked up by the record's
            // key value and position.
            st = store.SeqOf(kn, keys[kn].norm, pos, &entry.seq, &on_key);
            if (on_key) entry.k = keys[kn].norm;
        }
    }
    store.Rollback();
    if (st != kOk) return st;
    if (!found) {
        // A record gone from that position gives back a lock this call took, not one held before.
        if (lock != LockKind::kNone && !had_lock) ReleaseRecordLocks(c, pos);
        return kInvalidRecordAddress;
    }
    if (labeled) {
        // A unique key's entry is the first (the only one) of its value.
        const bool first = kn >= 0 && on_key && !spec.keys[kn].Duplicates();
        entry.pos = pos;
        entry.data = data;
        NoteRead(f, label, first ? kn : -1, entry);
    }
    return ReturnDirect(a, c, kn, pos, data, entry, on_key);
}

// The record `pos` from the record cache, with its entry in key `kn` when
// the cache knows it (a record whose key there is null has none).
bool Engine::Impl::CachedDirect(OpenFile& f, int64_t pos, int kn, std::string* data, Found* entry,
                                bool* on_key) {
    // A cache miss sends GetDirect to the storage.
    const std::string* cached = CachedRecord(f, pos);
    if (cached == nullptr) return false;
    *on_key = false;
    if (kn >= 0) {
        KeyValue key = std::move(KeysOf(f.spec(), *cached)[kn]);
        if (!key.null) {
            Found first;
            // The cache can vouch for the record's entry only when the first cached entry of that
            // value is this very record; with a duplicate value held by another earlier record, it
            // returns false and the storage is asked instead.
            if (!CachedEqual(f, static_cast<std::size_t>(kn), key.norm, &first) ||
                first.pos != pos) {
                return false;
            }
            entry->k = std::move(key.norm);
            entry->seq = first.seq;
            *on_key = true;
        }
    }
    *data = *cached;
    return true;
}

// Copies the record and sets physical currency; with a key, logical currency follows the entry
// when the record has one and is cleared otherwise, and the key buffer is filled either way.
int16_t Engine::Impl::ReturnDirect(Args& a, Cursor& c, int kn, int64_t pos, const std::string& data,
                                   const Found& entry, bool on_key) {
    const FileSpec& spec = c.file->spec();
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

// Returns the cursor's physical position as 4 bytes; needs a record read before, not a key-only
// Get.
int16_t Engine::Impl::GetPosition(Args& a, Cursor& c) {
    if (!c.has_phys) return kInvalidPositioning;
    if (a.DataLength() < 4) return kDataBufferTooShort;
    Put32(a.data, static_cast<uint32_t>(c.pos));
    *a.data_length = 4;
    return kOk;
}

// Steps through records in physical order from the cursor's position, independent of any key.
// Locking follows Get's scheme: read, lock, re-read, and retry up to four times while the position
// changes.
int16_t Engine::Impl::Step(Args& a, Cursor& c, int base, LockKind lock, bool wait) {
    Storage& store = *c.file->store;
    const bool relative = base == kOpStepNext || base == kOpStepPrevious;
    if (relative && !c.has_phys) return kInvalidPositioning;
    int64_t pos = 0;
    std::string data;
    int16_t st = kOk;
    auto run = [&]() {
        const StepTo to = base == kOpStepFirst  ? StepTo::kFirst
                          : base == kOpStepLast ? StepTo::kLast
                          : base == kOpStepNext ? StepTo::kNext
                                                : StepTo::kPrevious;
        bool h = false;
        st = store.StepRecord(to, c.pos, &pos, &data, &h);
        return st == kOk && h;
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
    // A Step leaves no logical currency, so a following Get Next or Previous returns invalid
    // positioning.
    c.where = Where::kNone;
    return result;
}

// Counts the records and each key's distinct values in one read-only transaction, stopping at the
// first failing count, then builds the creation-layout buffer from the spec and those counts.
int16_t Engine::Impl::Stat(Args& a, Cursor& c) {
    Storage& store = *c.file->store;
    const FileSpec& spec = store.spec();
    if (store.Begin(false) != kOk) return kIoError;
    uint32_t count = 0;
    std::vector<uint32_t> unique(spec.keys.size());
    int16_t st = kOk;
    st = store.CountRecords(&count);
    for (std::size_t k = 0; k < spec.keys.size() && st == kOk; ++k) {
        st = store.CountDistinct(k, &unique[k]);
    }
    store.Rollback();
    if (st != kOk) return st;
    const std::vector<uint8_t> out = BuildCreateBuffer(spec, count, &unique);
    // A short buffer gets status 22 with nothing copied.
    if (a.DataLength() < out.size()) return kDataBufferTooShort;
    std::memcpy(a.data, out.data(), out.size());
    *a.data_length = static_cast<uint32_t>(out.size());
    return kOk;
}

}  // namespace xfr::btrieve
