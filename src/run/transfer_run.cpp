#include "run/transfer_run.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <system_error>

#include "archive/access_layer.hpp"
#include "archive/documents.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/codepage.hpp"
#include "platform/number_images.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "run/preview_changes.hpp"
#include "run/startup.hpp"
#include "services/record_locks.hpp"
#include "transfer/front_page.hpp"
#include "transfer/work_area_archives.hpp"

namespace xfr::run {
namespace {

using archive::CurrentArchiveGuard;

// A missing input folder, or one on a drive that is not mapped, reads like an
// empty one; it is named so that a wrong argument 3 does not pass for a day
// without exports.
void WarnIfNoInputFolder(RunState& state, const std::string& folder) {
    const auto host = state.installation.HostPath(folder);
    std::error_code ec;
    if (host && std::filesystem::is_directory(*host, ec)) {
        // A folder the user may not read lists no file: said, not taken for
        // an empty one.
        std::filesystem::directory_iterator it(*host, ec);
        if (!ec) return;
        state.shortfalls.input_not_read = true;
        state.messages.MsgBox(
            "Cartella di input " + folder +
                " non leggibile, nessun file trasferito: " + platform::ErrnoText(ec.value()),
            platform::kMbOk | platform::kMbIconWarning);
        return;
    }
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
    cleared_now_.push_back(upper);
    cleared_.insert(std::move(upper));
    return true;
}

void TransferRun::ForgetClearedNow() {
    for (const std::string& key : cleared_now_) cleared_.erase(key);
    cleared_now_.clear();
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
    if (services_.preview)
        services_.preview->Line(current_file_, status, number, current_code_, identity);
}

Writes TransferRun::EndWrites(RecordTransaction& writes, bool created) {
    if (!services_.preview) return writes.End();
    PreviewRecordReturn ret{current_code_, return_number_, head_.identity, created,
                            rc_.DataBlocked};
    return services_.preview->EndRecord(writes, ret, &forced_);
}

void TransferRun::WriteFieldLines(std::string_view subject) {
    for (const FieldProblem& p : field_problems_) {
        report_.WriteReportLine(return_number_, p.status, current_code_, head_.identity, subject,
                                Line(), p.message);
        if (services_.preview) {
            services_.preview->Line(current_file_, p.status, return_number_, current_code_,
                                    head_.identity, p.message);
        }
    }
    field_problems_.clear();
}

void TransferRun::Run() {
    const int check = CheckFiles();
    if (state_.options.RunTaxLink && !services_.preview) RunTaxLink();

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
        // The records to read, for the progress line.
        for (const InputFile& file : InputFiles()) {
            const auto path =
                state_.installation.HostPath(InputFolderWindows() + std::string(file.name));
            std::error_code ec;
            const auto size = path ? std::filesystem::file_size(*path, ec) : 0;
            if (!ec)
                records_total_ += static_cast<long long>(size) /
                                  (ctx_.catalogue.TableRecordLength(file.archive) + 2L);
        }
        file_number_ = 0;
        for (const InputFile& file : InputFiles()) {
            ++file_number_;
            const auto path =
                state_.installation.HostPath(InputFolderWindows() + std::string(file.name));
            std::error_code ec;
            if (!path || !std::filesystem::is_regular_file(*path, ec)) continue;
            ++state_.outputs.files_read;
            ProcessFile(file, *path);
            if (stopped_) break;
        }
        // A folder without any of the files is no run that did its work.
        if (state_.outputs.files_read == 0 && !state_.shortfalls.input_not_read) {
            state_.shortfalls.input_not_read = true;
            state_.messages.MsgBox(
                "Nessun file da trasferire nella cartella di input " + InputFolderWindows() + ".",
                platform::kMbOk | platform::kMbIconWarning);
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
            ProgressFigures f;
            f.file = std::string(file.name);
            f.file_number = file_number_;
            f.files = static_cast<int>(InputFiles().size());
            f.records_done = records_before_ + reader.RecordsRead();
            f.records_total = std::max(records_total_, f.records_done);
            f.returns_written = static_cast<long long>(report_.counts().transferred_returns.size());
            services_.progress->ShowProgress(f);
        }
    }
    // A return's records in a file end with the file.
    if (!locks_.Held().empty()) locks_.ReleaseReturn();
    state_.outputs.records_read += reader.RecordsRead();
    records_before_ += reader.RecordsRead();
}

void TransferRun::HandleRecord(const InputFile& file, const std::string& record) {
    archive::SetAreaRecord(ctx_, file.archive, record);
    record_ = record;
    head_ = ReadRecordHead(record);
    current_code_ = std::string(file.report_code);
    current_file_ = std::string(file.name);
    if (services_.preview) services_.preview->BeginRecord();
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

TransferRun::Handling TransferRun::Section(const InputFile& file, const RecordHead& head,
                                           SearchResult found, const std::string& record) {
    std::optional<RecordTransaction> early;  // a preview's (PreviewReplay)
    PreviewReplay(early, head, found);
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
    cleared_now_.clear();
    std::optional<RecordTransaction> own;
    RecordTransaction& writes = early ? *early : own.emplace(ctx_);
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
    const Writes done = EndWrites(writes, false);
    if (done == Writes::kBusy) {
        // Searched again with the return still held: no other workstation
        // comes in between the records of the return in this file.
        ForgetClearedNow();
        return Handling::kSearchAgain;
    }
    if (done != Writes::kWritten) {
        ForgetClearedNow();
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
