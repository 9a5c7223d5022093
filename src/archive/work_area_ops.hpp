#pragma once
// Per-archive operations of the work areas: each takes the archive number and
// works on the current buffer of that archive's record object.
// Module: Lib_GESBUF.
#include <string>
#include <string_view>

#include "archive/archive_context.hpp"

namespace xfr::archive {

// The empty record position: a work area holding it has no record position.
inline const std::string kEmptyPosition(4, '\0');

// AreaChanged runs the forced-data merge first (while the run records forced
// data) and gives -1 when the buffer was changed, else 0.
int AreaChanged(ArchiveContext& ctx, int archive);
void MarkAreaChanged(ArchiveContext& ctx, int archive);
void ClearAreaChanged(ArchiveContext& ctx, int archive);
void MarkAreaInserted(ArchiveContext& ctx, int archive);
void ClearArea(ArchiveContext& ctx, int archive);
std::string GetAreaRecord(ArchiveContext& ctx, int archive);
// Stores a record; a non-empty text whose length is not the record length
// shows message 90004 unless the archive's file-length flag is set.
void SetAreaRecord(ArchiveContext& ctx, int archive, const std::string& record);
// Stores a record padded with NULs or cut to `length` first.
void SetAreaRecordFitted(ArchiveContext& ctx, int archive, std::string record, int length);
int AreaDataLength(ArchiveContext& ctx, int archive);
// Record bytes from a 1-based byte position.
std::string GetAreaBytes(ArchiveContext& ctx, int archive, int position, int length);
void PutAreaBytes(ArchiveContext& ctx, int archive, int position, std::string_view bytes);
std::string GetAreaPosition(ArchiveContext& ctx, int archive);
void SetAreaPosition(ArchiveContext& ctx, int archive, const std::string& position);
// -1 when the area holds a record position, else 0.
int AreaHasPosition(ArchiveContext& ctx, int archive);
void ClearAreaPosition(ArchiveContext& ctx, int archive);
void SetParentKey(ArchiveContext& ctx, int archive, std::string key);
std::string GetParentKey(ArchiveContext& ctx, int archive);
void SetCustomKey(ArchiveContext& ctx, int archive, std::string key);
std::string GetCustomKey(ArchiveContext& ctx, int archive);
// The row number as digits, zero-padded to the length of the last segment of
// key 1.
void SetRowNumber(ArchiveContext& ctx, int archive, long row);
std::string GetRowNumber(ArchiveContext& ctx, int archive);
// A new record: "I" followed by NULs, with the document's key 1 written at
// the position of key 1's first segment.
void NewAreaRecord(ArchiveContext& ctx, int archive);
// Writes a key's value at the position of that key's first segment; for key
// 1 the document's key 1 is written instead of `value`.
void PutAreaKey(ArchiveContext& ctx, int archive, int key, std::string_view value);

}  // namespace xfr::archive
