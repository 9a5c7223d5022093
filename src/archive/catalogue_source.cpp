/*
 * Converts catalogues between a folder of editable text files and the binary and record files the
 * program loads. ReadCatalogueSource reads each catalogue subfolder (files, keys, lists, one file
 * per layout, data rows) into a SourceCatalogue, along with the shared messages and the
 * requirement lists. BuildCatalogue then writes, per catalogue, the VET_/ILI_ field tables, the
 * FIL_, IND_, TAB_ and CMB_ record files and any data files, and finally MSGTAB.BTR, all through
 * the record engine. CatalogueToSource and MessagesToSource go the other way, from a loaded
 * Catalogue, and the Format functions with WriteCatalogueSource turn the result back into text.
 * Errors are gathered in one shared list of strings instead of stopping at the first, so callers
 * must check both the result and that list.
 */
#include "archive/catalogue_source.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "btrieve/btrcall.hpp"
#include "btrieve/buffers.hpp"
#include "platform/codepage.hpp"
#include "services/catalogue_file.hpp"
#include "services/message_table.hpp"

namespace xfr::archive {
namespace fs = std::filesystem;

namespace {

// ---- reading ----------------------------------------------------------------

// Splits a line into blank-separated tokens; a token that starts with '"'
// runs to the next '"' and may hold blanks. Gives false on an open quote.
bool Tokenize(const std::string& line, std::vector<std::string>& out) {
    // The vector is reused across lines by ForEachLine, so it is emptied first; no token from the
    // previous line is left behind.
    out.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size()) break;
        // A quoted token drops its quotes and may be empty: the two characters "" give one empty
        // token, which is how Quoted writes empty text.
        if (line[i] == '"') {
            std::size_t end = line.find('"', i + 1);
            if (end == std::string::npos) return false;
            out.push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            std::size_t end = i;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
                ++end;
            out.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return true;
}

// Accepts an optional sign and then digits only. "+12" gives 12, while "", "-", "1a" and "1.5"
// fail and leave value unchanged.
bool ParseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    std::size_t i = 0;
    bool neg = false;
    if (text[0] == '-' || text[0] == '+') {
        neg = text[0] == '-';
        i = 1;
    }
    if (i >= text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // Checked on each digit, so a magnitude above 2147483647 fails as soon as it is reached,
        // and the running value never overflows the 64-bit accumulator.
        if (v > 2147483647LL) return false;
    }
    value = static_cast<int>(neg ? -v : v);
    return true;
}

// Holds the file path and the current line number for ForEachLine, so each error reads like
// "keys.txt:4: text". It appends to the caller's list by reference, so that list must outlive the
// reader.
struct LineReader {
    std::string path;
    std::vector<std::string>& errors;
    int line = 0;

    void Error(const std::string& text) const {
        errors.push_back(path + ":" + std::to_string(line) + ": " + text);
    }
};

// Keyword-value pairs after the leading tokens: "name VALUE reclen 12 ...".
class Pairs {
  public:
    // Tokens from position from are read in pairs as keyword and value. A repeated keyword keeps
    // its last value, and a leftover keyword with no value is reported and marks the line bad.
    Pairs(const std::vector<std::string>& tokens, std::size_t from, const LineReader& r) : r_(r) {
        for (std::size_t i = from; i + 1 < tokens.size(); i += 2) map_[tokens[i]] = tokens[i + 1];
        if ((tokens.size() - from) % 2 != 0) {
            r.Error("\"" + tokens.back() + "\" has no value");
            ok_ = false;
        }
    }
    // For a missing keyword, a required one is reported and gives false, while an optional one
    // gives true and leaves out untouched, so defaults must be set before the call. Example: need
    // 5 with no pos keeps the requirement's own position.
    bool Int(const char* key, int& out, bool required = true) {
        auto it = map_.find(key);
        if (it == map_.end()) {
            if (required) Missing(key);
            return !required;
        }
        if (!ParseInt(it->second, out)) {
            r_.Error(std::string(key) + " \"" + it->second + "\" is not a number");
            ok_ = false;
            return false;
        }
        return true;
    }
    // Same missing-keyword rules as Int; any value is accepted as given, including the empty one
    // written as "".
    bool Text(const char* key, std::string& out, bool required = true) {
        auto it = map_.find(key);
        if (it == map_.end()) {
            if (required) Missing(key);
            return !required;
        }
        out = it->second;
        return true;
    }
    bool Flag(const char* key, char& out, bool required = true) {
        std::string t;
        if (!Text(key, t, required)) return false;
        // An empty value ("") counts as given and leaves out unchanged, so a NUL or default flag
        // survives a round trip written that way.
        if (t.empty()) return true;
        if (t.size() != 1) {
            r_.Error(std::string(key) + " must be one character, not \"" + t + "\"");
            ok_ = false;
            return false;
        }
        out = t[0];
        return true;
    }
    // False once any keyword on the line was missing, lacked a value or failed to parse. Callers
    // use it to drop the whole record, not only the bad field.
    bool ok() const { return ok_; }

  private:
    void Missing(const char* key) {
        r_.Error(std::string("missing \"") + key + "\"");
        ok_ = false;
    }
    const LineReader& r_;
    std::map<std::string, std::string> map_;
    bool ok_ = true;
};

// Runs fn on each line that holds something, after stripping a trailing CR and skipping blank
// lines and lines whose first non-blank character is '#'. A file that cannot be opened is an error
// only when required is set, so files like keys.txt and combos.txt may simply be absent.
template <typename Fn>
void ForEachLine(const fs::path& path, std::vector<std::string>& errors, bool required, Fn fn) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (required) errors.push_back(path.string() + ": cannot be read");
        return;
    }
    LineReader r{path.string(), errors};
    std::string line;
    std::vector<std::string> tokens;
    while (std::getline(in, line)) {
        ++r.line;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t b = line.find_first_not_of(" \t");
        // A '#' only starts a comment as the first non-blank character; later on a line it is
        // ordinary text, which is why Quoted wraps values that contain it.
        if (b == std::string::npos || line[b] == '#') continue;
        if (!Tokenize(line, tokens)) {
            r.Error("unclosed quote");
            continue;
        }
        // Lines with an open quote are reported and not handed to fn, so fn only sees fully
        // tokenized lines.
        fn(r, line, tokens);
    }
}

// A layout file holds exactly one table line and any number of field lines, in any order. The
// table is added to the catalogue only if a table line was found; the file path is kept as origin
// for later messages.
void ReadLayout(const fs::path& path, SourceCatalogue& cat, std::vector<std::string>& errors) {
    SourceTable table;
    bool have_table = false;
    ForEachLine(path, errors, true,
                [&](LineReader& r, const std::string&, const std::vector<std::string>& t) {
                    if (t[0] == "table") {
                        // A second table line is reported and ignored, so the first table line's
                        // values stand.
                        if (have_table) {
                            r.Error("a second table line");
                            return;
                        }
                        if (t.size() < 2 || !ParseInt(t[1], table.number)) {
                            r.Error("table without a number");
                            return;
                        }
                        // Keyword errors here are reported, but the table is still kept with
                        // whatever values parsed; only the error list shows that it is incomplete.
                        Pairs p(t, 2, r);
                        std::string name;
                        p.Int("file", table.file);
                        p.Int("parent", table.parent);
                        p.Int("reclen", table.record_length);
                        p.Int("flags", table.flags);
                        p.Flag("filelen", table.file_length);
                        p.Int("memo", table.memo);
                        p.Flag("skipcombo", table.skip_combo);
                        p.Text("name", table.name);
                        table.line = r.line;
                        have_table = true;
                    } else if (t[0] == "field") {
                        SourceField f;
                        // A field line has exactly eight tokens, or nine when it ends in
                        // "overlap". Example: field 3 20 1 10 0 0 CODE gives number 3, position
                        // 20, type 1, length 10, no decimals, no bits and the name CODE.
                        if (t.size() < 8 || t.size() > 9 || !ParseInt(t[1], f.number) ||
                            !ParseInt(t[2], f.position) || !ParseInt(t[3], f.type) ||
                            !ParseInt(t[4], f.length) || !ParseInt(t[5], f.decimals) ||
                            !ParseInt(t[6], f.bits)) {
                            r.Error(
                                "a field line is: field NUM IPRG TYPE LEN DEC BITS NAME "
                                "[overlap]");
                            return;
                        }
                        f.name = t[7];
                        if (t.size() == 9) {
                            if (t[8] != "overlap") {
                                r.Error("unknown word \"" + t[8] + "\" after the field name");
                                return;
                            }
                            f.overlap = true;
                        }
                        f.line = r.line;
                        table.fields.push_back(std::move(f));
                    } else {
                        r.Error("unknown line \"" + t[0] + "\"");
                    }
                });
    // A layout file without a table line contributes nothing, not even its field lines.
    if (!have_table) {
        errors.push_back(path.string() + ": no table line");
        return;
    }
    table.origin = path.string();
    cat.tables.push_back(std::move(table));
}

// Each line describes one file of the catalogue, keyed by its number. The numeric values are read
// as int and then narrowed to the descriptor's 16-bit or 8-bit fields.
void ReadFiles(const fs::path& path, SourceCatalogue& cat, std::vector<std::string>& errors) {
    ForEachLine(path, errors, false,
                [&](LineReader& r, const std::string&, const std::vector<std::string>& t) {
                    if (t[0] != "file" || t.size() < 2) {
                        r.Error("a files line starts with: file NUMBER");
                        return;
                    }
                    SourceFile f;
                    if (!ParseInt(t[1], f.d.number)) {
                        r.Error("file number \"" + t[1] + "\" is not a number");
                        return;
                    }
                    Pairs p(t, 2, r);
                    int group = 0, reclen = 0, page = 0, buflen = 0, keys = 0, mode = 0,
                        reserved = 0;
                    p.Text("name", f.d.name);
                    p.Text("location", f.d.location);
                    p.Int("group", group);
                    p.Int("reclen", reclen);
                    p.Int("page", page);
                    p.Int("buflen", buflen);
                    p.Int("keys", keys);
                    p.Flag("compress", f.d.compress);
                    p.Flag("variable", f.d.variable);
                    p.Int("openmode", mode);
                    p.Int("reserved", reserved);
                    p.Flag("sflag", f.d.s_char);
                    // The narrowing keeps only the low bits, so a value outside the 16-bit range
                    // does not come through as written.
                    f.d.group_bits = static_cast<int16_t>(group);
                    f.d.record_length = static_cast<int16_t>(reclen);
                    f.d.page_size = static_cast<int16_t>(page);
                    f.d.buffer_length = static_cast<int16_t>(buflen);
                    f.d.key_count = static_cast<int16_t>(keys);
                    f.d.open_mode = static_cast<int16_t>(mode);
                    f.d.reserved = static_cast<uint8_t>(reserved);
                    // sflag takes 'S' or 's' as set; any other character leaves the flag off,
                    // though the character itself is still kept in s_char.
                    f.d.s_flag = f.d.s_char == 'S' || f.d.s_char == 's';
                    f.line = r.line;
                    // A line with any keyword error adds no file at all, so BuildDataFile later
                    // cannot find it and reports its layouts as not stored in a file.
                    if (p.ok()) cat.files.push_back(std::move(f));
                });
}

// Key lines (key FILE KEY) and segment lines (seg FILE KEY SEG) may be mixed; each is kept only
// when all its keywords parse.
void ReadKeys(const fs::path& path, SourceCatalogue& cat, std::vector<std::string>& errors) {
    ForEachLine(path, errors, false,
                [&](LineReader& r, const std::string&, const std::vector<std::string>& t) {
                    if (t[0] == "key" && t.size() >= 3) {
                        SourceKey k;
                        if (!ParseInt(t[1], k.file) || !ParseInt(t[2], k.key)) {
                            r.Error("a key line is: key FILE KEY segments N length N");
                            return;
                        }
                        Pairs p(t, 3, r);
                        p.Int("segments", k.segments);
                        p.Int("length", k.length);
                        k.line = r.line;
                        if (p.ok()) cat.keys.push_back(k);
                    } else if (t[0] == "seg" && t.size() >= 4) {
                        SourceSegment s;
                        if (!ParseInt(t[1], s.file) || !ParseInt(t[2], s.key) ||
                            !ParseInt(t[3], s.segment)) {
                            r.Error(
                                "a segment line is: seg FILE KEY SEG pos N len N flags N type "
                                "N");
                            return;
                        }
                        Pairs p(t, 4, r);
                        p.Int("pos", s.position);
                        p.Int("len", s.length);
                        p.Int("flags", s.flags);
                        p.Int("type", s.type);
                        s.line = r.line;
                        if (p.ok()) cat.segments.push_back(s);
                    } else {
                        r.Error("unknown line \"" + t[0] + "\"");
                    }
                });
}

// One line per value list, for the field given by table and field number. Everything after the
// first "values" token is a list item, so items may look like keywords without being read as
// pairs.
void ReadCombos(const fs::path& path, SourceCatalogue& cat, std::vector<std::string>& errors) {
    ForEachLine(path, errors, false,
                [&](LineReader& r, const std::string&, const std::vector<std::string>& t) {
                    if (t[0] != "combo" || t.size() < 3) {
                        r.Error("a list line starts with: combo TABLE FIELD");
                        return;
                    }
                    SourceCombo c;
                    if (!ParseInt(t[1], c.table) || !ParseInt(t[2], c.field)) {
                        r.Error("table and field must be numbers");
                        return;
                    }
                    // Only the tokens before "values" go to Pairs; without this split the list
                    // items would be paired up as keywords and an odd count would be reported as a
                    // missing value.
                    auto v = std::find(t.begin(), t.end(), "values");
                    std::vector<std::string> head(t.begin(), v);
                    Pairs p(head, 3, r);
                    p.Int("type", c.type);
                    p.Int("len", c.length);
                    p.Flag("check", c.check);
                    p.Text("name", c.name);
                    p.Text("desc", c.description);
                    p.Text("desc2", c.description2);
                    // A line without "values" keeps an empty list.
                    if (v != t.end()) c.values.assign(v + 1, t.end());
                    c.line = r.line;
                    if (p.ok()) cat.combos.push_back(std::move(c));
                });
}

// data/NNNN.tsv: the records of layout NNNN, one a line, the fields
// TAB-separated in number order; '#' lines and blank lines are skipped.
void ReadData(const fs::path& path, SourceCatalogue& cat, std::vector<std::string>& errors) {
    // Data rows are kept as text cells here; their fit to the layout's fields is checked only when
    // the data file is built.
    SourceData d;
    d.origin = path.string();
    // The file's stem must be a positive layout number: 0012.tsv gives layout 12, while abc.tsv or
    // 0000.tsv is refused.
    if (!ParseInt(path.stem().string(), d.table) || d.table <= 0) {
        errors.push_back(path.string() + ": the name is not a layout number (NNNN.tsv)");
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errors.push_back(path.string() + ": cannot be read");
        return;
    }
    std::string row;
    int line = 0;
    while (std::getline(in, row)) {
        ++line;
        if (!row.empty() && row.back() == '\r') row.pop_back();
        // Unlike ForEachLine, a comment row must start with '#' in its first column, because
        // leading blanks or tabs may belong to a cell.
        if (row.find_first_not_of(" \t") == std::string::npos || row[0] == '#') continue;
        std::vector<std::string> cells;
        std::size_t at = 0;
        // Every tab ends a cell, so "a\tb\t" gives three cells, the last one empty. The row is
        // kept as it is and the cell count is checked against the layout later.
        for (;;) {
            const std::size_t tab = row.find('\t', at);
            cells.push_back(
                row.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        d.rows.push_back(std::move(cells));
        d.lines.push_back(line);
    }
    cat.data.push_back(std::move(d));
}

SourceCatalogue ReadOne(const fs::path& dir, const std::string& name,
                        std::vector<std::string>& errors) {
    SourceCatalogue cat;
    cat.name = name;
    ReadFiles(dir / "files.txt", cat, errors);
    ReadKeys(dir / "keys.txt", cat, errors);
    ReadCombos(dir / "combos.txt", cat, errors);
    // A missing layouts or data folder only sets ec, and the loop then finds nothing; it is not
    // reported as an error.
    std::error_code ec;
    std::vector<fs::path> layouts;
    for (const auto& e : fs::directory_iterator(dir / "layouts", ec)) {
        if (e.is_regular_file() && e.path().extension() == ".txt") layouts.push_back(e.path());
    }
    std::sort(layouts.begin(), layouts.end());
    for (const auto& p : layouts) ReadLayout(p, cat, errors);
    std::vector<fs::path> data;
    for (const auto& e : fs::directory_iterator(dir / "data", ec)) {
        if (e.is_regular_file() && e.path().extension() == ".tsv") data.push_back(e.path());
    }
    std::sort(data.begin(), data.end());
    for (const auto& p : data) ReadData(p, cat, errors);
    return cat;
}

// ---- formatting ---------------------------------------------------------------

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
    // The search resumes after the inserted text, so a replacement that contains what is not
    // matched again. what must not be empty, or find would keep matching at the same place.
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
    return text;
}

// Empty text and text with a blank, tab, quote or '#' is wrapped in quotes so that Tokenize reads
// it back as one token.
std::string Quoted(const std::string& text) {
    if (text.empty() || text.find_first_of(" \t\"#") != std::string::npos) {
        return "\"" + text + "\"";
    }
    return text;
}

// Strips trailing blanks and NULs, the padding of fixed-width fields in the binary records.
std::string RTrim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Gives "-" for a blank value so that a name always stays one token on its line; reading it back
// gives the name "-".
std::string Token(const std::string& s) {
    std::string t = RTrim(s);
    return t.empty() ? std::string("-") : t;
}

// Anything other than 'Y' or 'y', NUL included, is written as 'N'.
char YesNo(char c) { return c == 'Y' || c == 'y' ? 'Y' : 'N'; }

// ---- building -----------------------------------------------------------------

std::string Padded(std::string text, std::size_t n, char pad = ' ') {
    // Cuts or pads to exactly n characters: Padded("AB", 4) gives "AB  " and Padded("ABCDE", 3)
    // gives "ABC".
    text.resize(n, pad);
    return text;
}

// Zero-padded to width: Digits(7, 3) gives "007".
std::string Digits(int v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    std::string s(buf);
    // A longer number keeps only its last width characters, so Digits(12345, 3) gives "345" and
    // the field width of record keys is never exceeded.
    if (static_cast<int>(s.size()) > width)
        s = s.substr(s.size() - static_cast<std::size_t>(width));
    return s;
}

// Create buffer of a catalogue file (the published file and key
// specs): fixed or variable records, keys given as segments.
struct SegDef {
    // Position and length as the create buffer takes them; flags are the key flags, and type is
    // the extended key type byte.
    uint16_t position, length, flags;
    uint8_t type;
};
using KeyDef = std::vector<SegDef>;

// Builds the create buffer from a record length, a variable-records switch and the keys, each key
// a list of segments in order. The page size is always 4096 here, whatever page size a file
// descriptor gives.
std::string CreateSpec(uint16_t record_length, bool variable, const std::vector<KeyDef>& keys) {
    std::string b;
    b += Mki(static_cast<int16_t>(record_length));
    b += Mki(4096);  // page size
    b += Mki(static_cast<int16_t>(keys.size()));
    b += Filled(4);
    b += Mki(variable ? 1 : 0);  // file flags
    b += Filled(4);              // extra pointers, reserved, preallocation
    // Segments of all keys are written one after another; which key a segment belongs to is
    // written in its own byte, counting keys from 0.
    for (std::size_t k = 0; k < keys.size(); ++k) {
        for (std::size_t i = 0; i < keys[k].size(); ++i) {
            const SegDef& s = keys[k][i];
            uint16_t flags = s.flags;
            if (i + 1 < keys[k].size()) flags |= 0x10;  // more segments follow
            b += Mki(static_cast<int16_t>(s.position));
            b += Mki(static_cast<int16_t>(s.length));
            b += Mki(static_cast<int16_t>(flags));
            b += Filled(4);
            b += static_cast<char>(s.type);
            b += Filled(3);
            // k is the zero-based key number, so the first KeyDef becomes key 0; this is why
            // callers list key 0's segments first.
            b += static_cast<char>(k);
            b += '\0';
        }
    }
    return b;
}

// Shorthand that keeps the segment lists of the CreateSpec calls on one line.
SegDef Seg(uint16_t pos, uint16_t len, uint16_t flags, uint8_t type) {
    return SegDef{pos, len, flags, type};
}

// Creates the file from spec, opens it and inserts records in vector order. Any status other than
// 0 is reported with the engine's status number and returns false.
bool WriteRecords(btrieve::Engine& engine, const fs::path& path, const std::string& spec,
                  const std::vector<std::string>& records, std::vector<std::string>& errors) {
    services::CatalogueFile file(engine);
    // Open runs only after a successful create; a failed create is reported with its own status
    // and Close is not called.
    int16_t status = file.Create(path, spec);
    if (status == 0) status = file.Open(path, btrieve::kOpenNormal);
    if (status != 0) {
        errors.push_back(path.string() + ": cannot be created (status " + std::to_string(status) +
                         ")");
        return false;
    }
    // The insert call needs a key buffer; 255 filled bytes leave room for the longest key.
    std::string key = Filled(255);
    for (const std::string& rec : records) {
        std::string data = rec;
        // Records are inserted as given, with key number 0.
        status = file.Call(btrieve::kOpInsert, data, key, 0);
        if (status != 0) {
            errors.push_back(path.string() + ": record " + Quoted(rec.substr(0, 16)) +
                             " not written (status " + std::to_string(status) + ")");
            // The first failed insert stops the file: the records before it stay written, the ones
            // after it are not tried.
            file.Close();
            return false;
        }
    }
    file.Close();
    return true;
}

// Overwrites any existing file, and a failed open or write shows up only as the stream's state
// after the write.
bool WriteBinary(const fs::path& path, const std::string& bytes, std::vector<std::string>& errors) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked once after writing, which covers both a file that could not be opened and a short
    // write.
    if (!out) {
        errors.push_back(path.string() + ": cannot be written");
        return false;
    }
    return true;
}

// Turns one list item into the bytes stored in a CMB_ record, matching the widths
// CatalogueToSource reads back: base type 6 through Mki, base type 9 through Mkl, everything else
// as text padded to the list's length.
std::string ComboValueBytes(const SourceCombo& c, const std::string& value) {
    const int base = BaseTypeCode(c.type);
    int v = 0;
    // An item that does not parse as a number falls through to the text form even for numeric
    // types.
    if ((base == 6 || base == 9) && ParseInt(value, v)) {
        return base == 6 ? Mki(static_cast<int16_t>(v)) : Mkl(v);
    }
    // A negative length counts as 0, which makes the text item empty.
    return Padded(platform::Utf8ToCp1252(value), static_cast<std::size_t>(std::max(0, c.length)));
}

// The records of a layout (data/NNNN.tsv) turned into its file: each field
// written at its place, blank-padded to its length, Windows-1252; the file
// created with the keys of the file catalogue.
bool BuildDataFile(const SourceCatalogue& c, const SourceData& d, btrieve::Engine& engine,
                   const fs::path& out, std::vector<std::string>& errors) {
    // With several layouts of the same number, the last one in c.tables is used.
    const SourceTable* table = nullptr;
    for (const SourceTable& t : c.tables)
        if (t.number == d.table) table = &t;
    const SourceFile* file = nullptr;
    if (table) {
        for (const SourceFile& f : c.files)
            if (f.d.number == table->file) file = &f;
    }
    // A layout with no table, with file 0 or with a file number missing from files.txt gets no
    // data file; the error names the data file it came from.
    if (!table || !file || table->file == 0) {
        errors.push_back(d.origin + ": layout " + std::to_string(d.table) +
                         " is not stored in a file of catalogue " + c.name);
        return false;
    }
    // Key slots come from the file's key count; segments whose key number is outside 1..count are
    // skipped below, not reported.
    std::vector<KeyDef> keys(static_cast<std::size_t>(std::max<int16_t>(0, file->d.key_count)));
    for (const SourceSegment& s : c.segments) {
        // Segments join their key in the order they appear in c.segments, which is the order of
        // keys.txt, not their segment number.
        if (s.file != file->d.number || s.key < 1 || s.key > static_cast<int>(keys.size()))
            continue;
        // Keys with flag 32 set are not built here; the whole data file is refused instead of
        // being created with a different key.
        if (s.flags & 32) {
            errors.push_back(d.origin + ": key " + std::to_string(s.key) + " of file " +
                             std::to_string(s.file) + " is upper-cased; not built here");
            return false;
        }
        // Type 99 is written as type 0; every other type is passed on as the extended key type.
        keys[static_cast<std::size_t>(s.key - 1)].push_back(
            Seg(static_cast<uint16_t>(s.position), static_cast<uint16_t>(s.length),
                static_cast<uint16_t>(s.flags), static_cast<uint8_t>(s.type == 99 ? 0 : s.type)));
    }
    // Sorted by field number, because the cells of each data row follow field-number order and are
    // matched by index.
    std::vector<SourceField> fields = table->fields;
    std::sort(fields.begin(), fields.end(),
              [](const SourceField& a, const SourceField& b) { return a.number < b.number; });
    std::vector<std::string> records;
    bool ok = true;
    for (std::size_t r = 0; r < d.rows.size(); ++r) {
        const std::string where = d.origin + ":" + std::to_string(d.lines[r]) + ": ";
        const auto& cells = d.rows[r];
        // A row with the wrong cell count is reported and skipped, but the other rows are still
        // checked so that every error is listed at once.
        if (cells.size() != fields.size()) {
            errors.push_back(where + std::to_string(cells.size()) + " fields, layout " +
                             std::to_string(d.table) + " has " + std::to_string(fields.size()));
            ok = false;
            continue;
        }
        // Each record starts as record_length blanks, so bytes not covered by any field stay
        // blank.
        std::string rec(static_cast<std::size_t>(std::max(0, table->record_length)), ' ');
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const SourceField& f = fields[i];
            const std::string value = platform::Utf8ToCp1252(cells[i]);
            // The stored position is halved to give the byte offset: a field at position 20 and
            // length 10 fills bytes 10 to 19 of the record.
            const std::size_t at = static_cast<std::size_t>(f.position / 2);
            const std::size_t len = static_cast<std::size_t>(std::max(0, f.length));
            const int base = BaseTypeCode(f.type);
            // Only text fields (base types 1, 2 and 4) can be filled from the rows. A value longer
            // than the field, or a field reaching past the record, is reported instead of being
            // cut.
            if ((base != 1 && base != 2 && base != 4) || value.size() > len ||
                at + len > rec.size()) {
                errors.push_back(where + "field " + std::to_string(f.number) + " \"" + cells[i] +
                                 "\" does not fit (a text of at most " + std::to_string(len) +
                                 " characters)");
                ok = false;
                continue;
            }
            // The value is padded to the field's full length, so it replaces exactly len bytes and
            // the record keeps its size.
            rec.replace(at, len, Padded(value, len));
        }
        records.push_back(std::move(rec));
    }
    // Any bad row or cell leaves the data file unwritten, so a file is never created with part of
    // its rows.
    if (!ok) return false;
    return WriteRecords(
        engine, out / file->d.TrimmedName(),
        CreateSpec(static_cast<uint16_t>(file->d.record_length), file->d.variable == 'Y', keys),
        records, errors);
}

// Writes every file of one catalogue in turn. A failing file clears ok but does not stop the
// others, so all errors of the catalogue are gathered in one run.
bool BuildOne(const SourceCatalogue& c, btrieve::Engine& engine, const fs::path& out,
              std::vector<std::string>& errors) {
    bool ok = true;
    // Field vector and index. Entry 0 is left empty: a layout whose first
    // entry is 0 counts as not defined.
    std::vector<const SourceTable*> tables;
    for (const auto& t : c.tables) tables.push_back(&t);
    std::sort(tables.begin(), tables.end(),
              [](const SourceTable* a, const SourceTable* b) { return a->number < b->number; });
    // vet starts with one empty entry and ili with its full size of empty slots, so layouts
    // without fields keep a zero index slot.
    std::string vet = Filled(kFieldEntryBytes);
    std::string ili = Filled(kFieldIndexBytes);
    for (const SourceTable* t : tables) {
        // Layouts without fields or with a number outside 1..kFieldIndexSlots get no field entries
        // and no index slot, though they still get a TAB_ record below.
        if (t->fields.empty() || t->number < 1 || t->number > kFieldIndexSlots) continue;
        std::vector<SourceField> fields = t->fields;
        std::sort(fields.begin(), fields.end(),
                  [](const SourceField& a, const SourceField& b) { return a.number < b.number; });
        // The index of this layout's first entry in vet. Example: the first layout with 5 fields
        // starts at 1 and the next at 6, because entry 0 is taken by the empty entry.
        const auto first = static_cast<int32_t>(vet.size() / kFieldEntryBytes);
        for (const SourceField& f : fields) {
            std::string e = Filled(kFieldEntryBytes);
            e[0] = static_cast<char>(f.bits);
            e.replace(1, 2, Mki(static_cast<int16_t>(f.number)));
            e[3] = static_cast<char>(f.type);
            e[4] = static_cast<char>(f.length);
            e[5] = static_cast<char>(f.decimals);
            e.replace(6, 2, Mki(static_cast<int16_t>(f.position)));
            vet += e;
        }
        // Slot t of the index is 8 bytes at (t-1)*8: the first entry's number, then the field
        // count. For layout 3 that is bytes 16 to 23.
        const std::size_t at = static_cast<std::size_t>(t->number - 1) * 8;
        ili.replace(at, 4, Mkl(first));
        ili.replace(at + 4, 4, Mkl(static_cast<int32_t>(fields.size())));
    }
    // Both tables are written even if the other failed; ok &= keeps the first failure recorded.
    ok &= WriteBinary(out / ("VET_" + c.name + ".TAB"), vet, errors);
    ok &= WriteBinary(out / ("ILI_" + c.name + ".TAB"), ili, errors);

    // FIL_: key 0 is the three-digit file number.
    std::vector<std::string> fil;
    for (const SourceFile& sf : c.files) {
        const FileDescriptor& d = sf.d;
        // The record starts with the three-digit file number used as key 0, so numbers above 999
        // keep only their last three digits.
        std::string r = Digits(d.number, 3);
        r += Mki(d.group_bits);
        r += Padded(platform::Utf8ToCp1252(d.name), 12);
        r += YesNo(d.compress);
        r += YesNo(d.variable);
        r += Mki(d.record_length);
        r += Mki(d.page_size);
        r += Mki(d.buffer_length);
        r += Mki(d.key_count);
        r += Mki(0);
        // location is padded but not converted to Windows-1252, unlike the name just before it.
        r += Padded(d.location, 3);
        r += Mki(d.open_mode);
        r += static_cast<char>(d.reserved);
        r += ' ';
        r += d.s_flag ? 'S' : 'N';
        r += ' ';
        fil.push_back(r);
    }
    // Key 0 is written without the duplicates flag, unlike key 0 of CMB_, so each file number must
    // be unique.
    ok &= WriteRecords(engine, out / ("FIL_" + c.name + ".BTR"),
                       CreateSpec(kFilRecordLength, false, {{Seg(1, 3, 0, 0)}}), fil, errors);

    // IND_: key 0 is the seven-character code.
    std::vector<std::string> ind;
    for (const SourceKey& k : c.keys) {
        // A key's own record carries segment "00" in its code, so under the seven-character key it
        // sorts just ahead of its segments 01, 02 and so on. Example: file 12, key 1 gives
        // "0120100".
        std::string r = Digits(k.file, 3) + Digits(k.key, 2) + "00";
        r += Mki(static_cast<int16_t>(k.segments));
        r += Mki(static_cast<int16_t>(k.length));
        r += Mki(0);
        r += Mki(0);
        ind.push_back(r);
    }
    for (const SourceSegment& s : c.segments) {
        // Segment records use the same code layout with the segment number in the last two digits.
        std::string r = Digits(s.file, 3) + Digits(s.key, 2) + Digits(s.segment, 2);
        r += Mki(static_cast<int16_t>(s.position));
        r += Mki(static_cast<int16_t>(s.length));
        r += Mki(static_cast<int16_t>(s.flags));
        r += Mki(static_cast<int16_t>(s.type));
        ind.push_back(r);
    }
    // IND_ holds key records and segment records together, distinguished only by their code.
    ok &= WriteRecords(engine, out / ("IND_" + c.name + ".BTR"),
                       CreateSpec(kIndRecordLength, false, {{Seg(1, 7, 0, 0)}}), ind, errors);

    // TAB_: key 0 is the table number as an integer.
    std::vector<std::string> tab;
    for (const SourceTable* t : tables) {
        std::string r;
        // Records follow the tables sorted by number, including layouts that got no field entries.
        r += Mki(static_cast<int16_t>(t->number));
        r += Mki(static_cast<int16_t>(t->file));
        r += Mki(0);
        r += Padded(platform::Utf8ToCp1252(t->name), 30);
        r += Mki(0);
        r += Mki(static_cast<int16_t>(t->parent));
        r += Mki(0);
        r += Mki(0);
        r += Mki(static_cast<int16_t>(t->record_length));
        // flags are stored as two digits; values over 99 keep only their last two.
        r += Digits(t->flags, 2);
        r += Mki(0);
        r += YesNo(t->file_length);
        r += Mki(static_cast<int16_t>(t->memo));
        r += YesNo(t->skip_combo);
        tab.push_back(r);
    }
    // The table number is key 0 as an integer, so it is written with Mki at the start of the
    // record.
    ok &= WriteRecords(engine, out / ("TAB_" + c.name + ".BTR"),
                       CreateSpec(kTabRecordLength, false,
                                  {{Seg(1, 2, btrieve::kKeyExtendedType, btrieve::kTypeInteger)}}),
                       tab, errors);

    // CMB_: variable records; key 0 on the catalogue name (bytes 1-9), key 1
    // on the table and field (bytes 10-16).
    if (!c.combos.empty()) {
        std::vector<std::string> cmb;
        for (const SourceCombo& sc : c.combos) {
            std::string list;
            for (const std::string& v : sc.values) list += ComboValueBytes(sc, v);
            // The catalogue's name is padded to 9 bytes so that key 0 groups the lists of one
            // catalogue; duplicates are allowed there because one catalogue has many lists.
            std::string r = Padded(c.name, 9);
            r += Digits(sc.table, 4) + Digits(sc.field, 3);
            r += Padded(platform::Utf8ToCp1252(sc.name), 20);
            r += Padded(platform::Utf8ToCp1252(sc.description), 40);
            r += Padded(platform::Utf8ToCp1252(sc.description2), 40);
            r += Mki(static_cast<int16_t>(sc.type));
            r += sc.check;
            // The list's byte length is stored ahead of the list, so a reader knows where the
            // variable part ends.
            r += Mkl(static_cast<int32_t>(list.size()));
            r += list;
            // An oversized list is reported and left out, while the other lists are still written.
            if (r.size() > static_cast<std::size_t>(kCmbDataLength)) {
                errors.push_back("list " + Digits(sc.table, 4) + Digits(sc.field, 3) +
                                 " is longer than " + std::to_string(kCmbDataLength) + " bytes");
                ok = false;
                continue;
            }
            cmb.push_back(r);
        }
        // CMB_ holds variable records with two keys: key 0 on the name with duplicates allowed,
        // key 1 on the table and field code.
        ok &=
            WriteRecords(engine, out / ("CMB_" + c.name + ".BTR"),
                         CreateSpec(kCmbHeaderLength, true,
                                    {{Seg(1, 9, btrieve::kKeyDuplicates, 0)}, {Seg(10, 7, 0, 0)}}),
                         cmb, errors);
    } else {
        std::error_code ec;
        // With no lists, a CMB_ file left from an earlier build is removed so it cannot be loaded
        // with this catalogue; a missing file is ignored through ec.
        fs::remove(out / ("CMB_" + c.name + ".BTR"), ec);
    }

    // The files of the layouts that carry records.
    for (const SourceData& d : c.data) ok &= BuildDataFile(c, d, engine, out, errors);
    // True only if every file of the catalogue, data files included, was written.
    return ok;
}

}  // namespace

// ---- public -----------------------------------------------------------------------

CatalogueSource ReadCatalogueSource(const fs::path& src, std::vector<std::string>& errors) {
    // Reads the whole source tree. A missing folder gives an empty source and one error;
    // everything else goes on past errors and adds them to the list.
    CatalogueSource source;
    std::error_code ec;
    if (!fs::is_directory(src, ec)) {
        errors.push_back(src.string() + ": not a folder");
        return source;
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(src, ec)) {
        if (!e.is_directory()) continue;
        // A subfolder counts as a catalogue if it has files.txt or a layouts folder; other folders
        // are ignored.
        if (fs::exists(e.path() / "files.txt") || fs::is_directory(e.path() / "layouts")) {
            names.push_back(e.path().filename().string());
        }
    }
    // Catalogues are ordered "760" first, "TCO" second and any others by name, so they are built
    // and loaded in a fixed order.
    auto rank = [](const std::string& n) { return n == "760" ? 0 : n == "TCO" ? 1 : 2; };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return rank(a) != rank(b) ? rank(a) < rank(b) : a < b;
    });
    for (const auto& n : names) source.catalogues.push_back(ReadOne(src / n, n, errors));

    // The message file's source sits in SRC or, shared by the catalogues, beside it.
    fs::path base = src;
    if (!base.has_filename()) base = base.parent_path();  // "SRC/"
    fs::path messages = base / "messages.txt";
    // messages.txt is looked for in the source folder first and in its parent only if it is
    // missing there; when neither exists ForEachLine reads nothing and reports nothing.
    if (!fs::exists(messages, ec) && fs::exists(base.parent_path() / "messages.txt", ec)) {
        messages = base.parent_path() / "messages.txt";
    }
    ForEachLine(messages, errors, false,
                [&](LineReader& r, const std::string& line, const std::vector<std::string>& t) {
                    SourceMessage m;
                    int id = 0, style = 0;
                    // The first two tokens must be numbers; the text itself is taken from the raw
                    // line below rather than from the tokens.
                    if (t.size() < 2 || !ParseInt(t[0], id) || !ParseInt(t[1], style)) {
                        r.Error("a message line is: NUMBER STYLE TEXT");
                        return;
                    }
                    m.id = id;
                    m.style = style;
                    // The text is the rest of the line after the style, as written.
                    std::size_t at = line.find_first_not_of(" \t");
                    // Steps over the first word, the blanks, the second word and the blanks after
                    // it. Example: "12 0 Hello  \"x\"" gives the text Hello  "x", with its quotes
                    // and inner spacing kept as written.
                    at = line.find_first_of(" \t", at);
                    at = line.find_first_not_of(" \t", at);
                    at = line.find_first_of(" \t", at);
                    if (at != std::string::npos) {
                        at = line.find_first_not_of(" \t", at);
                        if (at != std::string::npos) m.text = line.substr(at);
                    }
                    // A written "\n" becomes CR LF, the reverse of what FormatMessages does.
                    m.text = ReplaceAll(m.text, "\\n", "\r\n");
                    m.line = r.line;
                    source.messages.push_back(std::move(m));
                });
    ForEachLine(src / "required.txt", errors, false,
                [&](LineReader& r, const std::string& line, const std::vector<std::string>& t) {
                    SourceRequirement q;
                    q.origin = "required.txt";
                    q.line = r.line;
                    q.line_text = line;
                    // need takes a table and optional pos, len, kind and field; any keyword left
                    // out keeps the default of SourceRequirement.
                    if (t[0] == "need" && t.size() >= 2 && ParseInt(t[1], q.table)) {
                        Pairs p(t, 2, r);
                        p.Int("pos", q.position, false);
                        p.Int("len", q.length, false);
                        p.Text("kind", q.kind, false);
                        p.Int("field", q.field, false);
                        if (p.ok()) source.requirements.push_back(q);
                    } else if (t[0] == "needkey" && t.size() >= 3 && ParseInt(t[1], q.table) &&
                               ParseInt(t[2], q.key)) {
                        Pairs p(t, 3, r);
                        p.Int("len", q.key_length, false);
                        if (p.ok()) source.requirements.push_back(q);
                    } else {
                        r.Error(
                            "a requirement is: need TABLE [pos P] [len L] [kind K] [field N]"
                            " or needkey FILE KEY [len L]");
                    }
                });
    // The same places as a table (TAB-separated): archive, iPrg, length, type,
    // field, what, where; or combo, archive, field, iPrg, values, where.
    const fs::path tsv = src / "requirements.tsv";
    // The requirements table is optional: a missing file leaves the stream failed and the loop
    // never runs.
    std::ifstream table(tsv, std::ios::binary);
    std::string row;
    int line = 0;
    while (std::getline(table, row)) {
        ++line;
        if (!row.empty() && row.back() == '\r') row.pop_back();
        // Blank rows, '#' rows and the header row beginning "archive" and a tab are skipped; every
        // other row has at least one cell.
        if (row.empty() || row[0] == '#' || row.rfind("archive\t", 0) == 0) continue;
        std::vector<std::string> c;
        std::size_t at = 0;
        for (;;) {
            std::size_t tab = row.find('\t', at);
            c.push_back(row.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        SourceRequirement q;
        q.line = line;
        q.line_text = row;
        q.origin = "requirements.tsv";
        bool ok = true;
        // A combo row gives table, field and position, and its kind stays empty.
        if (c[0] == "combo") {
            ok = c.size() >= 4 && ParseInt(c[1], q.table) && ParseInt(c[2], q.field) &&
                 ParseInt(c[3], q.position);
            q.kind = "";
        } else {
            // Other rows need at least five cells, the first being the table number.
            ok = c.size() >= 5 && ParseInt(c[0], q.table);
            // An empty position cell means the row names no place, so position, length and kind
            // keep their defaults.
            if (ok && !c[1].empty()) {
                int type = 0;
                ok = ParseInt(c[1], q.position) && ParseInt(c[2], q.length) && ParseInt(c[3], type);
                // Type codes map to kinds: 6 gives "int", 28 or 8 "double", 1 "text", and any
                // other the empty kind, which FieldIsOfKind accepts for every field.
                q.kind = type == 6                 ? "int"
                         : type == 28 || type == 8 ? "double"
                         : type == 1               ? "text"
                                                   : "";
            }
            // A field cell that is not a number is stored as -1 rather than rejecting the row.
            if (ok && !c[4].empty() && !ParseInt(c[4], q.field)) q.field = -1;
        }
        if (!ok) {
            errors.push_back(tsv.string() + ":" + std::to_string(line) + ": not a place");
            continue;
        }
        source.requirements.push_back(q);
    }
    return source;
}

// Compares the base type of a field code with a kind name from the requirements.
bool FieldIsOfKind(int type, const std::string& kind) {
    const int base = BaseTypeCode(type);
    // An empty kind or "any" accepts every type, which is what the requirement rows with an
    // unknown type code end up with.
    if (kind.empty() || kind == "any") return true;
    if (kind == "text") return base == 1 || base == 2 || base == 4 || base == 10;
    if (kind == "int") return base == 6;
    if (kind == "long") return base == 9;
    if (kind == "single") return base == 7;
    if (kind == "double") return base == 8 || base == 28;
    if (kind == "date") return base == 11;
    if (kind == "memo") return base == 12;
    // Any other kind name matches no field type.
    return false;
}

bool BuildCatalogue(const CatalogueSource& source, btrieve::Engine& engine, const fs::path& out,
                    std::vector<std::string>& errors) {
    std::error_code ec;
    // The output folder is created if needed; only its existence afterwards decides whether the
    // build goes on.
    fs::create_directories(out, ec);
    if (!fs::is_directory(out, ec)) {
        errors.push_back(out.string() + ": cannot be created");
        return false;
    }
    bool ok = true;
    // Every catalogue is built even after one fails; all go into the same output folder, with file
    // names that differ by catalogue name.
    for (const SourceCatalogue& c : source.catalogues) ok &= BuildOne(c, engine, out, errors);

    std::vector<std::string> msg;
    for (const SourceMessage& m : source.messages) {
        std::string text = platform::Utf8ToCp1252(m.text);
        // Each message record is the id, the style, the text length and the text, converted to
        // Windows-1252.
        std::string r = Mkl(m.id) + Mkl(m.style) + Mki(static_cast<int16_t>(text.size())) + text;
        msg.push_back(r);
    }
    // Record length 10 covers the fixed part ahead of the text, and key 0 takes the first four
    // bytes, the id, as an integer.
    const KeyDef id{Seg(1, 4, btrieve::kKeyExtendedType, btrieve::kTypeInteger)};
    ok &= WriteRecords(engine, out / "MSGTAB.BTR", CreateSpec(10, true, {id}), msg, errors);
    return ok;
}

SourceCatalogue CatalogueToSource(const std::string& name, Catalogue& catalogue) {
    SourceCatalogue c;
    c.name = name;
    // File numbers run from 0 to FileCount inclusive; numbers for which HasFile is false are
    // skipped.
    for (int f = 0; f <= catalogue.FileCount(); ++f) {
        if (!catalogue.HasFile(f)) continue;
        SourceFile sf;
        sf.d = catalogue.GetFileDescriptor(f);
        // Names come back trimmed of padding and converted from Windows-1252, the reverse of how
        // BuildOne writes them.
        sf.d.name = platform::Cp1252ToUtf8(RTrim(sf.d.name));
        c.files.push_back(sf);
    }
    for (const KeyDescriptor& k : catalogue.Keys()) {
        // Keys and segments are copied in the catalogue's order; the trailing 0 is the line
        // number, since these rows come from no file.
        c.keys.push_back({k.File(), k.Key(), k.segments, k.length, 0});
    }
    for (const SegmentDescriptor& s : catalogue.Segments()) {
        c.segments.push_back(
            {s.File(), s.Key(), s.Segment(), s.position, s.length, s.flags, s.ext_type, 0});
    }
    std::map<std::string, std::string> field_names;
    for (const ComboEntry& e : catalogue.Combos()) {
        SourceCombo sc;
        const std::string key = e.Key();
        // The list's key is four digits of table and then the field number: "0012003" gives table
        // 12 and field 3.
        sc.table = std::atoi(key.substr(0, 4).c_str());
        sc.field = std::atoi(key.size() > 4 ? key.substr(4).c_str() : "0");
        sc.type = e.FieldType();
        sc.check = e.CheckFlag();
        sc.name = platform::Cp1252ToUtf8(RTrim(e.Name()));
        sc.description = platform::Cp1252ToUtf8(RTrim(e.Description()));
        sc.description2 = platform::Cp1252ToUtf8(RTrim(e.Description2()));
        const FieldEntry fe = catalogue.GetFieldEntry(sc.table, sc.field);
        const int base = BaseTypeCode(sc.type);
        // Items are 2 bytes for base type 6, 4 for base type 9 and otherwise the field's length
        // from the field vector. A field missing there has length 0 and gives no items.
        const int width = base == 6 ? 2 : base == 9 ? 4 : fe.length;
        sc.length = fe.length;
        const std::string list = e.List();
        // The list is cut into items of that width, and a trailing partial item is dropped.
        if (width > 0) {
            for (std::size_t at = 0; at + static_cast<std::size_t>(width) <= list.size();
                 at += static_cast<std::size_t>(width)) {
                const std::string item = list.substr(at, static_cast<std::size_t>(width));
                if (base == 6) {
                    sc.values.push_back(std::to_string(Cvi(item, 0)));
                } else if (base == 9) {
                    sc.values.push_back(std::to_string(Cvl(item, 0)));
                } else {
                    sc.values.push_back(platform::Cp1252ToUtf8(RTrim(item)));
                }
            }
        }
        // Remembers each list's name under its key, so fields with a list get that name in their
        // layout below.
        if (!sc.name.empty()) field_names[key] = sc.name;
        c.combos.push_back(std::move(sc));
    }
    // Layouts come from both the TAB_ records and the field index, so a layout present in only one
    // of them still gets a layout file.
    std::set<int> numbers;
    for (int t = 1; t <= catalogue.TableCount(); ++t) {
        if (catalogue.HasTable(t)) numbers.insert(t);
    }
    // A first entry of 0 means the layout has no fields in the vector.
    for (int t = 1; t <= kFieldIndexSlots; ++t) {
        if (catalogue.FirstEntry(t) != 0) numbers.insert(t);
    }
    for (int t : numbers) {
        SourceTable st;
        st.number = t;
        // A layout that exists only in the field index keeps the default values and the name "-".
        if (catalogue.HasTable(t)) {
            const TableDescriptor d = catalogue.GetTableDescriptor(t);
            st.file = d.file;
            st.parent = d.parent;
            st.record_length = d.record_length;
            st.flags = d.Flags();
            st.file_length = YesNo(d.file_length);
            st.memo = d.memo;
            st.skip_combo = YesNo(d.skip_combo);
            // Token keeps a blank description from vanishing from the table line; it becomes "-".
            st.name = Token(platform::Cp1252ToUtf8(d.description));
        } else {
            st.name = "-";
        }
        // Fields are taken by their place 1..count in the vector; the lookup below uses that
        // place, not the number stored in the entry.
        for (int n = 1; n <= catalogue.FieldCount(t); ++n) {
            const FieldEntry e = catalogue.GetFieldEntry(t, n);
            SourceField f;
            f.number = e.number;
            f.position = e.position;
            f.type = e.type;
            f.length = e.length;
            f.decimals = e.decimals;
            f.bits = e.bits;
            // Fields without a list are named "-", which is read back as the name "-" and not as
            // an empty one.
            auto it = field_names.find(Digits(t, 4) + Digits(n, 3));
            f.name = it == field_names.end() ? "-" : it->second;
            st.fields.push_back(f);
        }
        c.tables.push_back(std::move(st));
    }
    return c;
}

std::vector<SourceMessage> MessagesToSource(const std::vector<services::ClsMsg>& messages) {
    std::vector<SourceMessage> out;
    for (const services::ClsMsg& m : messages) {
        // The message's Buttons value becomes its style, and the text is converted from
        // Windows-1252; the line number is 0.
        out.push_back({m.Id, m.Buttons, platform::Cp1252ToUtf8(m.Msg), 0});
    }
    return out;
}

// One line per file, in the keyword form ReadFiles reads; Token keeps empty names and locations as
// "-".
std::string FormatFiles(const SourceCatalogue& c) {
    std::ostringstream o;
    for (const SourceFile& f : c.files) {
        const FileDescriptor& d = f.d;
        o << "file " << d.number << " name " << Token(d.name) << " location " << Token(d.location)
          << " group " << d.group_bits << " reclen " << d.record_length << " page " << d.page_size
          << " buflen " << d.buffer_length << " keys " << d.key_count << " compress "
          << YesNo(d.compress) << " variable " << YesNo(d.variable) << " openmode " << d.open_mode
          << " reserved " << static_cast<int>(d.reserved) << " sflag " << (d.s_flag ? 'S' : 'N')
          << "\n";
    }
    return o.str();
}

// Each key row is sorted with segment 0, so it comes before its own segment rows, the same order
// as the codes in IND_.
std::string FormatKeys(const SourceCatalogue& c) {
    // Keys and segments in the order of their codes, as the key file holds them.
    struct Row {
        int file, key, seg;
        std::string text;
    };
    std::vector<Row> rows;
    for (const SourceKey& k : c.keys) {
        rows.push_back({k.file, k.key, 0,
                        "key " + std::to_string(k.file) + " " + std::to_string(k.key) +
                            " segments " + std::to_string(k.segments) + " length " +
                            std::to_string(k.length)});
    }
    for (const SourceSegment& s : c.segments) {
        rows.push_back({s.file, s.key, s.segment,
                        "seg " + std::to_string(s.file) + " " + std::to_string(s.key) + " " +
                            std::to_string(s.segment) + " pos " + std::to_string(s.position) +
                            " len " + std::to_string(s.length) + " flags " +
                            std::to_string(s.flags) + " type " + std::to_string(s.type)});
    }
    // stable_sort keeps rows with the same file, key and segment in their input order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::tie(a.file, a.key, a.seg) < std::tie(b.file, b.key, b.seg);
    });
    std::string out;
    for (const Row& r : rows) out += r.text + "\n";
    return out;
}

// Lists are sorted by table and field; texts and items are quoted where needed so ReadCombos reads
// them back as single tokens.
std::string FormatCombos(const SourceCatalogue& c) {
    std::vector<const SourceCombo*> combos;
    for (const auto& sc : c.combos) combos.push_back(&sc);
    std::stable_sort(combos.begin(), combos.end(), [](const SourceCombo* a, const SourceCombo* b) {
        return std::tie(a->table, a->field) < std::tie(b->table, b->field);
    });
    std::ostringstream o;
    for (const SourceCombo* sc : combos) {
        o << "combo " << sc->table << " " << sc->field << " type " << sc->type << " len "
          << sc->length << " check " << sc->check << " name " << Token(sc->name) << " desc "
          << Quoted(sc->description) << " desc2 " << Quoted(sc->description2) << " values";
        for (const std::string& v : sc->values) o << " " << Quoted(v);
        o << "\n";
    }
    return o.str();
}

// Writes the table line and then the field lines in field-number order, in the form ReadLayout
// reads back.
std::string FormatLayout(const SourceTable& t) {
    std::ostringstream o;
    o << "table " << t.number << " file " << t.file << " parent " << t.parent << " reclen "
      << t.record_length << " flags " << t.flags << " filelen " << YesNo(t.file_length) << " memo "
      << t.memo << " skipcombo " << YesNo(t.skip_combo) << " name " << Token(t.name) << "\n";
    std::vector<SourceField> fields = t.fields;
    std::stable_sort(fields.begin(), fields.end(), [](const SourceField& a, const SourceField& b) {
        return a.number < b.number;
    });
    for (const SourceField& f : fields) {
        o << "field " << f.number << " " << f.position << " " << f.type << " " << f.length << " "
          << f.decimals << " " << f.bits << " " << Token(f.name) << (f.overlap ? " overlap" : "")
          << "\n";
    }
    return o.str();
}

// Sorted by id; messages with the same id keep their order.
std::string FormatMessages(const std::vector<SourceMessage>& messages) {
    std::vector<SourceMessage> sorted = messages;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SourceMessage& a, const SourceMessage& b) { return a.id < b.id; });
    std::ostringstream o;
    for (const SourceMessage& m : sorted) {
        // CR LF is replaced before lone LF, otherwise each CR LF would leave its CR in front of
        // the written "\n". Reading back gives CR LF for both.
        std::string text = ReplaceAll(m.text, "\r\n", "\\n");
        text = ReplaceAll(text, "\n", "\\n");
        o << m.id << " " << m.style << " " << text << "\n";
    }
    return o.str();
}

// Writes the text tree for each catalogue and the shared messages.txt at the top of dir, the place
// ReadCatalogueSource looks first. It writes no data folder, and a failed file is reported while
// the rest are still written.
bool WriteCatalogueSource(const std::vector<SourceCatalogue>& catalogues,
                          const std::vector<SourceMessage>& messages, const fs::path& dir,
                          std::vector<std::string>& errors) {
    bool ok = true;
    // Parent folders are created on each write, so layouts/ exists before its first file is
    // written.
    auto write = [&](const fs::path& p, const std::string& text) {
        std::error_code ec;
        fs::create_directories(p.parent_path(), ec);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            errors.push_back(p.string() + ": cannot be written");
            ok = false;
        }
    };
    for (const SourceCatalogue& c : catalogues) {
        const fs::path base = dir / c.name;
        write(base / "files.txt", FormatFiles(c));
        write(base / "keys.txt", FormatKeys(c));
        write(base / "combos.txt", FormatCombos(c));
        for (const SourceTable& t : c.tables) {
            // Layout files are named with four digits: layout 12 becomes layouts/0012.txt, so the
            // sorted read gives number order.
            write(base / "layouts" / (Digits(t.number, 4) + ".txt"), FormatLayout(t));
        }
    }
    write(dir / "messages.txt", FormatMessages(messages));
    return ok;
}

}  // namespace xfr::archive
