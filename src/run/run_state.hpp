#pragma once
// The state of one run of the program: the parsed command line, the run's
// folders, the current user and archive drive, the suppression switch of the
// archive layer's messages, the message table and the orderly stop. Main owns
// one RunState and hands it to everything it calls; tests build fresh ones.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "run/control_report.hpp"
#include "services/message_table.hpp"

namespace xfr::run {

// The arguments of a command line, indexed from 1. Arg(i) is empty for every
// index the command line did not fill.
struct CommandLineArgs {
    int count = 0;
    std::vector<std::string> args;  // args[0] unused; size max_count + 1

    const std::string& Arg(int i) const;
};

// The ten arguments of the command line, interpreted.
struct RunOptions {
    std::string ProgramDrive;    // "C:": suite programs, catalogue vectors, animation
    std::string ArchiveDrive;    // "X:": archives, tables, work files, installation root
    std::string InputDrive;      // "C": the sequential input files (letter only)
    std::string InputFolder;     // "\DATI\EXPORT\": always begins and ends with "\"
    std::string CompanyCode;     // three digits, "001" when argument 4 is not 1..999
    std::string SectionSwitch1;  // passed unchanged to the RF and IRAP transfers
    std::string SectionSwitch2;  // passed unchanged to the RF transfer
    std::string PrintReport;     // "1": print the report, no conversion question
    bool RunTaxLink = false;     // run the tax-calculation link program first
    int UserNumber = 0;          // non-zero: the caller has signed the user in
    bool QuietMode = false;
    bool LockReturns = true;
};

// The run's folders, without drive letter.
struct RunPaths {
    std::string Root;                  // installation root on the archive drive
    std::string YearFolder;            // \Root\2020\760-2020
    std::string ArchiveFolder;         // YearFolder\ARCHIVI
    std::string LogFolder;             // ArchiveFolder\LOG
    std::string ElabFolder;            // ArchiveFolder\ELAB
    std::string TmpFolder;             // ArchiveFolder\TMP
    std::string CfgFolder;             // ArchiveFolder\CFG
    std::string CompanyFolderPattern;  // ArchiveFolder\xxx
    std::string TablesFolder;          // YearFolder\TABELLE
};

// What the orderly stop and the end of the process release. The subsystems
// fill in their part as they are set up; an empty step is skipped.
struct CleanupSteps {
    std::function<void()> end_user_program;    // the user management's end-of-program call
    std::function<void()> release_work_areas;  // work areas and record objects
    std::function<void()> close_archives;      // every archive still open
    std::function<void()> release_catalogue;   // catalogue tables and the report file
    std::function<void()> unload_forms;        // progress window and host form
};

// The orderly stop after a fatal message (AbortProgram). It runs the clean-up
// once; any later call, including one made by a clean-up step that itself
// shows a fatal message, returns at once. Errors of the steps are ignored.
// After the steps it calls `end_process`: the program ends there, tests pass
// an empty function and carry on.
class AbortProgram {
  public:
    explicit AbortProgram(CleanupSteps& steps, std::function<void()> end_process = {});
    void operator()();
    bool Ran() const { return ran_; }
    void SetEndProcess(std::function<void()> end_process) { end_process_ = std::move(end_process); }

  private:
    CleanupSteps& steps_;
    std::function<void()> end_process_;
    bool ran_ = false;
};

// Runs one clean-up step, ignoring whatever it throws.
void RunStepIgnoringErrors(const std::function<void()>& step);

// What a run could not do, for its exit status: a firm's scheduler tells a
// run that handled every record from one that did not.
struct RunShortfalls {
    // The input was not read: the input folder is missing, its drive is not
    // mapped, it cannot be read or holds none of the files, or the file
    // checks refused the files (their message is shown).
    bool input_not_read = false;
    // Records whose writes failed; their report lines say so.
    long records_not_written = 0;
    // A full disk stopped the transfer after a record it could not write.
    bool stopped_by_full_disk = false;
    // Returns whose forced-data file could not be saved after their writes
    // (each named by its warning). Their data are written, so the exit
    // status stays; the run names the count at its end, since the next
    // transfer of those returns cannot keep the user's corrections.
    long forced_data_not_saved = 0;
    // Records refused because another workstation held their return
    // ("Altro utente attivo"): a later run can transfer them.
    long records_held_elsewhere = 0;
};

// What a run leaves for its summary (run_summary): the report it wrote, the
// PDF it printed, what it read and the returns it created.
struct RunOutputs {
    // The run's report while it is open (the session owns it); its counts are
    // copied into `counts` before the session ends.
    const ControlReport* report = nullptr;
    ControlReport::Counts counts;
    std::filesystem::path report_file;  // host path; empty: no report written
    std::string report_name;            // its Windows name
    std::filesystem::path pdf;          // the printed report; empty: none
    long long returns_created = 0;
    long long records_read = 0;
    int files_read = 0;
};

class RunState {
  public:
    RunState(platform::Installation installation, platform::MessageSink& sink);
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    platform::Installation installation;
    CommandLineArgs args;  // as received ("~" still in argument 3)
    RunOptions options;
    RunPaths paths;
    // The archive drive in use: the one of argument 2, replaced by the user
    // management's drive during sign-in and set back afterwards.
    std::string archive_drive;
    int current_user = 0;            // number of the signed-in user, 0 = none
    bool suppress_messages = false;  // archive layer errors only as statuses
    int main_archive = 1;            // the returns archive
    std::string forced_source_tag;   // source tag of the forced-data files
    // Developer switches: the current folder holds "TABELLE.BTR" / a "*.VBP".
    bool dev_tables_here = false;
    bool dev_project_here = false;
    // Where the diagnostic listing of options and paths goes (none when null).
    std::ostream* show_options = nullptr;

    RunShortfalls shortfalls;
    // A record could not be written: the run goes on, and ends with the exit
    // status of records not written.
    void NoteRecordNotWritten() { ++shortfalls.records_not_written; }
    // A return's forced-data file could not be saved.
    void NoteForcedDataNotSaved() { ++shortfalls.forced_data_not_saved; }

    RunOutputs outputs;

    CleanupSteps cleanup;
    AbortProgram abort;
    services::MessageTable messages;
};

}  // namespace xfr::run
