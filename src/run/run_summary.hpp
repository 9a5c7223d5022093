#pragma once
// The summary of a run: what it created, updated, transferred and refused,
// the warnings it gave, where its report, PDF and history copy are. Every
// run ends with one summary line on standard error; the same figures go, as
// JSON, into a file beside the control report (and into the file a
// scheduler names in the environment), and a finished run's report is kept
// in the history folder beside it.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/message_box.hpp"
#include "run/run_state.hpp"

namespace xfr::run {

enum class RunOutcome;

// Counts the messages shown by icon, then hands them on.
class CountingMessageSink : public platform::MessageSink {
  public:
    explicit CountingMessageSink(platform::MessageSink& inner) : inner_(inner) {}
    int Show(const std::string& text, int style, const std::string& title) override;
    int warnings() const { return warnings_; }
    int errors() const { return errors_; }

  private:
    platform::MessageSink& inner_;
    int warnings_ = 0;
    int errors_ = 0;
};

// How the summary is written, from the caller's environment.
struct SummarySettings {
    // A further file that gets the JSON (XFR760_SUMMARY_FILE); empty: none.
    std::filesystem::path summary_file;
    // Reports kept per company in the history folder (XFR760_REPORT_HISTORY);
    // 0: no history.
    int history_limit = kDefaultHistoryLimit;
    std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
    // The messages shown by the run (warnings), when counted.
    const CountingMessageSink* messages = nullptr;
    // A preview: the line and the further file only; nothing is written
    // beside the report or into the history.
    bool preview = false;

    static constexpr int kDefaultHistoryLimit = 30;
    // The history limit of a setting's text: a whole number 0 to 10000;
    // anything else gives the default.
    static int HistoryLimit(const char* text);
};

// The figures of one run.
struct RunSummary {
    int exit_status = 0;
    std::string outcome;  // "done", "stopped", "no-user", "no-installation", "aborted", "not-run"
    std::string company;  // three digits; empty when the command line was not read
    std::string input_folder;  // Windows path (Windows-1252)
    long long returns_created = 0;
    long long returns_updated = 0;
    long long records_read = 0;
    long long records_transferred = 0;
    // Records not transferred, by report status (only statuses with records).
    std::map<int, long long> not_transferred;
    long long files_refused = 0;   // report lines about refused input files
    long long field_warnings = 0;  // lines about single fields (22, 27, 28)
    long long warning_messages = 0;
    long long error_messages = 0;
    std::filesystem::path report, pdf, history, json;
    std::string report_name;
    double seconds = 0;
    std::string started;  // local time, yyyy-mm-ddThh:mm:ss

    long long NotTransferred() const;
    long long Warnings() const { return field_warnings + warning_messages; }
};

// The outcome word of the JSON.
const char* OutcomeName(RunOutcome outcome, bool aborted);

// The summary of a run that ended with `exit_status`.
RunSummary SummarizeRun(const RunState& state, RunOutcome outcome, bool aborted, int exit_status,
                        const SummarySettings& settings);

// The summary line (UTF-8, without the line end).
std::string SummaryLine(const RunSummary& s);
// The summary as one JSON object (UTF-8, with a final line end).
std::string SummaryJson(const RunSummary& s);

// The history folder beside a report: "STORICO" in the report's folder.
std::filesystem::path HistoryFolder(const std::filesystem::path& report);

// Copies a finished run's report (and its PDF and JSON, when given) into the
// history folder as COMPANY-YYYYMMDD-HHMMSS.TXT (.PDF, .json; "-2", "-3"...
// before the extension when that name is taken), then removes the oldest
// reports of the company beyond `limit`. Gives the copy of the report, or
// nothing when it could not be made (a warning line goes to `err`).
std::optional<std::filesystem::path> KeepInHistory(const std::filesystem::path& report,
                                                   const std::filesystem::path& pdf,
                                                   const std::string& company,
                                                   std::chrono::system_clock::time_point when,
                                                   int limit, std::ostream& err);

// The end of every run: the summary made, the report kept in the history
// when the run went to its end, the JSON written beside the report and into
// the settings' file, the line written on `err`.
RunSummary FinishRun(RunState& state, RunOutcome outcome, bool aborted, int exit_status,
                     const SummarySettings& settings, std::ostream& err);

}  // namespace xfr::run
