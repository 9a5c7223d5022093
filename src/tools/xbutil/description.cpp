#include "tools/xbutil/description.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <set>

namespace xfr::tools {
namespace {

using btrieve::kKeyAlternate;
using btrieve::kKeyBinary;
using btrieve::kKeyCaseInsensitive;
using btrieve::kKeyDescending;
using btrieve::kKeyDuplicates;
using btrieve::kKeyExtendedType;
using btrieve::kKeyModifiable;
using btrieve::kKeyNullAll;
using btrieve::kKeyNullAny;
using btrieve::kKeyRepeatDuplicates;
using btrieve::kKeySegmented;

// File flags beyond those the engine itself acts on; they are kept in the
// file spec as given.
constexpr uint16_t kFileBalanced = 0x0020;
constexpr uint16_t kFileFree10 = 0x0040;
constexpr uint16_t kFileFree20 = 0x0080;
// The key numbers travel in the key specs.
constexpr uint16_t kFileKeyNumbers = 0x0400;

struct Token {
    std::string keyword;  // lower case; empty for a bare word
    std::string value;
    int line = 0;
};

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Splits the text into elements; comments are dropped. Returns false with
// the error set on an unterminated comment.
bool Tokenize(std::string_view text, std::vector<Token>& tokens, std::string& error) {
    int line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (IsSeparator(c) || c == '\x1a') {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            int start = line;
            std::size_t end = text.find("*/", i + 2);
            if (end == std::string_view::npos) {
                error = "line " + std::to_string(start) + ": comment /* is never closed";
                return false;
            }
            line +=
                static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(i),
                                            text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
            i = end + 2;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && !IsSeparator(text[i])) ++i;
        std::string_view word = text.substr(start, i - start);
        Token t;
        t.line = line;
        std::size_t eq = word.find('=');
        if (eq == std::string_view::npos) {
            t.value = std::string(word);
        } else {
            t.keyword = Lower(word.substr(0, eq));
            t.value = std::string(word.substr(eq + 1));
        }
        tokens.push_back(std::move(t));
    }
    return true;
}

struct TypeName {
    const char* name;
    uint8_t code;
};

// In the order in which a three-letter abbreviation is resolved: "tim" is
// time, "num" is numeric.
constexpr std::array<TypeName, 24> kTypes{{
    {"string", 0},         {"integer", 1},  {"float", 2},       {"date", 3},       {"time", 4},
    {"decimal", 5},        {"money", 6},    {"logical", 7},     {"numeric", 8},    {"bfloat", 9},
    {"lstring", 10},       {"zstring", 11}, {"note", 12},       {"lvar", 13},      {"unsigned", 14},
    {"autoincrement", 15}, {"bit", 16},     {"numericsts", 17}, {"numericsa", 18}, {"currency", 19},
    {"timestamp", 20},     {"wstring", 25}, {"wzstring", 26},   {"guid", 27},
}};

// The legacy binary type: key flag 4 without an extended type.
constexpr uint8_t kLegacyBinary = 255;

std::optional<uint8_t> LookUpType(const std::string& value) {
    std::string v = Lower(value);
    if (v == "unsigned_binary" || v == "unsigned-binary" || v == "unsignedbinary") return 14;
    if (v == "binary") return kLegacyBinary;
    for (const auto& t : kTypes)
        if (v == t.name) return t.code;
    if (v.size() >= 3) {
        for (const auto& t : kTypes)
            if (std::string_view(t.name).starts_with(v)) return t.code;
        if (std::string_view("binary").starts_with(v)) return kLegacyBinary;
    }
    return std::nullopt;
}

class Parser {
  public:
    Parser(std::vector<Token> tokens, const AcsLoader& load_acs)
        : tokens_(std::move(tokens)), load_acs_(load_acs) {
        spec_.page_size = 4096;
    }

    DescriptionResult Run() {
        DescriptionResult result;
        if (!ParseFileElements() || !ParseKeys() || !ResolveAcs()) {
            result.error = error_;
            return result;
        }
        result.ok = true;
        result.replace = replace_;
        result.spec = std::move(spec_);
        return result;
    }

  private:
    bool Fail(int line, const std::string& message) {
        error_ = line > 0 ? "line " + std::to_string(line) + ": " + message : message;
        return false;
    }

    bool Number(const Token& t, long min, long max, long& out) {
        const std::string& v = t.value;
        long n = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (v.empty() || ec != std::errc() || p != v.data() + v.size())
            return Fail(t.line, t.keyword + "=" + v + " is not a number");
        if (n < min || n > max)
            return Fail(t.line, t.keyword + "=" + v + " is out of range (" + std::to_string(min) +
                                    " to " + std::to_string(max) + ")");
        out = n;
        return true;
    }

    bool YesNo(const Token& t, bool& out) {
        std::string v = Lower(t.value);
        if (v == "y" || v == "yes") {
            out = true;
            return true;
        }
        if (v == "n" || v == "no") {
            out = false;
            return true;
        }
        return Fail(t.line, t.keyword + "=" + t.value + ": expected y or n");
    }

    bool Flag(const Token& t, uint16_t bit, uint16_t& flags) {
        bool on = false;
        if (!YesNo(t, on)) return false;
        if (on)
            flags |= bit;
        else
            flags &= static_cast<uint16_t>(~bit);
        return true;
    }

    static bool IsFileKeyword(const std::string& k) {
        static const std::set<std::string> kFile{"record", "variable",   "truncate",   "compress",
                                                 "key",    "page",       "allocation", "replace",
                                                 "data",   "fthreshold", "balance"};
        return kFile.count(k) != 0;
    }

    bool ParseFileElements() {
        std::set<std::string> seen;
        bool have_record = false, have_key = false;
        for (; pos_ < tokens_.size(); ++pos_) {
            const Token& t = tokens_[pos_];
            if (t.keyword.empty())
                return Fail(t.line, "'" + t.value + "' is not a keyword=value element");
            if (t.keyword == "position") break;
            if (IsUnsupported(t.keyword))
                return Fail(t.line, t.keyword + "= is not supported by this record manager");
            if (!IsFileKeyword(t.keyword)) {
                if (IsSegmentKeyword(t.keyword))
                    return Fail(t.line,
                                t.keyword + "= comes before the position= of a key segment");
                return Fail(t.line, "unknown element " + t.keyword + "=");
            }
            if (!seen.insert(t.keyword).second) return Fail(t.line, t.keyword + "= is given twice");
            long n = 0;
            bool yes = false;
            if (t.keyword == "record") {
                if (!Number(t, 1, 65535, n)) return false;
                spec_.record_length = static_cast<uint16_t>(n);
                have_record = true;
            } else if (t.keyword == "variable") {
                if (!Flag(t, btrieve::kFileVariable, spec_.file_flags)) return false;
            } else if (t.keyword == "truncate") {
                if (!Flag(t, btrieve::kFileBlankTruncation, spec_.file_flags)) return false;
            } else if (t.keyword == "compress") {
                if (!Flag(t, btrieve::kFileCompress, spec_.file_flags)) return false;
            } else if (t.keyword == "key") {
                if (!Number(t, 0, static_cast<long>(btrieve::kMaxKeys), n)) return false;
                key_count_ = static_cast<int>(n);
                have_key = true;
            } else if (t.keyword == "page") {
                if (!Number(t, 512, 16384, n)) return false;
                if (n % 512 != 0)
                    return Fail(t.line, "page=" + t.value + " is not a multiple of 512");
                spec_.page_size = static_cast<uint16_t>(n);
            } else if (t.keyword == "allocation") {
                if (!Number(t, 1, 65535, n)) return false;
                spec_.preallocation = static_cast<uint16_t>(n);
                spec_.file_flags |= btrieve::kFilePreallocate;
            } else if (t.keyword == "replace") {
                if (!YesNo(t, replace_)) return false;
            } else if (t.keyword == "data") {
                if (!YesNo(t, yes)) return false;
                if (!yes) spec_.file_flags |= btrieve::kFileKeyOnly;
            } else if (t.keyword == "fthreshold") {
                if (t.value == "10")
                    spec_.file_flags |= kFileFree10;
                else if (t.value == "20")
                    spec_.file_flags |= kFileFree20;
                else if (t.value == "30")
                    spec_.file_flags |= kFileFree10 | kFileFree20;
                else
                    return Fail(t.line, "fthreshold=" + t.value + ": expected 10, 20 or 30");
            } else if (t.keyword == "balance") {
                if (!Flag(t, kFileBalanced, spec_.file_flags)) return false;
            }
        }
        if (!have_record) return Fail(0, "the record length (record=) is missing");
        if (!have_key) return Fail(0, "the number of keys (key=) is missing");
        spec_.file_flags |= kFileKeyNumbers;
        return true;
    }

    static bool IsUnsupported(const std::string& k) {
        return k == "dupkey" || k == "vats" || k == "countryid" || k == "codepageid";
    }

    static bool IsSegmentKeyword(const std::string& k) {
        static const std::set<std::string> kSegment{
            "position",   "length",    "duplicates",      "modifiable", "type",
            "descending", "alternate", "caseinsensitive", "repeatdup",  "manual",
            "null",       "nullkey",   "value",           "segment",    "name"};
        return kSegment.count(k) != 0;
    }

    bool ParseKeys() {
        int key_length = 0;
        bool more_segments = false;
        int last_line = 0;
        while (pos_ < tokens_.size()) {
            const Token& start = tokens_[pos_];
            // Only position= reaches here: the loops stop on it.
            if (!more_segments && static_cast<int>(spec_.keys.size()) >= key_count_)
                return Fail(start.line, "key=" + std::to_string(key_count_) +
                                            " but a further key is defined here");
            btrieve::SegmentSpec seg;
            long n = 0;
            if (!Number(start, 1, 65535, n)) return false;
            seg.position = static_cast<uint16_t>(n);
            std::set<std::string> seen{"position"};
            bool have_length = false, segmented = false;
            std::optional<uint8_t> type;
            std::string acs_name;
            int seg_line = start.line;
            last_line = seg_line;
            for (++pos_; pos_ < tokens_.size(); ++pos_) {
                const Token& t = tokens_[pos_];
                last_line = t.line;
                if (t.keyword.empty())
                    return Fail(t.line, "'" + t.value + "' is not a keyword=value element");
                if (t.keyword == "position") break;
                if (IsUnsupported(t.keyword))
                    return Fail(t.line, t.keyword + "= is not supported by this record manager");
                if (!IsSegmentKeyword(t.keyword)) {
                    if (IsFileKeyword(t.keyword))
                        return Fail(t.line, t.keyword + "= must come before the first key");
                    return Fail(t.line, "unknown element " + t.keyword + "=");
                }
                if (!seen.insert(t.keyword).second)
                    return Fail(t.line, t.keyword + "= is given twice in one key segment");
                if (t.keyword == "length") {
                    if (!Number(t, 1, btrieve::kMaxKeyLength, n)) return false;
                    seg.length = static_cast<uint16_t>(n);
                    have_length = true;
                } else if (t.keyword == "duplicates") {
                    if (!Flag(t, kKeyDuplicates, seg.flags)) return false;
                } else if (t.keyword == "modifiable") {
                    if (!Flag(t, kKeyModifiable, seg.flags)) return false;
                } else if (t.keyword == "type") {
                    std::string value = t.value;
                    // "type=unsigned binary": the name spans two words.
                    if (pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].keyword.empty() &&
                        Lower(tokens_[pos_ + 1].value) == "binary" && value.size() >= 3 &&
                        std::string_view("unsigned").starts_with(Lower(value))) {
                        ++pos_;
                        value = "unsigned";
                    }
                    type = LookUpType(value);
                    if (!type) return Fail(t.line, "unknown key type type=" + t.value);
                } else if (t.keyword == "descending") {
                    if (!Flag(t, kKeyDescending, seg.flags)) return false;
                } else if (t.keyword == "alternate") {
                    if (!Flag(t, kKeyAlternate, seg.flags)) return false;
                } else if (t.keyword == "caseinsensitive") {
                    if (!Flag(t, kKeyCaseInsensitive, seg.flags)) return false;
                } else if (t.keyword == "repeatdup") {
                    if (!Flag(t, kKeyRepeatDuplicates, seg.flags)) return false;
                } else if (t.keyword == "manual") {
                    if (!Flag(t, kKeyNullAny, seg.flags)) return false;
                } else if (t.keyword == "null") {
                    if (!Flag(t, kKeyNullAll, seg.flags)) return false;
                } else if (t.keyword == "nullkey") {
                    std::string v = Lower(t.value);
                    if (v == "allsegs")
                        seg.flags |= kKeyNullAll;
                    else if (v == "anyseg")
                        seg.flags |= kKeyNullAny;
                    else if (v != "n" && v != "no")
                        return Fail(t.line,
                                    "nullkey=" + t.value + ": expected allsegs, anyseg or n");
                } else if (t.keyword == "value") {
                    std::string v = Lower(t.value);
                    if (v.starts_with("0x")) v = v.substr(2);
                    unsigned hex = 0;
                    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), hex, 16);
                    if (v.empty() || v.size() > 2 || ec != std::errc() || p != v.data() + v.size())
                        return Fail(t.line, "value=" + t.value + " is not a one-byte hex value");
                    seg.null_value = static_cast<uint8_t>(hex);
                } else if (t.keyword == "segment") {
                    if (!YesNo(t, segmented)) return false;
                } else if (t.keyword == "name") {
                    acs_name = t.value;
                }
            }
            if (!have_length) return Fail(seg_line, "key segment without length=");
            uint8_t code = type.value_or(btrieve::kTypeString);
            if (code == kLegacyBinary) {
                seg.flags |= kKeyBinary;
                if (seg.length % 2 != 0) return Fail(seg_line, "a binary key needs an even length");
            } else {
                seg.flags |= kKeyExtendedType;
                seg.type = code;
                if (!CheckTypeLength(code, seg.length, seg_line)) return false;
            }
            if (seg.position + seg.length - 1 > spec_.record_length)
                return Fail(seg_line, "the segment at position " + std::to_string(seg.position) +
                                          " with length " + std::to_string(seg.length) +
                                          " ends beyond the record length " +
                                          std::to_string(spec_.record_length));
            key_length += seg.length;
            if (key_length > btrieve::kMaxKeyLength)
                return Fail(seg_line, "key " + std::to_string(spec_.keys.size()) +
                                          " is longer than 255 bytes");
            if (segmented) seg.flags |= kKeySegmented;
            if (!more_segments) {
                btrieve::KeySpec key;
                key.flags = seg.flags;
                key.number = static_cast<uint8_t>(spec_.keys.size());
                spec_.keys.push_back(std::move(key));
                key_acs_.emplace_back();
            }
            if (!acs_name.empty()) {
                key_acs_.back() = {acs_name, seg_line};
                default_acs_ = {acs_name, seg_line};
            }
            spec_.keys.back().segments.push_back(seg);
            more_segments = segmented;
            if (!segmented) key_length = 0;
        }
        if (more_segments)
            return Fail(last_line, "the last segment says segment=y but no segment follows");
        if (static_cast<int>(spec_.keys.size()) != key_count_)
            return Fail(0, "key=" + std::to_string(key_count_) + " but " +
                               std::to_string(spec_.keys.size()) +
                               (spec_.keys.size() == 1 ? " key is" : " keys are") + " defined");
        return true;
    }

    bool CheckTypeLength(uint8_t type, uint16_t length, int line) {
        auto allowed = [&](std::initializer_list<int> lengths) {
            return std::find(lengths.begin(), lengths.end(), length) != lengths.end();
        };
        bool ok = true;
        switch (type) {
            case 1:   // integer
            case 15:  // autoincrement
                ok = allowed({1, 2, 4, 8});
                if (type == 15) ok = allowed({2, 4, 8});
                break;
            case 2:  // float
            case 9:  // bfloat
                ok = allowed({4, 8});
                break;
            case 3:  // date
            case 4:  // time
                ok = length == 4;
                break;
            default:
                break;
        }
        if (!ok)
            return Fail(line, "length=" + std::to_string(length) + " is not valid for type " +
                                  KeyTypeName(type, kKeyExtendedType));
        return true;
    }

    std::optional<std::string> LoadAcs(const std::string& name, int line) {
        std::optional<std::string> data = load_acs_(name);
        if (!data) {
            // The sequence that maps a-z onto A-Z needs no file.
            std::string base = Lower(name);
            if (std::size_t slash = base.find_last_of("/\\"); slash != std::string::npos)
                base = base.substr(slash + 1);
            if (std::size_t dot = base.find('.'); dot != std::string::npos) base.resize(dot);
            if (base == "upper") {
                btrieve::AcsSpec upper = btrieve::UpperAcs();
                std::string bytes(1, static_cast<char>(btrieve::kAcsSignature));
                bytes += upper.name;
                bytes.resize(9, ' ');
                bytes.append(upper.map.begin(), upper.map.end());
                return bytes;
            }
            Fail(line, "cannot read the alternate collating sequence file " + name);
            return std::nullopt;
        }
        if (data->size() != btrieve::kAcsSize ||
            static_cast<uint8_t>((*data)[0]) != btrieve::kAcsSignature) {
            Fail(line, name +
                           " is not an alternate collating sequence file (265 bytes, first byte "
                           "0xAC)");
            return std::nullopt;
        }
        return data;
    }

    // Every key with alternate=y uses the sequence named in one of its
    // segments, or else the last one named in the file.
    bool ResolveAcs() {
        std::vector<std::string> loaded;  // the bytes of spec_.acs, in order
        for (std::size_t k = 0; k < spec_.keys.size(); ++k) {
            btrieve::KeySpec& key = spec_.keys[k];
            bool alternate = std::any_of(
                key.segments.begin(), key.segments.end(),
                [](const btrieve::SegmentSpec& s) { return (s.flags & kKeyAlternate) != 0; });
            if (!alternate) continue;
            const AcsName& name = key_acs_[k].name.empty() ? default_acs_ : key_acs_[k];
            if (name.name.empty())
                return Fail(0, "key " + std::to_string(k) +
                                   " has alternate=y but no alternate collating sequence is "
                                   "named (name=)");
            std::optional<std::string> bytes = LoadAcs(name.name, name.line);
            if (!bytes) return false;
            auto found = std::find(loaded.begin(), loaded.end(), *bytes);
            if (found == loaded.end()) {
                btrieve::AcsSpec acs;
                acs.name = bytes->substr(1, 8);
                std::copy(bytes->begin() + 9, bytes->end(), acs.map.begin());
                spec_.acs.push_back(std::move(acs));
                loaded.push_back(*bytes);
                found = loaded.end() - 1;
            }
            for (auto& seg : key.segments)
                if (seg.flags & kKeyAlternate)
                    seg.acs_number = static_cast<uint8_t>(found - loaded.begin());
        }
        return true;
    }

    struct AcsName {
        std::string name;
        int line = 0;
    };

    std::vector<Token> tokens_;
    const AcsLoader& load_acs_;
    std::size_t pos_ = 0;
    btrieve::FileSpec spec_;
    int key_count_ = 0;
    bool replace_ = false;
    std::vector<AcsName> key_acs_;
    AcsName default_acs_;
    std::string error_;
};

}  // namespace

DescriptionResult ParseDescription(std::string_view text, const AcsLoader& load_acs) {
    std::vector<Token> tokens;
    DescriptionResult result;
    if (!Tokenize(text, tokens, result.error)) return result;
    return Parser(std::move(tokens), load_acs).Run();
}

std::string KeyTypeName(uint8_t type, uint16_t flags) {
    if (!(flags & kKeyExtendedType)) return (flags & kKeyBinary) ? "Binary" : "String";
    static const char* const kNames[] = {
        "String",          "Integer", "Float",  "Date",       "Time",      "Decimal",  "Money",
        "Logical",         "Numeric", "BFloat", "LString",    "ZString",   "Note",     "LVar",
        "Unsigned Binary", "AutoInc", "Bit",    "NumericSTS", "NumericSA", "Currency", "Timestamp"};
    if (type < std::size(kNames)) return kNames[type];
    switch (type) {
        case 25:
            return "WString";
        case 26:
            return "WZString";
        case 27:
            return "GUID";
        default:
            return "Type " + std::to_string(type);
    }
}

}  // namespace xfr::tools
