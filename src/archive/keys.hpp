#pragma once
// Keys: every archive's key 1 begins with the key of its parent record, may
// add a fixed part that names the archive (flag value 2 of the layout) and may
// end with a row number (flag value 4). These routines build the keys from the
// work areas, take keys apart into their segments, find the next free row
// number and read the record of an archive that belongs to the current
// document. They work on the current archive of the context.
// Module: Lib_GETKEY.
#include <string>
#include <string_view>

#include "archive/archive_context.hpp"

namespace xfr::archive {

// The key of the current archive for the current document (key 1; for files
// other than 1, 18, 19 and 21 other key numbers give an empty key).
std::string DocumentKey(ArchiveContext& ctx, int key = 1);
// The full key of the current archive's parent (empty without a parent).
std::string ParentKey(ArchiveContext& ctx);
// The parent and fixed parts of the current archive's key (stored in its
// work area).
std::string ArchiveKeyPart(ArchiveContext& ctx, int key = 1);
// The record bytes under each segment of a key of the record in the current
// archive's work area, joined.
std::string KeyFromRecord(ArchiveContext& ctx, int key);
// The record bytes under the first segment of key 1.
std::string FirstSegmentValue(ArchiveContext& ctx);
// Parts of a key text of the current archive.
std::string DocumentPart(ArchiveContext& ctx, std::string_view key_text, int key = 1);
std::string FirstSegment(ArchiveContext& ctx, std::string_view key_text, int key = 1);
std::string SecondSegment(ArchiveContext& ctx, std::string_view key_text, int key = 1);
std::string LastSegment(ArchiveContext& ctx, std::string_view key_text);

struct KeyShapeInfo {
    int segments = 0;
    int last_length = 0;
};
// The number of segments of key 1 of an archive and the length of its last.
KeyShapeInfo KeyShape(ArchiveContext& ctx, int archive);

// Sets the archive's row part to the next free row number of the current
// document (the archive must be the current archive).
void NextRowNumber(ArchiveContext& ctx, int archive);

// Load the current archive's work area with a record of the current document,
// or with a new record; `is_new` becomes 1 when a new record was prepared.
int16_t ReadDocumentRecord(ArchiveContext& ctx, int key, int& is_new);
int16_t ReadDocumentRecordFrom(ArchiveContext& ctx, int key, int& is_new);
int16_t ReadNextDocumentRecord(ArchiveContext& ctx, int key, int& is_new);

}  // namespace xfr::archive
