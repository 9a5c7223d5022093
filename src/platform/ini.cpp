#include "platform/ini.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/codepage.hpp"
#include "platform/installation.hpp"
#include "platform/system.hpp"
#include "platform/text_lines.hpp"

namespace fs = std::filesystem;

namespace xfr::platform {
namespace {

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && UpperCp1252(a) == UpperCp1252(b);
}

// A line without its blanks, and without the UTF-8 byte-order mark that
// editors put at the start of a file.
std::string_view Content(std::string_view line) {
    if (line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    return TrimBlanks(line);
}

// The section named by a "[name]" line, or nullopt when the line is no
// section line.
std::optional<std::string_view> SectionOf(std::string_view line) {
    std::string_view t = Content(line);
    if (t.empty() || t.front() != '[') return std::nullopt;
    std::size_t close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return TrimBlanks(t.substr(1, close - 1));
}

// The key and value of a "key=value" line; nullopt for comments and lines
// without '='.
std::optional<std::pair<std::string_view, std::string_view>> EntryOf(std::string_view line) {
    std::string_view t = Content(line);
    if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = TrimBlanks(t.substr(0, eq));
    if (key.empty()) return std::nullopt;
    return std::make_pair(key, TrimBlanks(t.substr(eq + 1)));
}

std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

}  // namespace

std::string ReadProfileString(const fs::path& file, std::string_view section, std::string_view key,
                              std::string_view def, std::size_t buffer_len) {
    // The default loses its trailing blanks, as the profile functions do.
    std::string_view result = def;
    while (!result.empty() && (result.back() == ' ' || result.back() == '\t')) {
        result.remove_suffix(1);
    }
    std::optional<std::string> data = ReadFileBytes(file);
    std::string found;
    if (data) {
        bool in_section = false;
        bool section_seen = false;
        for (const TextLine& line : SplitTextLines(*data)) {
            if (auto name = SectionOf(line.text)) {
                // Only the first section of a name counts.
                if (in_section) break;
                in_section = !section_seen && SameName(*name, TrimBlanks(section));
                section_seen = section_seen || in_section;
                continue;
            }
            if (!in_section) continue;
            auto entry = EntryOf(line.text);
            if (entry && SameName(entry->first, TrimBlanks(key))) {
                found = std::string(Unquote(entry->second));
                result = found;
                break;
            }
        }
    }
    if (buffer_len == 0) return std::string();
    return std::string(result.substr(0, std::min(result.size(), buffer_len - 1)));
}

bool WriteProfileString(const fs::path& file, std::string_view section, std::string_view key,
                        std::string_view value) {
    // A name or value that would break the file's line structure is refused
    // rather than written as extra lines.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    if (section.empty() || key.empty() || section.find(']') != std::string_view::npos ||
        key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';') {
        return false;
    }
    std::error_code ec;
    std::string data;
    if (fs::exists(file, ec)) {
        auto read = ReadFileBytes(file);
        if (!read) return false;
        data = std::move(*read);
    } else if (ec) {
        return false;
    }
    std::vector<TextLine> lines = SplitTextLines(data);
    const std::string eol = FirstLineEnd(lines, "\r\n");
    const std::string entry = std::string(key) + "=" + std::string(value);

    std::optional<std::size_t> section_line;
    std::size_t insert_at = lines.size();
    bool replaced = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto name = SectionOf(lines[i].text)) {
            if (section_line) break;
            if (SameName(*name, section)) {
                section_line = i;
                insert_at = i + 1;
            }
            continue;
        }
        if (!section_line) continue;
        if (!TrimBlanks(lines[i].text).empty()) insert_at = i + 1;
        auto e = EntryOf(lines[i].text);
        if (e && SameName(e->first, key)) {
            lines[i].text = entry;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        if (!lines.empty() && lines.back().eol.empty()) lines.back().eol = eol;
        if (section_line) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at),
                         TextLine{entry, eol});
        } else {
            if (!lines.empty() && !TrimBlanks(lines.back().text).empty())
                lines.push_back({"", eol});
            lines.push_back({"[" + std::string(section) + "]", eol});
            lines.push_back({entry, eol});
        }
    }
    return WriteFileAtomically(file, JoinTextLines(lines));
}

fs::path ProfileFilePath(const Installation& inst, std::string_view name) {
    std::optional<fs::path> host;
    if (TrimBlanks(name).empty()) return fs::path();
    if (name.find_first_of("\\/:") == std::string_view::npos) {
        host = inst.HostPath("C:\\WINDOWS\\" + std::string(name));
    } else {
        host = inst.HostPath(name);
    }
    return host ? *host : fs::path();
}

}  // namespace xfr::platform
