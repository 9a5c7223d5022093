#pragma once
// The change report of a preview (preview_changes.hpp): per return and per
// archive every field whose stored value a run would change, the rows it
// would add or remove, the returns it would create with their numbers, the
// marks on forced values and blocked returns, the records it would not
// transfer, and a summary. Three forms: text (Windows-1252 lines, for the
// terminal and for the PDF), JSON lines (UTF-8, one object a line) and the
// PDF in the style of the printed control report.
#include <ctime>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "run/preview_changes.hpp"

namespace xfr::run {

// What the report says about the run besides the changes.
struct PreviewHeading {
    std::string company;  // three digits
    std::tm now{};
    // Archive files the preview made and could not remove (another program
    // had them open).
    std::vector<std::filesystem::path> archives_left;
};

// Counts of the summary.
struct PreviewSummary {
    int returns_touched = 0;
    int returns_created = 0;
    int fields_changed = 0;
    int forced_overwritten = 0;
    int rows_added = 0;
    int rows_removed = 0;
    int refused = 0;
    // Fields changed per section (the control report's section name).
    std::vector<std::pair<std::string, int>> by_section;
};

PreviewSummary SummarizePreview(const RunPreview& preview);

// The text form, Windows-1252, one line per element (no line ends).
std::vector<std::string> PreviewTextLines(const RunPreview& preview, const PreviewHeading& heading);

// The JSON-lines form (UTF-8): one object per field change, per refused
// record, per return and one summary object at the end.
void WritePreviewJsonLines(std::ostream& out, const RunPreview& preview,
                           const PreviewHeading& heading);

// Writes the report where the user asked: `target` "-" writes the text on
// `terminal`; otherwise the text (UTF-8) into `target`, the JSON lines into
// `target` & ".jsonl", and, when `pdf`, the PDF into `target` & ".pdf"
// (replacing earlier files of those names). Gives the problems met
// (Windows-1252), empty when all was written.
std::vector<std::string> WritePreviewReport(const RunPreview& preview,
                                            const PreviewHeading& heading,
                                            const std::string& target, bool pdf,
                                            std::ostream& terminal);

}  // namespace xfr::run
