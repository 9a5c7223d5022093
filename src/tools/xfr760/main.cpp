// xfr760: the batch transfer program. The suite starts it with ten positional
// arguments; see docs/startup.md.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "platform/codepage.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "run/run_state.hpp"
#include "run/run_summary.hpp"
#include "run/startup.hpp"

namespace {

constexpr const char* kUsage =
    "usage: xfr760 PROGDRIVE ARCDRIVE INPUTDIR COMPANY SWITCH1 SWITCH2 PRINT TAXLINK USER MODE\n"
    "       xfr760 --preview REPORT PROGDRIVE ARCDRIVE INPUTDIR ... MODE\n"
    "\n"
    "The ten arguments the suite passes, separated by single blanks (an empty\n"
    "argument is an empty string, or two blanks in a one-string command line):\n"
    "  1 PROGDRIVE  drive of the suite's programs (first letter used: C)\n"
    "  2 ARCDRIVE   drive of the archives and work files (first letter used: X)\n"
    "  3 INPUTDIR   folder of the exported files with drive, '~' for a blank\n"
    "               (C:\\DATI~CONTABILI\\EXPORT)\n"
    "  4 COMPANY    company number 1-999 (else 001)\n"
    "  5 SWITCH1    switch passed to the RF and IRAP transfers\n"
    "  6 SWITCH2    switch passed to the RF transfer\n"
    "  7 PRINT      1: print the control report at the end\n"
    "  8 TAXLINK    1: run the tax-calculation link program first\n"
    "  9 USER       number of a user the caller has signed in (0: none)\n"
    " 10 MODE       2: quiet, returns not locked; 1 with a USER: returns not locked\n"
    "\n"
    "--preview REPORT: does all a run does, record by record (same checks, searches,\n"
    "locks and rules), but undoes every record's writes and leaves nothing behind\n"
    "(no archive change, forced-data file, attachment, control report, link program\n"
    "or return number). It writes what a run would change, field by field, per\n"
    "return: REPORT (text), REPORT.jsonl (JSON lines) and, with PRINT 1, REPORT.pdf.\n"
    "REPORT '-' writes the text on standard output only. See docs/preview.md.\n"
    "\n"
    "Environment:\n"
    "  XFR760_PREFIX          installation prefix (default $HOME/.xfr760); it must\n"
    "                         exist, nothing is created in a missing one\n"
    "  XFR760_SHOW_OPTIONS=1  list the parsed options and paths on standard output\n"
    "  XFR760_SUMMARY_FILE    a further file that gets the run's summary as JSON\n"
    "  XFR760_REPORT_HISTORY  reports kept per company in LOG/STORICO (default 30,\n"
    "                         0: no history)\n"
    "\n"
    "Every run ends with one line on standard error, \"xfr760 summary: ...\":\n"
    "company, input folder, exit status, returns created and updated, records\n"
    "transferred and not transferred (by report status), warnings, the report,\n"
    "the PDF and the history copy. The same figures, as JSON, go into the file\n"
    "beside the report (IMPORnnn.json in the LOG folder). A finished run's report\n"
    "(and PDF) is copied to LOG/STORICO as COMPANY-YYYYMMDD-HHMMSS.TXT.\n"
    "\n"
    "Exit status:\n"
    "  0  done, every record handled\n"
    "  1  stopped early after its message, or no input read (input folder missing,\n"
    "     unreadable or without any export; files refused or unreadable), or the\n"
    "     installation prefix does not exist\n"
    "  2  no longer given\n"
    "  3  another instance is running on this installation\n"
    "  4  no default printer\n"
    "  5  stopped after a fatal message\n"
    "  6  the lock file cannot be created\n"
    "  7  done, but records could not be written (their report lines say so)\n"
    "  8  done, but records were refused because another workstation held their\n"
    "     returns (\"Altro utente attivo\"): run again later\n"
    "When several apply, the lower of 1, 7 and 8 is given.\n"
    "See also: man xfr760\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // The suite hands one command line; a caller here hands a vector. Joining
    // with single blanks keeps the positions: an empty element is an empty
    // argument, and a single element holding the whole line splits as it is.
    // "--preview REPORT" before the ten arguments asks for a preview.
    int first = 1;
    std::string preview;
    if (argc >= 2 && std::strcmp(argv[1], "--preview") == 0) {
        if (argc < 3 || argv[2][0] == '\0') {
            std::fputs("xfr760: --preview needs the name of the report file (or -)\n", stderr);
            std::fputs(kUsage, stderr);
            return 2;
        }
        preview = argv[2];
        first = 3;
    }
    std::string command_line;
    for (int i = first; i < argc; ++i) {
        if (i > first) command_line += ' ';
        command_line += argv[i];
    }

    using namespace xfr;
    run::SummarySettings summary;
    summary.preview = !preview.empty();
    if (const char* file = std::getenv("XFR760_SUMMARY_FILE"); file != nullptr && *file != '\0') {
        summary.summary_file = file;
    }
    summary.history_limit =
        run::SummarySettings::HistoryLimit(std::getenv("XFR760_REPORT_HISTORY"));

    // Arguments arrive in UTF-8; the run works in the suite's code page.
    command_line = platform::Utf8ToCp1252(command_line);
    platform::Installation installation = platform::Installation::FromEnvironment();
    // A prefix that does not exist is no installation: refused before
    // anything (message log, lock file) is made in it.
    std::error_code ec;
    const bool prefix_missing = !std::filesystem::is_directory(installation.Prefix(), ec);
    platform::ConsoleMessageSink console(prefix_missing ? std::filesystem::path()
                                                        : installation.MessageLog());
    run::CountingMessageSink sink(console);
    summary.messages = &sink;
    run::RunState state(installation, sink);
    if (prefix_missing) {
        state.messages.MsgBox("Cartella di installazione " +
                                  platform::Utf8ToCp1252(installation.Prefix().string()) +
                                  " inesistente (XFR760_PREFIX): nessuna esecuzione.",
                              platform::kMbOk | platform::kMbIconError);
        run::FinishRun(state, run::RunOutcome::kNotAvailable, false, run::kExitStopped, summary,
                       std::cerr);
        return run::kExitStopped;
    }
    state.abort.SetEndProcess([&state, &summary] {
        std::cout.flush();
        run::FinishRun(state, run::RunOutcome::kNotAvailable, true, run::kExitAborted, summary,
                       std::cerr);
        std::fflush(nullptr);
        std::exit(run::kExitAborted);
    });
    const char* show = std::getenv("XFR760_SHOW_OPTIONS");
    if (show != nullptr && std::strcmp(show, "1") == 0) state.show_options = &std::cout;

    run::MainEnvironment env;
    env.command_line = command_line;
    env.notes = &std::cerr;
    env.preview = preview;
    env.preview_terminal = &std::cout;
    run::MainResult result = run::Main(state, env);
    std::cout.flush();
    run::FinishRun(state, result.outcome, false, result.exit_status, summary, std::cerr);
    return result.exit_status;
}
