#pragma once
// The control report: a fixed-width text file of 130-character lines that
// tells, for every record of the sequential input files, which return it
// reached and, when it was not transferred, why. It starts with a header of
// six lines. Texts are Windows-1252, lines end in CR LF, and every line goes
// to the file as soon as it is written, so a run that is killed half-way
// leaves every line it wrote.
// Module: MESSAGE_.
#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/message_table.hpp"

namespace xfr::run {

class RunState;

// Statuses of a report line. Any other number (16 included) writes nothing.
enum ReportStatus : int {
    kReportHeader = 0,              // the six header lines
    kReportTransferred = 1,         // blank message, "X" in column X
    kReportOtherUser = 2,           // "Altro utente attivo"
    kReportBadFiscalCode = 3,       // "Codice fiscale errato" (number "----")
    kReportReturnClosed = 4,        // "Dichiarazione chiusa"
    kReportNoReturn = 5,            // "Dichiarazione inesistente ..." (number "----")
    kReportSubjectMismatch = 6,     // "Tipo modello incongruente"
    kReportConversion = 7,          // "E' necessario eseguire la conversione" (number "----")
    kReportFileExtension = 8,       // "Nome file sequenziali con estensione" (number "----")
    kReportNoOfficer = 9,           // "Manca codice fiscale funzionario"
    kReportPublicIrapMissing = 10,  // "Assente barr. modello IRAP Enti pubblici nel front."
    kReportPublicIrapPresent = 11,  // "Presente barr. modello IRAP Enti pubblici nel front."
    kReportEntityKind = 12,         // "Tipo Ente valore errato inserire 0 o 1"
    kReportTypeNotAllowed = 13,     // "Tipo dichiarazione non ammesso"
    kReportTypeMismatch = 14,       // "Tipo dichiarazione incongruente"
    kReportNotCongruent = 15,       // "Recuperati valori non congruenti con Tipo Redditi"
    kReportRfBlocked = 17,          // "Quadro RF bloccato"
    kReportRgBlocked = 18,          // "Quadro RG bloccato"
    kReportIrapBlocked = 19,        // "Quadro IRAP bloccato"
    kReportReBlocked = 20,          // "Quadro RE bloccato"
    kReportFromTaxCalc = 21,        // "Dati gia' recuperati da Calcolo Imposte"
    kReportNegative = 22,           // "Campo '" & description & "' negativo."
    // Records whose return could not be written: nothing of the record stays.
    kReportNotWritten = 23,  // "Errore in scrittura archivi: dati non registrati"
    kReportNoNumber = 24,    // "Nessun numero libero: dichiarazione non creata"
    // Damaged input. A record whose period is not a real date is left out
    // (number "----"); a field of a record that is not what its kind asks
    // for gets a line of its own, in the style of status 22, before the
    // record's line; a refused input file gets a line after the header.
    // (25 writes nothing.)
    kReportBadPeriod = 26,    // "Periodo d'imposta errato" (number "----")
    kReportBadDate = 27,      // "Campo '" & description & "' non valido." (field not written)
    kReportNotNumeric = 28,   // "Importo '" & file and columns & "' non numerico: " & text
    kReportFileRefused = 29,  // "File " & name & " rifiutato: lunghezza record errata" ("----")
};

inline constexpr int kReportLastStatus = 29;
inline constexpr std::size_t kReportWidth = 130;

// The message text of a body status ("" for 1, the fixed start "Campo '" for
// 22); nullptr for the header and for statuses that write no line.
const char* ReportStatusMessage(int status);

// True for the statuses whose number column shows "----" (3, 5, 7, 8, 26, 29).
bool ReportHidesNumber(int status);

// The section name of a section code ("G " gives "RG/Dati x ISA"). The code
// is trimmed first; a code the report does not know is shown trimmed as it is.
std::string SectionName(std::string_view code);

// Lays a text into a mask: leading blanks of the text are dropped; walking the
// mask from its end, each "#" takes the next character of the text from its
// end and other characters stay; once the text is used up every remaining
// position, separators included, becomes a blank. "01012019" with
// "##/##/####" gives "01/01/2019"; "" gives ten blanks.
std::string FormatByMask(std::string_view text, std::string_view mask);

// What a line takes from the record being processed.
struct ReportRecord {
    std::string period_start;     // ddmmyyyy as read from the record
    std::string period_end;       // ddmmyyyy
    std::string simulation_mark;  // column Z: its first character, trimmed
    int type_code = 0;            // the return's declaration type 1..5 (0: none known)
};

// The return that the section being transferred works on; a negative-value
// line names it.
struct ReportReturn {
    std::string number;        // four digits
    std::string identity;      // 17 characters
    std::string subject_text;  // "0" company, "1" entity
};

// The six header lines for the given date and time.
std::vector<std::string> ReportHeaderLines(const std::tm& now);

// One body line (130 characters, without the line end); empty for a status
// that writes nothing and for the header. `number` is the return number as
// text (its last four characters, zero-filled, are shown); `description` is
// used by status 22 (the field's description) and by statuses 27, 28 and 29,
// whose whole message it is (see the record checks that build them).
std::string ReportBodyLine(std::string_view number, int status, std::string_view section_code,
                           std::string_view identity, std::string_view subject_text,
                           const ReportRecord& record, std::string_view description = {});

// The description of an input field: archive number, field number -> the
// field's description text, empty when it has none. The archive layer answers
// from the print layout 955 (search its key 2 for FieldDescriptionKey, take
// FieldDescriptionFromRecord of the record found).
using FieldDescriptionLookup = std::function<std::string(int archive, int field)>;

// The key-2 text of layout 955 for a field: "T", the archive number as three
// digits, ".", the field number as three digits ("T808.013").
std::string FieldDescriptionKey(int archive, int field);

// The description in a record of layout 955: the 40 characters at byte 38
// (fewer when the record is shorter).
std::string FieldDescriptionFromRecord(std::string_view record);

// The report writer. The run owns one; it is created at start-up and closed
// when the last input file has been processed.
class ControlReport {
  public:
    using Clock = std::function<std::tm()>;

    // Counts of what was written, for a summary.
    struct Counts {
        int lines = 0;  // body lines
        std::array<int, kReportLastStatus + 1> by_status{};
        int transferred() const { return by_status[kReportTransferred]; }
        int negatives() const { return by_status[kReportNegative]; }
        int refused() const;  // statuses 2 to 21 and 26
        // The numbers of the returns with at least one record transferred.
        std::set<std::string> transferred_returns;
    };

    // `messages` shows the warning when the file cannot be written;
    // `descriptions` names the fields of negative values (none: empty
    // descriptions); `clock` gives the local date and time of the header.
    explicit ControlReport(services::MessageTable& messages,
                           FieldDescriptionLookup descriptions = {}, Clock clock = {});
    ~ControlReport();
    ControlReport(const ControlReport&) = delete;
    ControlReport& operator=(const ControlReport&) = delete;

    // Creates the report file, replacing a file of that name. `shown_name` is
    // the name used in messages (the host path when empty). On failure a
    // warning is shown and false is given; the report then writes nothing.
    bool Create(const std::filesystem::path& file, std::string shown_name = {});
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::filesystem::path& File() const { return file_; }
    // True once a line could not be written (the warning has been shown and
    // nothing more is written; the lines before it stay whole in the file).
    bool Failed() const { return failed_; }
    const Counts& counts() const { return counts_; }

    // Writes one line (the six header lines for status 0; nothing for a
    // status without a line or while no file is open).
    void WriteReportLine(std::string_view number, int status, std::string_view section_code,
                         std::string_view identity, std::string_view subject_text,
                         const ReportRecord& record, std::string_view description = {});
    void WriteReportLine(int number, int status, std::string_view section_code,
                         std::string_view identity, std::string_view subject_text,
                         const ReportRecord& record, std::string_view description = {});

    // Gives `value` back unchanged; when it is negative, first writes a
    // status 22 line for the return `ret` in section "Q", naming field
    // `field` of the input layout `input_archive`.
    double ControllaNegativo(double value, int input_archive, int field, const ReportRecord& record,
                             const ReportReturn& ret);

    // The description of a field, or an empty text.
    std::string FieldDescription(int archive, int field) const;

  private:
    void WriteRaw(const std::string& line);
    void Fail(int error);

    services::MessageTable& messages_;
    FieldDescriptionLookup descriptions_;
    Clock clock_;
    std::filesystem::path file_;
    std::string shown_name_;
    int fd_ = -1;
    long long written_ = 0;  // bytes of whole lines in the file
    bool failed_ = false;
    Counts counts_;
};

// The report file of a run: work file "IMPOR" & user number & ".TXT" in the
// LOG folder (Windows name).
std::string ControlReportFileName(const RunState& state);

// Creates the run's report file (ControlReportFileName, its folder made when
// missing) through `report`. A name that maps to no host folder is a file
// that cannot be created: warning, false.
bool CreateControlReport(ControlReport& report, const RunState& state);

}  // namespace xfr::run
