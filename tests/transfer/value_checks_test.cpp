// Checks of input values: fiscal codes, dates, numeric text, XML-safe text.
#include "transfer/value_checks.hpp"

#include <gtest/gtest.h>

#include <string>

namespace xfr::transfer {
namespace {

TEST(ValueChecks, VatNumbers) {
    struct Case {
        const char* code;
        bool valid;
    };
    const Case cases[] = {
        {"00488410010", true},  // a registered company
        {"01114601006", true},  // even-place 6 doubled to 12, counted as 3
        {"12345678903", true},  // every even-place digit above 4
        {"01234567897", true},   {"00000000000", true},
        {"12345678901", false},  // wrong check digit
        {"01234567890", false},  {"00488410011", false},
        {"12345678930", false},  // two digits swapped
        {"0951426001a", false},  // a letter in place of the check digit
        {"90 70420972", false},  // a blank inside
        {"0/../../x.x", false},  {"0**????????", false},
        {"1234567890", false},  // ten digits
        {"123456789031", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidVatNumber(c.code), c.valid) << c.code;
    EXPECT_EQ(VatCheckDigit("0048841001"), '0');
    EXPECT_EQ(VatCheckDigit("12345X7890"), '\0');
}

TEST(ValueChecks, PersonalCodesWithOmocodia) {
    struct Case {
        const char* code;
        bool valid;
    };
    const Case cases[] = {
        {"RSSMRA85T10A562S", true},  {"BNCLRA70A41F205E", true},  // a woman: day plus 40
        {"RSSMRA85T10A56NH", true},   // last digit of the place as its omocodia letter
        {"RSSMRAURTMLARSNL", true},   // every digit replaced
        {"RSSMRA85T10A562T", false},  // wrong check letter
        {"RSSMRA85X10A562D", false},  // X is no month, though the check letter fits
        {"RSSMRA85T10A5S2E", true},   // S stands for 6 in the place
        {"RSSMRA85T10A5A2E", false},  // A replaces no digit
        {"rssmra85t10a562s", false},  // lower case
        {"RSSMRA85T10A5629", false},  // a digit as check character
        {"RSSMRA85T1-A562S", false}, {"RSSMRA85T10A562", false},
        {"1SSMRA85T10A562S", false},  // a digit among the name letters
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidPersonalCode(c.code), c.valid) << c.code;
    EXPECT_EQ(PersonalCodeCheckChar("RSSMRA85T10A562"), 'S');
}

TEST(ValueChecks, FiscalCodeTextByLength) {
    EXPECT_TRUE(IsValidFiscalCodeText("01234567897     "));
    EXPECT_TRUE(IsValidFiscalCodeText("  01234567897"));
    EXPECT_TRUE(IsValidFiscalCodeText("RSSMRA85T10A562S"));
    EXPECT_FALSE(IsValidFiscalCodeText("01234567890     "));
    EXPECT_FALSE(IsValidFiscalCodeText("RSSMRA85T10"));  // a personal code cut to 11
    EXPECT_FALSE(IsValidFiscalCodeText("                "));
    EXPECT_FALSE(IsValidFiscalCodeText("012345678979"));
}

TEST(ValueChecks, Dates) {
    struct Case {
        const char* date;
        bool real;
    };
    const Case cases[] = {
        {"01012019", true},   {"31122019", true},  {"29022020", true},  // leap year
        {"29022000", true},                                             // divisible by 400
        {"29022019", false},  {"29021900", false},                      // 1900 is no leap year
        {"30022020", false},  {"31042019", false}, {"30042019", true},  {"32132019", false},
        {"32011955", false},  {"00012019", false}, {"01002019", false}, {"01010000", false},
        {"0101201", false},   {"0101201X", false}, {"01 12019", false}, {"        ", false},
        {"010120190", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsRealDate(c.date), c.real) << c.date;
}

TEST(ValueChecks, NumericText) {
    struct Case {
        const char* text;
        bool numeric;
    };
    const Case cases[] = {
        {"       12345", true},
        {"      -12345", true},
        {"-      12345", true},
        {"      +12.50", true},
        {"000000000000", true},
        {"            ", true},
        {"", true},
        {"       .5", true},
        {"       12.", true},
        {"1 234", true},  // blanks are skipped anywhere
        {"      12345-", false},
        {"     123-456", false},
        {"      --12345", false},
        {"-", false},
        {"+", false},
        {".", false},
        {"   ABC", false},
        {"1.234.567,89", false},
        {"12,5", false},
        {"\x1a-1234", false},
        {"12345\t", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsNumericText(c.text), c.numeric) << c.text;
}

TEST(ValueChecks, XmlSafeTextBlanksControlCharacters) {
    EXPECT_EQ(XmlSafeText(std::string("A\x1a"
                                      "B\r\nC\tD\x7f\xe8",
                                      10)),
              std::string("A B  C\tD\x7f\xe8", 10));
    EXPECT_EQ(XmlSafeText(std::string("\0x", 2)), " x");
    EXPECT_EQ(XmlSafeText("ROSSI & C. <SPA>"), "ROSSI & C. <SPA>");
}

}  // namespace
}  // namespace xfr::transfer
