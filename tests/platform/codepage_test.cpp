#include "platform/codepage.hpp"

#include <gtest/gtest.h>

using namespace xfr::platform;

namespace {

TEST(CodePage, UpperCasingFollowsTheWindows1252Table) {
    struct Case {
        unsigned char in;
        unsigned char out;
    };
    const Case cases[] = {
        {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'0', '0'},
        {'{', '{'},   {'`', '`'},   {0xE0, 0xC0},  // à
        {0xE8, 0xC8},                              // è
        {0xE9, 0xC9},                              // é
        {0xEC, 0xCC},                              // ì
        {0xF2, 0xD2},                              // ò
        {0xF9, 0xD9},                              // ù
        {0xFE, 0xDE},                              // þ
        {0xDF, 0xDF},                              // ß stays
        {0xF7, 0xF7},                              // ÷ is no letter
        {0xFF, 0x9F},                              // ÿ -> Ÿ
        {0x9A, 0x8A},                              // š
        {0x9C, 0x8C},                              // œ
        {0x9E, 0x8E},                              // ž
        {0xC0, 0xC0}, {0xB5, 0xB5}, {0x80, 0x80}, {0x00, 0x00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<unsigned char>(UpperCp1252(static_cast<char>(c.in))), c.out)
            << std::hex << int(c.in);
    }
    EXPECT_EQ(UpperCp1252(std::string_view("citt\xE0 perch\xE9 \xDF")), "CITT\xC0 PERCH\xC9 \xDF");
    std::string s = "rossi s.r.l.";
    UpperCp1252InPlace(s);
    EXPECT_EQ(s, "ROSSI S.R.L.");
}

TEST(CodePage, Utf8BothWays) {
    struct Case {
        const char* cp1252;
        const char* utf8;
    };
    const Case cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"citt\xE0", "citt\xC3\xA0"},
        {"\x80 100", "\xE2\x82\xAC 100"},  // euro sign
        {"\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
        {"\xFF\x9F", "\xC3\xBF\xC5\xB8"},
        {"\x81\x8D", "\xC2\x81\xC2\x8D"},  // unassigned bytes: C1 controls
        {"\xA0\xFE", "\xC2\xA0\xC3\xBE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
        EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
    }
    // Every byte survives the trip to UTF-8 and back, and to UTF-16 and
    // back, where it is one unit: the code point UTF-8 gives.
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
    const std::u16string wide = Cp1252ToUtf16(all);
    ASSERT_EQ(wide.size(), all.size());
    EXPECT_EQ(wide[0x80], u'\u20AC');
    EXPECT_EQ(wide[0x9F], u'\u0178');
    EXPECT_EQ(wide[0xE0], u'\u00E0');
    EXPECT_EQ(Utf16ToCp1252(wide), all);
}

TEST(CodePage, Utf16WithoutACounterpart) {
    // A character the code page lacks, one outside the basic plane (a
    // surrogate pair), a lone surrogate.
    EXPECT_EQ(Utf16ToCp1252(u"a\u4E2Db"), "a?b");
    EXPECT_EQ(Utf16ToCp1252(u"a\U0001F600b"), "a?b");
    EXPECT_EQ(Utf16ToCp1252(std::u16string{u'a', char16_t(0xDC00), u'b'}), "a?b");
}

TEST(CodePage, Utf8WithoutACounterpartOrMalformed) {
    struct Case {
        const char* utf8;
        const char* cp1252;
    };
    const Case cases[] = {
        {"\xE2\x82\xAC", "\x80"},
        {"\xE4\xB8\xAD", "?"},      // a character the code page lacks
        {"\xF0\x9F\x98\x80", "?"},  // outside the basic plane
        {"a\xC3", "a?"},            // cut short
        {"\xC3(", "?("},            // bad continuation
        {"\xFF", "?"},
        {"\xC1\x81", "??"},       // over-long form of 'A'
        {"\xC0\x80", "??"},       // over-long NUL
        {"\xED\xA0\x80", "???"},  // a UTF-16 surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
}

}  // namespace
