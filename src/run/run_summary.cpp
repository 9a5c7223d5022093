/*
 * Gathers what a run did into a RunSummary and writes it out as a text line, JSON files and a
 * history copy of the report. FinishRun drives it. SummarizeRun takes counts from the open report,
 * or from the copied counts once the session is gone. KeepInHistory copies the report and its PDF
 * under a company-date-time name and trims the oldest copies to the limit. SummaryJson and
 * SummaryLine render the same summary. CountingMessageSink counts warning and error message boxes
 * on their way to the real sink.
 */
#include "run/run_summary.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "platform/codepage.hpp"
#include "platform/json_text.hpp"
#include "platform/system.hpp"
#include "run/startup.hpp"

namespace xfr::run {
namespace {

namespace fs = std::filesystem;

std::tm LocalTime(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // localtime_r fills the caller's struct instead of a shared static one.
    localtime_r(&t, &tm);
    return tm;
}

std::string Format(const std::tm& tm, const char* format) {
    char buf[64];
    // strftime returns 0 when the text does not fit in 64 bytes, giving an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// A JSON string of a UTF-8 text.
std::string Quoted(const std::string& text) { return platform::JsonQuoted(text); }

std::string PathOrNull(const fs::path& p) { return p.empty() ? "null" : Quoted(p.string()); }

// Header, transferred, file-refusal and field-warning statuses are not record refusals; any other
// status counts only when it has a message text.
bool IsRecordStatus(int status) {
    switch (status) {
        case kReportHeader:
        case kReportTransferred:
        case kReportConversion:
        case kReportFileExtension:
        case kReportFileRefused:
        case kReportNegative:
        case kReportBadDate:
        case kReportNotNumeric:
            return false;
        default:
            return ReportStatusMessage(status) != nullptr;
    }
}

bool WriteText(const fs::path& file, const std::string& text) {
    return platform::WriteFileAtomically(file, text);
}

// The JSON file beside the report: the report's name with ".json". Without
// a report, the name the report of the run's user would have had; none
// when the user or the run's folders are not known.
fs::path JsonBesideReport(const RunState& state) {
    // A report "REPORT.TXT" gives "REPORT.json".
    if (!state.outputs.report_file.empty()) {
        fs::path json = state.outputs.report_file;
        return json.replace_extension(".json");
    }
    // An empty path here means FinishRun writes no JSON beside the report.
    if (state.current_user == 0 || state.paths.LogFolder.empty()) return {};
    const std::string log = state.options.ArchiveDrive + state.paths.LogFolder;
    const auto host = state.installation.HostPath(log);
    std::error_code ec;
    if (!host || !fs::is_directory(*host, ec)) return {};
    return *host / ("IMPOR" + UserNumberText(state.current_user) + ".json");
}

// A history name: company, date, time, and the number of a second report of
// the same second ("" for the first).
struct HistoryName {
    std::string stem;  // COMPANY-YYYYMMDD-HHMMSS
    int sequence = 1;
};

std::optional<HistoryName> ParseHistoryName(const std::string& name, const std::string& company) {
    // COMPANY-YYYYMMDD-HHMMSS[-N].TXT
    const std::string prefix = company + "-";
    // rfind at 0 is a starts-with test; the minimum length is the prefix, 15 characters of date
    // and time, and ".TXT", compared case-sensitively.
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 15 + 4) return std::nullopt;
    if (name.substr(name.size() - 4) != ".TXT") return std::nullopt;
    const std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    // All 15 characters must be digits except the dash at index 8.
    if (rest.size() < 15 || rest[8] != '-') return std::nullopt;
    for (std::size_t i = 0; i < 15; ++i) {
        if (i != 8 && (rest[i] < '0' || rest[i] > '9')) return std::nullopt;
    }
    HistoryName h;
    h.stem = prefix + rest.substr(0, 15);
    if (rest.size() > 15) {
        // A suffix is "-" plus 1 to 6 digits, so rest is 17 to 22 long; "YYYYMMDD-HHMMSS-12" gives
        // sequence 12.
        if (rest[15] != '-' || rest.size() == 16 || rest.size() > 22) return std::nullopt;
        int n = 0;
        for (std::size_t i = 16; i < rest.size(); ++i) {
            if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
            n = n * 10 + (rest[i] - '0');
        }
        h.sequence = n;
    }
    return h;
}

std::string HistoryStem(const HistoryName& h) {
    // Sequence 1 or less has no suffix, so "-1" and "-0" map back to the bare stem.
    return h.sequence <= 1 ? h.stem : h.stem + "-" + std::to_string(h.sequence);
}

}  // namespace

int CountingMessageSink::Show(const std::string& text, int style, const std::string& title) {
    // Only the exact warning or error icon in bits 0x70 of the style is counted; the box is always
    // shown.
    const int icon = style & 0x70;
    if (icon == platform::kMbIconWarning) ++warnings_;
    if (icon == platform::kMbIconError) ++errors_;
    return inner_.Show(text, style, title);
}

int SummarySettings::HistoryLimit(const char* text) {
    // A null, empty or non-numeric text, or one above 10000, gives the default. Checking n before
    // each multiply keeps it below 100010. "20000" reaches 20000 at its fifth digit and is
    // rejected at the end.
    if (text == nullptr || *text == '\0') return kDefaultHistoryLimit;
    long n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || n > 10000) return kDefaultHistoryLimit;
        n = n * 10 + (*p - '0');
    }
    return n > 10000 ? kDefaultHistoryLimit : static_cast<int>(n);
}

long long RunSummary::NotTransferred() const {
    long long n = 0;
    for (const auto& [status, records] : not_transferred) n += records;
    return n;
}

const char* OutcomeName(RunOutcome outcome, bool aborted) {
    // An abort overrides any outcome; kNotAvailable gives "not-run".
    if (aborted) return "aborted";
    switch (outcome) {
        case RunOutcome::kDone:
            return "done";
        case RunOutcome::kStopped:
            return "stopped";
        case RunOutcome::kNoUser:
            return "no-user";
        case RunOutcome::kNoInstallRoot:
            return "no-installation";
        case RunOutcome::kNotAvailable:
            break;
    }
    return "not-run";
}

RunSummary SummarizeRun(const RunState& state, RunOutcome outcome, bool aborted, int exit_status,
                        const SummarySettings& settings) {
    RunSummary s;
    s.exit_status = exit_status;
    s.outcome = OutcomeName(outcome, aborted);
    // Company and input folder are filled only when a command line was read or a company is known.
    if (state.args.count > 0 || !state.options.CompanyCode.empty()) {
        s.company = state.options.CompanyCode;
        if (!state.options.InputDrive.empty()) {
            s.input_folder = state.options.InputDrive + ":" + state.options.InputFolder;
        }
    }
    const RunOutputs& o = state.outputs;
    const ControlReport::Counts& counts = o.report ? o.report->counts() : o.counts;
    s.returns_created = o.returns_created;
    // Distinct transferred returns minus those created, never below zero: 7 returns transferred
    // with 3 created gives 4 updated.
    s.returns_updated = std::max<long long>(
        0, static_cast<long long>(counts.transferred_returns.size()) - o.returns_created);
    s.records_read = o.records_read;
    s.records_transferred = counts.by_status[kReportTransferred];
    // Statuses with no records are skipped, so not_transferred lists only statuses that occurred.
    for (int status = 0; status <= kReportLastStatus; ++status) {
        const long long n = counts.by_status[static_cast<std::size_t>(status)];
        if (n == 0) continue;
        if (IsRecordStatus(status)) s.not_transferred[status] = n;
        if (status == kReportConversion || status == kReportFileExtension ||
            status == kReportFileRefused) {
            s.files_refused += n;
        }
        if (status == kReportNegative || status == kReportBadDate || status == kReportNotNumeric) {
            s.field_warnings += n;
        }
    }
    if (settings.messages) {
        s.warning_messages = settings.messages->warnings();
        s.error_messages = settings.messages->errors();
    }
    s.report = o.report_file;
    s.report_name = o.report_name;
    s.pdf = o.pdf;
    const auto now = std::chrono::system_clock::now();
    // Measured from settings.started to now, so it covers everything before the summary.
    s.seconds = std::chrono::duration<double>(now - settings.started).count();
    s.started = Format(LocalTime(settings.started), "%Y-%m-%dT%H:%M:%S");
    return s;
}

std::string SummaryLine(const RunSummary& s) {
    std::string line = "xfr760 summary: ";
    line += s.company.empty() ? std::string("no company") : "company " + s.company;
    if (!s.input_folder.empty()) line += ", input " + platform::Cp1252ToUtf8(s.input_folder);
    line += ", exit status " + std::to_string(s.exit_status) + " (" + s.outcome + ")";
    line += "; returns created " + std::to_string(s.returns_created) + ", updated " +
            std::to_string(s.returns_updated);
    line += "; records transferred " + std::to_string(s.records_transferred) +
            ", not transferred " + std::to_string(s.NotTransferred());
    if (!s.not_transferred.empty()) {
        line += " (";
        bool first = true;
        for (const auto& [status, records] : s.not_transferred) {
            if (!first) line += ", ";
            first = false;
            line += platform::Cp1252ToUtf8(ReportStatusMessage(status)) + " [" +
                    std::to_string(status) + "]: " + std::to_string(records);
        }
        line += ")";
    }
    if (s.files_refused > 0) line += "; files refused " + std::to_string(s.files_refused);
    line += "; warnings " + std::to_string(s.Warnings());
    line += "; report " + (s.report.empty() ? std::string("none") : s.report.string());
    line += "; pdf " + (s.pdf.empty() ? std::string("none") : s.pdf.string());
    if (!s.history.empty()) line += "; history " + s.history.string();
    if (!s.json.empty()) line += "; json " + s.json.string();
    return line;
}

std::string SummaryJson(const RunSummary& s) {
    std::string j = "{\n";
    // Every field but the one passed last = true ends with a comma; "history" is written last and
    // must stay last.
    auto field = [&j](const char* name, const std::string& value, bool last = false) {
        j += "  \"";
        j += name;
        j += "\": " + value + (last ? "\n" : ",\n");
    };
    auto number = [](long long n) { return std::to_string(n); };
    field("exit_status", number(s.exit_status));
    field("outcome", Quoted(s.outcome));
    field("company", s.company.empty() ? "null" : Quoted(s.company));
    field("input_folder",
          s.input_folder.empty() ? "null" : Quoted(platform::Cp1252ToUtf8(s.input_folder)));
    field("started", Quoted(s.started));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", s.seconds);
    field("seconds", seconds);
    field("returns_created", number(s.returns_created));
    field("returns_updated", number(s.returns_updated));
    field("records_read", number(s.records_read));
    field("records_transferred", number(s.records_transferred));
    field("records_not_transferred", number(s.NotTransferred()));
    std::string by_status = "[";
    for (const auto& [status, records] : s.not_transferred) {
        // A comma goes before every entry but the first, detected by the string holding more than
        // "[".
        if (by_status.size() > 1) by_status += ", ";
        by_status += "{\"status\": " + number(status) +
                     ", \"text\": " + Quoted(platform::Cp1252ToUtf8(ReportStatusMessage(status))) +
                     ", \"records\": " + number(records) + "}";
    }
    field("not_transferred", by_status + "]");
    field("files_refused", number(s.files_refused));
    field("warnings", number(s.Warnings()));
    field("field_warnings", number(s.field_warnings));
    field("warning_messages", number(s.warning_messages));
    field("error_messages", number(s.error_messages));
    field("report", PathOrNull(s.report));
    field("report_name",
          s.report_name.empty() ? "null" : Quoted(platform::Cp1252ToUtf8(s.report_name)));
    field("pdf", PathOrNull(s.pdf));
    field("history", PathOrNull(s.history), true);
    return j + "}\n";
}

fs::path HistoryFolder(const fs::path& report) { return report.parent_path() / "STORICO"; }

std::optional<fs::path> KeepInHistory(const fs::path& report, const fs::path& pdf,
                                      const std::string& company,
                                      std::chrono::system_clock::time_point when, int limit,
                                      std::ostream& err) {
    // A limit of 0 or less turns the history off.
    if (limit <= 0 || report.empty()) return std::nullopt;
    const fs::path folder = HistoryFolder(report);
    std::error_code ec;
    // A failure here is ignored; it shows up as a failed copy below.
    fs::create_directories(folder, ec);
    // An empty company becomes "001", the default company code.
    const std::string code = company.empty() ? std::string("001") : company;
    HistoryName name{code + Format(LocalTime(when), "-%Y%m%d-%H%M%S"), 1};
    while (fs::exists(folder / (HistoryStem(name) + ".TXT"), ec)) ++name.sequence;
    const fs::path copy = folder / (HistoryStem(name) + ".TXT");
    // A failed copy warns and leaves the run without a history entry.
    if (!fs::copy_file(report, copy, fs::copy_options::overwrite_existing, ec)) {
        err << "xfr760 warning: report not kept in the history folder " << folder.string() << ": "
            << ec.message() << '\n';
        return std::nullopt;
    }
    // A failed PDF copy is ignored.
    if (!pdf.empty() && fs::is_regular_file(pdf, ec)) {
        fs::copy_file(pdf, folder / (HistoryStem(name) + ".PDF"),
                      fs::copy_options::overwrite_existing, ec);
    }

    // The oldest reports of the company beyond the limit go, with their PDF
    // and JSON.
    std::vector<HistoryName> kept;
    // Iteration stops at the first error; names that do not parse for this company are left alone.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto h = ParseHistoryName(it->path().filename().string(), code)) kept.push_back(*h);
    }
    // Fixed-width digits make the stem order chronological, with sequence breaking ties.
    std::sort(kept.begin(), kept.end(), [](const HistoryName& a, const HistoryName& b) {
        return a.stem != b.stem ? a.stem < b.stem : a.sequence < b.sequence;
    });
    const std::size_t keep = static_cast<std::size_t>(limit);
    // Removes the oldest kept.size() - limit entries, so 12 copies with limit 10 lose the first 2;
    // the size test guards the subtraction.
    for (std::size_t i = 0; kept.size() > keep && i < kept.size() - keep; ++i) {
        for (const char* ext : {".TXT", ".PDF", ".json"}) {
            std::error_code rm;
            fs::remove(folder / (HistoryStem(kept[i]) + ext), rm);
        }
    }
    return copy;
}

RunSummary FinishRun(RunState& state, RunOutcome outcome, bool aborted, int exit_status,
                     const SummarySettings& settings, std::ostream& err) {
    RunSummary s = SummarizeRun(state, outcome, aborted, exit_status, settings);
    std::error_code ec;
    // History is kept only for a finished run that was not aborted or a preview, and only when the
    // report exists as a regular file.
    if (!settings.preview && outcome == RunOutcome::kDone && !aborted && !s.report.empty() &&
        fs::is_regular_file(s.report, ec)) {
        if (auto copy = KeepInHistory(s.report, s.pdf, s.company, settings.started,
                                      settings.history_limit, err)) {
            s.history = *copy;
        }
    }
    // A preview writes no JSON beside the report.
    if (!settings.preview) s.json = JsonBesideReport(state);
    const std::string json = SummaryJson(s);
    // The path is cleared on failure so that the summary line does not name a file that was not
    // written.
    if (!s.json.empty() && !WriteText(s.json, json)) {
        err << "xfr760 warning: summary not written to " << s.json.string() << '\n';
        s.json.clear();
    }
    if (!s.history.empty()) {
        fs::path copy = s.history;
        // s.history is set before SummaryJson, so this JSON names its own copy; a write failure is
        // ignored.
        WriteText(copy.replace_extension(".json"), json);
    }
    if (!settings.summary_file.empty() && !WriteText(settings.summary_file, json)) {
        err << "xfr760 warning: summary not written to " << settings.summary_file.string() << '\n';
    }
    // The summary line comes last and is flushed, after every file is written.
    err << SummaryLine(s) << '\n' << std::flush;
    return s;
}

}  // namespace xfr::run
