#pragma once
// The checks that an input record passes before any of it reaches a return:
// its head (fiscal code with its check character, a period of real dates,
// the one-character codes of declaration type and subject type) and its
// data fields (numeric text that reads as a number, dates that exist). A head
// that fails leaves the record out with one report line; a data field that
// fails gets a line of its own in the style of the negative-value lines: an
// impossible date is not written, a malformed amount keeps the value that the
// reading rule gives it.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xfr::archive {
class Catalogue;
}

namespace xfr::run {

struct InputFile;
struct RecordHead;

// The report status of a record head that fails, 0 for a sound one. In this
// order: an identity that is not a fiscal code (3: 11 digits with their
// check digit, or a personal code with its check letter), a period start or
// end that is not a real date (26), a declaration type that is not blank or
// one of 0 to 5 (13), a subject type that is not 0 or 1 on the files whose
// column 34 holds it (6: "760-ANA", "RF-QUA", "RN-OPE"). "IR-PUBBL" holds the
// entity kind there, which the section's own checks test (IsEntityKind).
int CheckRecordHead(const InputFile& file, std::string_view record, const RecordHead& head);

// The entity kind of an "IR-PUBBL" record (column 34) is "0" or "1".
bool IsEntityKind(std::string_view record);

// A field of an input layout: its position (iPrg) and length in bytes.
struct FieldSpan {
    int position = 0;
    int length = 0;
};

// The input positions (iPrg) of the date fields (ddmmyyyy, 8 characters) of
// an input layout that the rules write; empty for layouts without any.
std::span<const int> DateFields(int archive);

// A data field that fails its check.
struct FieldProblem {
    int status = 0;       // 27 impossible date (not written), 28 malformed numeric text
    int position = 0;     // iPrg of the field
    std::string message;  // the report line's message
};

// The data fields of `record` (a line of file `file_name`) that fail: the
// numeric fields whose text is not numeric text, then the date fields that
// are neither blank (or zeros) nor a real date. In the order of the fields.
std::vector<FieldProblem> FindFieldProblems(std::string_view file_name, std::string_view record,
                                            std::span<const FieldSpan> numeric,
                                            std::span<const int> dates);

// "Importo 'RF-QUA 6453-6464' non numerico: 12345-" (columns 1-based).
std::string NotNumericMessage(std::string_view file_name, const FieldSpan& field,
                              std::string_view text);
// "Campo 'RF-ALTA: data alle colonne 34-41' non valido."
std::string BadDateMessage(std::string_view file_name, int position);
// "File RF-QUA rifiutato: lunghezza record errata": the line of a file whose
// length (or a line end) the file checks refused, which stops the transfer.
std::string FileRefusedMessage(std::string_view file_name);

// The numeric fields of the input layouts as the catalogue describes them
// (type code 2), from column 34 on; a one-character code in column 34 of the
// files that hold the subject type or entity kind there is left to the head
// checks. Looked up once per layout.
class RecordChecks {
  public:
    explicit RecordChecks(const archive::Catalogue& catalogue) : catalogue_(catalogue) {}
    std::vector<FieldProblem> Find(const InputFile& file, std::string_view record);

  private:
    const std::vector<FieldSpan>& NumericFields(const InputFile& file);
    const archive::Catalogue& catalogue_;
    std::map<int, std::vector<FieldSpan>> numeric_;
};

}  // namespace xfr::run
