// A front-page record: the return created under the next free number, or its
// front page brought up to date.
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
#include "run/preview_changes.hpp"
#include "run/startup.hpp"
#include "run/transfer_run.hpp"
#include "services/record_locks.hpp"
#include "transfer/front_page.hpp"
#include "transfer/work_area_archives.hpp"

namespace xfr::run {
namespace {

using archive::CurrentArchiveGuard;

std::string Digits4(long number) {
    std::string s = "0000" + std::to_string(number);
    return s.substr(s.size() - 4);
}

}  // namespace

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
    // A preview gives the numbers a run would give, reserving none.
    const long number =
        services_.preview ? services_.preview->NextNumber(NextReturnNumber()) : NextReturnNumber();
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
    const Writes done = EndWrites(writes, true);
    if (done == Writes::kBusy) {
        locks_.ReleaseReturn();
        return Handling::kSearchAgain;
    }
    if (services_.preview && done == Writes::kWritten) {
        // The new return is gone with the undone transaction: nothing to lock.
        services_.preview->NoteCreated(return_number_, head.identity);
        Write(kReportTransferred, return_number_, subject, head.identity);
        locks_.ReleaseReturn();
        return Handling::kDone;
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
    ++state_.outputs.returns_created;
    CopyReturnXml(head.identity);
    locks_.ReleaseReturn();
    return Handling::kDone;
}

TransferRun::Handling TransferRun::FrontPage(const InputFile& file, const RecordHead& head,
                                             SearchResult found) {
    std::optional<RecordTransaction> early;  // a preview's (PreviewReplay)
    PreviewReplay(early, head, found);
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
            early.reset();  // the creation's transaction is its own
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
        if (!services_.preview) CopyReturnXml(head.identity);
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
    std::optional<RecordTransaction> own;
    RecordTransaction& writes = early ? *early : own.emplace(ctx_);
    WriteFieldLines(SubjectText(subject));
    transfer::AggiornaFrontespizio(env, front);
    rc_.RecordingForced = false;
    const Writes done = EndWrites(writes, false);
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

}  // namespace xfr::run
