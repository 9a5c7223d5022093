#pragma once
// Texts of the archives, input files and reports are single-byte Windows-1252
// strings. They are converted to UTF-8 only where they leave for a terminal, a
// log meant for people, or a PDF.
#include <string>
#include <string_view>

namespace xfr::platform {

// Windows-1252 bytes to UTF-8. The five unassigned bytes (0x81 0x8D 0x8F 0x90
// 0x9D) map to the C1 controls of the same value, as Windows does.
std::string Cp1252ToUtf8(std::string_view text);

// UTF-8 to Windows-1252. Characters that the code page lacks, and malformed
// sequences, become '?'.
std::string Utf8ToCp1252(std::string_view text);

// Windows-1252 bytes to UTF-16 code units and back (the wide strings of the
// ODBC calls). Every byte maps to one unit; a unit the code page lacks, a
// surrogate among them, becomes '?'.
std::u16string Cp1252ToUtf16(std::string_view text);
std::string Utf16ToCp1252(std::u16string_view text);

// Upper-casing of ANSI text as Windows does it for code page 1252: a-z, the
// accented letters of 0xE0-0xFE (except 0xF7), and the three letters of the
// 0x80 block (0x9A->0x8A, 0x9C->0x8C, 0x9E->0x8E, 0xFF->0x9F). 0xDF stays.
char UpperCp1252(char c);
std::string UpperCp1252(std::string_view text);
void UpperCp1252InPlace(std::string& text);

}  // namespace xfr::platform
