// Key collation: every key value is turned into "normalised" bytes whose plain
// byte order (memcmp, then length) is the order the record manager gives the
// key. The SQLite indexes store these bytes, so an index range scan walks the
// keys in their collating order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "btrieve/buffers.hpp"

namespace xfr::btrieve {

// Appends the normalised form of one segment value (`seg.length` bytes at `v`).
void NormaliseSegment(const SegmentSpec& seg, const FileSpec& file, const uint8_t* v,
                      std::string* out);

// Normalised key from the raw key value (the segments one after the other, as
// the key buffer carries it). `raw` must hold key.Length() bytes.
void NormaliseKey(const KeySpec& key, const FileSpec& file, const uint8_t* raw, std::string* out);

// Raw key value of a record (the segments' bytes one after the other). The
// record must reach the end of every segment (callers check record lengths).
void ExtractKey(const KeySpec& key, const uint8_t* record, std::string* raw);

// True when the key is left out of the index: flag 8 and every segment holds
// only its null byte, or flag 512 and any segment does.
bool IsNullKey(const KeySpec& key, const uint8_t* raw);

// Compares two values of one filter term type (Get Next Extended): returns
// <0, 0, >0. `acs` may be null; `nocase` upper-cases string types.
int CompareTyped(uint8_t type, const uint8_t* a, const uint8_t* b, std::size_t length,
                 const AcsSpec* acs, bool nocase);

}  // namespace xfr::btrieve
