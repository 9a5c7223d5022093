// The record manager: what the operations share to read and write one record
// and its key entries, and to hand records and keys to the caller's buffers.
#include "btrieve/collate.hpp"
#include "btrieve/engine_internal.hpp"

namespace xfr::btrieve {

bool Engine::Impl::FetchFound(StmtUse& s, Found* out, int16_t* st) {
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
int16_t Engine::Impl::ReturnRecord(const FileSpec& spec, const std::string& data, Args& a) {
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

void Engine::Impl::ReturnKey(const KeySpec& key, const std::string& data, Args& a) {
    std::string raw;
    ExtractKey(key, Bytes(data), &raw);
    if (a.key && a.key_length >= raw.size()) std::memcpy(a.key, raw.data(), raw.size());
}

// The record to store from the caller's data buffer.
int16_t Engine::Impl::RecordFromBuffer(const FileSpec& spec, const Args& a, std::string* out) {
    const uint32_t len = a.DataLength();
    if (len < spec.record_length) return kDataBufferTooShort;
    const uint32_t keep = spec.Variable() ? len : spec.record_length;
    out->assign(reinterpret_cast<const char*>(a.data), keep);
    return kOk;
}

std::vector<Engine::Impl::KeyValue> Engine::Impl::KeysOf(const FileSpec& spec,
                                                         const std::string& data) {
    std::vector<KeyValue> out(spec.keys.size());
    for (std::size_t k = 0; k < spec.keys.size(); ++k) {
        ExtractKey(spec.keys[k], Bytes(data), &out[k].raw);
        out[k].null = IsNullKey(spec.keys[k], Bytes(out[k].raw));
        if (!out[k].null) NormaliseKey(spec.keys[k], spec, Bytes(out[k].raw), &out[k].norm);
    }
    return out;
}

int16_t Engine::Impl::InsertEntry(Store& store, std::size_t key, bool dup, const std::string& k,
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

int16_t Engine::Impl::RemoveEntry(Store& store, std::size_t key, const std::string& k,
                                  int64_t pos) {
    StmtUse s(store.key(key).remove);
    s.Blob(1, k);
    s.Int(2, pos);
    return Store::Status(s.Step());
}

// pos of an entry with normalised key k, or 0.
int16_t Engine::Impl::EntryWithKey(Store& store, std::size_t key, const std::string& k,
                                   int64_t* pos) {
    StmtUse s(store.key(key).exists);
    s.Blob(1, k);
    const int rc = s.Step();
    *pos = rc == SQLITE_ROW ? s.ColInt(0) : 0;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? kOk : Store::Status(rc);
}

int16_t Engine::Impl::ReadRecord(Store& store, int64_t pos, std::string* data, bool* found) {
    StmtUse s(store.rec_get);
    s.Int(1, pos);
    const int rc = s.Step();
    *found = rc == SQLITE_ROW;
    if (*found) *data = s.ColBlob(0);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? kOk : Store::Status(rc);
}

void Engine::Impl::SetLogical(Cursor& c, int key, const Found& f) {
    c.where = Where::kOn;
    c.key = key;
    c.k = f.k;
    c.seq = f.seq;
}

void Engine::Impl::SetRecord(Cursor& c, int64_t pos, const std::string& data) {
    c.has_phys = true;
    c.pos = pos;
    c.has_record = true;
    c.image = data;
}

// The key of an insert or update: a negative key number (or a file
// without keys) leaves logical currency alone (-1 in `kn`).
int16_t Engine::Impl::WriteKey(const Args& a, const FileSpec& spec, int* kn) {
    *kn = (spec.keys.empty() || a.key_number < 0) ? -1 : spec.KeyIndex(a.key_number);
    if (*kn < 0 && a.key_number >= 0 && !spec.keys.empty()) return kInvalidKeyNumber;
    if (*kn >= 0 && (!a.key || a.key_length < spec.keys[*kn].Length())) {
        return kKeyBufferTooShort;
    }
    return kOk;
}

// After a write: the cursor stands on the written record in key `kn`
// (nowhere when its key is null) and the key buffer holds its key.
void Engine::Impl::PlaceAfterWrite(Args& a, Cursor& c, int kn, const KeyValue& key, int64_t seq) {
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

}  // namespace xfr::btrieve
