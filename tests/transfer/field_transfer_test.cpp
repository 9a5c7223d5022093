// The value operations and the primitives over the interfaces.
#include "transfer/field_transfer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "transfer/fakes.hpp"

namespace xfr::transfer {
namespace {

using test::FakeArchives;
using test::FakeInput;
using test::LoadLayout;

// The table fixes how ParseAmount reads text. Blanks anywhere are dropped and one optional sign is
// taken. Digits and a single decimal point are read until any other character stops the reading,
// and the result is 0 when no digit was read. For example, "12A34" stops at 'A' and gives 12, and
// "12.5.6" stops at the second point and gives 12.5.
TEST(ParseAmount, ReadsTheInputsNumericText) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"", 0},
        {"            ", 0},
        {"000000012345", 12345},
        {"      123.45", 123.45},
        {"12.5", 12.5},
        {"12,5", 12},  // a decimal comma ends the number
        {"-000000150.5", -150.5},
        {"+7", 7},
        {"  -  12 3", -123},  // blanks anywhere are skipped
        {"1 234 567", 1234567},
        {"12.5.6", 12.5},  // one decimal point only
        {".5", 0.5},
        {"-.25", -0.25},
        {"ABC", 0},
        {"-", 0},
        {".", 0},
        {"12A34", 12},
        {"1E3", 1},  // no exponent
        {"-0", 0},
        {"999999999999", 999999999999.0},
        {"000000000000001.500", 1.5},
    };
    for (const auto& c : cases) {
        // The input is streamed in quotes so that a failing empty or blank-only case can be told
        // apart.
        EXPECT_DOUBLE_EQ(ParseAmount(c.text), c.value) << '"' << c.text << '"';
    }
    // EXPECT_DOUBLE_EQ counts -0 and +0 as equal, so the sign of a zero result is checked on its
    // own: "-0.000" must give positive zero.
    EXPECT_FALSE(std::signbit(ParseAmount("-0.000")));
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Values outside the int16_t range
// saturate at 32767 or -32768 instead of wrapping, and NaN gives 0.
TEST(ToInteger16, RoundsHalvesAwayAndStaysInRange) {
    EXPECT_EQ(ToInteger16(2.5), 3);
    EXPECT_EQ(ToInteger16(-2.5), -3);
    EXPECT_EQ(ToInteger16(2.49), 2);
    EXPECT_EQ(ToInteger16(1e9), 32767);
    EXPECT_EQ(ToInteger16(-1e9), -32768);
    EXPECT_EQ(ToInteger16(std::nan("")), 0);
}

// Exactly one character, x or X, is accepted and comes back as uppercase "X". Any other text,
// padded forms included, gives empty.
TEST(NormX, OnlyAOneCharacterXPasses) {
    EXPECT_EQ(NormX("x"), "X");
    EXPECT_EQ(NormX("X"), "X");
    EXPECT_EQ(NormX("Y"), "");
    EXPECT_EQ(NormX(" X"), "");
    EXPECT_EQ(NormX("X "), "");
    EXPECT_EQ(NormX(""), "");
}

// Empty or blank-only text gives empty rather than a run of zeros. Otherwise the trimmed text is
// left-padded with '0', and a longer text keeps its rightmost characters, as "1234" at length 2
// gives "34".
TEST(PadZeri, PadsTrimsAndCutsFromTheLeft) {
    const struct {
        const char* text;
        int length;
        const char* out;
    } cases[] = {
        {"7", 2, "07"},   {"   ", 2, ""},  {"", 2, ""},     {"1234", 2, "34"},
        {" 3 ", 2, "03"}, {"03", 2, "03"}, {"A", 3, "00A"},
    };
    for (const auto& c : cases) EXPECT_EQ(PadZeri(c.text, c.length), c.out) << c.text;
    // The length constructor keeps the NUL inside the string, which a C string would end at; the
    // NUL and the blank together still give empty.
    EXPECT_EQ(PadZeri(std::string("\0 ", 2), 2), "");
}

// An eight-character ddmmyyyy text is reordered to yyyymmdd, as "31122019" gives "20191231".
TEST(DataAMG, TurnsDayFirstIntoYearFirst) {
    EXPECT_EQ(DataAMG("31122019"), "20191231");
    EXPECT_EQ(DataAMG("01022020"), "20200201");
    EXPECT_EQ(DataAMG("3112"), "1231");  // what a short text holds of the places
    EXPECT_EQ(DataAMG(""), "");
}

// Only text whose number is zero counts. Empty, blank-only, "." and "0A" are not zero, even though
// ParseAmount gives 0 for them.
TEST(IsZeroText, OnlyNumbersOfValueZero) {
    for (const char* t : {"0", "000", " 0 ", "0.00", "-0"}) EXPECT_TRUE(IsZeroText(t)) << t;
    for (const char* t : {"", "   ", "0A", "1", "0.01", "X", "."}) EXPECT_FALSE(IsZeroText(t)) << t;
}

// The fake lookup records each statement and code it receives, so both the query text and the
// exact parameter can be checked.
TEST(DesProvincia, AsksForTheCodeRightAlignedInTwoCharacters) {
    std::vector<std::pair<std::string, std::string>> asked;
    const CodeLookup lookup = [&](const std::string& statement, const std::string& code) {
        asked.emplace_back(statement, code);
        return code == "MI" ? std::string("MILANO") : std::string();
    };
    // A one-character code is right-aligned to " M", "MI " is trimmed to "MI", and a longer text
    // keeps its last two characters, so "'; --" is sent as "--" and finds nothing.
    EXPECT_EQ(DesProvincia("M", "T181Province", lookup), "");
    EXPECT_EQ(DesProvincia("MI ", "T181Province", lookup), "MILANO");
    EXPECT_EQ(DesProvincia("'; --", "T181Province", lookup), "");
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].second, " M");
    EXPECT_EQ(asked[1].second, "MI");
    EXPECT_EQ(asked[2].second, "--");  // the code travels as a parameter only
    EXPECT_EQ(asked[0].first, "SELECT * FROM T181Province WHERE PK_CodiceProvincia = ?");
    // An empty CodeLookup gives an empty description instead of a std::bad_function_call
    // exception.
    EXPECT_EQ(DesProvincia("MI", "T", CodeLookup()), "");
}

// The keyword picks the slot that receives ReturnTypeCode: TIPODICH fills TypeSlotA and
// TIPODICH_IRAP fills TypeSlotB. The match is case-sensitive, so lowercase or empty keywords
// change nothing.
TEST(SegnaTipoDich, FillsTheSlotOfItsKeyword) {
    ReturnContext rc;
    rc.ReturnTypeCode = 3;
    SegnaTipoDich(rc, "TIPODICH");
    EXPECT_EQ(rc.TypeSlotA, 3);
    EXPECT_EQ(rc.TypeSlotB, 0);
    rc.ReturnTypeCode = 4;
    SegnaTipoDich(rc, "TIPODICH_IRAP");
    EXPECT_EQ(rc.TypeSlotA, 3);
    EXPECT_EQ(rc.TypeSlotB, 4);
    SegnaTipoDich(rc, "tipodich");
    SegnaTipoDich(rc, "");
    EXPECT_EQ(rc.TypeSlotA, 3);
}

// The value filter on a layout whose fields apply to companies only (bits 1),
// entities only (bits 2), both, or neither.
class FiltraDatoTest : public ::testing::Test {
  protected:
    // Archive 1 is registered first because Subject writes the subject type into its record.
    FiltraDatoTest() : input(MakeLayout()) { archives.Add(1); }

    static test::Layout MakeLayout() {
        test::Layout l;
        l.archive = 802;
        l.record_length = 100;
        // The fields differ only in type code and subject bits, the two inputs FiltraDato's
        // filtering depends on here.
        auto add = [&](int n, int type, int bits) { l.fields[n] = {n, 0, type, 12, 0, bits, ""}; };
        add(1, 2, 1);   // amount, companies only
        add(2, 2, 2);   // amount, entities only
        add(3, 1, 1);   // text, companies only
        add(4, 1, 2);   // text, entities only
        add(5, 2, 3);   // amount, both
        add(6, 1, 3);   // text, both
        add(7, 4, 0);   // text kind 4, neither
        add(8, 10, 2);  // text kind 10, entities only
        add(9, 6, 1);   // another type code, companies only
        return l;
    }
    // The record is cleared to NUL bytes over its whole length, so that only the subject type is
    // set and nothing from an earlier call remains.
    void Subject(int16_t type) {
        archives.Rs(1).SetValue(
            std::string(static_cast<std::size_t>(archives.Rs(1).LenTable()), '\0'));
        archives.SetInteger(1, kSubjectTypePosition, type);
    }
    // The fixture's rc is shared by every call, so ValuesCongruent stays cleared once any call
    // clears it, until a test sets it back.
    Dato Filter(Dato v, int field) { return FiltraDato(std::move(v), input, field, archives, rc); }

    FakeArchives archives;
    FakeInput input;
    ReturnContext rc;
};

// Zero and blank values pass for every subject type, the unknown 7 included, and never clear the
// flag. A text zero in an amount field comes back as "0", and blanks in a text field come back as
// empty.
TEST_F(FiltraDatoTest, EmptyAndZeroValuesPassWithoutTouchingTheFlag) {
    for (int16_t subject : {0, 1, 7}) {
        Subject(subject);
        EXPECT_EQ(Filter(0.0, 2), Dato(0.0));
        EXPECT_EQ(Filter(0.0, 1), Dato(0.0));
        EXPECT_EQ(Filter(std::string("0,00"), 2), Dato(std::string("0")));
        EXPECT_EQ(Filter(std::string("   "), 4), Dato(std::string()));
        EXPECT_EQ(Filter(std::string(""), 3), Dato(std::string()));
        EXPECT_TRUE(rc.ValuesCongruent) << subject;
    }
}

// Subject 0 matches bit 1 and subject 1 matches bit 2. A nonzero value whose field lacks the
// subject's bit becomes the zero or empty of its kind and clears the flag.
TEST_F(FiltraDatoTest, ValuesOfTheOtherSubjectAreDropped) {
    Subject(0);
    EXPECT_EQ(Filter(150.0, 1), Dato(150.0));
    EXPECT_EQ(Filter(std::string("ABC"), 3), Dato(std::string("ABC")));
    EXPECT_EQ(Filter(150.0, 5), Dato(150.0));
    EXPECT_TRUE(rc.ValuesCongruent);
    EXPECT_EQ(Filter(150.0, 2), Dato(0.0));
    EXPECT_FALSE(rc.ValuesCongruent);

    // The flag is set back so that the next check sees only what that one call does.
    rc.ValuesCongruent = true;
    EXPECT_EQ(Filter(std::string("ABC"), 4), Dato(std::string()));
    EXPECT_FALSE(rc.ValuesCongruent);

    rc.ValuesCongruent = true;
    Subject(1);
    EXPECT_EQ(Filter(std::string("ABC"), 8), Dato(std::string("ABC")));
    EXPECT_EQ(Filter(12.0, 2), Dato(12.0));
    EXPECT_TRUE(rc.ValuesCongruent);
    EXPECT_EQ(Filter(12.0, 1), Dato(0.0));
    EXPECT_FALSE(rc.ValuesCongruent);
}

// Subject type 2 matches neither bit, so even field 5, which carries both bits, loses its value.
TEST_F(FiltraDatoTest, AnUnknownSubjectTypeDropsEveryRealValue) {
    Subject(2);
    EXPECT_EQ(Filter(5.0, 5), Dato(0.0));
    EXPECT_FALSE(rc.ValuesCongruent);
    rc.ValuesCongruent = true;
    EXPECT_EQ(Filter(std::string("Z"), 7), Dato(std::string()));  // flags 0: never applies
    EXPECT_FALSE(rc.ValuesCongruent);
}

// For text kinds, a zero such as "000" becomes empty before the subject test and leaves the flag
// set.
TEST_F(FiltraDatoTest, ZerosOfTextFieldsBecomeEmpty) {
    Subject(0);
    EXPECT_EQ(Filter(std::string("000"), 3), Dato(std::string()));
    EXPECT_EQ(Filter(std::string("000"), 6), Dato(std::string()));
    EXPECT_TRUE(rc.ValuesCongruent);
    // Other type codes go straight to the subject test.
    EXPECT_EQ(Filter(3.0, 9), Dato(3.0));
    EXPECT_EQ(Filter(0.0, 9), Dato(0.0));
}

// The field range is inclusive at both ends: field 35 makes 20..35 true but 20..34 false, and
// field 12 makes 11..12 true but 11..11 false.
TEST(CampiValorizzati, FindsTheFirstFilledField) {
    FakeArchives archives;
    archives.Add(44);
    archives.ReadKey1(44);
    // Fields 20 to 35 of the RG record: amounts, one list integer, texts.
    EXPECT_FALSE(CampiValorizzati(archives, 44, 20, 35));
    archives.SetDouble(44, 528, 0, false, 0.5);  // field 35, read with its decimals
    EXPECT_TRUE(CampiValorizzati(archives, 44, 20, 35));
    EXPECT_FALSE(CampiValorizzati(archives, 44, 20, 34));
    archives.SetText(44, 62, 46, false, "A");  // field 12
    EXPECT_TRUE(CampiValorizzati(archives, 44, 11, 12));
    EXPECT_FALSE(CampiValorizzati(archives, 44, 11, 11));
}

// A mark is appended with the field number and its text even when the field is empty, and an
// amount of 150 is recorded as "150".
TEST(SegnaCampo, RecordsEmptyValuesToo) {
    FakeArchives archives;
    archives.Add(44);
    archives.ReadKey1(44);
    test::FakeMarks marks;
    SegnaCampo(archives, marks, 44, 12);
    archives.SetDouble(44, 328, 0, false, 150);  // field 21 of the RG record
    SegnaCampo(archives, marks, 44, 21);
    ASSERT_EQ(marks.marks.size(), 2u);
    EXPECT_EQ(marks.marks[0].field, 12);
    // Trim allows for padding in the text of an empty field.
    EXPECT_EQ(Trim(marks.marks[0].value), "");
    EXPECT_EQ(marks.marks[1].value, "150");
}

}  // namespace
}  // namespace xfr::transfer
