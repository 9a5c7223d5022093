/*
 * Builds the change report of a preview in three forms from one RunPreview and one PreviewHeading.
 * The text and JSON-lines writers walk the same returns in the same order and skip the same
 * returns. Each writes its returns first, then the refused records, then a summary taken from
 * SummarizePreview, so the counts agree with what was listed. WritePreviewReport sends the text
 * lines to the terminal or to a file, writes the JSON lines next to that file, and can build the
 * PDF from the same text lines. Write failures are returned as Windows-1252 messages.
 */
#include "run/preview_report.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <system_error>

#include "platform/codepage.hpp"
#include "platform/json_text.hpp"
#include "services/pdf_report.hpp"

namespace xfr::run {
namespace {

// Keeps the first 16 characters of the identity and drops the trailing spaces, so "ABC" followed
// by spaces gives "ABC". An identity shorter than 16 characters is taken whole, and an all-blank
// identity gives an empty string.
std::string FiscalCode(const std::string& identity) {
    std::string code = identity.substr(0, std::min<std::size_t>(16, identity.size()));
    const std::size_t end = code.find_last_not_of(' ');
    // When find_last_not_of finds nothing (the string is empty or all spaces), erasing from 0
    // empties the code.
    code.erase(end == std::string::npos ? 0 : end + 1);
    return code;
}

// Any kind other than added or removed is reported as "changed", kChanged included.
const char* KindText(PreviewRecord::Kind kind) {
    switch (kind) {
        case PreviewRecord::Kind::kAdded:
            return "added";
        case PreviewRecord::Kind::kRemoved:
            return "removed";
        default:
            return "changed";
    }
}

// Empty values are shown as "(vuoto)", so a field that is cleared or newly filled still reads as a
// before -> after pair.
std::string Shown(const std::string& value) { return value.empty() ? "(vuoto)" : value; }

// Pads with spaces up to the width but never cuts, so a value longer than the width pushes the
// later columns to the right.
std::string Padded(std::string s, std::size_t width) {
    if (s.size() < width) s.resize(width, ' ');
    return s;
}

std::string Json(std::string_view cp1252) { return platform::JsonQuotedCp1252(cp1252); }

const char* Bool(bool b) { return b ? "true" : "false"; }

// tm_mon counts months from 0 and tm_year counts years from 1900. For example, mday 5, mon 2, year
// 120, 9:07 prints "05/03/2020 09:07".
std::string Date(const std::tm& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min);
    return buf;
}

}  // namespace

PreviewSummary SummarizePreview(const RunPreview& preview) {
    const std::vector<PreviewReturn> returns = preview.Returns();
    PreviewSummary s;
    std::map<std::string, int> sections;
    std::vector<std::string> order;
    for (const PreviewReturn& r : returns) {
        // This is the same skip rule as the text and JSON writers, so every count describes
        // exactly the returns that were listed.
        if (r.records.empty() && !r.created) continue;
        // The return with an empty number holds the records shared by the company's returns, and
        // it does not count as a touched return.
        if (!r.number.empty()) ++s.returns_touched;
        if (r.created) ++s.returns_created;
        for (const PreviewRecord& rec : r.records) {
            if (rec.kind == PreviewRecord::Kind::kAdded) ++s.rows_added;
            if (rec.kind == PreviewRecord::Kind::kRemoved) ++s.rows_removed;
            // Each field of each record counts once, whatever the record's kind, so the fields of
            // added and removed rows are counted as well.
            for (const auto& [n, f] : rec.fields) {
                ++s.fields_changed;
                if (f.forced) ++s.forced_overwritten;
                // The map alone would sort the sections by name, so `order` keeps them in
                // first-seen order. For example, fields in RF, AC and then RF give by_section
                // [("RF",2),("AC",1)].
                if (sections.count(f.section) == 0) order.push_back(f.section);
                ++sections[f.section];
            }
        }
    }
    for (const std::string& name : order) s.by_section.emplace_back(name, sections[name]);
    for (const PreviewRefusal& f : preview.Refusals()) {
        if (f.status != 1) ++s.refused;  // not the records of new returns
    }
    return s;
}

std::vector<std::string> PreviewTextLines(const RunPreview& preview,
                                          const PreviewHeading& heading) {
    const std::vector<PreviewReturn> returns = preview.Returns();
    std::vector<std::string> out;
    out.push_back(" ANTEPRIMA DEL TRASFERIMENTO DATI - DITTA " + heading.company +
                  " - NESSUN DATO E' STATO SCRITTO");
    out.push_back(" DATA: " + Date(heading.now) +
                  "  * = VALORE FORZATO DALL'UTENTE SOVRASCRITTO  B = DATI BLOCCATI");
    out.push_back("");
    for (const PreviewReturn& r : returns) {
        if (r.records.empty() && !r.created) continue;
        // The return with an empty number gets a heading of its own instead of a number, fiscal
        // code and name.
        std::string line =
            r.number.empty()
                ? std::string("RECORD COMUNI ALLE DICHIARAZIONI DELLA DITTA")
                : "DICHIARAZIONE " + r.number + "  " + FiscalCode(r.identity) + "  " + r.name;
        if (r.created) line += "  [NUOVA: sarebbe creata con il numero " + r.number + "]";
        if (r.blocked) line += "  [B: DATI BLOCCATI]";
        out.push_back(line);
        for (const PreviewRecord& rec : r.records) {
            std::string head = "  Archivio " + std::to_string(rec.archive) + "  chiave " + rec.key;
            if (rec.kind == PreviewRecord::Kind::kAdded) head += "  RIGA AGGIUNTA";
            if (rec.kind == PreviewRecord::Kind::kRemoved) head += "  RIGA ELIMINATA";
            if (rec.stamped) head += "  (timbro data/ora/utente aggiornato)";
            out.push_back(head);
            for (const auto& [n, f] : rec.fields) {
                char num[16];
                // %3d right-aligns the field number in three places, so 7 prints as "  7". Numbers
                // wider than three digits widen the line.
                std::snprintf(num, sizeof num, "%3d", n);
                // The two marker columns hold "*" for a forced value and "B" for a blocked return.
                // They are blank otherwise, so the description column stays aligned.
                std::string l = std::string("  ") + (f.forced ? "*" : " ") +
                                (r.blocked ? "B" : " ") + " campo " + num + " " +
                                Padded(f.description.empty() ? "-" : f.description, 40) + " " +
                                Shown(f.before) + " -> " + Shown(f.after);
                out.push_back(l);
            }
        }
        out.push_back("");
    }
    // The section of refused records appears only when there is at least one refusal.
    if (!preview.Refusals().empty()) {
        out.push_back("RECORD CHE NON SAREBBERO TRASFERITI");
        for (const PreviewRefusal& f : preview.Refusals()) {
            out.push_back("  " + f.number + "  " + Padded(f.file, 9) + " " + Padded(f.section, 17) +
                          " " + f.identity + "  " + f.message);
        }
        out.push_back("");
    }
    // The summary is computed separately from the loop above, but it uses the same skip rule, so
    // its totals match the listed returns.
    const PreviewSummary s = SummarizePreview(preview);
    out.push_back("RIEPILOGO");
    out.push_back("  Dichiarazioni toccate: " + std::to_string(s.returns_touched) +
                  " (nuove: " + std::to_string(s.returns_created) + ")");
    out.push_back("  Campi modificati: " + std::to_string(s.fields_changed) +
                  "  righe aggiunte: " + std::to_string(s.rows_added) +
                  "  righe eliminate: " + std::to_string(s.rows_removed));
    for (const auto& [name, count] : s.by_section) {
        out.push_back("    " + Padded(name, 17) + " " + std::to_string(count));
    }
    out.push_back("  Valori forzati sovrascritti: " + std::to_string(s.forced_overwritten));
    out.push_back("  Record trasferiti: " + std::to_string(preview.Transferred()) +
                  "  non trasferiti: " + std::to_string(s.refused));
    for (const auto& left : heading.archives_left) {
        out.push_back("  Archivio creato e non rimosso (in uso da un altro programma): " +
                      platform::Utf8ToCp1252(left.string()));
    }
    return out;
}

void WritePreviewJsonLines(std::ostream& out, const RunPreview& preview,
                           const PreviewHeading& heading) {
    // Within each return, every record writes an optional stamp object, then a row object for an
    // added or removed row, then one object per field.
    const std::vector<PreviewReturn> returns = preview.Returns();
    for (const PreviewReturn& r : returns) {
        if (r.records.empty() && !r.created) continue;
        out << "{\"kind\": \"return\", \"return\": " << Json(r.number)
            << ", \"fiscal_code\": " << Json(FiscalCode(r.identity))
            << ", \"name\": " << Json(r.name) << ", \"created\": " << Bool(r.created)
            << ", \"blocked\": " << Bool(r.blocked) << "}\n";
        for (const PreviewRecord& rec : r.records) {
            if (rec.stamped) {
                out << "{\"kind\": \"stamp\", \"return\": " << Json(r.number)
                    << ", \"archive\": " << rec.archive << ", \"key\": " << Json(rec.key) << "}\n";
            }
            if (rec.kind != PreviewRecord::Kind::kChanged) {
                out << "{\"kind\": \"row\", \"return\": " << Json(r.number)
                    << ", \"archive\": " << rec.archive << ", \"key\": " << Json(rec.key)
                    << ", \"row\": \"" << KindText(rec.kind) << "\"}\n";
            }
            // Each field object repeats the return number, archive and key, and adds the record's
            // kind and the return's blocked flag. A single line can therefore be read without its
            // return line.
            for (const auto& [n, f] : rec.fields) {
                out << "{\"kind\": \"field\", \"return\": " << Json(r.number)
                    << ", \"archive\": " << rec.archive << ", \"key\": " << Json(rec.key)
                    << ", \"row\": \"" << KindText(rec.kind) << "\", \"file\": " << rec.file
                    << ", \"offset\": " << f.offset << ", \"length\": " << f.length
                    << ", \"field\": " << n << ", \"description\": " << Json(f.description)
                    << ", \"before\": " << Json(f.before) << ", \"after\": " << Json(f.after)
                    << ", \"forced\": " << Bool(f.forced) << ", \"blocked\": " << Bool(r.blocked)
                    << ", \"section\": " << Json(f.section) << "}\n";
            }
        }
    }
    // Every refusal is written here, including status 1, while the summary's records_refused
    // leaves status 1 out.
    for (const PreviewRefusal& f : preview.Refusals()) {
        out << "{\"kind\": \"refused\", \"file\": " << Json(f.file) << ", \"status\": " << f.status
            << ", \"return\": " << Json(f.number) << ", \"identity\": " << Json(f.identity)
            << ", \"section\": " << Json(f.section) << ", \"message\": " << Json(f.message)
            << "}\n";
    }
    const PreviewSummary s = SummarizePreview(preview);
    out << "{\"kind\": \"summary\", \"company\": " << Json(heading.company)
        << ", \"returns_touched\": " << s.returns_touched
        << ", \"returns_created\": " << s.returns_created
        << ", \"fields_changed\": " << s.fields_changed << ", \"rows_added\": " << s.rows_added
        << ", \"rows_removed\": " << s.rows_removed
        << ", \"forced_overwritten\": " << s.forced_overwritten
        << ", \"records_transferred\": " << preview.Transferred()
        << ", \"records_refused\": " << s.refused << ", \"fields_by_section\": {";
    // A comma goes before every entry except the first, so the by-section object stays valid JSON
    // when it is empty or has one entry.
    for (std::size_t i = 0; i < s.by_section.size(); ++i) {
        out << (i ? ", " : "") << Json(s.by_section[i].first) << ": " << s.by_section[i].second;
    }
    // The first brace closes fields_by_section and the second closes the summary object.
    out << "}}\n";
}

std::vector<std::string> WritePreviewReport(const RunPreview& preview,
                                            const PreviewHeading& heading,
                                            const std::string& target, bool pdf,
                                            std::ostream& terminal) {
    std::vector<std::string> problems;
    const std::vector<std::string> lines = PreviewTextLines(preview, heading);
    // With "-" only the text goes to the terminal. No files are written, the PDF request is
    // ignored, and the problem list is returned empty.
    if (target == "-") {
        for (const std::string& l : lines) terminal << platform::Cp1252ToUtf8(l) << '\n';
        return problems;
    }
    const std::filesystem::path text(target);
    {
        // Binary mode leaves '\n' untranslated and trunc replaces an earlier file's content.
        std::ofstream f(text, std::ios::binary | std::ios::trunc);
        for (const std::string& l : lines) f << platform::Cp1252ToUtf8(l) << '\n';
        // The flush pushes the buffered data out before the state check, so a failed write is
        // caught here as well as a failed open.
        f.flush();
        if (!f)
            problems.push_back("Rapporto di anteprima " + platform::Utf8ToCp1252(target) +
                               " non scritto");
    }
    {
        std::ofstream f(target + ".jsonl", std::ios::binary | std::ios::trunc);
        WritePreviewJsonLines(f, preview, heading);
        f.flush();
        if (!f)
            problems.push_back("Rapporto di anteprima " + platform::Utf8ToCp1252(target) +
                               ".jsonl non scritto");
    }
    if (pdf) {
        const std::filesystem::path file(target + ".pdf");
        std::error_code ec;
        // The error_code overload means that a missing earlier PDF, or one that cannot be removed,
        // does not throw.
        std::filesystem::remove(file, ec);
        services::PdfReportOptions options;
        options.title = "Anteprima del trasferimento";
        // Only the text file's name goes into the PDF, not its folder.
        options.source_name = platform::Utf8ToCp1252(text.filename().string());
        options.year = "2020";
        // A returned error is collected as a problem, and the text and JSON files already written
        // are kept.
        if (auto error = services::WriteReportPdf(lines, file, options)) {
            problems.push_back("PDF dell'anteprima non scritto: " + error->description);
        }
    }
    return problems;
}

}  // namespace xfr::run
