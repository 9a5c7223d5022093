// Module: Lib_UTITAB.
#include "archive/number_helpers.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace xfr::archive {

namespace {

// The value rounded to `decimals` fixed decimals through its text, as the
// fixed formats do: the shortest decimal form of the value is rounded half
// away from zero at the last decimal kept.
double RoundThroughText(double value, int decimals) {
    // A whole number's shortest form has no decimals to round (the common
    // case of the amounts).
    if (!std::isfinite(value) || value == std::trunc(value)) return value;
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (r.ec != std::errc()) return value;
    std::string text(buf, r.ptr);
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    const std::size_t point = text.find('.');
    if (point == std::string::npos ||
        text.size() - point - 1 <= static_cast<std::size_t>(decimals)) {
        return value;
    }
    const bool up = text[point + 1 + static_cast<std::size_t>(decimals)] >= '5';
    std::string digits =
        text.substr(0, point) + text.substr(point + 1, static_cast<std::size_t>(decimals));
    if (up) {
        std::size_t i = digits.size();
        while (i > 0) {
            --i;
            if (digits[i] == '9') {
                digits[i] = '0';
            } else {
                ++digits[i];
                break;
            }
            if (i == 0) digits.insert(digits.begin(), '1');
        }
    }
    const std::size_t int_len = digits.size() - static_cast<std::size_t>(decimals);
    std::string out = (negative ? "-" : "") + digits.substr(0, int_len);
    if (decimals > 0) out += "." + digits.substr(int_len);
    double result = 0;
    auto p = std::from_chars(out.data(), out.data() + out.size(), result);
    if (p.ec != std::errc()) return value;
    return result == 0 ? 0.0 : result;  // no negative zero
}

}  // namespace

double FormatRound8(double value) { return RoundThroughText(value, 8); }

double FormatRound1(double value) { return RoundThroughText(value, 1); }

double RoundDecimals(double value, int iDec) {
    // A whole number has no decimal point in its plain form and stays as it is.
    if (!std::isfinite(value) || value == std::trunc(value)) return value;
    const double sign = value < 0 ? -1.0 : 1.0;
    double v;
    if (iDec <= 0) {
        v = sign * std::trunc(std::fabs(value));
    } else {
        const double p = std::pow(10.0, iDec - 1);
        v = sign * std::trunc(std::fabs(value) * p + 0.1) / p;
    }
    return FormatRound8(v);
}

double RoundHalfUp(double value, int decimals) {
    double a = FormatRound8(value);
    double factor;
    if (decimals <= 0) {
        const double s = a < 0 ? -1.0 : 1.0;
        a = s * std::trunc(FormatRound8(std::fabs(a) * 100 + 0.5)) / 100;
        factor = 1;
    } else {
        factor = std::pow(10.0, decimals);
    }
    const double s = a < 0 ? -1.0 : 1.0;
    const double r = s * std::trunc(FormatRound8(std::fabs(a) * factor + 0.5)) / factor;
    return r == 0 ? 0.0 : r;
}

double NumericValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::string num;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') num += '-';
        ++i;
    }
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            num += c;
            digits = true;
        } else if (c == '.' && !point) {
            num += c;
            point = true;
        } else {
            break;
        }
    }
    if (!digits) return 0;
    double out = 0;
    auto r = std::from_chars(num.data(), num.data() + num.size(), out);
    if (r.ec != std::errc()) return 0;
    return out == 0 ? 0.0 : out;
}

std::string PlainNumber(double value) {
    if (!std::isfinite(value)) return "0";
    if (value == 0) return "0";
    // 15 significant digits, as the number-to-text conversion shows them.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    double v = value;
    std::from_chars(buf, r.ptr, v);
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

}  // namespace xfr::archive
