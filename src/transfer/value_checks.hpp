#pragma once
// Checks of the values that the sequential input files carry: fiscal codes
// (the 11-digit numeric code of companies and entities, the 16-character
// personal code), dates written ddmmyyyy, numeric text and one-character
// codes. Each check only answers; what a failed check becomes (a report
// line, a record left out, a field not written) is the run's decision.
#include <string>
#include <string_view>

namespace xfr::transfer {

// The check digit of a numeric fiscal code (VAT number) from its first ten
// digits: digits in odd places count as they are, digits in even places
// doubled (less 9 above 9); the check digit brings the sum to a multiple of
// ten. '\0' when `first10` is not ten digits.
char VatCheckDigit(std::string_view first10);
// Eleven digits whose last is the check digit of the first ten.
bool IsValidVatNumber(std::string_view code);

// The check letter of a personal fiscal code from its first 15 characters
// (odd-place and even-place value tables, sum modulo 26); '\0' when a
// character is not a digit or an upper-case letter.
char PersonalCodeCheckChar(std::string_view first15);
// Sixteen characters in the pattern of a personal code: six letters, the
// year (two digits), the month letter (A B C D E H L M P R S T), the day (two
// digits), the place (a letter and three digits), the check letter. A digit
// of the year, day or place may be replaced by its omocodia letter (L M N P
// Q R S T U V for 0 to 9); the check letter is computed on the characters as
// they stand.
bool IsValidPersonalCode(std::string_view code);

// A fiscal code as the input carries it, blanks around it trimmed: 11
// characters make a VAT number, 16 a personal code; any other length is
// invalid.
bool IsValidFiscalCodeText(std::string_view code);

// A date written ddmmyyyy that exists: eight digits, a year from 1 to 9999,
// a month from 1 to 12 and a day of that month (29 February in leap years
// only).
bool IsRealDate(std::string_view ddmmyyyy);

// Numeric text as the input files should carry it: blanks anywhere, then at
// most one sign in front of the number, digits and at most one decimal
// point, with at least one digit; a text of blanks only passes too (it reads
// as 0). A trailing sign, a second sign, a decimal comma, a thousands
// separator or any other character fails.
bool IsNumericText(std::string_view text);

// True when `c` is one of `allowed` (a list of the code's digits).
inline bool IsCodeOf(char c, std::string_view allowed) {
    return allowed.find(c) != std::string_view::npos;
}

// A value made fit for the text of an XML 1.0 document: every control
// character other than the tab (line ends included, which a parser would
// turn into other line ends) becomes a blank. Other bytes are kept.
std::string XmlSafeText(std::string_view text);

}  // namespace xfr::transfer
