#include "platform/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace xfr::platform;

namespace {

TEST(JsonText, QuotesBackslashesAndControlCharactersAreEscaped) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"C:\\DATI \"A\"", "\"C:\\\\DATI \\\"A\\\"\""},
        {"a\nb\r\tc\b\f", "\"a\\nb\\r\\tc\\b\\f\""},
        {"\x01\x1f", "\"\\u0001\\u001f\""},
        {std::string("x\0y", 3), "\"x\\u0000y\""},
        {"\x7f", "\"\\u007f\""},
        {"perch\xc3\xa9 \xe2\x82\xac", "\"perch\xc3\xa9 \xe2\x82\xac\""},  // UTF-8 kept as it is
    };
    for (const Case& c : cases) EXPECT_EQ(JsonQuoted(c.in), c.out) << c.in;
}

TEST(JsonText, Windows1252BytesBecomeUtf8) {
    EXPECT_EQ(JsonQuotedCp1252("Societ\xe0 \x80 \"S\""),
              "\"Societ\xc3\xa0 \xe2\x82\xac \\\"S\\\"\"");
}

}  // namespace
