// The field vector and the field index of the catalogues: VET_C.TAB holds one
// 8-byte entry per field of every layout, ILI_C.TAB where each layout's
// entries begin and how many there are. The second catalogue is appended
// behind the first, its index entries shifted past the entries already loaded.
// Module: Lib_GETVET.
#include <fstream>
#include <iterator>

#include "archive/catalogue.hpp"
#include "platform/message_box.hpp"
#include "platform/system.hpp"

namespace xfr::archive {
namespace {

// The whole file, or nothing when it is missing or empty.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out) {
    const std::optional<std::string> bytes = platform::ReadFileBytes(path);
    if (!bytes) return false;
    out.assign(bytes->begin(), bytes->end());
    return !out.empty();
}

int32_t Le32(const std::vector<uint8_t>& bytes, std::size_t at) {
    if (at + 4 > bytes.size()) return 0;
    uint32_t v = static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
                 (static_cast<uint32_t>(bytes[at + 2]) << 16) |
                 (static_cast<uint32_t>(bytes[at + 3]) << 24);
    return static_cast<int32_t>(v);
}

}  // namespace

bool Catalogue::LoadFieldVector(const std::string& name, const std::filesystem::path& folder) {
    if (stopped_) return false;
    const std::filesystem::path vet = folder / ("VET_" + name + ".TAB");
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(vet, bytes)) {
        return Fatal("File " + vet.string() + " non trovato", platform::kMbIconError);
    }
    const bool first = !vector_loaded_;
    // Entries loaded before this catalogue: the shift of its index.
    const auto shift = static_cast<int32_t>(first ? 0 : vector_.size() / kFieldEntryBytes);

    const std::filesystem::path ili = folder / ("ILI_" + name + ".TAB");
    std::vector<uint8_t> index_bytes;
    if (!ReadWholeFile(ili, index_bytes)) {
        // The vector is in; the index is not. The program stops here anyway.
        if (first) {
            vector_ = std::move(bytes);
        } else {
            vector_.insert(vector_.end(), bytes.begin(), bytes.end());
        }
        vector_loaded_ = true;
        return Fatal("File " + ili.string() + " non trovato", platform::kMbIconError);
    }

    if (first) {
        vector_ = std::move(bytes);
    } else {
        vector_.insert(vector_.end(), bytes.begin(), bytes.end());
    }
    vector_loaded_ = true;

    if (first) {
        index_.assign(kFieldIndexSlots * 2, 0);
        for (int t = 0; t < kFieldIndexSlots; ++t) {
            index_[2 * t] = Le32(index_bytes, static_cast<std::size_t>(8 * t));
            index_[2 * t + 1] = Le32(index_bytes, static_cast<std::size_t>(8 * t + 4));
        }
        return true;
    }
    for (int t = 0; t < kFieldIndexSlots; ++t) {
        const int32_t first_entry = Le32(index_bytes, static_cast<std::size_t>(8 * t));
        if (first_entry == 0) continue;
        if (index_[2 * t] != 0) {
            return Fatal("Errore caricamento del file " + ili.string() + " Tabella n. " +
                             std::to_string(t + 1),
                         platform::kMbIconError);
        }
        index_[2 * t] = first_entry + shift;
        index_[2 * t + 1] = Le32(index_bytes, static_cast<std::size_t>(8 * t + 4));
    }
    return true;
}

int32_t Catalogue::FirstEntry(int table) const {
    if (table < 1 || table > kFieldIndexSlots || index_.empty()) return 0;
    return index_[2 * (table - 1)];
}

int Catalogue::FieldCount(int table) const {
    if (table < 1 || table > kFieldIndexSlots || index_.empty()) return 0;
    return index_[2 * (table - 1) + 1];
}

FieldEntry Catalogue::GetFieldEntry(int table, int field) const {
    FieldEntry e;
    e.number = field;
    if (field < 1 || field > FieldCount(table)) return e;
    const int64_t at = (static_cast<int64_t>(FirstEntry(table)) + field - 1) * kFieldEntryBytes;
    if (at < 0 || at + kFieldEntryBytes > static_cast<int64_t>(vector_.size())) return e;
    const uint8_t* p = vector_.data() + at;
    e.bits = p[0];
    e.number = p[1] | (p[2] << 8);
    e.type = p[3];
    e.length = p[4];
    e.decimals = p[5];
    e.position = p[6] | (p[7] << 8);
    return e;
}

}  // namespace xfr::archive
