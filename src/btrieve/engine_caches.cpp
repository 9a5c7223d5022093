// The record manager's caches: the miss cache that answers Get Equal misses
// without SQLite (a KeyFilter of the key's values), the record cache that
// answers a server file's Get Equal hits and records by position again
// (HitCache), and the entries a run of Get Next (or Get Previous) reads
// ahead. All stay exact
// through the change counter of the lock file, or for a server's file the
// counter its connection keeps from the server's notices
// (PgStore::CacheCounter).
#include <algorithm>

#include "btrieve/engine_internal.hpp"

namespace xfr::btrieve {

// After a write or a commit bracketed by the change counter (`before` and
// `middle` its values before the two increments): the miss caches stay
// valid only when nobody else wrote meanwhile and `keep` (not after an
// abort, whose writes the caches had taken in).
void Engine::Impl::KeepCaches(OpenFile& f, uint64_t before, uint64_t middle, bool keep) {
    const bool alone = middle == before + 1;
    for (MissCache& mc : f.miss) {
        if (!mc.built) continue;
        if (!keep || !alone || mc.counter != before) {
            mc.built = false;
            mc.keys.Clear();
            continue;
        }
        mc.counter = middle + 1;
    }
}

// True when the cache proves that `k` is not a key of key `key`.
bool Engine::Impl::ProvenMissing(OpenFile& f, std::size_t key, const std::string& k) {
    uint64_t now = 0;
    if (!f.Counter(&now)) return false;
    MissCache& mc = f.miss[key];
    if (!mc.built || mc.counter != now) {
        mc.built = false;
        // Rebuild once the misses answered by SQLite since the set went
        // stale would have paid for it, so a file that another process
        // keeps changing costs at most about twice the plain lookups.
        if (++mc.slow_probes < 16 + mc.last_size / 16) return false;
        if (!Rebuild(f, key, now)) return false;
    }
    return !mc.keys.MayHold(k);
}

bool Engine::Impl::Rebuild(OpenFile& f, std::size_t key, uint64_t now) {
    MissCache& mc = f.miss[key];
    mc.keys.Clear();
    mc.slow_probes = 0;
    // The set answers to the counter of what it is read from: a local file's
    // shared snapshot (or the counter as it stands before the read), a
    // server's file the counter the probe was checked against.
    const uint64_t counter = f.lock.IsOpen() ? ReadCounter(f) : now;
    if (f.store->Begin(false) != kOk) return false;
    // The hashes first: the filter's size follows from their number.
    std::vector<uint64_t> hashes;
    const int16_t st =
        f.store->AllKeys(key, [&](std::string&& k) { hashes.push_back(KeyFilter::Hash(k)); });
    f.store->Rollback();
    if (st != kOk) return false;
    mc.keys.Reset(hashes.size());
    for (const uint64_t h : hashes) mc.keys.AddHash(h);
    mc.built = true;
    mc.counter = counter;
    mc.last_size = hashes.size();
    return true;
}

bool Engine::Impl::StandsOnAhead(const Cursor& c, int kn, bool next) {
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
bool Engine::Impl::ReadAhead(Cursor& c, int kn, bool next, Found* out, int16_t* st) {
    OpenFile& f = *c.file;
    const bool run = StandsOnAhead(c, kn, next);
    uint64_t counter = 0;
    const bool counted = f.Counter(&counter);
    if (run && c.ahead_at < c.ahead.size() && counted && counter == c.ahead_counter) {
        *out = c.ahead[c.ahead_at++];
        return true;
    }
    // Entries read ahead are of use only while the change counter can tell
    // whether they still hold.
    const int64_t limit = run && counted ? std::min<int64_t>(64, 2 * c.ahead.size()) : 1;
    if (f.lock.IsOpen()) counter = ReadCounter(f);
    std::vector<Found> rows;
    *st = f.store->Following(kn, next, c.k, c.seq, limit, &rows);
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

// ---- the record cache ----------------------------------------------------

// Only a server's files keep one: there a read is a round trip, where a
// local file answers it from SQLite's page cache for little more than the
// cache's own bookkeeping (measured: no difference in a run's CPU time).
bool Engine::Impl::HitLabel(OpenFile& f, uint64_t* label) {
    return f.store->Remote() && f.store->CacheCounter(label);
}

namespace {

// The cache as it answers now: nullptr when the counter moved since (or no
// cache of the file holds at this moment).
HitCache* CurrentHits(OpenFile& f) {
    HitCache& h = f.hits;
    if (!h.valid) return nullptr;
    uint64_t now = 0;
    if (!f.Counter(&now)) return nullptr;
    if (now != h.counter) {
        h.Clear();
        return nullptr;
    }
    return &h;
}

// What a record and an entry count against the bound, beside their bytes.
constexpr std::size_t kHitOverhead = 48;

void KeepRecord(HitCache& h, int64_t pos, const std::string& data) {
    const auto known = h.records.find(pos);
    if (known != h.records.end()) {
        h.bytes = h.bytes - known->second.size() + data.size();
        known->second = data;
        return;
    }
    const std::size_t add = data.size() + kHitOverhead;
    if (h.bytes + add > HitCache::kHitCacheBytes) h.Forget();
    h.bytes += add;
    h.records.emplace(pos, data);
}

void DropRecord(HitCache& h, int64_t pos) {
    const auto known = h.records.find(pos);
    if (known == h.records.end()) return;
    h.bytes -= known->second.size() + kHitOverhead;
    h.records.erase(known);
}

void KeepEntry(HitCache& h, std::size_t key, const std::string& k, int64_t seq, int64_t pos) {
    const auto [e, added] = h.equal[key].insert_or_assign(k, HitCache::Entry{seq, pos});
    if (added) h.bytes += e->first.size() + kHitOverhead;
}

// The entry of value `k` of key `key`, when it is record `pos`'s.
void DropEntry(HitCache& h, std::size_t key, const std::string& k, int64_t pos) {
    auto& values = h.equal[key];
    const auto e = values.find(k);
    if (e == values.end() || e->second.pos != pos) return;
    h.bytes -= e->first.size() + kHitOverhead;
    values.erase(e);
}

}  // namespace

bool Engine::Impl::CachedEqual(OpenFile& f, std::size_t key, const std::string& k, Found* out) {
    HitCache* h = CurrentHits(f);
    if (h == nullptr) return false;
    const auto e = h->equal[key].find(k);
    if (e == h->equal[key].end()) return false;
    const auto r = h->records.find(e->second.pos);
    if (r == h->records.end()) return false;
    out->k = k;
    out->seq = e->second.seq;
    out->pos = e->second.pos;
    out->data = r->second;
    return true;
}

const std::string* Engine::Impl::CachedRecord(OpenFile& f, int64_t pos) {
    HitCache* h = CurrentHits(f);
    if (h == nullptr) return nullptr;
    const auto r = h->records.find(pos);
    return r == h->records.end() ? nullptr : &r->second;
}

// `key`: the key whose entry `found` is the first of its value (a Get
// Equal's answer, or a unique key's entry), or -1 for the record alone.
void Engine::Impl::NoteRead(OpenFile& f, uint64_t label, int key, const Found& found) {
    HitCache& h = f.hits;
    if (!h.valid || h.counter != label) {
        h.Clear();
        h.valid = true;
        h.counter = label;
    }
    KeepRecord(h, found.pos, found.data);
    if (key >= 0) KeepEntry(h, static_cast<std::size_t>(key), found.k, found.seq, found.pos);
}

// After a write or a commit bracketed by the change counter (`before` and
// `middle` as for KeepCaches). The cache holds on only when nobody else
// wrote meanwhile; a write then takes its record in (the image written, or
// its absence), drops the entries of the key values it removed, and a
// unique key's new value points at it. A failed write leaves the cache
// nothing to trust (a commit that failed may or may not have happened).
void Engine::Impl::KeepHits(OpenFile& f, uint64_t before, uint64_t middle,
                            const WriteEffects* effects) {
    if (!f.store->Remote()) return;
    HitCache& h = f.hits;
    const bool alone = middle == before + 1;
    if (effects == nullptr || !alone || (h.valid && h.counter != before)) {
        h.Clear();
        return;
    }
    if (!h.valid && effects->pos == 0) return;
    // A write of a file the cache did not follow starts it afresh: its
    // record is known as of the counter after the write.
    h.valid = true;
    h.counter = middle + 1;
    if (effects->pos == 0) return;
    const FileSpec& spec = f.spec();
    for (const CacheDelta& d : effects->keys) {
        if (d.delta < 0) DropEntry(h, d.key, d.k, effects->pos);
    }
    if (effects->deleted) {
        DropRecord(h, effects->pos);
        return;
    }
    if (effects->data == nullptr) return;
    KeepRecord(h, effects->pos, *effects->data);
    for (const CacheDelta& d : effects->keys) {
        if (d.delta > 0 && !spec.keys[d.key].Duplicates())
            KeepEntry(h, d.key, d.k, 0, effects->pos);
    }
}

int16_t Engine::Impl::ReadForWrite(OpenFile& f, int64_t pos, uint64_t before, std::string* data,
                                   bool* found) {
    // The write lock is held, and taking it checked the file's stamp
    // (PgStore::Locked), so a commit of anyone else since the cache was read
    // has moved the counter away from before + 1.
    const HitCache& h = f.hits;
    uint64_t now = 0;
    if (h.valid && h.counter == before && f.Counter(&now) && now == before + 1) {
        const auto r = h.records.find(pos);
        if (r != h.records.end()) {
            *data = r->second;
            *found = true;
            return kOk;
        }
    }
    return ReadRecord(*f.store, pos, data, found);
}

}  // namespace xfr::btrieve
