#include "platform/registry.hpp"

#include <system_error>
#include <vector>

#include "platform/codepage.hpp"
#include "platform/system.hpp"
#include "platform/text_lines.hpp"

namespace fs = std::filesystem;

namespace xfr::platform {
namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

// The key path as it is written on a key line: the root's short names
// expanded, empty components and blanks around components dropped.
std::string KeyForWriting(std::string_view key) {
    std::string out;
    std::size_t i = 0;
    while (i <= key.size()) {
        std::size_t j = key.find('\\', i);
        if (j == std::string_view::npos) j = key.size();
        std::string_view comp = TrimBlanks(key.substr(i, j - i));
        if (!comp.empty()) {
            if (!out.empty()) out.push_back('\\');
            std::string upper = UpperCp1252(comp);
            if (out.empty() && upper == "HKLM") {
                out += "HKEY_LOCAL_MACHINE";
            } else if (out.empty() && upper == "HKCU") {
                out += "HKEY_CURRENT_USER";
            } else if (out.empty() && upper == "HKCR") {
                out += "HKEY_CLASSES_ROOT";
            } else if (out.empty() && upper == "HKU") {
                out += "HKEY_USERS";
            } else {
                out += comp;
            }
        }
        i = j + 1;
    }
    return out;
}

// The key path in one spelling for comparing.
std::string KeyForCompare(std::string_view key) { return UpperCp1252(KeyForWriting(key)); }

std::string Escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// Reads a quoted string at s[pos] == '"', undoing the \\ and \" escapes (any
// other backslash stays as it is). Advances pos past the closing quote.
std::optional<std::string> ReadQuoted(std::string_view s, std::size_t& pos) {
    if (pos >= s.size() || s[pos] != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out.push_back(s[++i]);
        } else if (c == '"') {
            pos = i + 1;
            return out;
        } else {
            out.push_back(c);
        }
    }
    return std::nullopt;
}

// The file's text as Windows-1252 lines. Files saved by the registry editor
// in UTF-16 (with a byte-order mark) and UTF-8 files with a mark are
// converted; everything else is taken as Windows-1252 bytes.
std::string ToCodePage(std::string_view data) {
    if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
        static_cast<unsigned char>(data[1]) == 0xFE) {
        std::string utf8;
        for (std::size_t i = 2; i + 1 < data.size(); i += 2) {
            char32_t cp = static_cast<unsigned char>(data[i]) |
                          (static_cast<char32_t>(static_cast<unsigned char>(data[i + 1])) << 8);
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = '?';
            if (cp < 0x80) {
                utf8.push_back(static_cast<char>(cp));
            } else if (cp < 0x800) {
                utf8.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            } else {
                utf8.push_back(static_cast<char>(0xE0 | (cp >> 12)));
                utf8.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            }
        }
        return Utf8ToCp1252(utf8);
    }
    if (data.size() >= 3 && data.substr(0, 3) == "\xEF\xBB\xBF")
        return Utf8ToCp1252(data.substr(3));
    return std::string(data);
}

// One value line (or a value spread over continuation lines).
struct ValueEntry {
    std::size_t first_line;
    std::size_t last_line;
    std::string key;                  // compare form
    std::string name;                 // upper-cased; "" for the default value "@"
    std::optional<std::string> text;  // nullopt for values that are not strings
};

struct KeySection {
    std::size_t line;
    std::string key;  // compare form; "" for a deletion "[-...]"
    std::size_t last_content_line;
};

struct ParsedFile {
    bool valid = false;
    std::vector<TextLine> lines;
    std::vector<KeySection> sections;
    std::vector<ValueEntry> values;
};

ParsedFile Parse(std::string_view data) {
    ParsedFile f;
    f.lines = SplitTextLines(ToCodePage(data));
    std::size_t i = 0;
    while (i < f.lines.size() && TrimBlanks(f.lines[i].text).empty()) ++i;
    if (i == f.lines.size()) return f;
    std::string_view header = TrimBlanks(f.lines[i].text);
    if (header != kHeader5 && header != kHeader4) return f;
    f.valid = true;
    const KeySection* current = nullptr;
    for (++i; i < f.lines.size(); ++i) {
        std::string_view t = TrimBlanks(f.lines[i].text);
        if (t.empty() || t.front() == ';') continue;
        if (t.front() == '[') {
            std::size_t close = t.rfind(']');
            if (close == std::string_view::npos) {
                current = nullptr;  // a broken key line: its values go nowhere
                continue;
            }
            std::string_view path = t.substr(1, close - 1);
            std::string key = (!path.empty() && path.front() == '-') ? "" : KeyForCompare(path);
            f.sections.push_back({i, key, i});
            current = &f.sections.back();
            continue;
        }
        // A value; data of other types may run on over lines ending in '\'.
        std::size_t first = i;
        std::string logical(t);
        while (!logical.empty() && logical.back() == '\\' && i + 1 < f.lines.size()) {
            logical.pop_back();
            logical += TrimBlanks(f.lines[++i].text);
        }
        if (current == nullptr || current->key.empty()) continue;
        f.sections.back().last_content_line = i;
        std::size_t pos = 0;
        std::string name;
        if (logical.front() == '@') {
            pos = 1;
        } else if (auto q = ReadQuoted(logical, pos)) {
            name = UpperCp1252(*q);
        } else {
            continue;
        }
        while (pos < logical.size() && (logical[pos] == ' ' || logical[pos] == '\t')) ++pos;
        if (pos >= logical.size() || logical[pos] != '=') continue;
        ++pos;
        while (pos < logical.size() && (logical[pos] == ' ' || logical[pos] == '\t')) ++pos;
        ValueEntry v{first, i, current->key, name, std::nullopt};
        if (pos < logical.size() && logical[pos] == '"') {
            std::size_t end = pos;
            auto text = ReadQuoted(logical, end);
            if (!text || !TrimBlanks(std::string_view(logical).substr(end)).empty()) continue;
            v.text = std::move(text);
        }
        f.values.push_back(std::move(v));
    }
    return f;
}

}  // namespace

Registry::Registry(fs::path file) : file_(std::move(file)) {}

std::optional<std::string> Registry::GetString(std::string_view key, std::string_view name) const {
    auto data = ReadFileBytes(file_);
    if (!data) return std::nullopt;
    ParsedFile f = Parse(*data);
    if (!f.valid) return std::nullopt;
    const std::string k = KeyForCompare(key);
    const std::string n = UpperCp1252(name);
    std::optional<std::string> result;
    // Later lines override earlier ones, as an import of the file would.
    for (const ValueEntry& v : f.values) {
        if (v.key == k && v.name == n) result = v.text;
    }
    return result;
}

bool Registry::SetString(std::string_view key, std::string_view name, std::string_view value) {
    const std::string k = KeyForCompare(key);
    if (k.empty() || HasLineBreak(key) || HasLineBreak(name) || HasLineBreak(value) ||
        key.find_first_of("[]") != std::string_view::npos) {
        return false;
    }
    std::error_code ec;
    ParsedFile f;
    if (fs::exists(file_, ec)) {
        auto data = ReadFileBytes(file_);
        if (!data) return false;
        const bool blank = TrimBlanks(*data).empty();
        f = Parse(*data);
        // A file that is not a registry file is left as it is, never replaced.
        if (!f.valid && !blank) return false;
    } else if (ec) {
        return false;
    } else {
        fs::create_directories(file_.parent_path(), ec);
    }
    const std::string eol = FirstLineEnd(f.lines, "\n");
    if (!f.valid) {
        f.lines = {{std::string(kHeader5), eol}, {"", eol}};
    }
    if (!f.lines.empty() && f.lines.back().eol.empty()) f.lines.back().eol = eol;

    const std::string n = UpperCp1252(name);
    const std::string line = (name.empty() ? std::string("@") : "\"" + Escape(name) + "\"") +
                             "=\"" + Escape(value) + "\"";
    const ValueEntry* existing = nullptr;
    for (const ValueEntry& v : f.values) {
        if (v.key == k && v.name == n) existing = &v;
    }
    const KeySection* section = nullptr;
    for (const KeySection& s : f.sections) {
        if (s.key == k) section = &s;
    }
    auto at = [&](std::size_t index) {
        return f.lines.begin() + static_cast<std::ptrdiff_t>(index);
    };
    if (existing != nullptr) {
        std::string keep_eol = f.lines[existing->last_line].eol;
        f.lines.erase(at(existing->first_line + 1), at(existing->last_line + 1));
        f.lines[existing->first_line] = {line, keep_eol.empty() ? eol : keep_eol};
    } else if (section != nullptr) {
        f.lines.insert(at(section->last_content_line + 1), TextLine{line, eol});
    } else {
        if (!TrimBlanks(f.lines.back().text).empty()) f.lines.push_back({"", eol});
        f.lines.push_back({"[" + KeyForWriting(key) + "]", eol});
        f.lines.push_back({line, eol});
    }
    return WriteFileAtomically(file_, JoinTextLines(f.lines));
}

}  // namespace xfr::platform
