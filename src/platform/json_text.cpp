#include "platform/json_text.hpp"

#include <cstdio>

#include "platform/codepage.hpp"

namespace xfr::platform {

std::string JsonQuoted(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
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
