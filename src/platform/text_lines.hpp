#pragma once
// Line handling shared by the ini and registry files: a rewrite keeps every
// line it does not change byte for byte, line ends included.
#include <string>
#include <string_view>
#include <vector>

namespace xfr::platform {

struct TextLine {
    std::string text;  // without the line end
    std::string eol;   // "\r\n", "\n" or "" (last line without an end)
};

// Splits at LF; a CR before the LF belongs to the line end.
std::vector<TextLine> SplitTextLines(std::string_view data);

// Joins lines back into the file's bytes.
std::string JoinTextLines(const std::vector<TextLine>& lines);

// The first line end found, else `fallback`.
std::string FirstLineEnd(const std::vector<TextLine>& lines, std::string_view fallback);

// Without leading and trailing blanks, tabs, CR and LF.
std::string_view TrimBlanks(std::string_view s);

bool HasLineBreak(std::string_view s);

}  // namespace xfr::platform
