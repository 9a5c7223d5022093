#pragma once
// The transfer run: checks the sequential input files, runs the
// tax-calculation link program when asked, writes the report header, and
// reads the 22 files in their fixed order, one record at a time. Every record
// names one return; the run finds it in the returns archive (or creates it,
// for a front-page record), checks that it may be written, locks it, loads its
// forced-data file, hands the record to the section that owns the file,
// writes the return's status and change-stamp records back and writes the
// record's line of the control report.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "archive/archive_context.hpp"
#include "run/control_report.hpp"
#include "run/input_files.hpp"
#include "run/progress_window.hpp"
#include "run/record_checks.hpp"
#include "run/record_transaction.hpp"
#include "run/return_locks.hpp"
#include "run/return_search.hpp"
#include "run/run_state.hpp"
#include "run/section_dispatch.hpp"
#include "services/record_locks.hpp"
#include "transfer/field_transfer.hpp"
#include "transfer/forced_data.hpp"
#include "transfer/return_context.hpp"
#include "transfer/rule_engine.hpp"
#include "transfer/section_irap.hpp"

namespace xfr::run {

class RunPreview;

// How a started program ended: `started` false with the errno of the failed
// start, or its exit status (128 + the signal number when it was killed).
struct ProgramEnd {
    bool started = false;
    int start_error = 0;
    int exit_status = 0;
};

// Messages of the run (texts in the message file).
// "Impossibile eseguire %1" and the cause: the link program did not start.
inline constexpr int kMsgTaxLinkNotStarted = 95227;
// The link program ended with exit status %2.
inline constexpr int kMsgTaxLinkExitStatus = 95228;
// Attachment %1 not copied into folder %2, and the cause.
inline constexpr int kMsgAttachmentNotCopied = 95229;
// %1 forced-data files not saved in the run.
inline constexpr int kMsgForcedDataNotSaved = 95230;

// What the run needs from outside the archive layer.
struct TransferServices {
    // The conversion check (archive 201 of the previous year); empty: never needed.
    std::function<bool()> conversion_needed;
    // The host path of a return's forced-data file; empty path: none.
    std::function<std::filesystem::path(const std::string& return_number)> forced_file;
    // The signed-in user's alias for the change stamp (blank for a temporary user).
    std::string user_alias;
    transfer::RegionLookup region;
    transfer::RegionLookup province;  // a province code's name ("" when unknown)
    // Prints the report file (host path) at the end when asked.
    std::function<void(const std::filesystem::path&)> print_report;
    // Starts a program and waits for its end (argument vector). Empty: the
    // platform's process start.
    std::function<ProgramEnd(const std::vector<std::string>& argv)> run_and_wait;
    transfer::Clock clock;
    // The longest wait for another workstation's hold on creating returns.
    std::chrono::milliseconds creation_wait = services::ReturnCreationHold::kWait;
    FrmElab* progress = nullptr;
    // One line per file this build does not transfer.
    std::ostream* notes = nullptr;
    // Section procedures by file name, in place of (or in addition to) the
    // ones of the section dispatch: how tests run a file's checks and
    // preparations with a stand-in section.
    std::map<std::string, SectionProcedures, std::less<>> sections;
    // A preview (preview_changes.hpp): every record's writes are undone where
    // a run ends them, and nothing else is left behind (no forced-data file,
    // attachment, link program or new-return lock). Null: a run.
    RunPreview* preview = nullptr;
};

// The subject column of a report line: the return's subject type as text.
std::string SubjectText(int subject);

// The transfer run's record loop: every record's return searched
// (ReturnSearch), checked, locked (ReturnLocks), its forced-data file
// loaded, the record handed to the front page or to its section (the
// section dispatch, section_dispatch.cpp), its writes made in one
// RecordTransaction, its line written.
class TransferRun {
  public:
    TransferRun(RunState& state, archive::ArchiveContext& ctx, ControlReport& report,
                transfer::ForcedData& forced, TransferServices services);
    TransferRun(const TransferRun&) = delete;
    TransferRun& operator=(const TransferRun&) = delete;

    // The whole run after start-up: checks, link program, header, the files,
    // the report closed, the print.
    void Run();

    // The file checks of the 22 files and the conversion check: FileCheckStatus.
    int CheckFiles();
    // The tax-calculation link program, when asked and present.
    void RunTaxLink();
    // Reads one input file and handles its records.
    void ProcessFile(const InputFile& file, const std::filesystem::path& path);
    // Handles one record (its line end already dropped).
    void HandleRecord(const InputFile& file, const std::string& record);

    // The return search of the run (ReturnSearch), for tests and tools.
    int16_t ProbeReturn(int type, int sequence, const RecordHead& head) {
        return search_.ProbeReturn(type, sequence, head);
    }
    SearchResult SearchReturn(const RecordHead& head) { return search_.SearchReturn(head); }

    // True when the return's data came from the tax-calculation program.
    bool IsDataFromTaxCalculation(int subject_type);
    // Deletes the rows an earlier transfer of `file_archive` wrote.
    void DeleteSectionRows(const std::string& return_number, int file_archive);
    void SaveReturnTypes();
    // Copies the return's XML attachment into the company folder; a copy
    // that fails is named by a warning (kMsgAttachmentNotCopied).
    void CopyReturnXml(const std::string& identity);

    // True when the records of `file` are transferred: the front page and
    // every file with a section procedure.
    bool SectionAvailable(std::string_view file) const;

    transfer::ReturnContext& Context() { return rc_; }
    const std::set<std::string>& ClearedSections() const { return cleared_; }
    // Records whose writes could not be made (their lines say so).
    long long RecordsNotWritten() const { return not_written_; }
    // True when a full disk stopped the run before its end.
    bool Stopped() const { return stopped_; }

  private:
    std::string InputFolderWindows() const;
    ReportRecord Line() const;
    void Write(int status, const std::string& number, std::string_view subject,
               std::string_view identity);
    // The lines of the current record's fields that failed their checks
    // (record_checks), written once, before the record's transfer.
    void WriteFieldLines(std::string_view subject);
    // What became of a record: handled (its line written, or none by rule),
    // or to be searched again because another workstation changed its
    // return between the search and the lock.
    enum class Handling { kDone, kSearchAgain };
    Handling FrontPage(const InputFile& file, const RecordHead& head, SearchResult found);
    // A new return for a front-page record, under the company's creation hold.
    Handling CreateReturn(const InputFile& file, const RecordHead& head);
    // The number after the last one below 9999 (1 when there is none); 0
    // when it cannot be read.
    long NextReturnNumber();
    // Reads the return's status and change-stamp records and sets the
    // context's block values from them; true when the status record existed.
    bool ReadStatusRecords();

    // The line of a record whose writes failed; a full disk stops the run
    // with one message.
    void NotWritten(Writes outcome, const std::string& number, std::string_view subject,
                    std::string_view identity);
    // One more record not written, for the run's exit status too.
    void CountNotWritten() {
        ++not_written_;
        state_.NoteRecordNotWritten();
    }
    // Saves the return's forced-data file once its writes are committed; a
    // file that cannot be saved (its warning names the file and the cause)
    // is counted in the run's shortfalls.
    void SaveForced();
    Handling Section(const InputFile& file, const RecordHead& head, SearchResult found,
                     const std::string& record);
    // The file's checks and preparations and its section transfer, as its
    // row of the section dispatch says; false when the record was left out
    // or its line already written (the skip mark: the status and
    // change-stamp records are then not written).
    bool Dispatch(const InputFile& file, const std::string& record, int subject_type);
    bool IrapProcedure(const SectionProcedures& procedures, int flag_position,
                       transfer::SectionEnv& env, SectionArgs& args);
    // True, and `key` added to ClearedSections, the first time `key` is met
    // in this run and `allowed` (when given) agrees; a refused key is asked
    // again next time.
    bool FirstClearing(const std::string& key, const std::function<bool()>& allowed = {});
    // The procedures of a file: the stand-ins of TransferServices::sections,
    // else its row's.
    SectionProcedures Procedures(std::string_view file) const;
    void LoadForced();
    // True when the return's forced-data file was last loaded or saved under
    // the lock that the run still holds: no other program has written it
    // since, and its path is the one mapped then.
    bool ForcedFileUnchanged() const;
    // Notes the moment of a load or save of the forced-data file.
    void NoteForcedFileSeen();
    int ReturnTypeFromArchive(int record_type);
    // Ends the record's writes: committed in a run, undone and compared in a
    // preview.
    Writes EndWrites(RecordTransaction& writes, bool created);
    // In a preview, for a return its earlier records wrote (or created):
    // the record's transaction begun in `early` before the return is read,
    // those writes made again in it, and the return searched again
    // (preview_run.cpp). Nothing in a run.
    void PreviewReplay(std::optional<RecordTransaction>& early, const RecordHead& head,
                       SearchResult& found);

    RunState& state_;
    archive::ArchiveContext& ctx_;
    ControlReport& report_;
    transfer::ForcedData& forced_;
    TransferServices services_;
    transfer::ReturnContext rc_;
    std::set<std::string> cleared_;
    // The keys the record being transferred added to cleared_, taken out
    // again when its writes are undone.
    std::vector<std::string> cleared_now_;
    void ForgetClearedNow();
    RecordHead head_;
    std::string current_code_ = "  ";
    std::string current_file_;
    std::string record_;
    RecordChecks checks_{ctx_.catalogue};
    std::vector<FieldProblem> field_problems_;  // of the current record, until written
    std::vector<std::string> refused_files_;    // input files whose length was refused
    std::string return_number_;
    ReturnSearch search_{ctx_, return_number_};
    ReturnLocks locks_{ctx_};
    // The return whose forced-data file was last loaded or saved under its
    // held lock, and the lock's release count then.
    std::string forced_return_;
    std::uint64_t forced_releases_ = 0;
    long long returns_written_ = 0;
    // The progress line: the records of the files to read, those of the
    // files done, the number of the file being read in the processing order.
    long long records_total_ = 0;
    long long records_before_ = 0;
    int file_number_ = 0;
    long long not_written_ = 0;
    bool stopped_ = false;  // a full disk stopped the run
};

}  // namespace xfr::run
