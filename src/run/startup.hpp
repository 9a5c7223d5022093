#pragma once
// The run module: command line, the run's folders and work files, the start
// conditions of the process and the first half of the transfer run.
// Module: XFR760_.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_state.hpp"
#include "services/timing_switch.hpp"

namespace xfr::btrieve {
class Engine;
}
namespace xfr::archive {
class Catalogue;
class ArchiveContext;
class ClsAccessoAdo;
struct ArchiveSettings;
}  // namespace xfr::archive
namespace xfr::services {
class UserLink;
}
namespace xfr::transfer {
class ForcedData;
}

namespace xfr::run {

class ControlReport;
class FrmElab;

// Splits a command line as the suite writes it: every blank closes the current
// argument and starts the next one (two blanks in a row give an empty
// argument); a blank that would start an argument beyond `max_count` ends the
// walk. "-EMBEDDING", in any letter case, gives no arguments. An empty `text`
// stands for `process_command_line`.
CommandLineArgs SplitCommandLine(std::string_view text, int max_count,
                                 std::string_view process_command_line = {});

// Fills the run options from the ten arguments ("~" in argument 3 stands for a
// blank).
RunOptions MakeRunOptions(const CommandLineArgs& args);

// True when any of arguments 1 to 8, trimmed of blanks, is empty.
bool RequiredArgumentMissing(const CommandLineArgs& args);

// The run's folders for an installation root.
RunPaths MakeRunPaths(std::string_view root);

// The company's archive folder: archive drive & the company folder pattern
// with its "xxx" replaced by `company_code` ("001" when empty).
std::string CompanyArchiveFolder(const RunState& state, std::string_view company_code);
// The same for a drive and folders given apart (tools that check an
// installation without a run).
std::string CompanyArchiveFolder(std::string_view archive_drive, const RunPaths& paths,
                                 std::string_view company_code);

// Kinds of work-file folder.
enum WorkFolder : int { kLogFolder = 0, kElabFolder = 1, kTmpFolder = 2, kCfgFolder = 3 };

// The full Windows name of a work file: the folder of `kind` on the archive
// drive (created with its parents when missing), the base name, the current
// user number as three digits unless `without_user`, and the extension (a "."
// is put in front when it has none). An unknown kind gives an empty name.
std::string WorkFileName(const RunState& state, int kind, std::string_view base,
                         std::string_view extension, bool without_user = false);

// The timing switch of this run: the switch file "PROFILE.INI" in the CFG
// folder (without user number) and the error log in the LOG folder's
// "PROFILE" folder, both on the archive drive in use.
services::Profile RunProfile(const RunState& state);

// The user number as the work files write it: three digits at least.
std::string UserNumberText(int user);

// Exit statuses of the program (docs/startup.md).
enum ExitStatus : int {
    kExitDone = 0,     // the run went to its end and handled every record
    kExitStopped = 1,  // the run stopped early, or read no input because the
                       // input folder is missing, unreadable or without any
                       // export, or the files were refused or unreadable
                       // (its message has been shown)
    // 2 is no longer given (it was a run that left out input files); the
    // other numbers keep their values, schedulers rely on them.
    kExitSecondInstance = 3,  // another instance is running on this installation
    kExitNoPrinter = 4,       // no default printer
    kExitAborted = 5,         // orderly stop after a fatal message
    kExitNoLockFile = 6,      // the single-instance lock file cannot be created
    kExitNotWritten = 7,      // the run went to its end, but records could not be
                              // written (their report lines say so)
    kExitHeldElsewhere = 8,   // the run went to its end, but records were refused
                              // because another workstation held their returns
                              // ("Altro utente attivo"): a later run can do them
};

// The exit status of a run that reached the end of the transfer run: what it
// could not do decides, the most serious first.
int ExitStatusOfRun(const RunShortfalls& shortfalls);

// How RunTransfer ended.
enum class RunOutcome {
    kNoInstallRoot,  // no installation on the archive drive (warning shown)
    kStopped,        // stopped after its message (table update, arguments, archive folder)
    kNoUser,         // the sign-in was refused: nothing transferred, no report
    kDone,           // the transfer run went to its end
    kNotAvailable,   // not run: the start conditions ended the process first
};

// What a run sets up and Main's clean-up releases: the record manager
// client, the user-management link, the catalogue, the work areas, the
// progress window, the report and the forced-data file, the SQL access object.
struct RunSession {
    RunSession();
    ~RunSession();
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    std::unique_ptr<btrieve::Engine> engine;
    std::unique_ptr<services::UserLink> link;
    std::unique_ptr<archive::Catalogue> catalogue;
    std::unique_ptr<archive::ArchiveContext> ctx;
    std::unique_ptr<FrmElab> progress;
    std::unique_ptr<ControlReport> report;
    std::unique_ptr<transfer::ForcedData> forced;
    std::unique_ptr<archive::ClsAccessoAdo> sql;
    // The previous year's company folder found by the conversion check.
    std::string previous_company;
    // Where lines about attachments that could not be copied go (none when null).
    std::ostream* notes = nullptr;
    // A preview instead of a run: where its change report goes ("-": on
    // `preview_terminal`); empty: a run.
    std::string preview;
    std::ostream* preview_terminal = nullptr;
};

// The archive layer's view of the run: the installation, the archive drive in
// use, the run's folders, the company and its archive folder, the user
// number, and (with the session's user-management link) the shared-database
// folder of program 16 and the archive folders of the suite's other programs.
archive::ArchiveSettings MakeArchiveSettings(const RunState& state, RunSession& session);

// The run: the command line, the installation root, the paths, the record
// manager reset, the sign-in and table update, the progress window, the
// catalogues and work areas, the checks of the arguments and of the archive
// folder, the SQL access object, the report file, then the transfer run.
RunOutcome RunTransfer(RunState& state, RunSession& session, std::string_view command_line);

// What Main needs from the outside world; tests replace the printer test.
struct MainEnvironment {
    std::string command_line;
    std::function<bool()> has_default_printer;
    // Host folder searched for the developer switches; the working folder
    // when empty.
    std::string current_folder;
    // Where lines about attachments that could not be copied go (none when null).
    std::ostream* notes = nullptr;
    // A preview (`xfr760 --preview REPORT ...`): the report's target; empty: a run.
    std::string preview;
    std::ostream* preview_terminal = nullptr;
};

struct MainResult {
    int exit_status = kExitStopped;
    bool run_called = false;
    RunOutcome outcome = RunOutcome::kNotAvailable;
};

// The process entry: the start conditions (single instance, default printer,
// developer switches), RunTransfer, and the end-of-process clean-up.
MainResult Main(RunState& state, const MainEnvironment& env);

// Writes the run options (and the paths, when built) as "Name=value" lines,
// texts in UTF-8.
void ShowRunOptions(std::ostream& out, const CommandLineArgs& args, const RunOptions& options);
void ShowRunPaths(std::ostream& out, const RunState& state);

}  // namespace xfr::run
