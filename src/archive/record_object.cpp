// Module: ClsRs.
#include "archive/record_object.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "archive/number_helpers.hpp"
#include "platform/codepage.hpp"
#include "platform/number_images.hpp"

namespace xfr::archive {

namespace {

void NulsToBlanks(std::string& s) { std::replace(s.begin(), s.end(), '\0', ' '); }

// Pads or cuts to len; a negative len gives an empty string.
std::string PadCut(std::string s, int len, char pad = ' ') {
    if (len < 0) len = 0;
    s.resize(static_cast<std::size_t>(len), pad);
    return s;
}

}  // namespace

// Other lengths come back unchanged. For 8 characters this function and DateToDisplay undo each
// other; for 6 and 4 characters, the same pair swap serves both directions.
std::string DateToStored(std::string_view d) {
    std::string s(d);
    switch (d.size()) {
        case 8:  // ddmmyyyy -> yyyymmdd
            return s.substr(4, 4) + s.substr(2, 2) + s.substr(0, 2);
        case 6:  // ddmmyy -> yymmdd
            return s.substr(4, 2) + s.substr(2, 2) + s.substr(0, 2);
        case 4:  // mmyy -> yymm
            return s.substr(2, 2) + s.substr(0, 2);
        default:
            return s;
    }
}

std::string DateToDisplay(std::string_view d) {
    std::string s(d);
    switch (d.size()) {
        case 8:  // yyyymmdd -> ddmmyyyy
            return s.substr(6, 2) + s.substr(4, 2) + s.substr(0, 4);
        case 6:  // yymmdd -> ddmmyy
            return s.substr(4, 2) + s.substr(2, 2) + s.substr(0, 2);
        case 4:
            return s.substr(2, 2) + s.substr(0, 2);
        default:
            return s;
    }
}

// The array is expected to hold buffers consecutive records of intLenTable bytes each (see
// Buffer). The table length is held at 0 or more, and the buffer count is held between 0 and
// kMaxBuffers.
void ClsRs::Init(char* lPointerInitArray, int intLenTable, int intNumTabella, int intNumCampi,
                 int intPrgLenDoc, int buffers) {
    base_ = lPointerInitArray;
    len_table_ = std::max(0, intLenTable);
    num_tabella_ = intNumTabella;
    num_campi_ = intNumCampi;
    prg_len_doc_ = intPrgLenDoc;
    buffers_ = std::clamp(buffers, 0, kMaxBuffers);
}

char* ClsRs::Buffer() const {
    if (!base_ || buffers_ == 0) return nullptr;
    // A buffer number outside 1..buffers_ falls back to buffer 1.
    const int n = (num_buffer_ >= 1 && num_buffer_ <= buffers_) ? num_buffer_ : 1;
    // With a table length of 200, buffer 3 starts 400 bytes after the base.
    return base_ + static_cast<std::ptrdiff_t>(len_table_) * (n - 1);
}

// Returns exactly max(0, iLen) bytes. Bad input, or a read past the table, leaves the missing
// bytes as NULs.
std::string ClsRs::Raw(int iPrg, int iLen) const {
    std::string out(static_cast<std::size_t>(std::max(0, iLen)), '\0');
    const char* buf = Buffer();
    if (!buf || iLen <= 0 || iPrg < 0) return out;
    // iPrg counts half bytes, so iPrg 10 is byte 5.
    const int off = iPrg / 2;
    if (off >= len_table_) return out;
    // The read is cut at the end of the table.
    const int n = std::min(iLen, len_table_ - off);
    std::memcpy(out.data(), buf + off, static_cast<std::size_t>(n));
    return out;
}

void ClsRs::Store(int iPrg, std::string_view bytes) {
    char* buf = Buffer();
    if (buf && iPrg >= 0) {
        const int off = iPrg / 2;
        if (off < len_table_) {
            const int n = std::min(static_cast<int>(bytes.size()), len_table_ - off);
            std::memcpy(buf + off, bytes.data(), static_cast<std::size_t>(n));
        }
    }
    // The update and insert marks are set even when no byte could be copied.
    state().upd = true;
    state().ins = true;
}

// The record index is kept as exactly 4 characters, padded with blanks.
void ClsRs::SetBtrRecIdx(std::string_view sData) {
    state().rec_idx = PadCut(std::string(sData), 4);
}

std::string ClsRs::CampoString(int iPrg, int iLen, bool) const {
    std::string s = Raw(iPrg, iLen);
    NulsToBlanks(s);
    // The bool argument is not used. The result is upper-cased only when ucase_ is set.
    if (ucase_) platform::UpperCp1252InPlace(s);
    return s;
}

std::string ClsRs::PrepareText(int iLen, bool bNumAscii, std::string& sValue) const {
    // With no_write_zero_, a numeric text whose value is 0 ("0", "0.00" or "abc") is stored as
    // blanks. sValue itself is changed in place.
    if (no_write_zero_ && bNumAscii && NumericValue(sValue) == 0) sValue.clear();
    NulsToBlanks(sValue);
    return PadCut(sValue, iLen);
}

void ClsRs::WriteText(int iPrg, int iLen, const std::string& cells) {
    std::string current = Raw(iPrg, iLen);
    NulsToBlanks(current);
    // The stored bytes are compared with NULs read as blanks, so an all-NUL field and a blank
    // value count as equal and nothing is stored.
    if (current != cells) Store(iPrg, cells);
}

void ClsRs::SetCampoString(int iPrg, int iLen, bool bNumAscii, std::string& sValue) {
    WriteText(iPrg, iLen, PrepareText(iLen, bNumAscii, sValue));
}

int16_t ClsRs::CampoInteger(int iPrg) const { return platform::CVI(Raw(iPrg, 2)); }

// Comparing first keeps the marks untouched when the value does not change.
void ClsRs::SetCampoInteger(int iPrg, int16_t iValue) {
    if (CampoInteger(iPrg) == iValue) return;
    Store(iPrg, platform::MKI(iValue));
}

int32_t ClsRs::CampoLong(int iPrg) const { return platform::CVL(Raw(iPrg, 4)); }

void ClsRs::SetCampoLong(int iPrg, int32_t lValue) {
    if (CampoLong(iPrg) == lValue) return;
    Store(iPrg, platform::MKL(lValue));
}

float ClsRs::CampoSingle(int iPrg, int iDec) const {
    return static_cast<float>(RoundDecimals(platform::CVS(Raw(iPrg, 4)), iDec));
}

void ClsRs::SetCampoSingle(int iPrg, int iDec, float fValue) {
    // The comparison is against the value read back through the decimals rule, so a value equal to
    // that rounded read writes nothing.
    if (CampoSingle(iPrg, iDec) == fValue) return;
    Store(iPrg, platform::MKS(fValue));
}

// bAllDecimali skips the decimals rule and returns the stored double as it is.
double ClsRs::CampoDouble(int iPrg, int iDec, bool bAllDecimali) const {
    const double v = platform::CVD(Raw(iPrg, 8));
    return bAllDecimali ? v : RoundDecimals(v, iDec);
}

void ClsRs::SetCampoDouble(int iPrg, int iDec, bool bAllDecimali, double dValue) {
    const double current = CampoDouble(iPrg, iDec, bAllDecimali);
    // Both sides are rounded to 8 decimals, so differences beyond that write nothing, and two NaNs
    // count as equal.
    const double a = FormatRound8(dValue), b = FormatRound8(current);
    if (a == b || (std::isnan(a) && std::isnan(b))) return;
    Store(iPrg, platform::MKD(dValue));
}

std::string ClsRs::CampoDate(int iPrg, int iLen) const {
    std::string s = Raw(iPrg, iLen);
    NulsToBlanks(s);
    return DateToDisplay(s);
}

void ClsRs::SetCampoDate(int iPrg, int iLen, std::string& sValue) {
    NulsToBlanks(sValue);
    // The value is padded to the field length before reordering, so the field length, not the
    // value's length, chooses the date layout.
    WriteText(iPrg, iLen, DateToStored(PadCut(sValue, iLen)));
}

std::string ClsRs::CampoMemo(int iPrg, int iLen) const { return Raw(iPrg, iLen); }

void ClsRs::SetCampoMemo(int iPrg, int iLen, const std::string& sValue) {
    // The caller passes exactly iLen characters; a shorter value is padded
    // with NULs rather than read beyond its end.
    const std::string cells = PadCut(sValue, iLen, '\0');
    // The raw bytes are compared with NULs kept, unlike the text fields.
    if (Raw(iPrg, iLen) != cells) Store(iPrg, cells);
}

std::string ClsRs::CampoComboString(int, int iPrg, int iLen, bool bNumAscii) const {
    return CampoString(iPrg, iLen, bNumAscii);
}

void ClsRs::SetCampoComboString(int iIp, int iPrg, int iLen, bool bNumAscii, std::string& sValue) {
    std::string cells = PrepareText(iLen, bNumAscii, sValue);
    // The check is given the table number, iIp, the length and the prepared text, and its answer
    // is padded back to the field length.
    if (combo_check_) cells = PadCut(combo_check_(num_tabella_, iIp, iLen, cells), iLen);
    SetCampoString(iPrg, iLen, bNumAscii, cells);
    // The caller gets back the text that was actually stored.
    sValue = PadCut(cells, iLen);
}

int16_t ClsRs::CampoComboInteger(int, int iPrg) const { return CampoInteger(iPrg); }

void ClsRs::SetCampoComboInteger(int iIp, int iPrg, int16_t& iValue) {
    // The integer goes through the check as its 2-byte image and comes back the same way; iValue
    // is updated.
    if (combo_check_)
        iValue = platform::CVI(combo_check_(num_tabella_, iIp, 2, platform::MKI(iValue)));
    SetCampoInteger(iPrg, iValue);
}

// Text types 1, 2, 4 and 10 show NULs as blanks. Numeric types read a fixed byte count whatever
// iLen says: 6 reads 2 bytes, 7 and 9 read 4, and 8 and 28 read 8. Type 11 is returned in display
// order, 12 is returned raw, and an unknown type gives "".
std::string ClsRs::GetDato(int iPrg, int iTipo, int iLen) const {
    switch (iTipo) {
        case 1:
        case 2:
        case 4:
        case 10: {
            std::string s = Raw(iPrg, iLen);
            NulsToBlanks(s);
            return s;
        }
        case 6:
            return Raw(iPrg, 2);
        case 7:
        case 9:
            return Raw(iPrg, 4);
        case 8:
        case 28:
            return Raw(iPrg, 8);
        case 11:
            return CampoDate(iPrg, iLen);
        case 12:
            return Raw(iPrg, iLen);
        default:
            return {};
    }
}

namespace {

double DatoNumber(const Dato& v) {
    if (const double* d = std::get_if<double>(&v)) return *d;
    // Text is read as its leading number, so "12abc" gives 12.
    return NumericValue(std::get<std::string>(v));
}

// A double becomes its plain decimal text, so 0.5 gives "0.5".
std::string DatoText(const Dato& v) {
    if (const std::string* s = std::get_if<std::string>(&v)) return *s;
    return PlainNumber(std::get<double>(v));
}

// A number as an integer of the given range, rounded half to even as the
// integer conversions do; out of range it is clamped.
template <typename T>
T ToInteger(double v) {
    // NaN gives 0; out-of-range values are clamped, so 40000 gives 32767 for int16_t.
    if (std::isnan(v)) return 0;
    // Under the default rounding mode, 2.5 gives 2.
    const double r = std::nearbyint(v);
    if (r <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (r >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

}  // namespace

void ClsRs::LetDato(int iPrg, const Dato& vDato, int iTipo, int iLen, int iDec) {
    switch (iTipo) {
        case 1:
        case 2:
        case 4:
        case 10: {
            std::string s = DatoText(vDato);
            SetCampoString(iPrg, iLen, false, s);
            break;
        }
        case 6:
            SetCampoInteger(iPrg, ToInteger<int16_t>(DatoNumber(vDato)));
            break;
        case 7:
            SetCampoSingle(iPrg, iDec, static_cast<float>(DatoNumber(vDato)));
            break;
        case 8:
            // Type 8 compares with all decimals (bAllDecimali true), while type 28 below compares
            // through the decimals rule.
            SetCampoDouble(iPrg, iDec, true, DatoNumber(vDato));
            break;
        case 28:
            SetCampoDouble(iPrg, iDec, false, DatoNumber(vDato));
            break;
        case 9:
            SetCampoLong(iPrg, ToInteger<int32_t>(DatoNumber(vDato)));
            break;
        case 11: {
            std::string s = DatoText(vDato);
            SetCampoDate(iPrg, iLen, s);
            break;
        }
        case 12:
            SetCampoMemo(iPrg, iLen, DatoText(vDato));
            break;
        default:
            break;  // an unknown type writes nothing
    }
}

// The fixed data length, plus the variable part when the record has a document-length field.
int ClsRs::LenBuffer() const {
    int n = state().data_length;
    if (prg_len_doc_ != 0) n += static_cast<int>(state().var_field.size());
    return n;
}

// The document length is the long stored at prg_len_doc_.
int32_t ClsRs::LenDoc() const { return CampoLong(prg_len_doc_); }

void ClsRs::SetLenDoc(int32_t lValue) { SetCampoLong(prg_len_doc_, lValue); }

std::string ClsRs::Value() const {
    const BufferState& st = state();
    std::string out;
    if (st.data_length > 0) {
        out.assign(static_cast<std::size_t>(st.data_length), ' ');
        const char* buf = Buffer();
        // Bytes beyond the table length stay blanks.
        const int n = std::min(st.data_length, len_table_);
        if (buf && n > 0) std::memcpy(out.data(), buf, static_cast<std::size_t>(n));
    }
    if (prg_len_doc_ != 0) out += st.var_field;
    return out;
}

void ClsRs::SetValue(const std::string& sNewValue) {
    BufferState& st = state();
    // An empty value on an empty record is a no-op, so no marks or bytes change.
    if (st.data_length == 0 && sNewValue.empty()) return;
    std::string value = sNewValue;
    // Without a document-length field, the data length is the length of the text.
    if (prg_len_doc_ == 0) {
        st.data_length = static_cast<int>(value.size());
    } else {
        // With a document-length field, the data length is the whole table (or 0 for an empty
        // value), and the old variable part is dropped.
        st.data_length = value.empty() ? 0 : len_table_;
        st.var_field.clear();
    }
    // An empty value fills the buffer with NULs.
    if (value.empty()) value.assign(static_cast<std::size_t>(len_table_), '\0');
    if (char* buf = Buffer()) {
        const std::size_t n = std::min(value.size(), static_cast<std::size_t>(len_table_));
        std::memcpy(buf, value.data(), n);
        // A shorter text leaves NULs behind it rather than the previous record.
        std::memset(buf + n, 0, static_cast<std::size_t>(len_table_) - n);
    }
    if (prg_len_doc_ != 0) {
        // The length is read from the field just copied into the buffer. With a table of 100, a
        // length of 30 and a text of 150, bytes 100 to 129 become the variable part.
        const int32_t len = LenDoc();
        if (len > 0 && value.size() > static_cast<std::size_t>(len_table_)) {
            st.var_field =
                value.substr(static_cast<std::size_t>(len_table_), static_cast<std::size_t>(len));
        }
    }
}

}  // namespace xfr::archive
