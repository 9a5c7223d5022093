// Module: Lib_GETBUF.
#include "archive/field_register.hpp"

#include <cmath>
#include <limits>

#include "archive/number_helpers.hpp"
#include "archive/work_area_ops.hpp"
#include "platform/number_images.hpp"
#include "services/message_table.hpp"

namespace xfr::archive {

// Copies the catalogue entry into the context's one field register; ReadField, WriteField and
// WriteFieldValue read the field from there, so this call must come first, and any later call
// replaces the entry.
void LoadFieldRegister(ArchiveContext& ctx, int archive, int field) {
    ctx.field_register = ctx.catalogue.GetFieldEntry(archive, field);
}

std::string ReadAreaField(ArchiveContext& ctx, int archive, int field, int length) {
    LoadFieldRegister(ctx, archive, field);
    const FieldEntry& e = ctx.field_register;
    // Numeric types come back as their stored binary image (2, 4 or 8 bytes), not as text; text
    // types come back with NULs shown as blanks.
    return ctx.Area(archive).GetDato(e.position, BaseTypeCode(e.type), length);
}

void WriteAreaField(ArchiveContext& ctx, int archive, int field, int length,
                    const std::string& text) {
    LoadFieldRegister(ctx, archive, field);
    const FieldEntry e = ctx.field_register;
    const int type = BaseTypeCode(e.type);
    ClsRs& rs = ctx.Area(archive);
    // Numeric types arrive here as binary images and are turned back into numbers before LetDato:
    // 6 by CVI, 7 by CVS, 8 and 28 by CVD, 9 by CVL. Every other type passes its text straight
    // through.
    switch (type) {
        case 6:
            rs.LetDato(e.position, static_cast<double>(platform::CVI(text)), type, length,
                       e.decimals);
            break;
        case 7:
            rs.LetDato(e.position, static_cast<double>(platform::CVS(text)), type, length,
                       e.decimals);
            break;
        case 8:
        case 28:
            rs.LetDato(e.position, platform::CVD(text), type, length, e.decimals);
            break;
        case 9:
            rs.LetDato(e.position, static_cast<double>(platform::CVL(text)), type, length,
                       e.decimals);
            break;
        default:
            rs.LetDato(e.position, text, type, length, e.decimals);
            break;
    }
}

// Reads ctx.current_archive with the register already loaded.
void ReadField(ArchiveContext& ctx, double& value, std::string& text) {
    const int archive = ctx.current_archive;
    const FieldEntry e = ctx.field_register;
    // A field number beyond the area's field count shows 90004 with the archive number and gives 0
    // and "".
    if (e.number > ctx.Area(archive).Numcampi()) {
        ctx.messages.ShowMessage(90004, std::to_string(archive));
        value = 0;
        text.clear();
        return;
    }
    // A zero-length field gives 0 and "" without touching the area.
    if (e.length == 0) {
        value = 0;
        text.clear();
        return;
    }
    const std::string raw = ReadAreaField(ctx, archive, e.number, e.length);
    // Types 1, 2, 4, 10, 11 and 12 return the stored text and leave value as the caller passed it.
    // Types 7 and 8 apply the decimals rule and then round to 8 decimals. Type 28 keeps every
    // decimal, and types 6 and 9 are integers.
    switch (BaseTypeCode(e.type)) {
        case 1:
        case 2:
        case 4:
        case 10:
        case 11:
        case 12:
            text = raw;
            return;
        case 6:
            value = platform::CVI(raw);
            break;
        case 7:
            value = FormatRound8(RoundDecimals(platform::CVS(raw), e.decimals));
            break;
        case 8:
            value = FormatRound8(RoundDecimals(platform::CVD(raw), e.decimals));
            break;
        case 9:
            value = platform::CVL(raw);
            break;
        case 28:
            value = platform::CVD(raw);
            break;
        // An unknown type shows 90055 and hands back the raw stored bytes as text.
        default:
            ctx.messages.ShowMessage(90055);
            text = raw;
            return;
    }
    // A number also comes back as plain decimal text: 12.5 gives "12.5", and 0 gives "".
    text = value == 0 ? std::string() : PlainNumber(value);
}

std::string FieldText(ArchiveContext& ctx, int archive, int field) {
    CurrentArchiveGuard guard(ctx, archive);
    LoadFieldRegister(ctx, archive, field);
    double value = 0;
    std::string text;
    ReadField(ctx, value, text);
    return text;
}

double FieldValue(ArchiveContext& ctx, int archive, int field) {
    CurrentArchiveGuard guard(ctx, archive);
    LoadFieldRegister(ctx, archive, field);
    double value = 0;
    std::string text;
    ReadField(ctx, value, text);
    return value;
}

// Writes into the current archive with the loaded register. The text is taken by value because it
// is padded here.
void WriteField(ArchiveContext& ctx, std::string text) {
    const int archive = ctx.current_archive;
    const FieldEntry e = ctx.field_register;
    if (e.number > ctx.Area(archive).Numcampi()) {
        ctx.messages.ShowMessage(90004, std::to_string(archive));
        return;
    }
    // A length of zero or less writes nothing.
    if (e.length <= 0) return;
    // Blank padding or cutting to the field length lets the comparison below match the stored form
    // exactly.
    text.resize(static_cast<std::size_t>(e.length), ' ');
    // An unchanged value returns before the list check, so the area's changed and inserted marks
    // are left as they were.
    if (ReadAreaField(ctx, archive, e.number, e.length) == text) return;
    // For types 101 to 199 the value is first passed through CheckComboValue, and the text it
    // returns is what gets written.
    if (e.type >= 101 && e.type <= 199) {
        text = ctx.CheckComboValue(archive, e.number, e.length, text);
    }
    WriteAreaField(ctx, archive, e.number, e.length, text);
    // The area is marked only after a real write.
    MarkAreaChanged(ctx, archive);
    MarkAreaInserted(ctx, archive);
}

namespace {

// A value rounded to an integer of the field's range; false when it does not fit.
template <typename T>
bool FitInteger(double value, T& out) {
    // nearbyint uses the current rounding mode; under the default, 2.5 gives 2.
    const double r = std::nearbyint(value);
    // The negated test also rejects NaN, because every comparison with NaN is false.
    if (!(r >= static_cast<double>(std::numeric_limits<T>::min()) &&
          r <= static_cast<double>(std::numeric_limits<T>::max()))) {
        return false;
    }
    out = static_cast<T>(r);
    return true;
}

}  // namespace

void WriteFieldValue(ArchiveContext& ctx, int archive, int field, double value,
                     const std::string& text) {
    CurrentArchiveGuard guard(ctx, archive);
    LoadFieldRegister(ctx, archive, field);
    std::string image;
    // An integer field takes the value only when it fits its width.
    auto integer = [&](auto v, auto pack) {
        // v only carries the target type. If the rounded value is out of range, 90008 is shown
        // with the archive and field, and nothing is written.
        if (!FitInteger(value, v)) {
            ctx.messages.ShowMessage(90008, std::to_string(archive), std::to_string(field));
            return false;
        }
        image = pack(v);
        return true;
    };
    // Text types ignore value and write the text; numeric types ignore the text and write the
    // image of value.
    switch (BaseTypeCode(ctx.field_register.type)) {
        case 1:
        case 2:
        case 4:
        case 10:
        case 11:
        case 12:
            WriteField(ctx, text);
            return;
        case 6:
            // 40000 does not fit the range of int16_t (at most 32767), so it gives 90008.
            if (!integer(int16_t{0}, [](int16_t v) { return platform::MKI(v); })) return;
            break;
        case 7:
            // A type 7 value is narrowed to float with no decimals rounding.
            image = platform::MKS(static_cast<float>(value));
            break;
        case 8:
            // A type 8 value is rounded to 8 decimals before packing, while type 28 is packed as
            // given.
            image = platform::MKD(FormatRound8(value));
            break;
        case 9:
            if (!integer(int32_t{0}, [](int32_t v) { return platform::MKL(v); })) return;
            break;
        case 28:
            image = platform::MKD(value);
            break;
        default:
            ctx.messages.ShowMessage(90055);
            WriteField(ctx, text);
            return;
    }
    // WriteField pads the image to the field length and skips the write when the stored bytes are
    // the same.
    WriteField(ctx, image);
}

void WriteFieldText(ArchiveContext& ctx, int archive, int field, const std::string& text) {
    ctx.current_archive = archive;
    LoadFieldRegister(ctx, archive, field);
    // Value is passed as 0, so a numeric field gets the image of 0 and the text is ignored.
    WriteFieldValue(ctx, archive, field, 0, text);
}

void WriteRowFieldText(ArchiveContext& ctx, int archive, int base_field, int row, int stride,
                       const std::string& text) {
    // Row fields lie stride numbers apart: base 10, stride 3 and row 2 give field 13, and row 1 is
    // the base field itself.
    WriteFieldText(ctx, archive, base_field + stride * (row - 1), text);
}

}  // namespace xfr::archive
