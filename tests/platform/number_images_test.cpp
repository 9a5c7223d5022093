#include "platform/number_images.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace xfr::platform;

namespace {

std::string Bytes(std::initializer_list<unsigned char> b) {
    return std::string(b.begin(), b.end());
}

TEST(NumberImages, ByteOrder) {
    EXPECT_EQ(MKI(-2), Bytes({0xFE, 0xFF}));
    EXPECT_EQ(MKI(1), Bytes({0x01, 0x00}));
    EXPECT_EQ(MKI(0x1234), Bytes({0x34, 0x12}));
    EXPECT_EQ(MKI(std::numeric_limits<std::int16_t>::min()), Bytes({0x00, 0x80}));
    EXPECT_EQ(MKL(0x01020304), Bytes({0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(MKL(-1), Bytes({0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(MKL(std::numeric_limits<std::int32_t>::min()), Bytes({0, 0, 0, 0x80}));
    EXPECT_EQ(MKS(1.0f), Bytes({0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(MKS(-2.5f), Bytes({0x00, 0x00, 0x20, 0xC0}));
    EXPECT_EQ(MKD(1.0), Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    EXPECT_EQ(MKD(-0.0), Bytes({0, 0, 0, 0, 0, 0, 0, 0x80}));
    EXPECT_EQ(MKD(0.1), Bytes({0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F}));
    EXPECT_EQ(CVI(Bytes({0xFE, 0xFF})), -2);
    EXPECT_EQ(CVL(Bytes({0x04, 0x03, 0x02, 0x01})), 0x01020304);
    EXPECT_EQ(CVD(Bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})), 1.0);
}

TEST(NumberImages, EveryTwoByteImageRoundTrips) {
    for (int v = std::numeric_limits<std::int16_t>::min();
         v <= std::numeric_limits<std::int16_t>::max(); ++v) {
        const std::string image = MKI(static_cast<std::int16_t>(v));
        ASSERT_EQ(image.size(), 2u);
        ASSERT_EQ(CVI(image), v);
        ASSERT_EQ(MKI(CVI(image)), image);
    }
}

TEST(NumberImages, ExtremesRoundTrip) {
    using L = std::numeric_limits<std::int32_t>;
    for (std::int32_t v :
         {L::min(), L::min() + 1, -65536, -1, 0, 1, 65535, L::max() - 1, L::max()}) {
        EXPECT_EQ(MKL(v).size(), 4u);
        EXPECT_EQ(CVL(MKL(v)), v);
    }
    using F = std::numeric_limits<float>;
    for (float v : {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, F::max(), F::lowest(), F::min(),
                    F::denorm_min(), F::infinity(), -F::infinity(), 16777217.0f}) {
        EXPECT_EQ(MKS(v).size(), 4u);
        EXPECT_EQ(MKS(CVS(MKS(v))), MKS(v)) << v;
        EXPECT_EQ(CVS(MKS(v)), v);
    }
    using D = std::numeric_limits<double>;
    for (double v : {0.0, -0.0, 1.0, -1.0, 0.1, 123456789012.34, D::max(), D::lowest(), D::min(),
                     D::denorm_min(), D::infinity(), -D::infinity(), D::epsilon()}) {
        EXPECT_EQ(MKD(v).size(), 8u);
        EXPECT_EQ(CVD(MKD(v)), v);
        EXPECT_EQ(std::signbit(CVD(MKD(v))), std::signbit(v));
    }
    // A NaN keeps its bits both ways.
    const std::string nan_image = Bytes({1, 2, 3, 4, 5, 6, 0xF8, 0x7F});
    EXPECT_TRUE(std::isnan(CVD(nan_image)));
    EXPECT_EQ(MKD(CVD(nan_image)), nan_image);
    const std::string nan_single = Bytes({1, 0, 0xC0, 0xFF});
    EXPECT_EQ(MKS(CVS(nan_single)), nan_single);
}

TEST(NumberImages, ShortAndLongImages) {
    EXPECT_EQ(CVI(""), 0);
    EXPECT_EQ(CVI(Bytes({0xFF})), 0xFF);                 // the missing high byte reads as zero
    EXPECT_EQ(CVI(Bytes({0x01, 0x00, 0xFF, 0xFF})), 1);  // only the first two bytes count
    EXPECT_EQ(CVL(Bytes({0x01, 0x02})), 0x0201);
    EXPECT_EQ(CVD(""), 0.0);
}

TEST(TextHelpers, ReplaceCharInPlace) {
    std::string record("AB\0\0C\0", 6);
    ReplaceChar(record, '\0', ' ');
    EXPECT_EQ(record, "AB  C ");
    std::string name = "ROSSI MARIO SRL";
    ReplaceChar(name, ' ', '_');
    EXPECT_EQ(name, "ROSSI_MARIO_SRL");
    std::string accented = "citt\xE0";
    ReplaceChar(accented, '\xE0', 'a');
    EXPECT_EQ(accented, "citta");
}

TEST(TextHelpers, BlankTest) {
    struct Case {
        std::string text;
        int expected;
    };
    const Case cases[] = {
        {"", -1},
        {"    ", -1},
        {std::string("\0\0 \0", 4), -1},
        {" 0 ", 0},
        {std::string("\0A", 2), 0},
        {"\t", 0},  // only blanks and NULs count as empty
    };
    for (const Case& c : cases) EXPECT_EQ(CSNull(c.text), c.expected) << c.text.size();
}

// Combo-table rows: a 7-character key stored in 16-bit cells (14 bytes),
// then a one-character payload that shows the original order.
std::string Row(const char* key7, char tag) {
    std::string row;
    for (int i = 0; i < 7; ++i) {
        row.push_back(key7[i]);
        row.push_back('\0');
    }
    row.push_back(tag);
    row.push_back('\0');
    return row;
}

std::string Tags(const std::string& rows, std::size_t size) {
    std::string tags;
    for (std::size_t i = 0; i < rows.size(); i += size) tags.push_back(rows[i + 14]);
    return tags;
}

TEST(KeySort, SortsFixedRecordsByKeyImages) {
    std::string rows = Row("B000001", '1') + Row("A000009", '2') +
                       Row("\xE0"
                           "000000",
                           '3') +
                       Row("A000001", '4') + Row("B000001", '5') + Row("A000009", '6');
    const std::string keys = KeyDescription{0, 14, 0}.Image();
    ASSERT_EQ(keys, Bytes({0, 0, 0, 0, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(KeySort(rows.data(), 6, 16, keys, 1));
    // Ascending by unsigned bytes (0xE0 after the letters), equal keys in order.
    EXPECT_EQ(Tags(rows, 16), "426153");
}

TEST(KeySort, SeveralKeysAndRefusedKeys) {
    // Records of 4 bytes: sort by byte 2, then by bytes 0-1.
    std::string rows =
        "ba1x"
        "ab1y"
        "aa0z"
        "ab0w";
    const KeyDescription keys[] = {{2, 1, 0}, {0, 2, 0}};
    ASSERT_TRUE(KeySort(rows.data(), 4, 4, keys));
    EXPECT_EQ(rows,
              "aa0z"
              "ab0w"
              "ab1y"
              "ba1x");

    const std::string before = rows;
    for (KeyDescription bad : {KeyDescription{3, 2, 0}, KeyDescription{-1, 1, 0},
                               KeyDescription{0, 0, 0}, KeyDescription{0, 5, 0}}) {
        const KeyDescription one[] = {bad};
        EXPECT_FALSE(KeySort(rows.data(), 4, 4, one));
        EXPECT_EQ(rows, before);
    }
    // Fewer key image bytes than the number of keys needs.
    EXPECT_FALSE(KeySort(rows.data(), 4, 4, KeyDescription{0, 1, 0}.Image(), 2));
    // Nothing to sort is no error.
    EXPECT_TRUE(KeySort(nullptr, 0, 4, keys));
}

TEST(KeySort, KeyDescriptionImages) {
    const KeyDescription k{0x01020304, 14, 0};
    const std::string image = k.Image();
    ASSERT_EQ(image.size(), KeyDescription::kImageSize);
    const KeyDescription back = KeyDescription::FromImage(image);
    EXPECT_EQ(back.offset, k.offset);
    EXPECT_EQ(back.length, k.length);
    EXPECT_EQ(back.reserved, 0);
    EXPECT_EQ(KeyDescription::FromImage("").length, 0);
}

}  // namespace
