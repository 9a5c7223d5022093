// The record manager's caches: the miss cache that answers Get Equal misses
// without SQLite (a KeyFilter of the key's values), and the entries a run of
// Get Next (or Get Previous) reads ahead. Both stay exact through the change
// counter of the lock file, or for a server's file the counter its
// connection keeps from the server's notices (PgStore::CacheCounter).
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

}  // namespace xfr::btrieve
