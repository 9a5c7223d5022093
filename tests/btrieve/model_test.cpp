// Model-based test: long random sequences of operations run on the engine and
// on a small in-memory model of a keyed file; every status, record, key and
// position must agree. The model orders keys by decoding the typed values
// (signed integers, unsigned binaries, C strings, upper-cased text,
// descending text), independently of the engine's normalised bytes.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include "backend.hpp"
#include "btr_helpers.hpp"
#include "btrieve/buffers.hpp"
#include "child.hpp"

namespace xfr::btrieve::test {
namespace {

// Record layout (24 bytes):
//   0-1  int16           key 0 segment 1 (integer)
//   2-5  text(4)         key 0 segment 2 (alternate collating: UPPER)
//   6-8  text(3)         key 1 (descending, duplicates, modifiable)
//   9-10 uint16          key 2 segment 1 (unsigned binary)
//  11-14 zstring(4)      key 2 segment 2; key 2: duplicates, modifiable, null when all NULs
//  15-23 payload
constexpr uint16_t kRecLen = 24;

std::vector<uint8_t> ModelSpec() {
    const uint16_t ext = kKeyExtendedType;
    return CreateBuffer(
        kRecLen,
        {{{1, 2, ext, kTypeInteger}, {3, 4, kKeyAlternate, 0}},
         {{7, 3, kKeyDescending | kKeyDuplicates | kKeyModifiable, 0}},
         {{10, 2, ext | kKeyDuplicates | kKeyModifiable | kKeyNullAll, kTypeUnsignedBinary},
          {12, 4, ext | kKeyDuplicates | kKeyModifiable | kKeyNullAll, kTypeZstring}}});
}

constexpr int kKeys = 3;
constexpr std::size_t kKeyLen[kKeys] = {6, 3, 6};

std::string KeyOf(const std::string& rec, int key) {
    switch (key) {
        case 0:
            return rec.substr(0, 6);
        case 1:
            return rec.substr(6, 3);
        default:
            return rec.substr(9, 6);
    }
}

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return s;
}

// Typed comparison of two raw key values.
int CompareKey(int key, const std::string& a, const std::string& b) {
    auto u8 = [](const std::string& s, int i) { return static_cast<uint8_t>(s[i]); };
    if (key == 0) {
        const int16_t ia = static_cast<int16_t>(u8(a, 0) | (u8(a, 1) << 8));
        const int16_t ib = static_cast<int16_t>(u8(b, 0) | (u8(b, 1) << 8));
        if (ia != ib) return ia < ib ? -1 : 1;
        return Sign(Upper(a.substr(2, 4)).compare(Upper(b.substr(2, 4))));
    }
    if (key == 1) return -Sign(a.compare(b));
    const int ua = u8(a, 0) | (u8(a, 1) << 8);
    const int ub = u8(b, 0) | (u8(b, 1) << 8);
    if (ua != ub) return ua < ub ? -1 : 1;
    const std::string za = a.substr(2, 4).c_str();
    const std::string zb = b.substr(2, 4).c_str();
    return Sign(za.compare(zb));
}

bool IsNull(int key, const std::string& raw) { return key == 2 && raw == std::string(6, '\0'); }

struct MRec {
    std::string data;
    std::array<uint64_t, kKeys> seq{};
};

enum class Where { kNone, kOn, kBeforeFirst, kAfterLast };

struct MCursor {
    Where where = Where::kNone;
    int key = -1;
    std::string k;  // raw key value of the entry stood on
    uint64_t seq = 0;
    bool has_phys = false;
    uint32_t pos = 0;
    bool has_record = false;
    std::string image;
};

struct Entry {
    std::string k;
    uint64_t seq;
    uint32_t pos;
};

class Model {
  public:
    std::map<uint32_t, MRec> recs;
    uint64_t counter = 0;

    // Entries of a key in key order.
    std::vector<Entry> Index(int key) const {
        std::vector<Entry> out;
        for (const auto& [pos, r] : recs) {
            const std::string k = KeyOf(r.data, key);
            if (!IsNull(key, k)) out.push_back({k, r.seq[key], pos});
        }
        std::sort(out.begin(), out.end(), [key](const Entry& a, const Entry& b) {
            const int c = CompareKey(key, a.k, b.k);
            return c != 0 ? c < 0 : a.seq < b.seq;
        });
        return out;
    }

    static bool Before(int key, const Entry& e, const std::string& k, uint64_t seq) {
        const int c = CompareKey(key, e.k, k);
        return c != 0 ? c < 0 : e.seq < seq;
    }

    bool Duplicates(int key) const { return key != 0; }

    uint64_t NewSeq(int key) { return Duplicates(key) ? ++counter : 0; }

    // Unique key 0 conflicts with another record?
    bool Conflicts(const std::string& data, std::optional<uint32_t> except) const {
        for (const auto& [pos, r] : recs) {
            if (except && *except == pos) continue;
            if (CompareKey(0, KeyOf(r.data, 0), KeyOf(data, 0)) == 0) return true;
        }
        return false;
    }
};

using Contents = std::vector<std::map<uint32_t, std::string>>;  // per file: position -> record

Contents ContentsOf(const std::vector<Model>& models) {
    Contents out(models.size());
    for (std::size_t f = 0; f < models.size(); ++f) {
        for (const auto& [pos, r] : models[f].recs) out[f][pos] = r.data;
    }
    return out;
}

// The files verify and hold exactly `expected`, as a new engine reads them.
void ExpectFilesHold(const std::vector<std::string>& paths, const Contents& expected,
                     const EngineOptions& options = {}) {
    for (std::size_t f = 0; f < paths.size(); ++f) {
        std::string report;
        if (options.archive_servers.empty()) {
            EXPECT_EQ(VerifyFile(paths[f], &report), kOk) << report;
        }
        Engine fresh(options);
        Handle h(fresh);
        ASSERT_EQ(h.Open(paths[f]), kOk);
        std::map<uint32_t, std::string> stored;
        std::string d(4096, '\0');
        for (int16_t st = h.Call(kOpStepFirst, &d, nullptr, 0); st == kOk;
             st = h.Call(kOpStepNext, &d, nullptr, 0)) {
            uint32_t pos = 0;
            ASSERT_EQ(h.Position(&pos), kOk);
            stored[pos] = d;
            d.assign(4096, '\0');
        }
        EXPECT_EQ(stored, expected[f]) << "file " << f;
    }
}

class ModelRun {
  public:
    // `paths`: the files, each with two cursors; `transactions`: Begin, End
    // and Abort come between the operations, over every file.
    ModelRun(uint32_t seed, std::vector<std::string> paths, bool transactions = false,
             EngineOptions options = {})
        : rng_(seed),
          paths_(std::move(paths)),
          transactions_(transactions),
          options_(options),
          engine_(options) {
        handles_.resize(paths_.size());
        cursors_.resize(paths_.size());
        models_.resize(paths_.size());
    }

    void Run(int operations) {
        for (std::size_t f = 0; f < paths_.size(); ++f) {
            ASSERT_EQ(Handle::Create(engine_, paths_[f], ModelSpec()), kOk);
            for (auto& h : handles_[f]) {
                h = std::make_unique<Handle>(engine_);
                ASSERT_EQ(h->Open(paths_[f]), kOk);
            }
        }
        for (step_ = 0; step_ < operations; ++step_) {
            f_ = Pick(static_cast<int>(paths_.size()));
            const int which = Pick(2);
            if (transactions_ && Pick(25) == 0) {
                DoTransaction();
            } else {
                OneOperation(which);
            }
            if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) {
                ADD_FAILURE() << "seed step " << step_ << " file " << f_ << " handle " << which
                              << " op " << last_op_;
                return;
            }
        }
        if (in_transaction_) {
            if (before_end) before_end(before_);
            ASSERT_EQ(TransactionOp(kOpEndTransaction), kOk);
        }
        // What was committed is what another engine finds.
        ExpectFilesHold(paths_, ContentsOf(models_), options_);
    }

    // Called before every End with the models as they were at Begin.
    std::function<void(const std::vector<Model>&)> before_end;
    const std::vector<Model>& models() const { return models_; }

  private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string RandomRecord() {
        static const char* texts4[] = {"ab  ", "AB  ", "b   ", "abc ", "Zz  "};
        static const char* texts3[] = {"aaa", "aab", "b  ", "zz "};
        static const uint16_t bins[] = {0, 1, 256, 65535};
        static const char* z4[] = {"", "a", "ab", "b"};
        std::string r(kRecLen, '\0');
        const int16_t i = static_cast<int16_t>((Pick(61) - 30) * 11);
        r[0] = static_cast<char>(i & 0xFF);
        r[1] = static_cast<char>((i >> 8) & 0xFF);
        r.replace(2, 4, texts4[Pick(5)]);
        r.replace(6, 3, texts3[Pick(4)]);
        const uint16_t b = bins[Pick(4)];
        r[9] = static_cast<char>(b & 0xFF);
        r[10] = static_cast<char>(b >> 8);
        const char* z = z4[Pick(4)];
        std::memcpy(&r[11], z, std::strlen(z));
        for (int p = 15; p < kRecLen; ++p) r[p] = static_cast<char>('a' + Pick(26));
        return r;
    }

    // A key value to search for: usually one that exists, sometimes any.
    std::string RandomKey(int key) {
        if (!M().recs.empty() && Pick(3) != 0) {
            auto it = M().recs.begin();
            std::advance(it, Pick(static_cast<int>(M().recs.size())));
            std::string k = KeyOf(it->second.data, key);
            if (key == 0 && Pick(2)) k = k.substr(0, 2) + Upper(k.substr(2));  // same under UPPER
            return k;
        }
        return KeyOf(RandomRecord(), key);
    }

    void Expect(MCursor& c, const std::optional<Entry>& e, int key, bool key_only, int16_t status,
                const std::string& rec, const std::string& kout) {
        ASSERT_EQ(status, e ? kOk : (expected_miss_)) << last_op_;
        if (!e) return;
        const MRec& r = M().recs.at(e->pos);
        if (!key_only) {
            ASSERT_EQ(rec.substr(0, kRecLen), r.data) << last_op_;
            c.has_phys = true;
            c.pos = e->pos;
            c.has_record = true;
            c.image = r.data;
        } else {
            c.has_phys = false;
            c.has_record = false;
        }
        ASSERT_EQ(kout.substr(0, kKeyLen[key]), KeyOf(r.data, key)) << last_op_;
        c.where = Where::kOn;
        c.key = key;
        c.k = e->k;
        c.seq = e->seq;
    }

    void OneOperation(int which) {
        Handle& h = *handles_[f_][which];
        MCursor& c = cursors_[f_][which];
        const int choice = Pick(100);
        int key = Pick(kKeys);
        std::string rec, kout;
        if (choice < 22) {
            DoInsert(h, c, Pick(4) - 1);
        } else if (choice < 30) {
            DoUpdate(h, c);
        } else if (choice < 36) {
            DoDelete(h, c);
        } else if (choice < 56) {
            // A run along the key, sometimes with the other cursor writing
            // in between.
            const bool next = Pick(2) == 0;
            const bool key_only = Pick(5) == 0;
            for (int n = 1 + Pick(6); n > 0; --n) {
                DoNextPrev(h, c, key, next, key_only);
                if (::testing::Test::HasFailure()) return;
                if (c.where == Where::kOn) key = c.key;
                if (Pick(4) == 0) {
                    Handle& other = *handles_[f_][1 - which];
                    MCursor& oc = cursors_[f_][1 - which];
                    switch (Pick(3)) {
                        case 0:
                            DoInsert(other, oc, Pick(4) - 1);
                            break;
                        case 1:
                            DoUpdate(other, oc);
                            break;
                        default:
                            DoDelete(other, oc);
                            break;
                    }
                    if (::testing::Test::HasFailure()) return;
                }
            }
        } else if (choice < 76) {
            DoSeek(h, c, key, Pick(7), Pick(4) == 0);
        } else if (choice < 86) {
            DoStep(h, c, Pick(4));
        } else {
            DoPositionDirect(h, c, Pick(kKeys + 1) - 1);
        }
    }

    void DoInsert(Handle& h, MCursor& c, int key) {
        const std::string data = RandomRecord();
        last_op_ = "insert key " + std::to_string(key);
        std::string d = data, k;
        const int16_t st = h.Call(kOpInsert, &d, &k, static_cast<int8_t>(key));
        if (M().Conflicts(data, std::nullopt)) {
            ASSERT_EQ(st, kDuplicateKey) << last_op_;
            return;
        }
        ASSERT_EQ(st, kOk) << last_op_;
        uint32_t pos = 0;
        ASSERT_EQ(h.Position(&pos), kOk);
        ASSERT_EQ(M().recs.count(pos), 0u) << "position reused while in use";
        MRec r;
        r.data = data;
        for (int i = 0; i < kKeys; ++i) r.seq[i] = M().NewSeq(i);
        M().recs[pos] = r;
        c.has_phys = true;
        c.pos = pos;
        c.has_record = true;
        c.image = data;
        if (key >= 0) {
            const std::string kv = KeyOf(data, key);
            ASSERT_EQ(k.substr(0, kKeyLen[key]), kv);
            if (IsNull(key, kv)) {
                c.where = Where::kNone;
            } else {
                c.where = Where::kOn;
                c.key = key;
                c.k = kv;
                c.seq = r.seq[key];
            }
        }
    }

    void DoUpdate(Handle& h, MCursor& c) {
        const int key = Pick(kKeys);
        last_op_ = "update key " + std::to_string(key);
        std::string data;
        if (c.has_record && Pick(2)) {
            data = c.image;  // change the payload and maybe the modifiable keys
            for (int p = 15; p < kRecLen; ++p) data[p] = static_cast<char>('a' + Pick(26));
            const std::string other = RandomRecord();
            if (Pick(2)) data.replace(6, 3, other.substr(6, 3));
            if (Pick(2)) data.replace(9, 6, other.substr(9, 6));
            if (Pick(8) == 0) data.replace(0, 6, other.substr(0, 6));
        } else {
            data = RandomRecord();
        }
        std::string d = data, k;
        const int16_t st = h.Call(kOpUpdate, &d, &k, static_cast<int8_t>(key));
        if (!c.has_record) {
            ASSERT_EQ(st, kInvalidPositioning) << last_op_;
            return;
        }
        auto it = M().recs.find(c.pos);
        if (it == M().recs.end() || it->second.data != c.image) {
            ASSERT_EQ(st, kConflict) << last_op_;
            return;
        }
        MRec& r = it->second;
        std::array<bool, kKeys> changed{};
        for (int i = 0; i < kKeys; ++i) {
            const std::string a = KeyOf(r.data, i), b = KeyOf(data, i);
            changed[i] = IsNull(i, a) != IsNull(i, b) || CompareKey(i, a, b) != 0;
        }
        if (changed[0]) {
            ASSERT_EQ(st, kModifiableKeyValue) << last_op_;
            return;
        }
        ASSERT_EQ(st, kOk) << last_op_;
        for (int i = 0; i < kKeys; ++i) {
            if (changed[i]) r.seq[i] = M().NewSeq(i);
        }
        r.data = data;
        c.image = data;
        const std::string kv = KeyOf(data, key);
        ASSERT_EQ(k.substr(0, kKeyLen[key]), kv);
        if (IsNull(key, kv)) {
            c.where = Where::kNone;
        } else {
            c.where = Where::kOn;
            c.key = key;
            c.k = kv;
            c.seq = r.seq[key];
        }
    }

    void DoDelete(Handle& h, MCursor& c) {
        last_op_ = "delete";
        const int16_t st = h.Delete();
        if (!c.has_record) {
            ASSERT_EQ(st, kInvalidPositioning);
            return;
        }
        auto it = M().recs.find(c.pos);
        if (it == M().recs.end() || it->second.data != c.image) {
            ASSERT_EQ(st, kConflict);
            return;
        }
        ASSERT_EQ(st, kOk);
        M().recs.erase(it);
        c.has_record = false;
        c.image.clear();
    }

    void DoNextPrev(Handle& h, MCursor& c, int key, bool next, bool key_only) {
        if (c.where != Where::kNone && Pick(4) != 0) key = c.key;  // mostly the same path
        last_op_ = std::string(next ? "next" : "prev") + (key_only ? " key-only" : "") + " key " +
                   std::to_string(key);
        std::string rec, kout;
        const uint16_t op = (next ? kOpGetNext : kOpGetPrevious) + (key_only ? kOpGetKeyBias : 0);
        const int16_t st = h.Get(op, "", static_cast<int8_t>(key), &rec, &kout);
        if (c.where == Where::kNone) {
            ASSERT_EQ(st, kInvalidPositioning) << last_op_;
            return;
        }
        if (c.key != key) {
            ASSERT_EQ(st, kKeyNumberChanged) << last_op_;
            return;
        }
        const std::vector<Entry> idx = M().Index(key);
        std::optional<Entry> e;
        if (next) {
            if (c.where == Where::kBeforeFirst) {
                if (!idx.empty()) e = idx.front();
            } else if (c.where == Where::kOn) {
                for (const Entry& x : idx) {
                    if (!Model::Before(key, x, c.k, c.seq) &&
                        !(CompareKey(key, x.k, c.k) == 0 && x.seq == c.seq)) {
                        e = x;
                        break;
                    }
                }
            }
        } else {
            if (c.where == Where::kAfterLast) {
                if (!idx.empty()) e = idx.back();
            } else if (c.where == Where::kOn) {
                for (auto it = idx.rbegin(); it != idx.rend(); ++it) {
                    if (Model::Before(key, *it, c.k, c.seq)) {
                        e = *it;
                        break;
                    }
                }
            }
        }
        expected_miss_ = kEndOfFile;
        Expect(c, e, key, key_only, st, rec, kout);
        if (!e) c.where = next ? Where::kAfterLast : Where::kBeforeFirst;
    }

    void DoSeek(Handle& h, MCursor& c, int key, int kind, bool key_only) {
        static const uint16_t ops[] = {kOpGetEqual, kOpGetGreater,     kOpGetGreaterOrEqual,
                                       kOpGetLess,  kOpGetLessOrEqual, kOpGetFirst,
                                       kOpGetLast};
        const uint16_t op = ops[kind];
        const std::string target = RandomKey(key);
        last_op_ = "seek op " + std::to_string(op) + (key_only ? " key-only" : "") + " key " +
                   std::to_string(key);
        std::string rec, kout;
        const int16_t st = h.Get(op + (key_only ? kOpGetKeyBias : 0), target,
                                 static_cast<int8_t>(key), &rec, &kout);
        const std::vector<Entry> idx = M().Index(key);
        std::optional<Entry> e;
        auto cmp = [&](const Entry& x) { return CompareKey(key, x.k, target); };
        switch (op) {
            case kOpGetEqual:
                for (const Entry& x : idx) {
                    if (cmp(x) == 0) {
                        e = x;
                        break;
                    }
                }
                break;
            case kOpGetGreater:
            case kOpGetGreaterOrEqual:
                for (const Entry& x : idx) {
                    if (cmp(x) > 0 || (op == kOpGetGreaterOrEqual && cmp(x) == 0)) {
                        e = x;
                        break;
                    }
                }
                break;
            case kOpGetLessOrEqual:
                for (const Entry& x : idx) {
                    if (cmp(x) == 0) {
                        e = x;
                        break;
                    }
                }
                if (e) break;
                [[fallthrough]];
            case kOpGetLess:
                for (auto it = idx.rbegin(); it != idx.rend(); ++it) {
                    if (cmp(*it) < 0) {
                        e = *it;
                        break;
                    }
                }
                break;
            case kOpGetFirst:
                if (!idx.empty()) e = idx.front();
                break;
            case kOpGetLast:
                if (!idx.empty()) e = idx.back();
                break;
        }
        expected_miss_ = op == kOpGetEqual ? kKeyNotFound : kEndOfFile;
        Expect(c, e, key, key_only, st, rec, kout);
    }

    void DoStep(Handle& h, MCursor& c, int kind) {
        static const uint16_t ops[] = {kOpStepFirst, kOpStepLast, kOpStepNext, kOpStepPrevious};
        const uint16_t op = ops[kind];
        last_op_ = "step " + std::to_string(op);
        std::string d(4096, '\0');
        const int16_t st = h.Call(op, &d, nullptr, 0);
        const bool relative = op == kOpStepNext || op == kOpStepPrevious;
        if (relative && !c.has_phys) {
            ASSERT_EQ(st, kInvalidPositioning) << last_op_;
            return;
        }
        std::optional<uint32_t> pos;
        const auto& recs = M().recs;
        if (op == kOpStepFirst && !recs.empty()) pos = recs.begin()->first;
        if (op == kOpStepLast && !recs.empty()) pos = recs.rbegin()->first;
        if (op == kOpStepNext) {
            auto it = recs.upper_bound(c.pos);
            if (it != recs.end()) pos = it->first;
        }
        if (op == kOpStepPrevious) {
            auto it = recs.lower_bound(c.pos);
            if (it != recs.begin()) pos = std::prev(it)->first;
        }
        if (!pos) {
            ASSERT_EQ(st, kEndOfFile) << last_op_;
            return;
        }
        ASSERT_EQ(st, kOk) << last_op_;
        ASSERT_EQ(d, recs.at(*pos).data) << last_op_;
        c.has_phys = true;
        c.pos = *pos;
        c.has_record = true;
        c.image = d;
        c.where = Where::kNone;
    }

    void DoPositionDirect(Handle& h, MCursor& c, int key) {
        last_op_ = "position/direct key " + std::to_string(key);
        uint32_t pos = 0;
        const int16_t st = h.Position(&pos);
        if (!c.has_phys) {
            ASSERT_EQ(st, kInvalidPositioning);
            return;
        }
        ASSERT_EQ(st, kOk);
        ASSERT_EQ(pos, c.pos);
        // Sometimes a position of another record.
        if (!M().recs.empty() && Pick(2)) {
            auto it = M().recs.begin();
            std::advance(it, Pick(static_cast<int>(M().recs.size())));
            pos = it->first;
        }
        std::string rec;
        std::string d = Le32(pos);
        d.resize(4096, '\0');
        std::string kout;
        const int16_t ds = h.Call(kOpGetDirect, &d, &kout, static_cast<int8_t>(key));
        auto it = M().recs.find(pos);
        if (it == M().recs.end()) {
            ASSERT_EQ(ds, kInvalidRecordAddress);
            return;
        }
        ASSERT_EQ(ds, kOk);
        ASSERT_EQ(d, it->second.data);
        c.has_phys = true;
        c.pos = pos;
        c.has_record = true;
        c.image = d;
        if (key >= 0) {
            const std::string kv = KeyOf(d, key);
            ASSERT_EQ(kout.substr(0, kKeyLen[key]), kv);
            if (IsNull(key, kv)) {
                c.where = Where::kNone;
            } else {
                c.where = Where::kOn;
                c.key = key;
                c.k = kv;
                c.seq = it->second.seq[key];
            }
        }
    }

    int16_t TransactionOp(uint16_t op) {
        uint8_t pb[kPositionBlockSize] = {};
        uint32_t len = 0;
        return engine_.Call(op, pb, nullptr, &len, nullptr, 0, 0);
    }

    // Begin, or End or Abort of the open transaction (now and then the ones
    // that are out of turn).
    void DoTransaction() {
        if (!in_transaction_) {
            last_op_ = "begin";
            if (Pick(8) == 0) {
                ASSERT_EQ(TransactionOp(kOpEndTransaction), kNoTransaction);
            }
            ASSERT_EQ(TransactionOp(kOpBeginTransaction), kOk);
            before_ = models_;
            in_transaction_ = true;
            return;
        }
        if (Pick(8) == 0) {
            ASSERT_EQ(TransactionOp(kOpBeginTransaction), kTransactionActive);
        }
        if (Pick(3) == 0) {
            last_op_ = "abort";
            ASSERT_EQ(TransactionOp(kOpAbortTransaction), kOk);
            models_ = before_;
        } else {
            last_op_ = "end";
            if (before_end) before_end(before_);
            ASSERT_EQ(TransactionOp(kOpEndTransaction), kOk);
        }
        in_transaction_ = false;
    }

    Model& M() { return models_[f_]; }

    std::mt19937 rng_;
    std::vector<std::string> paths_;
    bool transactions_ = false;
    EngineOptions options_;
    Engine engine_;
    std::vector<std::array<std::unique_ptr<Handle>, 2>> handles_;
    std::vector<std::array<MCursor, 2>> cursors_;
    std::vector<Model> models_;
    std::vector<Model> before_;
    bool in_transaction_ = false;
    int f_ = 0;
    int step_ = 0;
    int16_t expected_miss_ = kKeyNotFound;
    std::string last_op_;
};

// One body for both places a file can live: a local SQLite file and a file of
// an archive drive held by a PostgreSQL server.
class ModelTest : public ::testing::TestWithParam<std::tuple<uint32_t, Backend>> {
  protected:
    uint32_t Seed() const { return std::get<0>(GetParam()); }
    Backend Where() const { return std::get<1>(GetParam()); }
};

TEST_P(ModelTest, EngineAgreesWithModel) {
    XFR760_SKIP_WITHOUT_SERVER(Where());
    TempDir dir;
    ModelRun run(Seed(), {dir.File("MODEL.BTR")}, false, OptionsFor(Where(), dir.path()));
    run.Run(3000);
}

// The same operations over two files, inside and outside transactions that
// end or abort: the engine agrees with the model, whose Abort puts back both
// files as they were at Begin.
TEST_P(ModelTest, TransactionsOverTwoFilesAgreeWithModel) {
    XFR760_SKIP_WITHOUT_SERVER(Where());
    TempDir dir;
    ModelRun run(Seed() + 1, {dir.File("MODEL1.BTR"), dir.File("MODEL2.BTR")}, true,
                 OptionsFor(Where(), dir.path()));
    run.Run(4000);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest,
                         ::testing::Combine(::testing::Values(1u, 77u, 2024u),
                                            ::testing::Values(Backend::kSqlite, Backend::kServer)),
                         [](const auto& info) {
                             return std::string(BackendName(std::get<1>(info.param))) + "_" +
                                    std::to_string(std::get<0>(info.param));
                         });

// The commit over several local files under the undo journal.
class ModelKillTest : public ::testing::TestWithParam<uint32_t> {};

// The same run in a process killed at some End over both files (once the
// journal is written, or after the first or the second file's commit): a new
// engine finds the files as the model had them at that transaction's Begin,
// or, when the run ended first, as the model had them at the end.
TEST_P(ModelKillTest, KilledInsideATransactionOverTwoFilesLeavesAllOrNothing) {
    std::mt19937 pick(GetParam());
    for (const auto& [step, index] :
         {std::pair<const char*, int>{"journal", -1}, {"commit", 0}, {"commit", 1}}) {
        TempDir dir;
        const std::vector<std::string> paths = {dir.File("MODEL1.BTR"), dir.File("MODEL2.BTR")};
        const int nth = std::uniform_int_distribution<int>(2, 12)(pick);
        Child child([&, step = step, index = index](Child& ch) {
            auto send = [&](char kind, const Contents& contents) {
                std::string msg(1, kind);
                for (const auto& file : contents) {
                    msg += Le32(static_cast<uint32_t>(file.size()));
                    for (const auto& [pos, data] : file) {
                        msg += Le32(pos) + Le32(static_cast<uint32_t>(data.size())) + data;
                    }
                }
                const std::string len = Le32(static_cast<uint32_t>(msg.size()));
                ch.Write(len.data(), len.size());
                ch.Write(msg.data(), msg.size());
            };
            EngineOptions o;
            auto seen = std::make_shared<int>(0);
            o.commit_hook = [&, seen](const char* now, int i) {
                if (std::string(now) == step && i == index && ++*seen == nth) raise(SIGKILL);
            };
            ModelRun run(GetParam() + 1, paths, true, o);
            run.before_end = [&](const std::vector<Model>& before) {
                send('B', ContentsOf(before));
            };
            run.Run(4000);
            send('F', ContentsOf(run.models()));
            return ::testing::Test::HasFailure() ? 3 : 0;
        });
        const std::string out = child.Drain();
        const int exit_code = child.Wait();
        ASSERT_TRUE(exit_code == -1 || exit_code == 0) << "the run in the child failed";
        // The last complete message: what the files must hold now.
        std::string last;
        for (std::size_t at = 0; at + 4 <= out.size();) {
            const uint32_t n = FromLe32(out.substr(at, 4));
            if (at + 4 + n > out.size()) break;
            last = out.substr(at + 4, n);
            at += 4 + n;
        }
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last[0], exit_code == 0 ? 'F' : 'B') << step << " " << index << " #" << nth;
        Contents expected(paths.size());
        std::size_t at = 1;
        for (auto& file : expected) {
            const uint32_t count = FromLe32(last.substr(at, 4));
            at += 4;
            for (uint32_t r = 0; r < count; ++r) {
                const uint32_t pos = FromLe32(last.substr(at, 4));
                const uint32_t len = FromLe32(last.substr(at + 4, 4));
                file[pos] = last.substr(at + 8, len);
                at += 8 + len;
            }
        }
        SCOPED_TRACE(std::string(step) + " " + std::to_string(index) + " of End #" +
                     std::to_string(nth));
        ExpectFilesHold(paths, expected);
        EXPECT_FALSE(std::filesystem::exists(paths[0] + "-txj"));
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelKillTest, ::testing::Values(1u, 77u, 2024u));

}  // namespace
}  // namespace xfr::btrieve::test
