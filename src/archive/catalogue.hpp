#pragma once
// The archive catalogue: the files, keys, record layouts, fields and list
// values of the return program's archives, loaded at start-up from the two
// catalogues "760" and "TCO" and merged into one set of tables.
//
// Catalogue files of catalogue C:
//   VET_C.TAB, ILI_C.TAB   field vector and field index (plain binary files),
//                          in the program drive's year folder;
//   FIL_C.BTR, IND_C.BTR,  record-manager files in the tables folder;
//   TAB_C.BTR, CMB_C.BTR
//   MSGTAB.BTR             the suite's messages, reloaded after each catalogue.
//
// The catalogue holds no global state: the run owns one Catalogue and passes it
// on. Lookups out of range show message 90042 and give 0 or an empty value.
// Module: Lib_CONFIND.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "services/message_table.hpp"

namespace xfr::btrieve {
class Engine;
}

namespace xfr::archive {

// Record lengths of the catalogue files (the bytes the loader reads).
inline constexpr int kFilRecordLength = 38;
inline constexpr int kIndRecordLength = 15;
inline constexpr int kTabRecordLength = 54;
inline constexpr int kCmbHeaderLength = 123;  // bytes before the list of values
inline constexpr int kCmbDataLength = 5500;
inline constexpr int kFieldIndexSlots = 999;
inline constexpr int kFieldIndexBytes = kFieldIndexSlots * 8;  // 7992
inline constexpr int kFieldEntryBytes = 8;

// One Btrieve file of the catalogue (FIL_ record).
struct FileDescriptor {
    int number = 0;             // bytes 1-3, three digits
    int16_t group_bits = 0;     // bytes 4-5: non-zero marks a company file
    std::string name;           // bytes 6-17, blank padded (kept as stored)
    char compress = ' ';        // byte 18, 'Y' = data compression
    char variable = ' ';        // byte 19, 'Y' = variable-length records
    int16_t record_length = 0;  // bytes 20-21
    int16_t page_size = 0;      // bytes 22-23
    int16_t buffer_length = 0;  // bytes 24-25
    int16_t key_count = 0;      // bytes 26-27
    int16_t spare = 0;          // bytes 28-29
    std::string location;       // bytes 30-32: PRG, TAB, ARC, TMP, DB_, OLD or a program code
    int16_t open_mode = 0;      // bytes 33-34: replaces the caller's mode when not 0
    uint8_t reserved = 0;       // byte 35: copied into the creation buffer
    char spare2 = ' ';          // byte 36
    bool s_flag = false;        // byte 37: 'S' or 's'
    char s_char = ' ';          // byte 37 as stored
    bool loaded = false;        // a record of the file catalogue filled this slot

    // The file name without its padding.
    std::string TrimmedName() const;
};

// A key of a file (IND_ record with segment "00").
struct KeyDescriptor {
    std::string code;      // file (3 digits), key (2 digits, from 1), "00"
    int16_t segments = 0;  // bytes 8-9: number of segments
    int16_t length = 0;    // bytes 10-11: total key length

    int File() const;
    int Key() const;
};

// A key segment (IND_ record with a segment number above "00").
struct SegmentDescriptor {
    std::string code;       // file (3 digits), key (2 digits), segment (2 digits)
    int16_t position = 0;   // bytes 8-9: 1-based record byte
    int16_t length = 0;     // bytes 10-11
    int16_t flags = 0;      // bytes 12-13: Btrieve key flags
    int16_t ext_type = 99;  // bytes 14-15: extended key type, 99 = none

    int File() const;
    int Key() const;
    int Segment() const;
};

// A record layout (TAB_ record).
struct TableDescriptor {
    int16_t table = 0;          // bytes 1-2
    int16_t file = 0;           // bytes 3-4: 0 = not stored in an archive
    int16_t spare = 0;          // bytes 5-6
    std::string description;    // bytes 7-36: the layout's name (not used by the system)
    int16_t unused37 = 0;       // bytes 37-38
    int16_t parent = 0;         // bytes 39-40
    int16_t unused41 = 0;       // bytes 41-42
    int16_t unused43 = 0;       // bytes 43-44
    int16_t record_length = 0;  // bytes 45-46
    std::string flags_text;     // bytes 47-48: a number in two characters
    int16_t unused49 = 0;       // bytes 49-50
    char file_length = ' ';     // byte 51: 'Y' = use the file's buffer length
    int16_t memo = 0;           // bytes 52-53
    char skip_combo = ' ';      // byte 54: 'Y' = no message for a field without a list

    // The number held by bytes 47-48.
    int Flags() const;
};

// The list of allowed values of one list field (CMB_ record).
struct ComboEntry {
    std::string record;  // the record as read (bytes 1-9 are not used)

    std::string Key() const;           // bytes 10-16: table (4 digits) & field (3 digits)
    std::string Name() const;          // bytes 17-36
    std::string Description() const;   // bytes 37-76
    std::string Description2() const;  // bytes 77-116
    int16_t FieldType() const;         // bytes 117-118
    char CheckFlag() const;            // byte 119: '0' = check the value
    int32_t ListLength() const;        // bytes 120-123
    std::string List() const;          // from byte 124, ListLength bytes (or what the record holds)
};

// One 8-byte entry of the field vector, as the field register holds it.
struct FieldEntry {
    uint8_t bits = 0;  // applicability bits: 1 companies, 2 entities
    int number = 0;    // the field's progressive number in its layout
    int type = 0;      // raw type code (with its 50/100/200 offset)
    int length = 0;    // record bytes
    int decimals = 0;  // decimals rule iDec
    int position = 0;  // iPrg: twice the 0-based record offset
};

// The base type of a raw catalogue type code: 51-99 less 50, 101-199 less
// 100, above 200 less 200; 50, 100 and 200 give 0.
int BaseTypeCode(int raw);

// Reads and writes of the little-endian integer images of the catalogue.
int16_t Cvi(std::string_view bytes, std::size_t at);
int32_t Cvl(std::string_view bytes, std::size_t at);
std::string Mki(int16_t value);
// n copies of c: the key and data buffers of the catalogue files.
std::string Filled(std::size_t n, char c = '\0');
std::string Mkl(int32_t value);

// Reads the suite's message file at a path into the message table the
// catalogue shows its messages through.
using MessageFileLoader = std::function<void(const std::filesystem::path&)>;

class Catalogue {
  public:
    // The catalogue shows its messages through `messages`, reads its record-
    // manager files through `engine` and loads the message file with
    // `load_messages` (the loader lives above the archive layer:
    // services::MessageLoader). (The calls into the message table are bound
    // here, in the caller's unit.)
    Catalogue(btrieve::Engine& engine, services::MessageTable& messages,
              MessageFileLoader load_messages)
        : engine_(engine),
          messages_(messages),
          box_([&messages](const std::string& text, int style) { messages.MsgBox(text, style); }),
          show_([&messages](int id, const std::string& r1, const std::string& r2) {
              messages.ShowMessage(id, r1, r2);
          }),
          abort_([&messages] { messages.Abort(); }),
          load_messages_(std::move(load_messages)) {}

    // VET_C.TAB and ILI_C.TAB of catalogue `name` from `folder`: the first call
    // replaces the vector and index, later calls append. A missing or empty file
    // or a layout that both indexes define shows its message, runs the orderly
    // stop and gives false.
    bool LoadFieldVector(const std::string& name, const std::filesystem::path& folder);

    // FIL_, IND_, TAB_ and CMB_ of catalogue `name` from `tables_folder`, then
    // the message file MSGTAB.BTR of the same folder. A layout number that the
    // layout files define twice shows its message, runs the orderly stop and
    // gives false. Engine statuses during the load are not reported.
    bool LoadCatalogue(const std::string& name, const std::filesystem::path& tables_folder);

    // Field entries. `FieldCount` is 0 for a layout that has no fields or a
    // number outside 1-999; `GetFieldEntry` gives the entry of field n of the
    // layout, or an entry with only the number set (length 0) when n is not a
    // field of it.
    int FieldCount(int table) const;
    FieldEntry GetFieldEntry(int table, int field) const;
    // The first entry of a layout (index into the vector) as the index holds it.
    int32_t FirstEntry(int table) const;

    // Fields of one layout.
    int TableFile(int table);
    int TableParent(int table);
    int TableRecordLength(int table);
    int TableFlags(int table);
    bool TableIsMovement(int table);
    bool TableFileLength(int table);
    int TableMemo(int table);
    bool TableSkipCombo(int table);

    // Descriptors. Files and tables are indexed by their number (0 up to the
    // highest number read); keys and segments from 1 in the order read. Out of
    // range: message 90042 and an empty descriptor.
    FileDescriptor GetFileDescriptor(int file);
    KeyDescriptor GetKeyDescriptor(int index);
    SegmentDescriptor GetSegmentDescriptor(int index);
    TableDescriptor GetTableDescriptor(int table);
    int FileCount() const { return static_cast<int>(files_.size()) - 1; }
    int KeyCount() const { return static_cast<int>(keys_.size()); }
    int SegmentCount() const { return static_cast<int>(segments_.size()); }
    int TableCount() const { return static_cast<int>(tables_.size()) - 1; }

    // Read-only views for the access and key layers, which walk the keys and
    // segments of one file.
    std::span<const KeyDescriptor> Keys() const { return keys_; }
    std::span<const SegmentDescriptor> Segments() const { return segments_; }
    // The key descriptor of key `key` (from 1) of `file`; nullptr when none.
    const KeyDescriptor* FindKey(int file, int key) const;
    // The segments of key `key` of `file` in catalogue order.
    std::vector<SegmentDescriptor> KeySegments(int file, int key) const;
    bool HasFile(int file) const;
    bool HasTable(int table) const;

    // The list values, sorted by key once both catalogues are in. nullptr when
    // the field has no list.
    const std::vector<ComboEntry>& Combos() const { return combos_; }
    const ComboEntry* FindCombo(int table, int field) const;

    const std::vector<uint8_t>& FieldVector() const { return vector_; }
    const std::vector<int32_t>& FieldIndex() const { return index_; }

    // The position-block table of the access layer grows with the file table;
    // this reports an index beyond it the way every lookup does ("POSBLK").
    void ReportOutOfRange(const std::string& table_name, int index);

    services::MessageTable& Messages() { return messages_; }
    btrieve::Engine& Engine() { return engine_; }

    // The number of catalogues loaded by LoadCatalogue so far.
    int CataloguesLoaded() const { return catalogues_loaded_; }

  private:
    bool Fatal(const std::string& text, int style);
    bool CheckTable(int table, const char* name, bool above_zero);
    void LoadBatched(const std::filesystem::path& path, int key_length, int extract_length,
                     int kind);
    bool StoreRecord(int kind, std::string_view rec, const std::filesystem::path& path);
    void LoadCombos(const std::filesystem::path& path);

    btrieve::Engine& engine_;
    services::MessageTable& messages_;
    std::function<void(const std::string&, int)> box_;
    std::function<void(int, const std::string&, const std::string&)> show_;
    std::function<void()> abort_;
    MessageFileLoader load_messages_;
    std::vector<uint8_t> vector_;
    std::vector<int32_t> index_;  // 999 pairs: first entry, count
    bool vector_loaded_ = false;
    std::vector<FileDescriptor> files_{1};
    std::vector<KeyDescriptor> keys_;
    std::vector<SegmentDescriptor> segments_;
    // Where each (file, key) is in keys_ (its first descriptor) and its
    // segments in segments_, in catalogue order: the access layer asks for
    // them on every read, thousands of times per input record.
    std::unordered_map<uint64_t, std::size_t> key_at_;
    std::unordered_map<uint64_t, std::vector<std::size_t>> segments_at_;
    std::vector<TableDescriptor> tables_{1};
    std::vector<ComboEntry> combos_;
    int catalogues_loaded_ = 0;
    bool stopped_ = false;
};

}  // namespace xfr::archive
