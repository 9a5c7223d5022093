#pragma once
// The PDF writer of the control report: reads the report's lines back, pages
// them on A4 landscape in a monospaced font with the report's header repeated
// at the top of every page, and closes the document with a summary page (how
// many records were transferred and how many were not, by status and by
// section, with bar charts).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xfr::services {

// Width of a line of the control report.
inline constexpr std::size_t kReportLineWidth = 130;
// Number of header lines a report starts with.
inline constexpr std::size_t kReportHeaderLines = 6;

// Splits the bytes of a report file into lines. Lines end in CR LF or LF; the
// empty piece after the last line end, and a trailing end-of-file mark
// (byte 26), are not lines.
std::vector<std::string> SplitReportLines(std::string_view bytes);

// The number of header lines at the start of `lines`: 6 when they are the
// report's header (title line, two legend lines, rule, column titles, rule),
// otherwise 0.
std::size_t CountHeaderLines(const std::vector<std::string>& lines);

// One body line of the report, read back from its columns.
struct ReportEntry {
    int status = 0;       // 1 to 29; 0 when the message is none of the report's texts
    std::string number;   // the return-number column ("0007", "----")
    std::string section;  // section name as shown, trimmed (Windows-1252)
    std::string message;  // message column, trimmed
};

// Reads a body line by the column layout of the report (bars at their fixed
// places). nullopt for header lines, rules and anything else.
std::optional<ReportEntry> ParseReportLine(std::string_view line);

// The report's message text of a status ("" for 1; the fixed part "Campo '"
// for 22), or nullptr for a status that writes no line.
const char* ReportStatusText(int status);

struct ReportSummary {
    struct StatusRow {
        int status = 0;
        std::string label;  // Windows-1252
        int count = 0;
    };
    struct SectionRow {
        std::string name;  // section name as shown; empty for lines about files
        int transferred = 0;
        int refused = 0;
    };

    int transferred = 0;                 // status 1
    int refused = 0;                     // statuses 2 to 21: the record was not (fully) transferred
    int negatives = 0;                   // status 22: negative values met, not records
    int field_warnings = 0;              // statuses 27, 28: fields not valid, not records
    int unrecognised = 0;                // body lines with a message the report does not write
    std::vector<StatusRow> by_status;    // by status number; unrecognised last
    std::vector<SectionRow> by_section;  // in the order of the section table, then
                                         // by first appearance; statuses 1 to 21
};

ReportSummary SummarizeReport(const std::vector<std::string>& lines);

struct PdfReportOptions {
    std::string title;        // document title (Windows-1252)
    std::string source_name;  // shown at the foot of every page (Windows-1252)
    std::string year;         // the return year, shown on the summary page
};

// Error raised by the writer: a number in the program's error numbering
// (48 the PDF library cannot be loaded, 58 file already exists, 61 disk full,
// 70 permission denied, 75 path/file access error, 76 path not found) and a
// description.
struct PdfError {
    int number = 0;
    std::string description;  // Windows-1252
};

// Geometry of the pages, exposed for the tests.
inline constexpr double kA4LongSide = 841.89;
inline constexpr double kA4ShortSide = 595.28;

// Body lines per page for the given number of header lines.
std::size_t BodyLinesPerPage(std::size_t header_lines);

// Writes the PDF as a new file (mode 0600; an existing file or link of that
// name is an error and stays as it is). Lines longer than the report width are
// continued on the next line. On failure no file is left behind.
std::optional<PdfError> WriteReportPdf(const std::vector<std::string>& lines,
                                       const std::filesystem::path& pdf,
                                       const PdfReportOptions& options);

}  // namespace xfr::services
