/*
 * Checks and cleans field text. It offers check-digit tests for 11-digit VAT numbers and
 * 16-character personal codes, and a dispatcher that chooses between them by trimmed length. It
 * also has a calendar test for DDMMYYYY dates, a loose numeric-text test and a control-character
 * scrub. The functions depend on no outside state; they share only the digit and letter helpers
 * and the tables in the anonymous namespace.
 */
#include "transfer/value_checks.hpp"

#include <array>

namespace xfr::transfer {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Values of the characters in odd places (1st, 3rd ...) of a personal code,
// by digit or letter index (0-9, A-Z share one table).
constexpr std::array<int, 26> kOddValues = {1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                                            20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};

// Letters allowed as the month at index 8 of a personal code, and letters that may stand in for a
// digit in the code's numeric places.
constexpr std::string_view kMonthLetters = "ABCDEHLMPRST";
constexpr std::string_view kOmocodiaLetters = "LMNPQRSTUV";

// A digit of a personal code, or the letter that replaces it.
bool IsCodeDigit(char c) {
    return IsDigit(c) || kOmocodiaLetters.find(c) != std::string_view::npos;
}

}  // namespace

// Digits at odd indexes are doubled, with 9 taken off results over 9, as in the Luhn scheme. For
// "1234567890" the sum is 1+4+3+8+5+3+7+7+9+0 = 47, which gives (10 - 7) % 10 = 3, so the check
// digit is '3'. A wrong length or a non-digit gives '\0', which never equals the digit tested by
// IsValidVatNumber.
char VatCheckDigit(std::string_view first10) {
    if (first10.size() != 10) return '\0';
    int sum = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        if (!IsDigit(first10[i])) return '\0';
        int d = first10[i] - '0';
        if (i % 2 == 1) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

bool IsValidVatNumber(std::string_view code) {
    return code.size() == 11 && IsDigit(code[10]) && VatCheckDigit(code.substr(0, 10)) == code[10];
}

// A digit and a letter with the same index weigh the same: '0' and 'A' are both index 0. Odd
// places take their weight from kOddValues and even places use the index itself. The sum modulo 26
// picks the letter. Any character outside 0-9 and A-Z gives '\0', which never matches the
// uppercase check letter.
char PersonalCodeCheckChar(std::string_view first15) {
    if (first15.size() != 15) return '\0';
    int sum = 0;
    for (std::size_t i = 0; i < 15; ++i) {
        const char c = first15[i];
        int index = 0;
        if (IsDigit(c)) {
            index = c - '0';
        } else if (IsUpper(c)) {
            index = c - 'A';
        } else {
            return '\0';
        }
        // Places counted from 1: the 1st, 3rd ... are odd.
        sum += (i % 2 == 0) ? kOddValues[static_cast<std::size_t>(index)] : index;
    }
    return static_cast<char>('A' + sum % 26);
}

bool IsValidPersonalCode(std::string_view code) {
    if (code.size() != 16) return false;
    for (std::size_t i = 0; i < 6; ++i) {
        if (!IsUpper(code[i])) return false;
    }
    for (std::size_t i : {6u, 7u, 9u, 10u, 12u, 13u, 14u}) {
        if (!IsCodeDigit(code[i])) return false;
    }
    if (kMonthLetters.find(code[8]) == std::string_view::npos) return false;
    if (!IsUpper(code[11]) || !IsUpper(code[15])) return false;
    return PersonalCodeCheckChar(code.substr(0, 15)) == code[15];
}

bool IsValidFiscalCodeText(std::string_view code) {
    const std::size_t first = code.find_first_not_of(' ');
    if (first == std::string_view::npos) return false;
    // Only spaces are trimmed, at both ends. Empty or all-space text is false, and any trimmed
    // length other than 11 or 16 is false.
    code = code.substr(first, code.find_last_not_of(' ') - first + 1);
    if (code.size() == 11) return IsValidVatNumber(code);
    if (code.size() == 16) return IsValidPersonalCode(code);
    return false;
}

bool IsRealDate(std::string_view ddmmyyyy) {
    if (ddmmyyyy.size() != 8) return false;
    for (char c : ddmmyyyy) {
        if (!IsDigit(c)) return false;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int n = 0;
        for (std::size_t i = at; i < at + length; ++i) n = n * 10 + (ddmmyyyy[i] - '0');
        return n;
    };
    const int day = number(0, 2);
    const int month = number(2, 2);
    const int year = number(4, 4);
    // Year 0000 and day 00 are refused. The leap rule makes "29022000" valid and "29021900"
    // invalid.
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
    return day <= last;
}

bool IsNumericText(std::string_view text) {
    bool sign = false, point = false, digits = false;
    for (char c : text) {
        if (c == ' ') continue;
        if (c == '+' || c == '-') {
            // Only in front of the number, and only once.
            if (sign || point || digits) return false;
            sign = true;
        } else if (c == '.') {
            if (point) return false;
            point = true;
        } else if (IsDigit(c)) {
            digits = true;
        } else {
            return false;
        }
    }
    // Spaces are ignored anywhere, even between digits. Text without digits passes only when it
    // has neither a sign nor a point, so empty or all-space text passes while "-" or "." fails.
    // "12.5-" fails on its trailing sign.
    return digits || (!sign && !point);
}

std::string XmlSafeText(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // Every byte below 0x20 except tab, newlines included, becomes a space, so the length
        // never changes. Bytes from 0x80 upward are left as they are because of the unsigned cast.
        if (u < 0x20 && c != '\t') c = ' ';
    }
    return out;
}

}  // namespace xfr::transfer
