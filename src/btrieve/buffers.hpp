// Parsers of the two binary structures callers hand to the record manager: the
// file spec of Create (and its mirror returned by Stat) and the
// descriptor of the extended Get/Step operations. Pure functions: malformed
// input gives a status, never a crash.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xfr::btrieve {

// Key flags (per segment; the key-wide ones are read from the first segment).
inline constexpr uint16_t kKeyDuplicates = 0x0001;
inline constexpr uint16_t kKeyModifiable = 0x0002;
inline constexpr uint16_t kKeyBinary = 0x0004;
inline constexpr uint16_t kKeyNullAll = 0x0008;
inline constexpr uint16_t kKeySegmented = 0x0010;
inline constexpr uint16_t kKeyAlternate = 0x0020;
inline constexpr uint16_t kKeyDescending = 0x0040;
inline constexpr uint16_t kKeyRepeatDuplicates = 0x0080;
inline constexpr uint16_t kKeyExtendedType = 0x0100;
inline constexpr uint16_t kKeyNullAny = 0x0200;
inline constexpr uint16_t kKeyCaseInsensitive = 0x0400;

// File flags.
inline constexpr uint16_t kFileVariable = 0x0001;
inline constexpr uint16_t kFileBlankTruncation = 0x0002;
inline constexpr uint16_t kFilePreallocate = 0x0004;
inline constexpr uint16_t kFileCompress = 0x0008;
inline constexpr uint16_t kFileKeyOnly = 0x0010;
inline constexpr uint16_t kFileDuplicatePointers = 0x0100;
// Keys are numbered by the key number byte of their specs instead of
// by their order.
inline constexpr uint16_t kFileManualKeyNumbers = 0x0400;

// Extended key types.
enum KeyType : uint8_t {
    kTypeString = 0,
    kTypeInteger = 1,
    kTypeFloat = 2,
    kTypeDate = 3,
    kTypeTime = 4,
    kTypeDecimal = 5,
    kTypeMoney = 6,
    kTypeLogical = 7,
    kTypeNumeric = 8,
    kTypeBfloat = 9,
    kTypeLstring = 10,
    kTypeZstring = 11,
    kTypeUnsignedBinary = 14,
    kTypeAutoincrement = 15,
    kTypeNumericSts = 17,
    kTypeNumericSa = 18,
    kTypeCurrency = 19,
    kTypeTimestamp = 20,
};

inline constexpr std::size_t kFileSpecSize = 16;
inline constexpr std::size_t kKeySpecSize = 16;
inline constexpr std::size_t kAcsSize = 265;  // signature byte, 8-byte name, 256-byte table
inline constexpr uint8_t kAcsSignature = 0xAC;
inline constexpr std::size_t kMaxKeys = 119;
inline constexpr std::size_t kMaxSegments = 420;
inline constexpr uint16_t kMaxRecordLength = 65535;
inline constexpr uint16_t kMaxKeyLength = 255;

struct SegmentSpec {
    uint16_t position = 1;  // 1-based byte position in the record
    uint16_t length = 0;
    uint16_t flags = 0;
    uint8_t type = kTypeString;  // extended type (only meaningful with kKeyExtendedType)
    uint8_t null_value = 0;
    uint8_t key_number = 0;  // the key number byte (used with kFileManualKeyNumbers)
    uint8_t acs_number = 0;  // index into FileSpec::acs
    // The type the collation uses once the flags are taken into account:
    // no extended type means string, or unsigned binary with kKeyBinary.
    uint8_t EffectiveType() const;
};

struct KeySpec {
    uint16_t flags = 0;  // flags of the first segment (duplicates, modifiable, null...)
    uint8_t number = 0;  // key number counted from 0
    std::vector<SegmentSpec> segments;
    uint16_t Length() const;
    bool Duplicates() const { return (flags & kKeyDuplicates) != 0; }
    bool Modifiable() const { return (flags & kKeyModifiable) != 0; }
};

struct AcsSpec {
    std::string name;  // 8 characters, as given
    std::array<uint8_t, 256> map{};
};

struct FileSpec {
    uint16_t record_length = 0;
    uint16_t page_size = 0;
    uint16_t file_flags = 0;
    uint8_t reserved = 0;
    uint16_t preallocation = 0;
    std::vector<KeySpec> keys;  // indexed by key number
    std::vector<AcsSpec> acs;

    bool Variable() const { return (file_flags & kFileVariable) != 0; }
    // Index into `keys` of a key number, or -1.
    int KeyIndex(int key_number) const;
};

// Parses a Create data buffer: the 16-byte file spec, one 16-byte key
// spec per segment, then the alternate collating sequences (265 bytes
// each) that the segments refer to. Returns kOk or the status Create gives:
// 22 short buffer, 24 page size, 26 number of keys, 27 key position, 28 record
// length, 29 key length, 48 bad ACS, 6 repeated manual key number.
int16_t ParseCreateBuffer(const uint8_t* data, std::size_t length, FileSpec* out);

// The Create buffer of a spec (also the first part of Stat's answer,
// where `record_count` and the per-key unique counts are filled in).
std::vector<uint8_t> BuildCreateBuffer(const FileSpec& spec, uint32_t record_count = 0,
                                       const std::vector<uint32_t>* unique_counts = nullptr);

// The UPPER sequence: a-z onto A-Z, every other byte onto itself.
AcsSpec UpperAcs();

// ---- Extended operations ----------------------------------------------------
inline constexpr uint8_t kCmpEqual = 1;
inline constexpr uint8_t kCmpGreater = 2;
inline constexpr uint8_t kCmpLess = 3;
inline constexpr uint8_t kCmpNotEqual = 4;
inline constexpr uint8_t kCmpGreaterOrEqual = 5;
inline constexpr uint8_t kCmpLessOrEqual = 6;
inline constexpr uint8_t kCmpUseAcs = 32;
inline constexpr uint8_t kCmpField = 64;
inline constexpr uint8_t kCmpCaseInsensitive = 128;

inline constexpr uint8_t kConnectorLast = 0;
inline constexpr uint8_t kConnectorAnd = 1;
inline constexpr uint8_t kConnectorOr = 2;

struct FilterTerm {
    uint8_t type = kTypeString;
    uint16_t length = 0;
    uint16_t offset = 0;             // 0-based in the record
    uint8_t comparison = kCmpEqual;  // with its bias bits
    uint8_t connector = kConnectorLast;
    uint16_t other_offset = 0;   // comparison with a second field (kCmpField)
    std::vector<uint8_t> value;  // comparison with a constant
    uint8_t acs_number = 0;      // kCmpUseAcs: 0 uses the key's ACS
};

struct ExtractField {
    uint16_t length = 0;
    uint16_t offset = 0;
};

struct ExtendedDescriptor {
    uint16_t descriptor_length = 0;
    bool use_current = false;  // "UC": the current record is examined first; "EG": the next
    uint16_t reject_count = 0;
    std::vector<FilterTerm> terms;
    uint16_t max_records = 0;
    std::vector<ExtractField> fields;

    // Bytes one extracted record occupies in the answer (2 length + 4 position + data).
    std::size_t ExtractedLength() const;
};

// Parses the descriptor at the start of an extended operation's data buffer.
// Returns kOk or kIncorrectDescriptor (62) for any inconsistency, and
// kDataBufferTooShort (22) when `length` cannot hold the descriptor it claims.
int16_t ParseExtendedDescriptor(const uint8_t* data, std::size_t length, ExtendedDescriptor* out);

}  // namespace xfr::btrieve
