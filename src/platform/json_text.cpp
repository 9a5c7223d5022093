#include "platform/json_text.hpp"

#include <cstdio>

#include "platform/codepage.hpp"

namespace xfr::platform {

namespace {

// The two-character escapes JSON has for some control characters.
const char* Brief(char ch) {
    switch (ch) {
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return nullptr;
    }
}

}  // namespace

std::string JsonQuoted(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (const char* brief = Brief(ch)) {
            out += brief;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string JsonQuotedCp1252(std::string_view cp1252) { return JsonQuoted(Cp1252ToUtf8(cp1252)); }

}  // namespace xfr::platform
