#pragma once
// Fields by catalogue field number: the field register holds the entry of the
// field (type, length, decimals, position) read from the catalogue; the
// routines read and write that field of the current archive's record.
// Module: Lib_GETBUF.
#include <string>

#include "archive/archive_context.hpp"

namespace xfr::archive {

// Loads the entry of field `field` of `archive` into the field register.
void LoadFieldRegister(ArchiveContext& ctx, int archive, int field);
// The stored form of a field (GetDato) / writes it from text or image (LetDato).
std::string ReadAreaField(ArchiveContext& ctx, int archive, int field, int length);
void WriteAreaField(ArchiveContext& ctx, int archive, int field, int length,
                    const std::string& text);

// Reads the field of the register from the current archive: numbers as value
// and plain decimal text (0 gives ""), texts as text.
void ReadField(ArchiveContext& ctx, double& value, std::string& text);
std::string FieldText(ArchiveContext& ctx, int archive, int field);
double FieldValue(ArchiveContext& ctx, int archive, int field);
// Writes a text or binary image into the field of the register (compare
// before write; list fields checked; the area marked changed).
void WriteField(ArchiveContext& ctx, std::string text);
// Writes a value: text types take `text`, numeric types the image of `value`.
void WriteFieldValue(ArchiveContext& ctx, int archive, int field, double value,
                     const std::string& text);
// Makes `archive` current, loads the register and writes the text.
void WriteFieldText(ArchiveContext& ctx, int archive, int field, const std::string& text);
void WriteRowFieldText(ArchiveContext& ctx, int archive, int base_field, int row, int stride,
                       const std::string& text);

}  // namespace xfr::archive
