#include "platform/text_lines.hpp"

namespace xfr::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::vector<TextLine> SplitTextLines(std::string_view data) {
    std::vector<TextLine> lines;
    std::size_t i = 0;
    while (i < data.size()) {
        std::size_t nl = data.find('\n', i);
        if (nl == std::string_view::npos) {
            lines.push_back({std::string(data.substr(i)), ""});
            break;
        }
        std::size_t end = nl;
        if (end > i && data[end - 1] == '\r') --end;
        lines.push_back(
            {std::string(data.substr(i, end - i)), std::string(data.substr(end, nl + 1 - end))});
        i = nl + 1;
    }
    return lines;
}

std::string JoinTextLines(const std::vector<TextLine>& lines) {
    std::string out;
    for (const TextLine& l : lines) {
        out += l.text;
        out += l.eol;
    }
    return out;
}

std::string FirstLineEnd(const std::vector<TextLine>& lines, std::string_view fallback) {
    for (const TextLine& l : lines) {
        if (!l.eol.empty()) return l.eol;
    }
    return std::string(fallback);
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool HasLineBreak(std::string_view s) {
    return s.find('\n') != std::string_view::npos || s.find('\r') != std::string_view::npos;
}

}  // namespace xfr::platform
