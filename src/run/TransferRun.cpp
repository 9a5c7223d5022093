#include "run/TransferRun.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <system_error>

#include "archive/INITCLSAREE_.hpp"
#include "archive/Lib_GESBUF.hpp"
#include "archive/Lib_GETBUF.hpp"
#include "archive/Lib_GETKEY.hpp"
#include "archive/Lib_NEWIND.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/codepage.hpp"
#include "platform/process.hpp"
#include "platform/vudu32.hpp"
#include "run/XFR760_.hpp"
#include "services/Lib_GESTLOCK.hpp"
#include "transfer/FRONTE_.hpp"
#include "transfer/WorkAreaArchives.hpp"

namespace xfr::run {
namespace {

using archive::CurrentArchiveGuard;

std::string Digits4(long number) {
    std::string s = "0000" + std::to_string(number);
    return s.substr(s.size() - 4);
}

// Rows of an earlier transfer: the rows archive, the type part of the start
// key, the field tested and the value of the rows deleted.
struct RowsToDelete {
    int file_archive;
    int rows_archive;
    std::string_view start;
    int field;
    int value;
};
constexpr std::array<RowsToDelete, 3> kRowsToDelete{{
    {831, 326, "039326", 15, 2},
    {833, 128, "039128", 9, 1},
    {832, 290, "0402900001", 11, 1},
}};

// The cause of a failed system call, as a message shows it: its text and
// number ("No such file or directory (errno 2)").
std::string ErrorText(int error) {
    return platform::Utf8ToCp1252(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

// A missing input folder, or one on a drive that is not mapped, reads like an
// empty one; it is named so that a wrong argument 3 does not pass for a day
// without exports.
void WarnIfNoInputFolder(RunState& state, const std::string& folder) {
    const auto host = state.installation.HostPath(folder);
    std::error_code ec;
    if (host && std::filesystem::is_directory(*host, ec)) return;
    state.shortfalls.input_not_read = true;
    const std::string drive = folder.substr(0, 2);
    const bool drive_mapped = state.installation.HostPath(drive + "\\").has_value();
    state.messages.MsgBox(
        drive_mapped ? "Cartella di input " + folder + " non trovata: nessun file trasferito."
                     : "Unit\xe0 " + drive + " non collegata: cartella di input " + folder +
                           " non raggiungibile, nessun file trasferito.",
        platform::kMbOk | platform::kMbIconWarning);
}

}  // namespace

std::string SubjectText(int subject) { return std::to_string(subject); }

bool TransferRun::FirstClearing(const std::string& key, const std::function<bool()>& allowed) {
    std::string upper = platform::UpperCp1252(key);
    if (cleared_.count(upper) != 0 || (allowed && !allowed())) return false;
    cleared_.insert(std::move(upper));
    return true;
}

TransferRun::TransferRun(RunState& state, archive::ArchiveContext& ctx, ControlReport& report,
                         transfer::ForcedData& forced, TransferServices services)
    : state_(state), ctx_(ctx), report_(report), forced_(forced), services_(std::move(services)) {
    if (!services_.clock) services_.clock = transfer::SystemClock();
}

std::string TransferRun::InputFolderWindows() const {
    return state_.options.InputDrive + ":" + state_.options.InputFolder;
}

ReportRecord TransferRun::Line() const {
    ReportRecord r;
    r.period_start = head_.period_start;
    r.period_end = head_.period_end;
    r.simulation_mark = head_.simulation;
    r.type_code = rc_.ReturnTypeCode;
    return r;
}

void TransferRun::Write(int status, const std::string& number, std::string_view subject,
                        std::string_view identity) {
    report_.WriteReportLine(number, status, current_code_, identity, subject, Line());
}

void TransferRun::WriteFieldLines(std::string_view subject) {
    for (const FieldProblem& p : field_problems_) {
        report_.WriteReportLine(return_number_, p.status, current_code_, head_.identity, subject,
                                Line(), p.message);
    }
    field_problems_.clear();
}

int TransferRun::CheckFiles() {
    int status = kFilesUsable;
    const std::string folder = InputFolderWindows();
    const auto host = state_.installation.HostPath(folder);
    FolderSearch search = [&](std::string_view name) {
        return state_.installation.FindFiles(folder + std::string(name) + ".*");
    };
    for (std::string_view name : CheckOrder()) {
        const InputFile* file = FindInputFile(name);
        const long length = ctx_.catalogue.TableRecordLength(file->archive) + 2L;
        // The last failing check decides; the files refused for their
        // length are named in the report.
        int file_status = kFilesUsable;
        if (host) CheckSequentialFile(*host, search, name, length, file_status, state_.messages);
        if (file_status == kFileLengthWrong) refused_files_.emplace_back(name);
        if (file_status != kFilesUsable) status = file_status;
    }
    if (services_.conversion_needed && services_.conversion_needed()) {
        status = kConversionNeeded;
        if (state_.options.PrintReport != "1") state_.messages.ShowMessage(kMsgConversion);
    }
    return status;
}

void TransferRun::RunTaxLink() {
    const std::string link_folder =
        state_.options.ProgramDrive + "\\" + state_.paths.Root + "\\2020\\IMP-2020\\";
    const auto program = state_.installation.HostPath(link_folder + "XFRIMPMINI.EXE");
    std::error_code ec;
    if (!program || !std::filesystem::is_regular_file(*program, ec)) return;
    // The arguments exactly as received (argument 3 still with "~"), handed
    // as a vector: nothing of them is ever read by a shell.
    const CommandLineArgs& a = state_.args;
    std::vector<std::string> argv{program->string(), a.Arg(1), a.Arg(2), a.Arg(3),
                                  a.Arg(4),          "1",      a.Arg(7)};
    ProgramEnd end;
    if (services_.run_and_wait) {
        end = services_.run_and_wait(argv);
    } else if (auto handle = platform::StartProcess(argv, {}, &end.start_error)) {
        end.exit_status = platform::WaitProcess(*handle, std::chrono::milliseconds(250));
        end.started = true;
    }
    std::string shown = link_folder + "XFRIMPMINI";
    for (int i : {1, 2, 3, 4}) shown += " " + a.Arg(i);
    shown += " 1 " + a.Arg(7);
    if (!end.started) {
        state_.messages.ShowMessage(kMsgTaxLinkNotStarted, shown, ErrorText(end.start_error));
    } else if (end.exit_status != 0) {
        // The run goes on: what the link program does is its own concern,
        // but a failure of it is told, not passed over.
        state_.messages.ShowMessage(kMsgTaxLinkExitStatus, shown, std::to_string(end.exit_status));
    }
}

void TransferRun::Run() {
    const int check = CheckFiles();
    if (state_.options.RunTaxLink) RunTaxLink();

    current_code_ = "  ";
    head_ = RecordHead{};
    report_.WriteReportLine(0, kReportHeader, "  ", "", "", Line());
    const std::string blank_identity(17, ' ');
    if (check == kConversionNeeded) Write(kReportConversion, "0", "", blank_identity);
    if (check == kFileWithExtension) Write(kReportFileExtension, "0", "", blank_identity);
    for (const std::string& name : refused_files_) {
        report_.WriteReportLine("0", kReportFileRefused, current_code_, blank_identity, "", Line(),
                                FileRefusedMessage(name));
    }
    if (check != kFilesUsable) state_.shortfalls.input_not_read = true;
    WarnIfNoInputFolder(state_, InputFolderWindows());

    if (check == kFilesUsable) {
        for (const InputFile& file : InputFiles()) {
            const auto path =
                state_.installation.HostPath(InputFolderWindows() + std::string(file.name));
            std::error_code ec;
            if (!path || !std::filesystem::is_regular_file(*path, ec)) continue;
            ProcessFile(file, *path);
            if (stopped_) break;
        }
    }
    report_.Close();
    if (state_.shortfalls.forced_data_not_saved > 0) {
        state_.messages.ShowMessage(kMsgForcedDataNotSaved,
                                    std::to_string(state_.shortfalls.forced_data_not_saved));
    }

    // End of run.
    cleared_.clear();
    locks_.ClearRefused();
    if (state_.options.PrintReport == "1" && services_.print_report && !report_.File().empty()) {
        services_.print_report(report_.File());
    }
    if (services_.progress) services_.progress->UnloadFormElabora();
}

void TransferRun::ProcessFile(const InputFile& file, const std::filesystem::path& path) {
    const long length = ctx_.catalogue.TableRecordLength(file.archive);
    SequentialReader reader(path, length);
    std::string record;
    while (!stopped_ && reader.Next(record)) {
        HandleRecord(file, record);
        if (services_.progress) {
            services_.progress->ShowProgress(file.name, reader.RecordsRead(), returns_written_);
        }
    }
    // A return's records in a file end with the file.
    if (!locks_.Held().empty()) locks_.ReleaseReturn();
}

void TransferRun::HandleRecord(const InputFile& file, const std::string& record) {
    archive::SetAreaRecord(ctx_, file.archive, record);
    record_ = record;
    head_ = ReadRecordHead(record);
    current_code_ = std::string(file.report_code);
    rc_.ReturnTypeCode = 0;
    return_number_.clear();

    if (head_.identity.find_first_not_of(' ') == std::string::npos) return;
    if (const int refused = CheckRecordHead(file, record, head_); refused != 0) {
        Write(refused, "0", "", head_.identity);
        return;
    }
    field_problems_ = checks_.Find(file, record);
    rc_.RejectedSources.clear();
    for (const FieldProblem& p : field_problems_) {
        if (p.status == kReportBadDate) rc_.RejectedSources.push_back(p.position);
    }
    // A return that another workstation changed between the search and the
    // lock is searched again; one that keeps changing is reported as held.
    constexpr int kSearches = 3;
    for (int search = 1;; ++search) {
        const SearchResult found = search_.Search(head_);
        // The return held for the records before this one is let go once a
        // record names another one.
        if (!locks_.Held().empty() && locks_.Held() != return_number_) locks_.ReleaseReturn();
        const Handling h = file.archive == 801 ? FrontPage(file, head_, found)
                                               : Section(file, head_, found, record);
        if (h == Handling::kDone) return;
        if (search == kSearches) {
            Write(kReportOtherUser, return_number_,
                  SubjectText(ctx_.Area(kReturnsArchive).CampoInteger(184)), head_.identity);
            locks_.Refuse(return_number_);
            return;
        }
    }
}

void TransferRun::NotWritten(Writes outcome, const std::string& number, std::string_view subject,
                             std::string_view identity) {
    Write(kReportNotWritten, number, subject, identity);
    CountNotWritten();
    if (outcome == Writes::kDiskFull && !stopped_) {
        stopped_ = true;
        state_.shortfalls.stopped_by_full_disk = true;
        const std::string folder = CompanyArchiveFolder(state_, state_.options.CompanyCode);
        state_.messages.MsgBox("Spazio su disco esaurito nella cartella archivi " + folder +
                                   ": trasferimento interrotto, la dichiarazione " + number +
                                   " non \xe8 stata registrata.",
                               platform::kMbOk | platform::kMbIconError);
    }
}

bool TransferRun::ReadStatusRecords() {
    ResetArea(ctx_, kStatusArchive, return_number_);
    const bool existed = ReadReturnRecord(ctx_, kStatusArchive);
    ResetArea(ctx_, kStampArchive, return_number_);
    ReadReturnRecord(ctx_, kStampArchive);
    archive::ClsRs& status = ctx_.Area(kStatusArchive);
    const bool override_on = status.CampoInteger(3304) == 1;
    rc_.DataBlocked = status.CampoString(1012, 1, false) == "X";
    rc_.BlockOverridden = rc_.DataBlocked && override_on;
    rc_.OverrideSwitch = override_on;
    return existed;
}

int TransferRun::ReturnTypeFromArchive(int record_type) {
    archive::ClsRs& front = ctx_.Area(kReturnsArchive);
    if (int a = front.CampoInteger(240)) return a;
    if (int b = front.CampoInteger(252)) return b;
    if (record_type != 0) return record_type;
    return 1;
}

bool TransferRun::IsDataFromTaxCalculation(int subject_type) {
    CurrentArchiveGuard guard(ctx_);
    auto integer_is = [&](int archive, int position, int value) {
        if (!ctx_.HasWorkArea(archive)) return false;
        ResetArea(ctx_, archive, return_number_);
        const bool found = ReadReturnRecord(ctx_, archive);
        const bool result = found && ctx_.Area(archive).CampoInteger(position) == value;
        ResetArea(ctx_, archive, return_number_);
        return result;
    };
    if (integer_is(72, 38, 3)) return true;
    if (subject_type == 1 && integer_is(44, 38, 3)) return true;
    return integer_is(40, 42, 1);
}

void TransferRun::DeleteSectionRows(const std::string& return_number, int file_archive) {
    const RowsToDelete* rows = nullptr;
    for (const RowsToDelete& r : kRowsToDelete) {
        if (r.file_archive == file_archive) rows = &r;
    }
    if (rows == nullptr || !ctx_.HasWorkArea(rows->rows_archive)) return;
    CurrentArchiveGuard guard(ctx_, rows->rows_archive);
    const std::string start = return_number + std::string(rows->start);
    std::vector<std::string> positions;
    std::string position, key_out;
    int16_t status = archive::ReadGreaterOrEqual(ctx_, position, 1, start, key_out);
    while (status == 0 && key_out.substr(0, 10) == start.substr(0, 10)) {
        if (archive::FieldValue(ctx_, rows->rows_archive, rows->field) == rows->value) {
            positions.push_back(position);
        }
        const std::string from = key_out;
        status = archive::ReadNext(ctx_, position, 1, from, key_out);
    }
    for (const std::string& p : positions) {
        std::string key;
        if (archive::ReadByPosition(ctx_, p, 1, key) == 0) archive::DeleteRecord(ctx_, p, 1);
    }
}

void TransferRun::SaveReturnTypes() {
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    ResetArea(ctx_, kReturnsArchive, return_number_);
    ReadReturnRecord(ctx_, kReturnsArchive);
    archive::ClsRs& front = ctx_.Area(kReturnsArchive);
    if (rc_.TypeSlotA != 0) front.SetCampoInteger(240, static_cast<int16_t>(rc_.TypeSlotA));
    if (rc_.TypeSlotB != 0) front.SetCampoInteger(252, static_cast<int16_t>(rc_.TypeSlotB));
    const bool a = front.CampoInteger(240) != 0, b = front.CampoInteger(252) != 0;
    front.SetCampoInteger(272, static_cast<int16_t>(a && b ? 2 : b ? 1 : 0));
    if (archive::AreaChanged(ctx_, kReturnsArchive) != 0) archive::UpdateCurrentRecord(ctx_);
    rc_.TypeSlotA = 0;
    rc_.TypeSlotB = 0;
}

void TransferRun::CopyReturnXml(const std::string& identity) {
    std::string name = identity + ".XML";
    for (char& c : name) {
        if (c == ' ') c = '_';
    }
    // The name comes from the input file: one that could name a file outside
    // the input or the company folder is not copied.
    if (name.find_first_of("\\/:") != std::string::npos || name.find("..") != std::string::npos) {
        if (services_.notes) {
            *services_.notes << "xfr760: attachment " << platform::Cp1252ToUtf8(name)
                             << " not copied: the name leaves its folder\n";
        }
        return;
    }
    const auto from = state_.installation.HostPath(InputFolderWindows() + name);
    std::error_code ec;
    if (!from || !std::filesystem::is_regular_file(*from, ec)) return;
    // Mapped only when there is something to copy: finding the name in the
    // company folder reads the folder.
    const std::string folder = CompanyArchiveFolder(state_, state_.options.CompanyCode);
    const auto to = state_.installation.HostPath(folder + "\\" + name);
    if (to) {
        std::filesystem::copy_file(*from, *to, std::filesystem::copy_options::overwrite_existing,
                                   ec);
        if (!ec) return;
    }
    // The return is written all the same; the user is told which attachment
    // is missing from the company folder, and why.
    state_.messages.ShowMessage(kMsgAttachmentNotCopied, name, folder,
                                ErrorText(to ? ec.value() : ENOENT));
}

void TransferRun::SaveForced() {
    if (!forced_.SaveForcedData()) state_.NoteForcedDataNotSaved();
}

void TransferRun::LoadForced() {
    forced_.SetFile(services_.forced_file ? services_.forced_file(return_number_)
                                          : std::filesystem::path());
    forced_.LoadForcedData(true);
}

long TransferRun::NextReturnNumber() {
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    std::string key_out;
    const int16_t s = archive::KeyLess(ctx_, 1, "9999", key_out);
    if (s == 0) return std::atol(key_out.substr(0, 4).c_str()) + 1;
    if (s == btrieve::kKeyNotFound || s == btrieve::kEndOfFile) return 1;
    return 0;
}

TransferRun::Handling TransferRun::CreateReturn(const InputFile& file, const RecordHead& head) {
    rc_.ReturnTypeCode = head.declaration_type != 0 ? head.declaration_type : 1;
    const std::string subject = SubjectText(head.subject);
    const long number = NextReturnNumber();
    if (number < 1 || number > 9999) {
        Write(kReportNotWritten, "0", subject, head.identity);
        CountNotWritten();
        return Handling::kDone;
    }
    return_number_ = Digits4(number);
    ResetArea(ctx_, kReturnsArchive, return_number_);
    // The number is reserved by the insert of the return's record, which is
    // the first write of the record's transaction: a run killed before the
    // commit leaves no return behind, and the next run takes the number.
    RecordTransaction writes(ctx_);
    const int16_t lock = locks_.LockReturn();
    if (lock != services::kLockedCreated) {
        writes.Abandon();
        if (lock == services::kLockedExisting) {
            // The number after the last one below 9999 is 9999, and it is taken.
            Write(kReportNoNumber, return_number_, subject, head.identity);
            CountNotWritten();
        } else if (lock == btrieve::kRecordInUse || lock == btrieve::kFileInUse ||
                   lock == services::kCreatedNotLocked) {
            // Another program took the number, or locked the new return, meanwhile.
            Write(kReportOtherUser, return_number_, subject, head.identity);
        } else {
            NotWritten(lock == btrieve::kDiskFull ? Writes::kDiskFull : Writes::kNotWritten,
                       return_number_, subject, head.identity);
        }
        locks_.ReleaseReturn();
        return Handling::kDone;
    }
    transfer::WorkAreaInput input(ctx_, file.archive);
    transfer::WorkAreaArchives archives(ctx_, &forced_);
    transfer::ForcedDataMarks marks(forced_);
    transfer::SectionEnv env{input, archives, marks, rc_, services_.clock};
    transfer::FrontPageServices front{services_.region, services_.user_alias};
    LoadForced();
    rc_.RecordingForced = true;
    ctx_.form.BufState = 1;
    WriteFieldLines(subject);
    transfer::CreaFrontespizio(env, front);
    // The return keeps the type it was created with, so that a record of
    // another type never takes it for its own.
    rc_.TypeSlotA = rc_.ReturnTypeCode;
    rc_.TypeSlotB = 0;
    SaveReturnTypes();
    rc_.RecordingForced = false;
    const Writes done = writes.End();
    if (done == Writes::kBusy) {
        locks_.ReleaseReturn();
        return Handling::kSearchAgain;
    }
    if (done != Writes::kWritten) {
        NotWritten(done, return_number_, subject, head.identity);
        locks_.ReleaseReturn();
        return Handling::kDone;
    }
    // The lock that came with the insert ended with the transaction: the
    // return is locked again for its forced-data file. Another workstation
    // that found the new return in between holds it now, and its update
    // saves the file.
    if (locks_.LockReturn() == services::kLockedExisting) SaveForced();
    Write(kReportTransferred, return_number_, subject, head.identity);
    ++returns_written_;
    CopyReturnXml(head.identity);
    locks_.ReleaseReturn();
    return Handling::kDone;
}

TransferRun::Handling TransferRun::FrontPage(const InputFile& file, const RecordHead& head,
                                             SearchResult found) {
    if (found != SearchResult::kFound) {
        // Finding a return and creating it are one step for every
        // workstation: whatever the search did not find as the record's own
        // return is searched again under the creation hold, where no return
        // is half created.
        services::ReturnCreationHold hold;
        const int16_t held = locks_.TakeCreationHold(hold, services_.creation_wait);
        if (held != 0) {
            rc_.ReturnTypeCode = head.declaration_type != 0 ? head.declaration_type : 1;
            const bool busy = held == btrieve::kRecordInUse;
            Write(busy ? kReportOtherUser : kReportNotWritten, "0", SubjectText(head.subject),
                  head.identity);
            if (!busy) CountNotWritten();
            return Handling::kDone;
        }
        if (!search_.NothingFoundStillHolds(found)) found = search_.Search(head);
        if (found == SearchResult::kNotFound || found == SearchResult::kClosedOtherType) {
            return CreateReturn(file, head);
        }
    }
    transfer::WorkAreaInput input(ctx_, file.archive);
    transfer::WorkAreaArchives archives(ctx_, &forced_);
    transfer::ForcedDataMarks marks(forced_);
    transfer::SectionEnv env{input, archives, marks, rc_, services_.clock};
    transfer::FrontPageServices front{services_.region, services_.user_alias};

    const int subject = ctx_.Area(kReturnsArchive).CampoInteger(184);
    if (found == SearchResult::kOtherType) {
        Write(kReportTypeMismatch, return_number_, SubjectText(subject), head.identity);
        return Handling::kDone;
    }
    rc_.ReturnTypeCode = ReturnTypeFromArchive(head.declaration_type);
    if (state_.options.QuietMode) {
        CopyReturnXml(head.identity);
        return Handling::kDone;
    }
    if (IsDataFromTaxCalculation(subject)) {
        Write(kReportFromTaxCalc, return_number_, SubjectText(subject), head.identity);
        return Handling::kDone;
    }
    if (head.subject != subject) {
        Write(kReportSubjectMismatch, return_number_, SubjectText(subject), head.identity);
        return Handling::kDone;
    }
    ReadStatusRecords();
    if (ReturnClosed(ctx_)) {
        Write(kReportReturnClosed, return_number_, SubjectText(subject), head.identity);
        return Handling::kDone;
    }
    const bool lock = state_.options.LockReturns;
    if (lock) {
        if (locks_.Refused(return_number_) || locks_.LockReturn() != services::kLockedExisting) {
            Write(kReportOtherUser, return_number_, SubjectText(subject), head.identity);
            locks_.Refuse(return_number_);
            return Handling::kDone;
        }
        // Changed by another workstation since the search: its type may no
        // longer be the record's.
        if (search_.ChangedSinceSearch()) {
            locks_.ReleaseReturn();
            return Handling::kSearchAgain;
        }
    }
    LoadForced();
    rc_.RecordingForced = true;
    ctx_.form.BufState = 2;
    RecordTransaction writes(ctx_);
    WriteFieldLines(SubjectText(subject));
    transfer::AggiornaFrontespizio(env, front);
    rc_.RecordingForced = false;
    const Writes done = writes.End();
    if (done == Writes::kWritten) {
        SaveForced();
        Write(kReportTransferred, return_number_, SubjectText(subject), head.identity);
        ++returns_written_;
        CopyReturnXml(head.identity);
    } else if (done != Writes::kBusy) {
        NotWritten(done, return_number_, SubjectText(subject), head.identity);
    }
    if (lock) locks_.ReleaseReturn();
    return done == Writes::kBusy ? Handling::kSearchAgain : Handling::kDone;
}

TransferRun::Handling TransferRun::Section(const InputFile& file, const RecordHead& head,
                                           SearchResult found, const std::string& record) {
    if (found == SearchResult::kNotFound) {
        Write(kReportNoReturn, "0", "", head.identity);
        return Handling::kDone;
    }
    archive::ClsRs& front = ctx_.Area(kReturnsArchive);
    const int subject = front.CampoInteger(184);
    const std::string subject_text = SubjectText(subject);
    if (found != SearchResult::kFound) {
        Write(kReportTypeMismatch, return_number_, subject_text, head.identity);
        return Handling::kDone;
    }
    rc_.ReturnTypeCode = ReturnTypeFromArchive(head.declaration_type);
    rc_.TypeSlotA = 0;
    rc_.TypeSlotB = front.CampoInteger(252);
    rc_.ReturnNumber = return_number_;
    rc_.ReturnIdentity = head.identity;
    rc_.ReturnSubjectText = subject_text;

    // 1. Data taken from the tax calculation.
    if (IsDataFromTaxCalculation(subject)) {
        const bool rf_company_allowed =
            file.name == "RF-QUA" && subject == 0 &&
            transfer::NormX(record.size() >= 6465 ? record.substr(6464, 1) : "") == "X";
        if (!rf_company_allowed) {
            Write(kReportFromTaxCalc, return_number_, subject_text, head.identity);
            return Handling::kDone;
        }
    }
    // 2. Subject type.
    const int filter =
        file.subject_filter == kSubjectFromRecord ? head.subject : file.subject_filter;
    if (filter != kSubjectAny && filter != subject) {
        Write(kReportSubjectMismatch, return_number_, subject_text, head.identity);
        return Handling::kDone;
    }
    // 3. The return status and change-stamp records.
    bool status_existed = ReadStatusRecords();
    // 4. Closed.
    if (ReturnClosed(ctx_)) {
        Write(kReportReturnClosed, return_number_, subject_text, head.identity);
        return Handling::kDone;
    }
    // 5. Lock. A return refused once in this run is not tried again (its
    // later records would be transferred without the earlier ones); one that
    // is locked stays locked while the file's next records are of it too.
    const bool lock = state_.options.LockReturns;
    if (lock) {
        if (locks_.Refused(return_number_) || locks_.LockReturn() != services::kLockedExisting) {
            Write(kReportOtherUser, return_number_, subject_text, head.identity);
            locks_.Refuse(return_number_);
            return Handling::kDone;
        }
        locks_.Hold(return_number_);
        // Another workstation may have written the return between the search
        // and the lock (the lock read its front page afresh): one whose
        // identity key changed is searched again, since its type may no
        // longer be the record's; the status and change-stamp records are
        // read again, and the section works on what is stored now.
        if (search_.ChangedSinceSearch()) {
            locks_.ReleaseReturn();
            return Handling::kSearchAgain;
        }
        status_existed = ReadStatusRecords();
        if (ReturnClosed(ctx_)) {
            Write(kReportReturnClosed, return_number_, subject_text, head.identity);
            locks_.ReleaseReturn();
            return Handling::kDone;
        }
    }
    // 6. Forced data.
    LoadForced();
    rc_.RecordingForced = true;
    rc_.SectionStatus = 0;
    rc_.NotTransferred.clear();
    // 7. The section, in the record's transaction. Rows cleared by an
    // undone transaction are not cleared: their keys go back.
    const std::set<std::string> cleared_before = cleared_;
    RecordTransaction writes(ctx_);
    const bool write = Dispatch(file, record, subject);
    // 8. The forced-data file is saved once the record's writes are made.
    rc_.RecordingForced = false;
    // 9.
    if (write) {
        {
            transfer::WorkAreaInput input(ctx_, file.archive);
            transfer::WorkAreaArchives archives(ctx_, &forced_);
            transfer::ForcedDataMarks marks(forced_);
            transfer::SectionEnv env{input, archives, marks, rc_, services_.clock};
            transfer::TimbroModifica(env, services_.user_alias);
        }
        for (int a : {kStatusArchive, kStampArchive}) {
            CurrentArchiveGuard guard(ctx_, a);
            if (status_existed) {
                archive::UpdateCurrentRecord(ctx_);
            } else {
                archive::InsertCurrentRecord(ctx_);
            }
        }
        if (lock) SaveReturnTypes();
    }
    const Writes done = writes.End();
    if (done == Writes::kBusy) {
        // Searched again with the return still held: no other workstation
        // comes in between the records of the return in this file.
        cleared_ = cleared_before;
        return Handling::kSearchAgain;
    }
    if (done != Writes::kWritten) {
        cleared_ = cleared_before;
        NotWritten(done, return_number_, subject_text, head.identity);
    } else {
        SaveForced();
        if (write) {
            int line = kReportTransferred;
            if (rc_.SectionStatus != 0) {
                line = rc_.SectionStatus;
            } else if (!rc_.NotTransferred.empty()) {
                line = kReportNotCongruent;
            }
            Write(line, return_number_, subject_text, head.identity);
            if (line == kReportTransferred) ++returns_written_;
        }
    }
    // 10. The lock is let go when a record names another return, or at the
    // end of the file (HandleRecord, ProcessFile).
    return Handling::kDone;
}

}  // namespace xfr::run
