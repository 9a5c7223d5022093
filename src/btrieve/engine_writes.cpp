// The record manager's writes: Insert, Update and Delete. Each runs through
// Engine::Impl::Write (engine_internal.hpp), which brackets it with the change
// counter and joins the client's transaction when one is open.
#include "btrieve/engine_internal.hpp"

namespace xfr::btrieve {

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
    s = Write(f, [&](WriteEffects& effects, uint64_t) -> int16_t {
        // A unique key's entry has seq 0, so its primary key refuses a second
        // entry: the insert then fails with 5 and the transaction is rolled back.
        std::vector<const std::string*> values(keys.size(), nullptr);
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (!keys[k].null) values[k] = &keys[k].norm;
        }
        std::vector<int64_t> seqs;
        if (const int16_t e = f.store->InsertWithEntries(data, values, &pos, &seqs); e != kOk) {
            return e;
        }
        if (const int16_t e = Remember(f, pos, true); e != kOk) return e;
        if (kn >= 0) current_seq = seqs[static_cast<std::size_t>(kn)];
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (!keys[k].null) effects.keys.push_back({k, keys[k].norm, +1});
        }
        effects.pos = pos;
        effects.data = &data;
        return kOk;
    });
    if (s != kOk) return s;
    SetRecord(c, pos, data);
    if (kn >= 0) PlaceAfterWrite(a, c, kn, keys[kn], current_seq);
    return kOk;
}

// The record `pos` that a write rewrites or deletes is still the one the
// cursor read: 80 when someone else changed or deleted it since. Read first
// where the storage cannot compare in the write itself (a server file's
// write does, and gives 80 there).
int16_t Engine::Impl::StillAsRead(OpenFile& f, const Cursor& c, int64_t pos, uint64_t before) {
    if (f.store->ComparesInWrite()) return kOk;
    std::string stored;
    bool found = false;
    const int16_t e = ReadForWrite(f, pos, before, &stored, &found);
    if (e != kOk) return e;
    return found && stored == c.image ? kOk : kConflict;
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
        return Write(f, [&](WriteEffects& effects, uint64_t before) -> int16_t {
            Storage& store = *f.store;
            // A server compares in the write itself (and a unique key's value
            // taken refuses the entry after that, 5).
            const bool in_write = store.ComparesInWrite();
            int16_t e = StillAsRead(f, c, pos, before);
            if (e != kOk) return e;
            e = Remember(f, pos, false);
            if (e != kOk) return e;
            const std::vector<KeyValue> old = KeysOf(spec, c.image);
            std::vector<bool> changed(spec.keys.size());
            for (std::size_t k = 0; k < spec.keys.size(); ++k) {
                changed[k] = old[k].null != fresh[k].null || old[k].norm != fresh[k].norm;
                if (changed[k] && !spec.keys[k].Modifiable()) {
                    if (in_write) {
                        if (const int16_t s = store.StillStored(pos, &c.image); s != kOk) return s;
                    }
                    return kModifiableKeyValue;
                }
            }
            for (std::size_t k = 0; k < spec.keys.size() && !in_write; ++k) {
                if (!changed[k] || fresh[k].null || spec.keys[k].Duplicates()) continue;
                int64_t other = 0;
                e = store.EntryWithKey(k, fresh[k].norm, &other);
                if (e != kOk) return e;
                if (other && other != pos) return kDuplicateKey;
            }
            std::vector<const std::string*> removes(spec.keys.size(), nullptr);
            std::vector<const std::string*> adds(spec.keys.size(), nullptr);
            for (std::size_t k = 0; k < spec.keys.size(); ++k) {
                if (!changed[k]) continue;
                if (!old[k].null) removes[k] = &old[k].norm;
                if (!fresh[k].null) adds[k] = &fresh[k].norm;
            }
            std::vector<int64_t> seqs;
            e = store.RewriteWithEntries(pos, data, removes, adds, &seqs,
                                         in_write ? &c.image : nullptr);
            if (e != kOk) return e;
            for (std::size_t k = 0; k < spec.keys.size(); ++k) {
                if (removes[k]) effects.keys.push_back({k, old[k].norm, -1});
                if (adds[k]) effects.keys.push_back({k, fresh[k].norm, +1});
            }
            effects.pos = pos;
            effects.data = &data;
            // The entry of the key path: just made, or, unchanged, a unique
            // key's (always order 0) or one to look up.
            const std::size_t path = static_cast<std::size_t>(kn);
            if (kn >= 0 && adds[path]) {
                current_seq = seqs[path];
            } else if (kn >= 0 && !fresh[path].null && spec.keys[path].Duplicates()) {
                bool on = false;
                e = store.SeqOf(path, fresh[path].norm, pos, &current_seq, &on);
                if (e != kOk) return e;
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
        return Write(f, [&](WriteEffects& effects, uint64_t before) -> int16_t {
            Storage& store = *f.store;
            const bool in_write = store.ComparesInWrite();
            int16_t e = StillAsRead(f, c, pos, before);
            if (e != kOk) return e;
            e = Remember(f, pos, false);
            if (e != kOk) return e;
            const std::vector<KeyValue> old = KeysOf(spec, c.image);
            std::vector<const std::string*> removes(spec.keys.size(), nullptr);
            for (std::size_t k = 0; k < spec.keys.size(); ++k) {
                if (old[k].null) continue;
                removes[k] = &old[k].norm;
                effects.keys.push_back({k, old[k].norm, -1});
            }
            effects.pos = pos;
            effects.deleted = true;
            return store.DeleteWithEntries(pos, removes, in_write ? &c.image : nullptr);
        });
    });
    if (s != kOk) return s;
    ReleaseRecordLocks(c, pos);
    c.has_record = false;
    c.image.clear();
    return kOk;
}

}  // namespace xfr::btrieve
