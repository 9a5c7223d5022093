// Helpers of the record-manager tests: temporary folders, Create buffers laid
// out byte by byte as callers build them, and a small handle around one
// position block.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "btrieve/btrcall.hpp"

namespace xfr::btrieve::test {

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "btrtestXXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

struct Seg {
    uint16_t position;  // 1-based
    uint16_t length;
    uint16_t flags;
    uint8_t type;  // extended type, written as is
    uint8_t null_value = 0;
};
using KeyDef = std::vector<Seg>;

inline void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// The Create data buffer: file spec, one key spec per
// segment (segmented flag 16 on all but a key's last segment), then the UPPER
// alternate collating sequence when a segment asks for one.
inline std::vector<uint8_t> CreateBuffer(uint16_t record_length, const std::vector<KeyDef>& keys,
                                         uint16_t file_flags = 0) {
    std::vector<uint8_t> b;
    Put16(b, record_length);
    Put16(b, 4096);
    Put16(b, static_cast<uint16_t>(keys.size()));
    b.insert(b.end(), {' ', ' ', ' ', ' '});
    Put16(b, file_flags);
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), {0, 0});
    bool acs = false;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        for (std::size_t s = 0; s < keys[k].size(); ++s) {
            const Seg& seg = keys[k][s];
            uint16_t flags = seg.flags;
            if (s + 1 < keys[k].size()) flags |= 16;
            acs = acs || (flags & 32);
            Put16(b, seg.position);
            Put16(b, seg.length);
            Put16(b, flags);
            b.insert(b.end(), {0, 0, 0, 0});
            b.push_back(seg.type);
            b.push_back(seg.null_value);
            b.insert(b.end(), {0, 0});
            b.push_back(static_cast<uint8_t>(k));
            b.push_back(0);
        }
    }
    if (acs) {
        b.push_back(172);
        const char name[] = "UPPER   ";
        b.insert(b.end(), name, name + 8);
        for (int i = 0; i < 256; ++i) {
            b.push_back(static_cast<uint8_t>(i >= 'a' && i <= 'z' ? i - 32 : i));
        }
    }
    return b;
}

inline std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

inline uint32_t FromLe32(const std::string& s) {
    uint32_t v = 0;
    for (int i = 0; i < 4 && i < static_cast<int>(s.size()); ++i) {
        v |= static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << (8 * i);
    }
    return v;
}

// One position block on an engine.
class Handle {
  public:
    explicit Handle(Engine& e) : e_(e) { std::memset(pb_, 0, sizeof pb_); }

    int16_t Call(uint16_t op, std::string* data, std::string* key, int8_t key_number,
                 uint32_t room = 0) {
        std::string& d = data ? *data : scratch_;
        std::string& k = key ? *key : kscratch_;
        if (room > d.size()) d.resize(room, '\0');
        uint32_t len = static_cast<uint32_t>(d.size());
        if (k.size() < 255) k.resize(255, '\0');
        const int16_t st = e_.Call(op, pb_, d.data(), &len, k.data(), 255, key_number);
        last_length = len;
        if (len < d.size() && (st == kOk || op == kOpStat)) d.resize(len);
        return st;
    }

    static int16_t Create(Engine& e, const std::string& path, const std::vector<uint8_t>& spec,
                          int8_t mode = 0) {
        std::vector<uint8_t> d = spec;
        uint32_t len = static_cast<uint32_t>(d.size());
        std::string key = path;
        key.push_back('\0');
        uint8_t pb[128] = {};
        return e.Call(kOpCreate, pb, d.data(), &len, key.data(), static_cast<uint8_t>(key.size()),
                      mode);
    }

    int16_t Open(const std::string& path, int8_t mode = 0) {
        std::string key = path;
        key.push_back('\0');
        uint32_t len = 0;
        return e_.Call(kOpOpen, pb_, nullptr, &len, key.data(), static_cast<uint8_t>(key.size()),
                       mode);
    }
    int16_t Close() { return Call(kOpClose, nullptr, nullptr, 0); }

    int16_t Insert(const std::string& record, int8_t key_number = 0) {
        std::string d = record;
        std::string k;
        return Call(kOpInsert, &d, &k, key_number);
    }
    int16_t Update(const std::string& record, int8_t key_number = 0) {
        std::string d = record;
        std::string k;
        return Call(kOpUpdate, &d, &k, key_number);
    }
    int16_t Delete() { return Call(kOpDelete, nullptr, nullptr, 0); }

    // A Get operation: `key` in, the record into `record`, the key out into *key_out.
    int16_t Get(uint16_t op, const std::string& key, int8_t key_number, std::string* record,
                std::string* key_out = nullptr, uint32_t room = 4096) {
        std::string d(room, '\0');
        std::string k = key;
        const int16_t st = Call(op, &d, &k, key_number);
        if (record) *record = st == kOk ? d : std::string();
        if (key_out) *key_out = k;
        return st;
    }

    int16_t Position(uint32_t* pos) {
        std::string d(4, '\0');
        const int16_t st = Call(kOpGetPosition, &d, nullptr, 0);
        *pos = FromLe32(d);
        return st;
    }

    int16_t Direct(uint32_t pos, int8_t key_number, std::string* record, uint16_t bias = 0) {
        std::string d = Le32(pos);
        d.resize(4096, '\0');
        std::string k;
        const int16_t st = Call(kOpGetDirect + bias, &d, &k, key_number);
        if (record) *record = st == kOk ? d : std::string();
        return st;
    }

    int16_t Unlock(int8_t key_number, uint32_t pos = 0) {
        std::string d = Le32(pos);
        return Call(kOpUnlock, &d, nullptr, key_number);
    }

    // The file's change stamp, as the engine gives it for this block.
    int16_t Stamp(uint64_t* stamp) const { return e_.ChangeStamp(pb_, stamp); }
    int16_t Hold(int wait_ms) { return e_.HoldFile(pb_, wait_ms); }
    void ReleaseHold() { e_.ReleaseFileHold(pb_); }

    uint32_t last_length = 0;

  private:
    Engine& e_;
    uint8_t pb_[128];
    std::string scratch_, kscratch_;
};

}  // namespace xfr::btrieve::test
