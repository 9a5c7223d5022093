#pragma once
// The field transfer primitives that every section procedure shares: the
// small value operations (numbers of the input's numeric text, NormX,
// PadZeri, DataAMG), the value filter FiltraDato, the declaration-type slots,
// the field marks of the forced-data file, and the narrow interfaces through
// which a section reads its input line and writes the return's archives.
//
// Positions are record-object positions (iPrg): twice the field's 0-based
// byte offset; lengths count record bytes. Texts are Windows-1252 bytes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "transfer/return_context.hpp"

namespace xfr::transfer {

// ---------------------------------------------------------------------------
// Value operations.

// The number of a numeric text of the input files: blanks anywhere are
// skipped; an optional sign, digits and one "." as decimal point are taken;
// reading stops at the first other character; a text without digits is 0.
// "12,5" reads as 12, "12.5" as 12.5, blanks as 0.
double ParseAmount(std::string_view text);

// A number rounded to a 16-bit integer (halves away from zero), held inside
// the 16-bit range.
int16_t ToInteger16(double value);

// "X" when the text, upper-cased, is exactly "X"; otherwise "".
std::string NormX(std::string_view text);

// "" when the text is blank; otherwise the trimmed text with "0" in front,
// cut to its rightmost `length` characters ("7",2 -> "07"; "1234",2 -> "34").
std::string PadZeri(std::string_view text, int length);

// A date written day, month, year (8 digits) written year, month, day:
// characters 5-8, then 3-4, then 1-2. Shorter texts give what they hold of
// those places.
std::string DataAMG(std::string_view text);

// The blank test of the conversion library: empty, or blanks and NULs only.
bool IsBlank(std::string_view text);
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);

// True when a text is a number whose value is 0 ("0", "000", "0.00"); false
// for anything that is not a number.
bool IsZeroText(std::string_view text);

// ---------------------------------------------------------------------------
// Interfaces of a section procedure.

// A value of a rule on its way from the input to the target: a number for
// numeric rules, text for the others.
using Dato = std::variant<double, std::string>;

// The descriptor items of an input field that the value filter reads.
struct SourceField {
    int type = 0;   // raw catalogue type code: 1, 4, 10 text kinds; 2 numeric text
    int flags = 0;  // bit 0: applies to companies; bit 1: applies to entities
};

// The current line of a sequential input file, read through the record object
// of its layout.
class InputRecord {
  public:
    virtual ~InputRecord() = default;
    virtual int Archive() const = 0;
    // CampoString read: upper-cased, NULs read as blanks.
    virtual std::string Text(int iPrg, int iLen) const = 0;
    // The same read with the upper-casing switched off for this one read.
    virtual std::string TextAsWritten(int iPrg, int iLen) const = 0;
    // Descriptor of field `number` of the layout.
    virtual SourceField Field(int number) const = 0;
};

// A field read by its catalogue number: numbers as value and plain text (a 0
// reads as ""), texts as text.
struct FieldReading {
    double value = 0;
    std::string text;
};

// The work areas of the return's archives, as the section procedures use
// them. Every write compares before it writes and marks the area changed only
// when the stored bytes change.
class ReturnArchives {
  public:
    virtual ~ReturnArchives() = default;

    // Work areas and records.
    virtual void ResetArea(int archive) = 0;
    // Reads the return's record by key 1; when there is none the area holds a
    // new record with the return's key. Gives true when a record was found.
    virtual bool ReadKey1(int archive) = 0;
    virtual std::string Record(int archive) = 0;
    // Keeps / drops the record as it is now as the archive's pre-transfer
    // image, which the force-data merge reads.
    virtual void KeepImage(int archive) = 0;
    virtual void DropImage(int archive) = 0;
    // The changed-test of the commit; with `merge_forced` the force-data
    // merge runs first.
    virtual bool Changed(int archive, bool merge_forced) = 0;
    virtual void Insert(int archive) = 0;
    virtual void Update(int archive) = 0;
    // Prepares a new row record of a row archive in its work area: the key
    // of the parent record read last, the archive's number and the next free
    // row number of that parent.
    virtual void NewRow(int archive) = 0;
    // Reads a record by another key than key 1 (`value`: the key's segments
    // as the record holds them); when found the record becomes the area's
    // current record. Gives true when found. Archives without such reads
    // find nothing.
    virtual bool ReadKey(int /*archive*/, int /*key*/, const std::string& /*value*/) {
        return false;
    }
    // Makes `row` (the row number's text) the current row number of a row
    // archive's area, for the key-1 read that follows.
    virtual void SetRow(int /*archive*/, const std::string& /*row*/) {}

    // Fields by position.
    virtual std::string Text(int archive, int iPrg, int iLen) = 0;
    virtual void SetText(int archive, int iPrg, int iLen, bool bNumAscii, std::string value) = 0;
    virtual int16_t Integer(int archive, int iPrg) = 0;
    virtual void SetInteger(int archive, int iPrg, int16_t value) = 0;
    virtual void SetDouble(int archive, int iPrg, int iDec, bool bAllDecimali, double value) = 0;
    virtual void SetDate(int archive, int iPrg, int iLen, std::string value) = 0;
    virtual void SetComboInteger(int archive, int iIp, int iPrg, int16_t value) = 0;
    virtual void SetComboString(int archive, int iIp, int iPrg, int iLen, bool bNumAscii,
                                std::string value) = 0;

    // Fields by catalogue field number.
    virtual FieldReading ReadField(int archive, int field) = 0;
    virtual void WriteFieldText(int archive, int field, const std::string& text) = 0;

    // Documents: prepares the work areas of the listed archives for the
    // buffer state the run has set / writes them back.
    virtual void PrepareDocument(const std::vector<int>& archives) = 0;
    // With `merge_forced` the force-data merge runs in the changed-tests.
    virtual void WriteDocument(bool merge_forced) = 0;
};

// The forced-data file of the return: records a field's value as written.
class FieldMarks {
  public:
    virtual ~FieldMarks() = default;
    virtual void Record(int archive, int field, const std::string& value) = 0;
};

// The local date and time of the time stamps.
struct LocalTime {
    int year = 2020, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
using Clock = std::function<LocalTime()>;
Clock SystemClock();
std::string DateDDMMYYYY(const LocalTime& t);
std::string TimeHHMMSS(const LocalTime& t);

// ---------------------------------------------------------------------------
// Primitives over the interfaces.

// The subject type of the return: combo field 14 at position 184 of the
// front page (archive 1).
inline constexpr int kFrontPage = 1;
inline constexpr int kStatusRecord = 88;
inline constexpr int kSubjectTypePosition = 184;

// The value filter: drops a value of an input field that does not apply to
// the return's subject type (clearing ValuesCongruent); an empty or zero value
// passes untouched, a zero of a text field comes back as "".
Dato FiltraDato(Dato value, const InputRecord& input, int field, ReturnArchives& archives,
                ReturnContext& rc);

// "TIPODICH" sets TypeSlotA, "TIPODICH_IRAP" TypeSlotB, to ReturnTypeCode.
void SegnaTipoDich(ReturnContext& rc, std::string_view keyword);

// Records the current value of a field in the forced-data file, empty values
// included.
void SegnaCampo(ReturnArchives& archives, FieldMarks& marks, int archive, int field);

// True as soon as one field from `first` to `last` of the archive's record
// holds a non-zero number or a non-blank text.
bool CampiValorizzati(ReturnArchives& archives, int archive, int first, int last);
// The same test on the current line of an input file, read through the work
// area of its layout: a numeric-text field counts by its number, so an
// amount written as zeros holds no value.
bool CampiValorizzati(ReturnArchives& archives, const InputRecord& input, int first, int last);

// Lookups of a description by code in the shared tables: the statement
// (with one "?" placeholder) and the code, which the SQL layer binds as a
// parameter; "" when there is no row or the query fails.
using RegionLookup = std::function<std::string(const std::string& code)>;
using CodeLookup =
    std::function<std::string(const std::string& statement, const std::string& code)>;

// The statements of the province and region names, on the table reference
// the SQL layer prepares for the shared-tables catalogue.
std::string ProvinceStatement(std::string_view table_reference);
std::string RegionStatement(std::string_view table_reference);

// The description of a province: the code normalised to two characters,
// right-aligned with leading blanks, then looked up ("M" asks for " M").
std::string DesProvincia(std::string code, std::string_view table_reference,
                         const CodeLookup& lookup);

// A marks sink that forwards to a function (the run wires it to the
// forced-data file).
class FieldMarksFn : public FieldMarks {
  public:
    explicit FieldMarksFn(std::function<void(int, int, const std::string&)> fn)
        : fn_(std::move(fn)) {}
    void Record(int archive, int field, const std::string& value) override {
        if (fn_) fn_(archive, field, value);
    }

  private:
    std::function<void(int, int, const std::string&)> fn_;
};

}  // namespace xfr::transfer
