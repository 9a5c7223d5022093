// Loading of the record-manager files of a catalogue and the lookups into
// the merged tables.
// Module: Lib_CONFIND.
#include "archive/catalogue.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/message_box.hpp"
#include "services/catalogue_file.hpp"

namespace xfr::archive {
namespace {

// Selects which of the three catalogue files is being read: StoreRecord uses it to choose the
// decoder, and LoadBatched uses it to choose the filter term, an integer for kTab and a string
// otherwise.
enum Kind { kFil = 0, kInd = 1, kTab = 2 };

// Size of the data buffer of one Get Next Extended call.
constexpr int kExtendedBudget = 14998;

// Reads a decimal number at the start of text. Leading spaces are skipped, and the first other
// character ends the read. " 12A" gives 12, "A12" gives 0, "1 2" gives 1, and empty text gives 0,
// so the result is never negative.
int Digits(std::string_view text) {
    int v = 0;
    bool any = false;
    for (char c : text) {
        if (c < '0' || c > '9') {
            if (any || c != ' ') break;
            continue;
        }
        any = true;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The lookup key of a file's key number.
uint64_t FileKey(int file, int key) {
    // Packs the file into the high 32 bits and the key into the low ones, giving one map key per
    // pair: file 5, key 2 gives 0x0000000500000002.
    return (uint64_t{static_cast<uint32_t>(file)} << 32) | static_cast<uint32_t>(key);
}

// Drops only trailing spaces and NULs; leading blanks stay.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// Bytes [at, at + n) of a record, or less when the record is shorter.
std::string Slice(std::string_view rec, std::size_t at, std::size_t n) {
    // A start past the end gives empty text, and substr clamps n to what is left, so short records
    // yield short or empty fields instead of throwing.
    if (at >= rec.size()) return {};
    return std::string(rec.substr(at, n));
}

}  // namespace

// Little-endian signed 16-bit read: bytes 0x34 0x12 give 4660, and 0xFF 0xFF gives -1. A read past
// the end gives 0, so fields of a short record come out as 0.
int16_t Cvi(std::string_view bytes, std::size_t at) {
    if (at + 2 > bytes.size()) return 0;
    return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

// Builds the value from the highest byte (at + 3) down to the lowest, so bytes 01 00 00 00 give 1.
// A read past the end gives 0.
int32_t Cvl(std::string_view bytes, std::size_t at) {
    if (at + 4 > bytes.size()) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return static_cast<int32_t>(v);
}

// Inverse of Cvi, low byte first: Mki(2) gives the bytes 02 00. The descriptors and filter terms
// of LoadBatched are assembled from these pieces.
std::string Mki(int16_t value) {
    auto u = static_cast<uint16_t>(value);
    return std::string{static_cast<char>(u & 0xff), static_cast<char>(u >> 8)};
}

// Allocates four bytes and then overwrites every one of them, low byte first, so the fill
// character does not matter.
std::string Mkl(int32_t value) {
    auto u = static_cast<uint32_t>(value);
    std::string out = Filled(4);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((u >> (8 * i)) & 0xff);
    return out;
}

std::string Filled(std::size_t n, char c) {
    std::string s;
    s.resize(n, c);
    return s;
}

// Strips one offset of 200, 100 or 50 from a raw type code, testing the largest first: 207, 107
// and 57 all give 7, while 150 gives 50. Exactly 50, 100 or 200 give 0.
int BaseTypeCode(int raw) {
    if (raw == 50 || raw == 100 || raw == 200) return 0;
    if (raw > 200) return raw - 200;
    if (raw > 100) return raw - 100;
    if (raw > 50) return raw - 50;
    return raw;
}

// Trims trailing spaces and NULs, then leading spaces; a name made only of blanks comes back
// empty.
std::string FileDescriptor::TrimmedName() const {
    std::string n = Trimmed(name);
    std::size_t b = n.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : n.substr(b);
}

// A code keeps the file in its first three characters, the key in the next two and the segment in
// the two after: "0050102" is file 5, key 1, segment 2. A code too short for a part gives 0 for
// that part.
int KeyDescriptor::File() const { return Digits(std::string_view(code).substr(0, 3)); }
int KeyDescriptor::Key() const {
    return code.size() >= 5 ? Digits(std::string_view(code).substr(3, 2)) : 0;
}
int SegmentDescriptor::File() const { return Digits(std::string_view(code).substr(0, 3)); }
int SegmentDescriptor::Key() const {
    return code.size() >= 5 ? Digits(std::string_view(code).substr(3, 2)) : 0;
}
int SegmentDescriptor::Segment() const {
    return code.size() >= 7 ? Digits(std::string_view(code).substr(5, 2)) : 0;
}

// The flag text is two characters read as a decimal number, so " 8" and "08" both give 8.
int TableDescriptor::Flags() const { return Digits(flags_text); }

// A combo record is read at fixed offsets. Its seven-byte key starts at 9, which is the text
// FindCombo builds and binary-searches on.
std::string ComboEntry::Key() const { return Slice(record, 9, 7); }
std::string ComboEntry::Name() const { return Slice(record, 16, 20); }
std::string ComboEntry::Description() const { return Slice(record, 36, 40); }
std::string ComboEntry::Description2() const { return Slice(record, 76, 40); }
int16_t ComboEntry::FieldType() const { return Cvi(record, 116); }
char ComboEntry::CheckFlag() const { return record.size() > 118 ? record[118] : ' '; }
int32_t ComboEntry::ListLength() const { return Cvl(record, 119); }
// A list length of zero or less gives no list. A length reaching past the record is clamped by
// Slice.
std::string ComboEntry::List() const {
    int32_t n = ListLength();
    if (n <= 0) return {};
    return Slice(record, kCmbHeaderLength, static_cast<std::size_t>(n));
}

// Besides showing the text, sets stopped_, so every later LoadCatalogue returns false at once. It
// returns false so callers can pass its result on.
bool Catalogue::Fatal(const std::string& text, int style) {
    box_(text, style);
    stopped_ = true;
    abort_();
    return false;
}

// Fills the file, key, segment and table descriptors, then the lists. A second catalogue merges
// into the same tables, where later file and table entries land in the slots of their numbers.
bool Catalogue::LoadCatalogue(const std::string& name, const std::filesystem::path& tables_folder) {
    if (stopped_) return false;
    const bool merge = catalogues_loaded_ > 0;

    struct Spec {
        const char* prefix;
        int key_length;
        int extract_length;
        Kind kind;
    };
    // The key lengths match the record layouts: a three-digit file number, a seven-character key
    // or segment code, and a two-byte table number.
    const Spec specs[] = {{"FIL_", 3, kFilRecordLength, kFil},
                          {"IND_", 7, kIndRecordLength, kInd},
                          {"TAB_", 2, kTabRecordLength, kTab}};
    for (const Spec& s : specs) {
        LoadBatched(tables_folder / (std::string(s.prefix) + name + ".BTR"), s.key_length,
                    s.extract_length, s.kind);
        if (stopped_) return false;
    }

    const std::filesystem::path cmb = tables_folder / ("CMB_" + name + ".BTR");
    // FindCombo's binary search needs combos_ sorted by Key(). With one catalogue the code takes
    // the order in which the CMB file returns its records along key 1.
    LoadCombos(cmb);  // a catalogue may have no lists: none when the open fails

    // The lists of the two catalogues interleave: one sort once both are in.
    if (merge) {
        std::stable_sort(
            combos_.begin(), combos_.end(),
            [](const ComboEntry& a, const ComboEntry& b) { return a.Key() < b.Key(); });
    }
    // Counted even when the lists were missing, so the next load merges.
    ++catalogues_loaded_;

    // Optional hook; it gets MSGTAB.BTR from the same tables folder on every load.
    if (load_messages_) load_messages_(tables_folder / "MSGTAB.BTR");
    return true;
}

// FIL_, IND_ and TAB_ are read with Get Next Extended in batches of up to
// 14998 bytes: a filter on the first key field, one extracted field that
// covers the bytes the loader uses.
void Catalogue::LoadBatched(const std::filesystem::path& path, int key_length, int extract_length,
                            int kind) {
    // A catalogue without its files, or one that cannot be read, describes no
    // archive: every archive call of the run would fail. It stops the
    // program like a missing field vector.
    // Whether the file is there the record manager says: an archive drive
    // may be held by a server.
    auto unreadable = [&](int16_t status) {
        // Goes through Fatal, so every failure path below leaves stopped_ set.
        Fatal("Errore nel caricamento del file " + path.string() + " (stato " +
                  std::to_string(status) + ")",
              platform::kMbIconError);
    };
    services::CatalogueFile file(engine_);
    if (const int16_t open = file.Open(path, -2); open != 0) {
        std::error_code ec;
        // A not-found status, or a path that exists but is not a regular file such as a folder, is
        // reported as missing. Any other open failure is reported with its status.
        if (open == btrieve::kFileNotFound ||
            (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec))) {
            Fatal("File " + path.string() + " non trovato", platform::kMbIconError);
        } else {
            unreadable(open);
        }
        return;
    }

    std::string key = Filled(static_cast<std::size_t>(key_length));
    std::string data = Filled(static_cast<std::size_t>(kExtendedBudget));
    // Positions on the first record by key 0. The record read into data is not stored here: the
    // first extended batch asks with "UC" so that the current record is included, and later
    // batches use "EG" to move past the last one returned.
    int16_t status = file.Call(btrieve::kOpGetGreaterOrEqual, data, key, 0);
    if (status != 0) {
        file.Close();
        // An empty file leaves its table empty.
        if (status != btrieve::kEndOfFile && status != btrieve::kKeyNotFound) unreadable(status);
        return;
    }

    // Each returned record costs a two-byte length, four position bytes and the extracted bytes,
    // and the answer starts with a two-byte count. With an extract length of 100 this gives 14998
    // / 106 = 141 records and a buffer of 141 * 106 + 2 = 14948 bytes.
    const int per_batch = kExtendedBudget / (extract_length + 6);
    const std::size_t buffer_length =
        static_cast<std::size_t>(per_batch) * (extract_length + 6) + 2;

    // Filter term: the first key field is greater than NULs (strings) or 0.
    std::string term;
    // Each filter term gives the field type, the field length, the offset, the comparison, the
    // connector and then the value. Here it is a two-byte integer at offset 0 compared with 0.
    if (kind == kTab) {
        term += static_cast<char>(1);  // integer
        term += Mki(2);
        term += Mki(0);
        term += static_cast<char>(2);  // greater than
        term += static_cast<char>(0);  // last term
        term += Mki(0);
    } else {
        term += static_cast<char>(0);  // string
        term += Mki(static_cast<int16_t>(key_length));
        term += Mki(0);
        term += static_cast<char>(2);
        term += static_cast<char>(0);
        term += Filled(static_cast<std::size_t>(key_length));
    }

    bool first_batch = true;
    for (;;) {
        std::string descriptor;
        // The total length is patched into the first two bytes once the descriptor is complete.
        descriptor += Mki(0);  // total length, set below
        descriptor += first_batch ? "UC" : "EG";
        descriptor += Mki(0);  // maximum reject count: the engine's own
        descriptor += Mki(1);  // one filter term
        descriptor += term;
        descriptor += Mki(static_cast<int16_t>(per_batch));
        descriptor += Mki(1);  // one extracted field
        descriptor += Mki(static_cast<int16_t>(extract_length));
        descriptor += Mki(0);
        // The descriptor is short, so its size fits the 16-bit field.
        const std::string total = Mki(static_cast<int16_t>(descriptor.size()));
        descriptor[0] = total[0];
        descriptor[1] = total[1];
        first_batch = false;

        std::string buf = descriptor;
        // The same buffer carries the request in and the records out, so it must hold whichever of
        // the two is larger.
        buf.resize(std::max(buffer_length, descriptor.size()), '\0');
        status = file.Call(btrieve::kOpGetNextExtended, buf, key, 0);
        // Records come back with 0 and 60 and also with the end of the file:
        // the last batch is stored before the loop ends.
        int count = 0;
        // Each record in the answer is laid out as length (2 bytes), position (4 bytes) and data.
        // A truncated entry ends the parsing of the batch.
        if (status == 0 || status == 60 || status == 9) {
            count = std::max<int>(0, Cvi(buf, 0));
            std::size_t at = 2;
            for (int i = 0; i < count; ++i) {
                if (at + 6 > buf.size()) break;
                const auto len = static_cast<std::size_t>(static_cast<uint16_t>(Cvi(buf, at)));
                at += 6;
                if (at + len > buf.size()) break;
                // A false result means a duplicate table number. StoreRecord has already shown
                // that and called abort_, so only the file and the stop flag remain to be handled.
                if (!StoreRecord(kind, std::string_view(buf).substr(at, len), path)) {
                    file.Close();
                    stopped_ = true;
                    return;
                }
                at += len;
            }
        }
        // Only 0 and 60 carry on to another batch. Any other status ends the loop and is judged
        // below.
        if (status != 0 && status != 60) break;
        // Without this check, a batch that returns nothing would be asked for again forever.
        if (status == 0 && count == 0) break;  // a full answer without records: no progress
    }
    file.Close();
    // End of file and the filter limit are normal ends of the read; any other failing status stops
    // the run.
    if (status != 0 && status != 60 && status != btrieve::kEndOfFile &&
        status != btrieve::kFilterLimitReached) {
        unreadable(status);
    }
}

bool Catalogue::StoreRecord(int kind, std::string_view rec, const std::filesystem::path& path) {
    if (kind == kFil) {
        FileDescriptor d;
        // The file number is the three leading digits, so it cannot be negative. A later record
        // with the same number replaces the earlier one, and skipped numbers leave default slots
        // whose loaded flag is false for HasFile.
        d.number = Digits(rec.substr(0, std::min<std::size_t>(3, rec.size())));
        d.group_bits = Cvi(rec, 3);
        d.name = Slice(rec, 5, 12);
        d.compress = rec.size() > 17 ? rec[17] : ' ';
        d.variable = rec.size() > 18 ? rec[18] : ' ';
        d.record_length = Cvi(rec, 19);
        d.page_size = Cvi(rec, 21);
        d.buffer_length = Cvi(rec, 23);
        d.key_count = Cvi(rec, 25);
        d.spare = Cvi(rec, 27);
        d.location = Slice(rec, 29, 3);
        d.open_mode = Cvi(rec, 32);
        d.reserved = rec.size() > 34 ? static_cast<uint8_t>(rec[34]) : 0;
        d.spare2 = rec.size() > 35 ? rec[35] : ' ';
        d.s_char = rec.size() > 36 ? rec[36] : ' ';
        d.s_flag = d.s_char == 'S' || d.s_char == 's';
        d.loaded = true;
        if (d.number < 0) return true;
        if (static_cast<std::size_t>(d.number) >= files_.size()) {
            files_.resize(static_cast<std::size_t>(d.number) + 1);
        }
        files_[static_cast<std::size_t>(d.number)] = std::move(d);
        return true;
    }
    if (kind == kInd) {
        std::string code = Slice(rec, 0, 7);
        // An IND record whose segment part is "00" describes the key itself; every other code is
        // one of its segments.
        if (code.size() >= 7 && code.substr(5, 2) == "00") {
            KeyDescriptor k;
            k.code = std::move(code);
            k.segments = Cvi(rec, 7);
            k.length = Cvi(rec, 9);
            key_at_.emplace(FileKey(k.File(), k.Key()), keys_.size());  // the first one stays
            keys_.push_back(std::move(k));
        } else {
            SegmentDescriptor s;
            s.code = std::move(code);
            s.position = Cvi(rec, 7);
            s.length = Cvi(rec, 9);
            s.flags = Cvi(rec, 11);
            // A record of fewer than 15 bytes gets extended type 99.
            s.ext_type = rec.size() >= 15 ? Cvi(rec, 13) : int16_t{99};
            // Segment indexes are listed per file and key in load order, which is the order
            // KeySegments returns them in.
            segments_at_[FileKey(s.File(), s.Key())].push_back(segments_.size());
            segments_.push_back(std::move(s));
        }
        return true;
    }
    TableDescriptor t;
    t.table = Cvi(rec, 0);
    t.file = Cvi(rec, 2);
    t.spare = Cvi(rec, 4);
    t.description = Slice(rec, 6, 30);
    t.unused37 = Cvi(rec, 36);
    t.parent = Cvi(rec, 38);
    t.unused41 = Cvi(rec, 40);
    t.unused43 = Cvi(rec, 42);
    t.record_length = Cvi(rec, 44);
    t.flags_text = Slice(rec, 46, 2);
    t.unused49 = Cvi(rec, 48);
    t.file_length = rec.size() > 50 ? rec[50] : ' ';
    t.memo = Cvi(rec, 51);
    t.skip_combo = rec.size() > 53 ? rec[53] : ' ';
    // Table numbers of zero or less are ignored, so slot 0 is never filled and HasTable treats
    // slots whose table number is 0 as empty.
    if (t.table <= 0) return true;
    const auto slot = static_cast<std::size_t>(t.table);
    if (slot >= tables_.size()) tables_.resize(slot + 1);
    // A second record for a table that already has a file stops the load. A slot whose file is 0
    // is overwritten silently.
    if (tables_[slot].file != 0) {
        box_("Errore nel caricamento elemento Num " + std::to_string(t.table) + " del file " +
                 path.string(),
             platform::kMbOk);
        abort_();
        return false;
    }
    tables_[slot] = std::move(t);
    return true;
}

void Catalogue::LoadCombos(const std::filesystem::path& path) {
    services::CatalogueFile file(engine_);
    // A CMB file that cannot be opened leaves the lists as they are. The read stops at the first
    // nonzero status, whether it is end of file or an error.
    if (file.Open(path, -2) != 0) return;
    std::string key = Filled(7);
    std::string data = Filled(kCmbDataLength);
    int16_t status = file.Call(btrieve::kOpGetGreaterOrEqual, data, key, 1);
    while (status == 0) {
        combos_.push_back(ComboEntry{data});
        // Clears the buffer so a shorter next record carries no bytes from the previous one.
        data.assign(kCmbDataLength, '\0');
        status = file.Call(btrieve::kOpGetNext, data, key, 1);
    }
    file.Close();
}

// --- lookups ----------------------------------------------------------------

void Catalogue::ReportOutOfRange(const std::string& table_name, int index) {
    show_(90042, table_name, std::to_string(index));
}

bool Catalogue::CheckTable(int table, const char* name, bool above_zero) {
    // The valid range runs from 1, or from 0 when above_zero is false, up to TableCount().
    // Anything outside it is reported and the caller returns 0 or false.
    if (table > TableCount() || table < (above_zero ? 1 : 0)) {
        ReportOutOfRange(name, table);
        return false;
    }
    return true;
}

int Catalogue::TableFile(int table) {
    return CheckTable(table, "g_aTree NRTABIDX", true) ? tables_[table].file : 0;
}
int Catalogue::TableParent(int table) {
    return CheckTable(table, "g_aTree GETPADRE", false) ? tables_[table].parent : 0;
}
int Catalogue::TableRecordLength(int table) {
    return CheckTable(table, "g_aTree NRTABLEN", false) ? tables_[table].record_length : 0;
}
int Catalogue::TableFlags(int table) {
    return CheckTable(table, "g_aTree GETFLAGKEY", false) ? tables_[table].Flags() : 0;
}
bool Catalogue::TableIsMovement(int table) {
    if (!CheckTable(table, "g_aTree TABMOV", false)) return false;
    // Flags are decimal text: "12" sets bits 4 and 8, so the table counts as a movement table,
    // while "02" sets neither.
    const int f = tables_[table].Flags();
    return (f & 4) != 0 || (f & 8) != 0;
}
bool Catalogue::TableFileLength(int table) {
    if (!CheckTable(table, "g_aTree TABMOV", false)) return false;
    const char c = tables_[table].file_length;
    return c == 'Y' || c == 'y';
}
int Catalogue::TableMemo(int table) {
    return CheckTable(table, "g_aTree NRTABMEMO", true) ? tables_[table].memo : 0;
}
bool Catalogue::TableSkipCombo(int table) {
    if (!CheckTable(table, "g_aTree SKIPCMBVALUE", true)) return false;
    const char c = tables_[table].skip_combo;
    return c == 'Y' || c == 'y';
}

FileDescriptor Catalogue::GetFileDescriptor(int file) {
    // An out-of-range number is reported and gives a default descriptor. A number in range whose
    // slot was never loaded also gives a default descriptor, but silently.
    if (file < 0 || file > FileCount()) {
        ReportOutOfRange("g_aDesFile", file);
        return {};
    }
    return files_[static_cast<std::size_t>(file)];
}

KeyDescriptor Catalogue::GetKeyDescriptor(int index) {
    if (index < 1 || index > KeyCount()) {
        ReportOutOfRange("g_aDesKey", index);
        return {};
    }
    // Key and segment indexes start at 1 and follow load order across all catalogues.
    return keys_[static_cast<std::size_t>(index) - 1];
}

SegmentDescriptor Catalogue::GetSegmentDescriptor(int index) {
    if (index < 1 || index > SegmentCount()) {
        ReportOutOfRange("g_aDesSeg", index);
        return {};
    }
    return segments_[static_cast<std::size_t>(index) - 1];
}

TableDescriptor Catalogue::GetTableDescriptor(int table) {
    if (!CheckTable(table, "g_aTree NRTABIDX", false)) return {};
    return tables_[static_cast<std::size_t>(table)];
}

bool Catalogue::HasFile(int file) const {
    return file >= 0 && file <= FileCount() && files_[static_cast<std::size_t>(file)].loaded;
}

bool Catalogue::HasTable(int table) const {
    return table > 0 && table <= TableCount() &&
           tables_[static_cast<std::size_t>(table)].table != 0;
}

const KeyDescriptor* Catalogue::FindKey(int file, int key) const {
    const auto at = key_at_.find(FileKey(file, key));
    // The pointer goes into keys_ and holds only until a later load grows that vector.
    return at == key_at_.end() ? nullptr : &keys_[at->second];
}

std::vector<SegmentDescriptor> Catalogue::KeySegments(int file, int key) const {
    std::vector<SegmentDescriptor> out;
    const auto at = segments_at_.find(FileKey(file, key));
    if (at == segments_at_.end()) return out;
    out.reserve(at->second.size());
    for (std::size_t i : at->second) out.push_back(segments_[i]);
    return out;
}

const ComboEntry* Catalogue::FindCombo(int table, int field) const {
    // The bounds keep the key to seven characters plus NUL: table 12, field 5 gives "0012005".
    if (combos_.empty() || table < 0 || table > 9999 || field < 0 || field > 999) return nullptr;
    char key[8];
    std::snprintf(key, sizeof key, "%04d%03d", table, field);
    std::size_t low = 0;
    std::size_t high = combos_.size();
    // This is a binary search over combos_ in Key() order. The pointer returned holds only until a
    // later load changes combos_.
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const std::string k = combos_[mid].Key();
        const int c = k.compare(key);
        if (c == 0) return &combos_[mid];
        if (c < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return nullptr;
}

}  // namespace xfr::archive
