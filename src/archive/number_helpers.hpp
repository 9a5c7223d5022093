#pragma once
// Number helpers of the archive layer: the decimals rule of the record object,
// rounding of amounts, the fixed formats that round to 8 and 1 decimals, the
// plain decimal form of numbers and the reading of numeric text. All of them
// use "." as the decimal point whatever the locale.
// Module: Lib_UTITAB.
#include <string>
#include <string_view>

namespace xfr::archive {

// The value formatted with "###############0.0#######" and read back: the
// value rounded to 8 decimals.
double FormatRound8(double value);
// The same with "###############0.0#": rounded to 1 decimal.
double FormatRound1(double value);

// The decimals rule of the real fields: a whole value stays as it is; with
// iDec 0 or less a value is cut toward zero; otherwise it keeps iDec - 1
// decimals, cut toward zero after adding 0.1 of the last kept unit. The
// result is rounded to 8 decimals.
double RoundDecimals(double value, int iDec);

// Rounding of amounts, halves away from zero. With 0 decimals or fewer the
// value is first rounded to two decimals (2.495 gives 3).
double RoundHalfUp(double value, int decimals);

// The numeric value at the start of a text: blanks skipped, an optional sign,
// digits with "." as the only decimal point, up to the first other character.
// Empty or non-numeric text gives 0.
double NumericValue(std::string_view text);

// The plain decimal form of a number: "." as decimal point, no exponent, no
// leading blank, "0" before the point of a value below 1 ("0.5", "-0.5").
// Values are shown with 15 significant digits at most.
std::string PlainNumber(double value);

}  // namespace xfr::archive
