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
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "archive/Lib_AREA.hpp"
#include "run/FrmElab.hpp"
#include "run/InputFiles.hpp"
#include "run/MESSAGE_.hpp"
#include "run/RunState.hpp"
#include "run/record_checks.hpp"
#include "services/Lib_GESTLOCK.hpp"
#include "transfer/COLORID_.hpp"
#include "transfer/FieldTransfer.hpp"
#include "transfer/QUAIRAP_.hpp"
#include "transfer/ReturnContext.hpp"
#include "transfer/RuleEngine.hpp"

namespace xfr::run {

// Archives the run reads and writes.
inline constexpr int kReturnsArchive = 1;
inline constexpr int kStatusArchive = 88;
inline constexpr int kStampArchive = 100;
inline constexpr int kIdentityKey = 22;

// The result of a return search.
enum class SearchResult {
    kNotFound,
    kFound,            // found under the record's type (or, for type 0, at all)
    kOtherType,        // found, open, under another declaration type
    kClosedOtherType,  // only closed returns of other types
};

// What the run hands a section procedure besides its environment.
struct SectionArgs {
    int subject = 0;               // the return's subject type: 0 company, 1 entity
    std::string switch1;           // SectionSwitch1 as received
    std::string switch2;           // SectionSwitch2 as received
    bool irap_record_new = false;  // IRAP files: the return had no IRAP record yet
    int kind = 0;                  // "IR-PUBBL": entity kind; AC and EC: 0 companies, 1 entities
    // AC rows: a province code's name ("" when unknown).
    transfer::RegionLookup province;
    // IRAP and IR files: the report line of a negative amount, the return's
    // number, the region names and the archives that the row procedures walk.
    transfer::NegativeReport negative;
    std::string return_number;
    transfer::RegionLookup region;
    archive::ArchiveContext* ctx = nullptr;
};
using SectionProcedure = std::function<void(transfer::SectionEnv&, const SectionArgs&)>;

// The procedures of one input file's section. A file whose `transfer` is
// empty is not read.
struct SectionProcedures {
    SectionProcedure transfer;
    SectionProcedure alternate;  // "RN-OPE" of entities, "IR-PUBBL" of officers
    SectionProcedure mark;       // IRAP files: the marking procedure after the transfer
    SectionProcedure clear;      // "IR-PUBBL": clears the earlier rows of the entity kind
};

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
    // Starts a program and waits for its end (argument vector); gives false
    // when it could not be started. Empty: the platform's process start.
    std::function<bool(const std::vector<std::string>& argv)> run_and_wait;
    transfer::Clock clock;
    // The longest wait for another workstation's hold on creating returns.
    std::chrono::milliseconds creation_wait = services::ReturnCreationHold::kWait;
    FrmElab* progress = nullptr;
    // One line per file this build does not transfer.
    std::ostream* notes = nullptr;
    // Section procedures by file name, in place of (or in addition to) the
    // ones this build has: how tests run a file's checks and preparations
    // with a stand-in section.
    std::map<std::string, SectionProcedures, std::less<>> sections;
};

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

    // Up to six equality searches on the identity key; 0 = found, the
    // record in the returns archive's work area.
    int16_t ProbeReturn(int type, int sequence, const RecordHead& head);
    SearchResult SearchReturn(const RecordHead& head);

    // True when the return's data came from the tax-calculation program.
    bool IsDataFromTaxCalculation(int subject_type);
    // Deletes the rows an earlier transfer of `file_archive` wrote.
    void DeleteSectionRows(const std::string& return_number, int file_archive);
    void SaveReturnTypes();
    // Copies the return's XML attachment into the company folder.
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
    void ResetArea(int archive);
    bool ReadReturnRecord(int archive);  // by key 1 of the current return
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
    // The search, remembering the identity key of the return found.
    SearchResult Search(const RecordHead& head);
    // True when the return's identity key (in the returns archive's work
    // area) is no longer the one the search found.
    bool ChangedSinceSearch();
    // True when a search made now would find nothing, as the last one did:
    // it hit no return, and no workstation committed a change of the returns
    // archive since it started.
    bool NothingFoundStillHolds(SearchResult found);
    // The returns archive's change stamp; none when it cannot be had.
    std::optional<std::uint64_t> ReturnsStamp();
    Handling FrontPage(const InputFile& file, const RecordHead& head, SearchResult found);
    // A new return for a front-page record, under the company's creation hold.
    Handling CreateReturn(const InputFile& file, const RecordHead& head);
    // The number after the last one below 9999 (1 when there is none); 0
    // when it cannot be read.
    long NextReturnNumber();
    // The returns archive's host path (the creation hold lies beside it).
    std::filesystem::path ReturnsArchivePath();
    // Reads the return's status and change-stamp records and sets the
    // context's block values from them; true when the status record existed.
    bool ReadStatusRecords();

    // A record's writes are one transaction of the record manager: begun
    // before the record's first write, ended after its last one, so that
    // they are kept all together or not at all, also through a kill.
    // kWritten: committed; kNotWritten: a write or the commit failed, and
    // nothing of the record stays; kBusy: another workstation kept an archive
    // busy beyond the record manager's wait (the record is tried again);
    // kDiskFull: the disk is full (the run then stops).
    enum class Writes { kWritten, kNotWritten, kBusy, kDiskFull };
    void StartWrites();
    Writes FinishWrites();
    // Undoes the record's writes (a new return that could not be locked).
    void AbandonWrites();
    // The line of a record whose writes failed; a full disk stops the run
    // with one message.
    void NotWritten(Writes outcome, const std::string& number, std::string_view subject,
                    std::string_view identity);
    // One more record not written, for the run's exit status too.
    void CountNotWritten() {
        ++not_written_;
        state_.NoteRecordNotWritten();
    }
    Handling Section(const InputFile& file, const RecordHead& head, SearchResult found,
                     const std::string& record);
    // The file's checks and preparations and its section transfer; false
    // when the record was left out or its line already written (the skip
    // mark: the status and change-stamp records are then not written).
    bool Dispatch(const InputFile& file, const std::string& record, int subject_type);
    bool IrapProcedure(const SectionProcedures& procedures, int flag_position,
                       transfer::SectionEnv& env, SectionArgs& args);
    // True, and `key` added to ClearedSections, the first time `key` is met
    // in this run and `allowed` (when given) agrees; a refused key is asked
    // again next time.
    bool FirstClearing(const std::string& key, const std::function<bool()>& allowed = {});
    SectionProcedures Procedures(std::string_view file) const;
    int16_t LockReturn();
    // Lets go of the return lock (also of a return held across records).
    void ReleaseReturn();
    // A return another workstation held: it is let go, and its later records
    // in this run are reported held without being tried.
    void Refuse(const std::string& return_number);
    bool Refused(const std::string& return_number) const;
    void LoadForced();
    void TakeParentKey();
    int ReturnTypeFromArchive(int record_type);

    RunState& state_;
    archive::ArchiveContext& ctx_;
    ControlReport& report_;
    transfer::ForcedData& forced_;
    TransferServices services_;
    transfer::ReturnContext rc_;
    std::set<std::string> cleared_;
    // Returns refused to this run by another workstation's lock.
    std::set<std::string> refused_;
    // The return whose lock is kept from one record to the next while the
    // records of a file are of it ("" when none is held).
    std::string held_return_;
    RecordHead head_;
    std::string current_code_ = "  ";
    std::string record_;
    RecordChecks checks_{ctx_.catalogue};
    std::vector<FieldProblem> field_problems_;  // of the current record, until written
    std::vector<std::string> refused_files_;    // input files whose length was refused
    std::string return_number_;
    std::string found_key_;  // identity key of the return the search found
    // The returns archive's change stamp as the last search started (none
    // when it could not be had), and whether that search hit a return.
    std::optional<std::uint64_t> search_stamp_;
    bool search_hit_ = false;
    long long returns_written_ = 0;
    long long not_written_ = 0;
    long failed_writes_at_start_ = 0;  // the archive layer's count when the record's writes began
    int16_t begin_status_ = btrieve::kNoTransaction;  // Begin Transaction of the record's writes
    bool stopped_ = false;                            // a full disk stopped the run
};

}  // namespace xfr::run
