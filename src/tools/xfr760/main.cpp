// xfr760: the batch transfer program. The suite starts it with ten positional
// arguments; see docs/startup.md.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/codepage.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "run/run_state.hpp"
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
    "\n"
    "--preview REPORT: does all a run does, record by record (same checks, searches,\n"
    "locks and rules), but undoes every record's writes and leaves nothing behind\n"
    "(no archive change, forced-data file, attachment, control report, link program\n"
    "or return number). It writes what a run would change, field by field, per\n"
    "return: REPORT (text), REPORT.jsonl (JSON lines) and, with PRINT 1, REPORT.pdf.\n"
    "REPORT '-' writes the text on standard output only. See docs/preview.md.\n"
    "\n"
    "Environment: XFR760_PREFIX (installation prefix, default $HOME/.xfr760);\n"
    "XFR760_SHOW_OPTIONS=1 lists the parsed options and paths on standard output.\n"
    "Exit status: 0 done, every record handled; 1 stopped early, or no input read\n"
    "(input folder missing, files refused; message shown); 2 is no longer given;\n"
    "3 another instance running; 4 no default printer; 5 stopped after a fatal\n"
    "message; 6 the lock file cannot be created; 7 done, but records could not be\n"
    "written (their report lines say so). See docs/startup.md.\n";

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
    // Arguments arrive in UTF-8; the run works in the suite's code page.
    command_line = platform::Utf8ToCp1252(command_line);
    platform::Installation installation = platform::Installation::FromEnvironment();
    platform::ConsoleMessageSink sink(installation.MessageLog());
    run::RunState state(installation, sink);
    state.abort.SetEndProcess([] {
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
    return result.exit_status;
}
