/*
 * Checks the records read from the input files before they are transferred. CheckRecordHead tests
 * a record's head and returns the report code of the first check that fails, or 0.
 * RecordChecks::Find pairs the numeric fields of the record's archive, read from the catalogue and
 * cached per archive, with that archive's fixed date positions. It then returns one FieldProblem
 * per non-numeric amount or invalid date. Positions count two per character, so position/2 is the
 * zero-based character offset, and column numbers in the messages are 1-based.
 */
#include "run/record_checks.hpp"

#include <array>

#include "archive/catalogue.hpp"
#include "run/control_report.hpp"
#include "run/input_files.hpp"
#include "transfer/value_checks.hpp"

namespace xfr::run {

namespace {

// Column 34 (iPrg 66) holds the subject type or the entity kind.
constexpr int kCodeColumnPosition = 66;

// 1-based columns of a field.
int FirstColumn(int position) { return position / 2 + 1; }
// For example, position 66 with length 1 gives columns 34-34, and position 864 with length 8 gives
// 433-440.
int LastColumn(int position, int length) { return position / 2 + length; }

std::string Columns(int position, int length) {
    return std::to_string(FirstColumn(position)) + "-" +
           std::to_string(LastColumn(position, length));
}

// An all-blank or empty text trims to an empty string.
std::string Trim(std::string_view s) {
    const std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

// A field starting past the end of the record is empty. substr clips the length, so a short record
// gives a shorter text.
std::string_view At(std::string_view record, int position, int length) {
    const auto from = static_cast<std::size_t>(position / 2);
    if (from >= record.size()) return {};
    return record.substr(from, static_cast<std::size_t>(length));
}

// Columns past the end of the record read as a space, which column 33's check accepts.
char CharAtColumn(std::string_view record, int column) {
    const auto at = static_cast<std::size_t>(column - 1);
    return at < record.size() ? record[at] : ' ';
}

// The files whose column 34 is a code the head or the section checks test.
bool HoldsSubjectType(const InputFile& file) {
    return file.name == "760-ANA" || file.subject_filter == kSubjectFromRecord;
}
bool HoldsCodeAt34(const InputFile& file) {
    return HoldsSubjectType(file) || file.name == "IR-PUBBL";
}

// The dates that the rules write from the input, by layout: the front page
// (the period of the return's data, the representative's and the heirs'
// birth dates, the dates of the extraordinary operation), the ACE rows and
// the rows of section AC.
constexpr std::array<int, 11> kFrontPageDates = {864,  880,  1048, 1136, 1206, 1222,
                                                 1400, 1804, 2208, 2612, 3016};
constexpr std::array<int, 2> kRfAltaDates = {66, 106};
constexpr std::array<int, 1> kAcDates = {276};
constexpr std::array<int, 1> kAcForDates = {248};

}  // namespace

// The order of the checks decides which code is reported: fiscal code first, then the period, then
// column 33, then column 34.
int CheckRecordHead(const InputFile& file, std::string_view record, const RecordHead& head) {
    if (!IsValidFiscalCode(head.identity) ||
        !transfer::IsValidFiscalCodeText(head.identity.substr(0, 16))) {
        return kReportBadFiscalCode;
    }
    if (!transfer::IsRealDate(head.period_start) || !transfer::IsRealDate(head.period_end)) {
        return kReportBadPeriod;
    }
    if (!transfer::IsCodeOf(CharAtColumn(record, 33), " 012345")) return kReportTypeNotAllowed;
    // Only files holding a subject type must have 0 or 1 in column 34.
    if (HoldsSubjectType(file) && !transfer::IsCodeOf(CharAtColumn(record, 34), "01")) {
        return kReportSubjectMismatch;
    }
    return 0;
}

bool IsEntityKind(std::string_view record) {
    return transfer::IsCodeOf(CharAtColumn(record, 34), "01");
}

// Archives without dates checked from the input get an empty span.
std::span<const int> DateFields(int archive) {
    switch (archive) {
        case 801:
            return kFrontPageDates;
        case 831:
            return kRfAltaDates;
        case 814:
        case 816:
            return kAcDates;
        case 815:
        case 817:
            return kAcForDates;
        default:
            return {};
    }
}

std::string NotNumericMessage(std::string_view file_name, const FieldSpan& field,
                              std::string_view text) {
    return "Importo '" + std::string(file_name) + " " + Columns(field.position, field.length) +
           "' non numerico: " + Trim(text);
}

std::string BadDateMessage(std::string_view file_name, int position) {
    return "Campo '" + std::string(file_name) + ": data alle colonne " + Columns(position, 8) +
           "' non valido.";
}

std::string FileRefusedMessage(std::string_view file_name) {
    return "File " + std::string(file_name) + " rifiutato: lunghezza record errata";
}

std::vector<FieldProblem> FindFieldProblems(std::string_view file_name, std::string_view record,
                                            std::span<const FieldSpan> numeric,
                                            std::span<const int> dates) {
    std::vector<FieldProblem> out;
    for (const FieldSpan& f : numeric) {
        const std::string_view text = At(record, f.position, f.length);
        if (!transfer::IsNumericText(text)) {
            out.push_back({kReportNotNumeric, f.position, NotNumericMessage(file_name, f, text)});
        }
    }
    for (int position : dates) {
        const std::string_view text = At(record, position, 8);
        // A blank date, or one of all zeros, counts as absent and is not reported. Any other text
        // must be a real date.
        if (text.find_first_not_of(' ') == std::string_view::npos ||
            text.find_first_not_of('0') == std::string_view::npos || transfer::IsRealDate(text)) {
            continue;
        }
        out.push_back({kReportBadDate, position, BadDateMessage(file_name, position)});
    }
    return out;
}

// The list is built once per archive number, from the first file asked for that archive. Later
// files with the same archive reuse it, even if their names would change the column-34 exclusion.
const std::vector<FieldSpan>& RecordChecks::NumericFields(const InputFile& file) {
    auto it = numeric_.find(file.archive);
    if (it != numeric_.end()) return it->second;
    std::vector<FieldSpan> fields;
    const int count = catalogue_.FieldCount(file.archive);
    for (int n = 1; n <= count; ++n) {
        const archive::FieldEntry e = catalogue_.GetFieldEntry(file.archive, n);
        // Only fields with a positive length whose base type code is 2 are tested as amounts.
        if (e.length <= 0 || archive::BaseTypeCode(e.type) != 2) continue;
        if (e.position < kCodeColumnPosition) continue;  // the record head
        // A one-character field at column 34 holds a code, not an amount, in the files that carry
        // a code there, so it is not tested as an amount.
        if (e.position == kCodeColumnPosition && e.length == 1 && HoldsCodeAt34(file)) continue;
        fields.push_back({e.position, e.length});
    }
    return numeric_.emplace(file.archive, std::move(fields)).first->second;
}

std::vector<FieldProblem> RecordChecks::Find(const InputFile& file, std::string_view record) {
    return FindFieldProblems(file.name, record, NumericFields(file), DateFields(file.archive));
}

}  // namespace xfr::run
