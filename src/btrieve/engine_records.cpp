// The record manager: what the operations share to read and write one record
// and its key entries, and to hand records and keys to the caller's buffers.
#include "btrieve/collate.hpp"
#include "btrieve/engine_internal.hpp"

namespace xfr::btrieve {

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
