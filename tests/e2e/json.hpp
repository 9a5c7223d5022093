/*
 * Parses a JSON text into a tree of Json nodes by recursive descent. JsonReader holds a reference
 * to the text and a cursor: Value looks at the next character and reads a string, an array, an
 * object or a scalar run. Parse succeeds only when one value plus trailing blanks uses up the
 * whole text. The cursor is never reset, so each reader serves one Parse.
 */
#pragma once
// Just enough JSON for the end-to-end tests to read what xfr760-admin sample
// prints, and the run summaries of xfr760: objects, arrays, strings, and
// numbers, true, false and null (kept as their text).
#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace xfr::testing {

// Only the fields for the kind are filled: text for strings and scalars, items for arrays, members
// for objects.
struct Json {
    enum Kind { kString, kArray, kObject, kScalar } kind = kString;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;
};

class JsonReader {
  public:
    explicit JsonReader(const std::string& s) : s_(s) {}
    bool Parse(Json& out) {
        if (!Value(out)) return false;
        Blank();
        // Trailing text fails the parse: for "1 2" the scalar stops at the blank, Blank skips it,
        // and the cursor stops short of the end.
        return at_ == s_.size();
    }

  private:
    void Blank() {
        while (at_ < s_.size() && std::string(" \t\r\n").find(s_[at_]) != std::string::npos) ++at_;
    }
    // Blanks are skipped before the match, so brackets, commas and colons may be surrounded by
    // whitespace.
    bool Take(char c) {
        Blank();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // The characters are appended to out. An unescaped control character, an unknown escape or a
    // missing closing quote makes it return false.
    bool String(std::string& out) {
        if (!Take('"')) return false;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            if (c != '\\') {
                if (static_cast<unsigned char>(c) < 0x20) return false;
                out += c;
                continue;
            }
            if (at_ >= s_.size()) return false;
            char e = s_[at_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    if (at_ + 4 > s_.size()) return false;
                    unsigned v = std::stoul(s_.substr(at_, 4), nullptr, 16);
                    at_ += 4;
                    if (v > 0x7F) return false;  // not used by the tool
                    out += static_cast<char>(v);
                    break;
                }
                default:
                    return false;
            }
        }
        return Take('"');
    }
    bool Value(Json& v) {
        Blank();
        if (at_ >= s_.size()) return false;
        if (s_[at_] == '"') {
            v.kind = Json::kString;
            return String(v.text);
        }
        if (Take('[')) {
            v.kind = Json::kArray;
            // "[]" returns at once with no items.
            if (Take(']')) return true;
            do {
                v.items.emplace_back();
                if (!Value(v.items.back())) return false;
            } while (Take(','));
            return Take(']');
        }
        if (Take('{')) {
            v.kind = Json::kObject;
            if (Take('}')) return true;
            do {
                std::string key;
                Blank();
                if (!String(key) || !Take(':')) return false;
                // The entry is created before its value is read, so a failed value leaves a
                // partial member, though the whole parse then fails.
                if (!Value(v.members[key])) return false;
            } while (Take(','));
            return Take('}');
        }
        // A number or a literal: its characters up to the next separator.
        const std::size_t start = at_;
        // A scalar runs up to a comma, closing bracket or blank. Only its character set is
        // checked, not the number's syntax.
        while (at_ < s_.size() && std::string(",]} \t\r\n").find(s_[at_]) == std::string::npos) {
            ++at_;
        }
        // An empty run fails, e.g. "[1,]": after the comma Value meets ']' at once.
        if (at_ == start) return false;
        v.kind = Json::kScalar;
        v.text = s_.substr(start, at_ - start);
        return v.text.find_first_not_of("0123456789.-+eE") == std::string::npos ||
               v.text == "true" || v.text == "false" || v.text == "null";
    }

    // The text given to the constructor must outlive the reader.
    const std::string& s_;
    std::size_t at_ = 0;
};

}  // namespace xfr::testing
