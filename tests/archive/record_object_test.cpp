// The record object on a work area of its own: encodings, compare-before-write,
// the NUL rule, the decimals rule, dates, whole records and buffer switching.
#include "archive/record_object.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "archive/number_helpers.hpp"
#include "platform/number_images.hpp"

namespace xfr::archive {
namespace {

using namespace std::string_literals;

class RecordObject : public ::testing::Test {
  protected:
    static constexpr int kLen = 40;
    RecordObject() : area(2 * kLen, '\0') {
        rs.Init(area.data(), kLen, 40, 10, 0);
        rs.SetValue(std::string(kLen, '\0'));
    }
    std::string Cells(int prg, int len) const { return std::string(area.data() + prg / 2, len); }
    void Clean() {
        rs.SetAreaUpd(false);
        rs.SetAreaIns(false);
    }
    std::vector<char> area;
    ClsRs rs;
};

TEST_F(RecordObject, TextWriteComparesBeforeWriting) {
    struct Case {
        std::string stored;  // 5 cells at position 0
        std::string value;
        bool changed;
        std::string cells_after;
    } cases[] = {
        {"     ", "", false, "     "},
        {"\0\0\0\0\0"s, "", false, "\0\0\0\0\0"s},  // blanks over NULs: NULs stay
        {"\0\0\0\0\0"s, "   ", false, "\0\0\0\0\0"s},
        {"AB   ", "AB", false, "AB   "},
        {"AB\0\0\0"s, "AB", false, "AB\0\0\0"s},
        {"ab   ", "AB", true, "AB   "},  // case-sensitive comparison
        {"     ", "ABCDEFGH", true, "ABCDE"},
        {"     ", "A\0B"s, true, "A B  "},
    };
    for (const Case& c : cases) {
        std::memcpy(area.data(), c.stored.data(), 5);
        Clean();
        std::string v = c.value;
        rs.SetCampoString(0, 5, false, v);
        EXPECT_EQ(rs.AreaUpd(), c.changed) << c.value;
        EXPECT_EQ(rs.AreaIns(), c.changed) << c.value;
        EXPECT_EQ(Cells(0, 5), c.cells_after) << c.value;
    }
}

TEST_F(RecordObject, TextWriteHandsBackTheCleanedValue) {
    std::string v = "A\0B"s;
    rs.SetCampoString(0, 5, false, v);
    EXPECT_EQ(v, "A B");
}

TEST_F(RecordObject, NoWriteZeroOnlyWithNumericText) {
    struct Case {
        bool no_write_zero;
        bool num_ascii;
        std::string value;
        std::string stored;
    } cases[] = {
        {true, true, "000", "     "},   {true, true, "0", "     "},
        {true, true, "0,50", "     "},  // a comma is no decimal point: counts as 0
        {true, true, " -0.0", "     "}, {true, true, "0.5", "0.5  "},
        {true, false, "000", "000  "},  {false, true, "000", "000  "},
        {true, true, "12", "12   "},
    };
    for (const Case& c : cases) {
        std::memcpy(area.data(), "XXXXX", 5);
        rs.SetNoWriteZero(c.no_write_zero);
        std::string v = c.value;
        rs.SetCampoString(0, 5, c.num_ascii, v);
        EXPECT_EQ(Cells(0, 5), c.stored) << c.value;
    }
}

TEST_F(RecordObject, TextReadTurnsNulsIntoBlanksAndUpperCases) {
    std::memcpy(area.data(), "ab\0c\xe8"s.data(), 5);
    EXPECT_EQ(rs.CampoString(0, 5), "ab c\xe8");
    rs.SetUcaseString(true);
    EXPECT_EQ(rs.CampoString(0, 5, true), "AB C\xc8");
    EXPECT_EQ(rs.CampoMemo(0, 5), "ab\0c\xe8"s);  // memo keeps the bytes
}

TEST_F(RecordObject, PositionsAreTwiceTheOffset) {
    std::string v = "Q";
    rs.SetCampoString(20, 1, false, v);
    EXPECT_EQ(area[10], 'Q');
    rs.SetCampoInteger(22, 0x4142);
    EXPECT_EQ(Cells(22, 2), "BA");
    EXPECT_EQ(rs.CampoInteger(22), 0x4142);
    rs.SetCampoLong(24, -2);
    EXPECT_EQ(rs.CampoLong(24), -2);
    EXPECT_EQ(Cells(24, 4), platform::MKL(-2));
}

TEST_F(RecordObject, BinaryWritesRaiseFlagsOnlyOnChange) {
    rs.SetCampoInteger(0, 7);
    Clean();
    rs.SetCampoInteger(0, 7);
    rs.SetCampoLong(4, 0);
    rs.SetCampoSingle(12, 3, 0.0f);
    rs.SetCampoDouble(16, 3, false, 0.0);
    EXPECT_FALSE(rs.AreaUpd());
    rs.SetCampoInteger(0, 8);
    EXPECT_TRUE(rs.AreaUpd());
    EXPECT_TRUE(rs.AreaIns());
}

TEST(RoundDecimals, Examples) {
    struct Case {
        double v;
        int dec;
        double expected;
    } cases[] = {
        {12.5, 1, 12}, {-2.75, 2, -2.7}, {2.9999999, 1, 3}, {2.85, 1, 2},      {12.345, 3, 12.34},
        {12.5, 0, 12}, {-12.5, 0, -12},  {7, 1, 7},         {0.125, 4, 0.125}, {1e20, 2, 1e20},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(RoundDecimals(c.v, c.dec), c.expected) << c.v << " " << c.dec;
    }
}

TEST_F(RecordObject, DoubleReadAppliesTheDecimalsRuleUnlessAllDecimals) {
    std::memcpy(area.data(), platform::MKD(12.5).data(), 8);
    EXPECT_EQ(rs.CampoDouble(0, 1, false), 12);
    EXPECT_EQ(rs.CampoDouble(0, 1, true), 12.5);
    std::memcpy(area.data(), platform::MKD(-2.75).data(), 8);
    EXPECT_DOUBLE_EQ(rs.CampoDouble(0, 2, false), -2.7);
}

TEST_F(RecordObject, DoubleWriteComparesAtEightDecimals) {
    std::memcpy(area.data(), platform::MKD(100.0000000001).data(), 8);
    rs.SetCampoDouble(0, 0, true, 100);
    EXPECT_FALSE(rs.AreaUpd());
    EXPECT_EQ(platform::CVD(Cells(0, 8)), 100.0000000001);
    // A stored 12.345 read with iDec 3 counts as 12.34: writing 12.34 keeps it.
    std::memcpy(area.data(), platform::MKD(12.345).data(), 8);
    rs.SetCampoDouble(0, 3, false, 12.34);
    EXPECT_FALSE(rs.AreaUpd());
    EXPECT_EQ(platform::CVD(Cells(0, 8)), 12.345);
    // A different value is stored as given, not rounded.
    rs.SetCampoDouble(0, 3, false, 12.3456);
    EXPECT_TRUE(rs.AreaUpd());
    EXPECT_EQ(platform::CVD(Cells(0, 8)), 12.3456);
}

TEST_F(RecordObject, SingleWriteComparesTheRoundedValue) {
    std::memcpy(area.data(), platform::MKS(2.5f).data(), 4);
    rs.SetCampoSingle(0, 1, 2.0f);  // 2.5 reads as 2 with iDec 1
    EXPECT_FALSE(rs.AreaUpd());
    rs.SetCampoSingle(0, 2, 2.0f);  // with iDec 2 it reads 2.5
    EXPECT_TRUE(rs.AreaUpd());
    EXPECT_EQ(platform::CVS(Cells(0, 4)), 2.0f);
}

TEST_F(RecordObject, DatesAreStoredYearFirstAndShownDayFirst) {
    struct Case {
        int len;
        std::string shown, stored;
    } cases[] = {
        {8, "31122020", "20201231"},
        {6, "311220", "201231"},
        {4, "1220", "2012"},
        {5, "12345", "12345"},
    };
    for (const Case& c : cases) {
        std::string v = c.shown;
        rs.SetCampoDate(0, c.len, v);
        EXPECT_EQ(Cells(0, c.len), c.stored);
        EXPECT_EQ(rs.CampoDate(0, c.len), c.shown);
        Clean();
        v = c.shown;
        rs.SetCampoDate(0, c.len, v);
        EXPECT_FALSE(rs.AreaUpd()) << "same date again";
    }
}

TEST_F(RecordObject, WholeRecordValue) {
    ClsRs fresh;
    std::vector<char> other(2 * kLen, 'z');
    fresh.Init(other.data(), kLen, 1, 1, 0);
    fresh.SetValue("");  // empty buffer, empty text: nothing happens
    EXPECT_EQ(other[0], 'z');
    EXPECT_EQ(fresh.LenBuffer(), 0);

    std::string rec(kLen, 'R');
    rs.SetValue(rec);
    EXPECT_EQ(rs.Value(), rec);
    EXPECT_EQ(rs.LenBuffer(), kLen);
    EXPECT_FALSE(rs.AreaUpd()) << "Value write touches no flag";
    rs.SetValue("");
    EXPECT_EQ(rs.Value(), "");
    EXPECT_EQ(rs.LenBuffer(), 0);
    EXPECT_EQ(Cells(0, kLen), std::string(kLen, '\0'));
}

TEST_F(RecordObject, SecondBufferIsIndependent) {
    std::string v = "ONE";
    rs.SetCampoString(0, 3, false, v);
    rs.SetKeyPadre("0001");
    rs.SetBtrRecIdx("ABCDEF");
    Clean();
    rs.SetNumBuffer(2);
    EXPECT_EQ(rs.CampoString(0, 3), "   ");
    EXPECT_EQ(rs.KeyPadre(), "");
    v = "TWO";
    rs.SetCampoString(0, 3, false, v);
    EXPECT_EQ(std::string(area.data() + kLen, 3), "TWO");
    EXPECT_TRUE(rs.AreaUpd());
    rs.SetNumBuffer(1);
    EXPECT_EQ(rs.CampoString(0, 3), "ONE");
    EXPECT_FALSE(rs.AreaUpd());
    EXPECT_EQ(rs.KeyPadre(), "0001");
    EXPECT_EQ(rs.BtrRecIdx(), "ABCD");
}

TEST_F(RecordObject, FieldsBeyondTheRecordAreNeverTouched) {
    std::vector<char> guard_area(2 * kLen + 8, 'G');
    ClsRs r;
    r.Init(guard_area.data(), kLen, 1, 1, 0, 2);
    r.SetNumBuffer(2);
    std::string v = "ABCDEFGHIJ";
    r.SetCampoString(2 * (kLen - 2), 10, false, v);
    EXPECT_EQ(std::string(guard_area.data() + 2 * kLen, 8), "GGGGGGGG");
    EXPECT_EQ(r.CampoString(2 * (kLen - 2), 4), "AB  ");
    EXPECT_EQ(r.CampoInteger(4 * kLen), 0);
}

TEST_F(RecordObject, ComboWritesHandBackTheStoredValue) {
    rs.SetComboCheck([](int table, int field, int len, const std::string& v) {
        EXPECT_EQ(table, 40);
        EXPECT_EQ(field, 12);
        if (len == 2) return v == platform::MKI(3) ? v : platform::MKI(1);
        return v == "B  " ? v : "A  "s;
    });
    std::string s = "Z";
    rs.SetCampoComboString(12, 0, 3, false, s);
    EXPECT_EQ(s, "A  ");
    EXPECT_EQ(Cells(0, 3), "A  ");
    int16_t i = 9;
    rs.SetCampoComboInteger(12, 10, i);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(rs.CampoComboInteger(12, 10), 1);
}

TEST_F(RecordObject, DatoByTypeCode) {
    rs.LetDato(0, 7.0, 6, 2, 0);
    EXPECT_EQ(rs.GetDato(0, 6, 2), platform::MKI(7));
    rs.LetDato(4, "31122020"s, 11, 8, 0);
    EXPECT_EQ(Cells(4, 8), "20201231");
    EXPECT_EQ(rs.GetDato(4, 11, 8), "31122020");
    rs.LetDato(24, 1.25, 28, 8, 2);
    EXPECT_EQ(platform::CVD(rs.GetDato(24, 28, 8)), 1.25);
    Clean();
    rs.LetDato(0, 1.0, 99, 2, 0);  // unknown type: nothing written
    EXPECT_FALSE(rs.AreaUpd());
    EXPECT_EQ(rs.GetDato(0, 99, 2), "");
}

TEST(NumberHelpers, RoundHalfUpAndFormats) {
    struct Case {
        double v;
        int dec;
        double expected;
    } cases[] = {
        {2.345, 2, 2.35}, {-2.345, 2, -2.35}, {2.495, 0, 3},    {2.5, 0, 3},
        {-2.5, 0, -3},    {2.4949, 0, 2},     {1.005, 2, 1.01}, {0, 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(RoundHalfUp(c.v, c.dec), c.expected) << c.v << " " << c.dec;
    }
    EXPECT_DOUBLE_EQ(FormatRound8(100.0000000001), 100);
    EXPECT_DOUBLE_EQ(FormatRound8(0.123456789), 0.12345679);
    EXPECT_DOUBLE_EQ(FormatRound1(2.25), 2.3);  // halves away from zero
    EXPECT_DOUBLE_EQ(FormatRound1(9.96), 10);
    EXPECT_DOUBLE_EQ(FormatRound8(0.001953125), 0.00195313);
    EXPECT_DOUBLE_EQ(FormatRound1(-0.06), -0.1);
    EXPECT_EQ(PlainNumber(0.5), "0.5");
    EXPECT_EQ(PlainNumber(-0.5), "-0.5");
    EXPECT_EQ(PlainNumber(1e16), "10000000000000000");
    EXPECT_EQ(PlainNumber(0.1 + 0.2), "0.3");
    EXPECT_EQ(NumericValue("  -12.5abc"), -12.5);
    EXPECT_EQ(NumericValue("0,50"), 0);
    EXPECT_EQ(NumericValue("abc"), 0);
}

}  // namespace
}  // namespace xfr::archive
