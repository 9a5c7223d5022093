/*
 * Holds the value helpers that move input-file fields into the return's archives: number parsing,
 * blank and zero tests, padding, date reordering and time stamps. FiltraDato drops a value unless
 * the field's flags match the subject type read from the front page, and records any dropped value
 * in ReturnContext. CampiValorizzati tests whether a range of fields holds anything. Data is
 * reached only through the ReturnArchives, InputRecord and FieldMarks interfaces, and province
 * names through an injected lookup function.
 */
#include "transfer/field_transfer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace xfr::transfer {

namespace {

// Only space, tab, CR and LF are skipped; NULs are not.
bool IsSkippedBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Start is 1-based. A start of 0 or past the end gives "", and substr clips the length to what is
// left.
std::string Mid(std::string_view s, std::size_t start1, std::size_t len) {
    if (start1 == 0 || start1 > s.size()) return {};
    return std::string(s.substr(start1 - 1, len));
}

// ASCII letters only; any other byte, such as an accented Windows-1252 letter, is unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The plain text of a value, for the tests of the filter.
std::string TextOf(const Dato& value) {
    // Numbers become only "0" or "1", since the filter's callers test only for zero.
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return std::get<double>(value) == 0 ? std::string("0") : std::string("1");
}

bool IsZero(const Dato& value) {
    if (const auto* d = std::get_if<double>(&value)) return *d == 0;
    return IsZeroText(std::get<std::string>(value));
}

// Keeps the value's alternative: a number stays a number and a text becomes "0".
Dato ZeroLike(const Dato& value) {
    if (std::holds_alternative<double>(value)) return 0.0;
    return std::string("0");
}

bool IsTextKind(int type) { return type == 1 || type == 4 || type == 10; }

}  // namespace

// Builds a cleaned copy holding only the sign, digits and one point, then converts it. Example: "
// - 1 2.5x" skips the leading blank, keeps "-", skips the inner blank, takes "12.5" and stops at
// "x", giving -12.5.
double ParseAmount(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    std::size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && IsSkippedBlank(text[i])) ++i;
    };
    skip();
    // A "+" is dropped rather than copied, because std::from_chars does not accept a leading plus.
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        if (text[i] == '-') clean.push_back('-');
        ++i;
    }
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (IsSkippedBlank(c)) continue;
        if (c >= '0' && c <= '9') {
            clean.push_back(c);
            digits = true;
        } else if (c == '.' && !point) {
            clean.push_back(c);
            point = true;
        } else {
            break;
        }
    }
    // Texts such as "", "-" or "." hold no digit and give 0. This also guarantees clean is
    // non-empty for the checks below.
    if (!digits) return 0;
    const char* first = clean.data();
    // A point with no digit before it gets a leading zero: "-.5" becomes "-0.5" and ".5" becomes
    // "0.5".
    if (clean.size() > 1 && clean[0] == '-' && clean[1] == '.') {
        clean.insert(1, "0");
        first = clean.data();
    } else if (clean[0] == '.') {
        clean.insert(0, "0");
        first = clean.data();
    }
    double value = 0;
    // The result code is ignored. On an out-of-range text from_chars leaves value untouched, so it
    // stays 0.
    std::from_chars(first, clean.data() + clean.size(), value);
    // -0.0 compares equal to 0, so "-0" comes back as +0.
    return value == 0 ? 0.0 : value;  // no negative zero
}

// NaN gives 0. std::round takes halves away from zero (2.5 becomes 3, -2.5 becomes -3), and the
// result is clamped: 40000 becomes 32767.
int16_t ToInteger16(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r >= std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
    if (r <= std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
    return static_cast<int16_t>(r);
}

// Only a one-character text qualifies: "x" gives "X", while " X" and "XX" give "".
std::string NormX(std::string_view text) {
    return (text.size() == 1 && Upper(text[0]) == 'X') ? std::string("X") : std::string();
}

bool IsBlank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\0') return false;
    return true;
}

// Only spaces are stripped, not tabs or NULs; an all-space text gives "".
std::string Trim(std::string_view text) {
    const auto b = text.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    const auto e = text.find_last_not_of(' ');
    return std::string(text.substr(b, e - b + 1));
}

std::string TrimLeft(std::string_view text) {
    const auto b = text.find_first_not_of(' ');
    return b == std::string_view::npos ? std::string() : std::string(text.substr(b));
}

// The prefix of `length` zeros makes padded at least `length` long, so the final cut never
// underflows. Example: " 7 " with 3 is trimmed to "7", padded to "0007" and cut to "007".
std::string PadZeri(std::string_view text, int length) {
    if (IsBlank(text) || length <= 0) return {};
    const std::string padded = std::string(static_cast<std::size_t>(length), '0') + Trim(text);
    return padded.substr(padded.size() - static_cast<std::size_t>(length));
}

// Positions are 1-based through Mid: "01020304" becomes "0304" + "02" + "01". A 4-character text
// "1234" gives "" + "34" + "12".
std::string DataAMG(std::string_view text) {
    return Mid(text, 5, 4) + Mid(text, 3, 2) + Mid(text, 1, 2);
}

// One sign, zeros and one point are allowed, with at least one zero. "-0.0" is true, "." is false
// for having no digit, and "0 0" is false because of the inner blank.
bool IsZeroText(std::string_view text) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    bool digits = false;
    bool point = false;
    for (; i < t.size(); ++i) {
        if (t[i] == '0') {
            digits = true;
        } else if (t[i] == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

// Each call of the returned function reads the clock again. It uses the POSIX localtime_r.
Clock SystemClock() {
    return [] {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                         tm.tm_hour,        tm.tm_min,     tm.tm_sec};
    };
}

// The modulo keeps each part to its width, so the text is always 8 characters for non-negative
// parts.
std::string DateDDMMYYYY(const LocalTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%04d", t.day % 100, t.month % 100, t.year % 10000);
    return buf;
}

std::string TimeHHMMSS(const LocalTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.hour % 100, t.minute % 100, t.second % 100);
    return buf;
}

// Text kinds that are blank return "" at once, and zero amounts return a zero of the same
// alternative. Both exits come before the subject check, so they never clear ValuesCongruent.
// Otherwise subject 0 needs flag bit 0 and subject 1 needs bit 1; any other subject value makes no
// field apply. A value that does not apply is zeroed and clears ValuesCongruent.
Dato FiltraDato(Dato value, const InputRecord& input, int field, ReturnArchives& archives,
                ReturnContext& rc) {
    const SourceField source = input.Field(field);
    if (IsTextKind(source.type)) {
        if (Trim(TextOf(value)).empty()) return std::string();
    } else if (source.type == 2) {
        std::string text = TextOf(value);
        // Commas become points so that a decimal-comma zero such as "0,00" is recognised:
        // ParseAmount would stop at the comma, but only after reading the leading "0".
        for (char& c : text)
            if (c == ',') c = '.';
        if (std::holds_alternative<double>(value) ? std::get<double>(value) == 0
                                                  : ParseAmount(text) == 0)
            return ZeroLike(value);
    }
    const int subject = archives.Integer(kFrontPage, kSubjectTypePosition);
    const bool applies =
        (subject == 0 && (source.flags & 1) != 0) || (subject == 1 && (source.flags & 2) != 0);
    if (!applies) {
        value = ZeroLike(value);
        rc.ValuesCongruent = false;
    }
    // A text field zeroed by the filter ("0") comes back as "".
    if (IsZero(value) && IsTextKind(source.type)) return std::string();
    return value;
}

// Any other keyword leaves both slots unchanged.
void SegnaTipoDich(ReturnContext& rc, std::string_view keyword) {
    if (keyword == "TIPODICH") {
        rc.TypeSlotA = rc.ReturnTypeCode;
    } else if (keyword == "TIPODICH_IRAP") {
        rc.TypeSlotB = rc.ReturnTypeCode;
    }
}

void SegnaCampo(ReturnArchives& archives, FieldMarks& marks, int archive, int field) {
    // Records the reading's text, so a numeric 0, which reads as "", is recorded as "".
    marks.Record(archive, field, archives.ReadField(archive, field).text);
}

// Stops at the first field that holds something. An empty range (first > last) gives false.
bool CampiValorizzati(ReturnArchives& archives, int archive, int first, int last) {
    for (int f = first; f <= last; ++f) {
        const FieldReading r = archives.ReadField(archive, f);
        if (r.value != 0 || !IsBlank(r.text)) return true;
    }
    return false;
}

// Reads through the work area of the input's own archive. A non-blank text of a type-2 field
// counts only when its amount is non-zero: "000.00" holds no value, while any non-blank text of
// another type counts.
bool CampiValorizzati(ReturnArchives& archives, const InputRecord& input, int first, int last) {
    for (int f = first; f <= last; ++f) {
        const FieldReading r = archives.ReadField(input.Archive(), f);
        if (r.value != 0) return true;
        if (IsBlank(r.text)) continue;
        if (input.Field(f).type != 2 || ParseAmount(r.text) != 0) return true;
    }
    return false;
}

std::string ProvinceStatement(std::string_view table_reference) {
    return "SELECT * FROM " + std::string(table_reference) + " WHERE PK_CodiceProvincia = ?";
}

std::string RegionStatement(std::string_view table_reference) {
    return "SELECT * FROM " + std::string(table_reference) + " WHERE T130_NumeroRegione = ?";
}

// The code is trimmed, left-padded to two characters, and then its last two are kept: " M " asks
// for " M", "ABC" for "BC". Without a lookup function it gives "" without building a query.
std::string DesProvincia(std::string code, std::string_view table_reference,
                         const CodeLookup& lookup) {
    code = Trim(code);
    if (code.size() < 2) code.insert(0, 2 - code.size(), ' ');
    code = code.substr(code.size() - 2);
    return lookup ? lookup(ProvinceStatement(table_reference), code) : std::string();
}

}  // namespace xfr::transfer
