/*
 * Keeps the run's locks on the returns archive through the shared archive context. LockReturn
 * builds a lock target from the returns work area, with key 1 and the record padded to their
 * catalogue lengths, and on success copies the locked record and its position back into the work
 * area. ReleaseReturn clears the held return and counts the release before letting go, and
 * TakeCreationHold hands the archive's host path to the hold.
 */
#include "run/return_locks.hpp"

#include "archive/access_layer.hpp"
#include "archive/documents.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "run/return_search.hpp"

namespace xfr::run {

using archive::CurrentArchiveGuard;

int16_t ReturnLocks::LockReturn() {
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    const int file = ctx_.catalogue.TableFile(kReturnsArchive);
    // The guard has made the returns archive current, so this opens that archive when its file is
    // closed.
    if (!ctx_.IsOpen(file)) archive::OpenCurrentArchive(ctx_);
    std::string record = archive::GetAreaRecord(ctx_, kReturnsArchive);
    // resize pads a short work-area image with NULs, or cuts a long one, to the catalogue's record
    // length.
    record.resize(static_cast<std::size_t>(ctx_.catalogue.TableRecordLength(kReturnsArchive)),
                  '\0');
    services::RecordLockTarget t;
    t.engine = &ctx_.engine;
    t.position_block = ctx_.PositionBlock(file);
    t.key_number = 0;
    t.key = archive::DocumentKey(ctx_, 1);
    t.key.resize(static_cast<std::size_t>(archive::KeyLength(ctx_, file, 1)), '\0');
    t.record = &record;
    t.init_record = [this](std::string& r) {
        archive::NewAreaRecord(ctx_, kReturnsArchive);
        r = archive::GetAreaRecord(ctx_, kReturnsArchive);
    };
    t.reset_position = [this] { archive::ClearAreaPosition(ctx_, kReturnsArchive); };
    t.suppress_messages = &ctx_.suppress_errors;
    t.report_error = [this, file](int operation, int16_t status) {
        archive::ReportArchiveError(ctx_, file, operation, status);
    };
    const int16_t status = services::LockCurrentRecord(t);
    if (status == services::kLockedExisting || status == services::kLockedCreated) {
        // Only a held lock puts the record read under it back into the work area; the position is
        // kept only when its read gives 0.
        archive::SetAreaRecord(ctx_, kReturnsArchive, record);
        std::string position;
        if (archive::GetRecordPosition(ctx_, position) == 0) {
            archive::SetAreaPosition(ctx_, kReturnsArchive, position);
        }
    }
    return status;
}

void ReturnLocks::Refuse(const std::string& return_number) {
    // An empty number is not stored, but the lock is released all the same.
    if (!return_number.empty()) refused_.insert(return_number);
    ReleaseReturn();
}

bool ReturnLocks::Refused(const std::string& return_number) const {
    return refused_.count(return_number) != 0;
}

void ReturnLocks::ReleaseReturn() {
    // Cleared and counted before the open check, so even a release on a closed archive breaks a
    // hold as seen through Releases().
    held_return_.clear();
    ++releases_;
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    const int file = ctx_.catalogue.TableFile(kReturnsArchive);
    if (!ctx_.IsOpen(file)) return;
    services::RecordLockTarget t;
    t.engine = &ctx_.engine;
    t.position_block = ctx_.PositionBlock(file);
    t.suppress_messages = &ctx_.suppress_errors;
    t.report_error = [this, file](int operation, int16_t status) {
        archive::ReportArchiveError(ctx_, file, operation, status);
    };
    services::ReleaseLocks(t);
}

std::filesystem::path ReturnLocks::ReturnsArchivePath() {
    return archive::ArchiveHostPath(ctx_, ctx_.catalogue.TableFile(kReturnsArchive));
}

int16_t ReturnLocks::TakeCreationHold(services::ReturnCreationHold& hold,
                                      std::chrono::milliseconds wait) {
    const int file = ctx_.catalogue.TableFile(kReturnsArchive);
    return hold.Take(ReturnsArchivePath(), wait, &ctx_.engine, ctx_.PositionBlock(file));
}

}  // namespace xfr::run
