/*
 * Brackets one record's writes with a record-manager transaction, counting a write as failed when
 * the archive layer's failed-write count moved since the constructor.
 */
#include "run/record_transaction.hpp"

#include "archive/access_layer.hpp"
#include "btrieve/btrcall.hpp"

namespace xfr::run {

RecordTransaction::RecordTransaction(archive::ArchiveContext& ctx)
    : ctx_(ctx),
      failed_writes_at_start_(ctx.failed_writes),
      begin_status_(archive::BeginTransaction(ctx)) {}

RecordTransaction::~RecordTransaction() { Abandon(); }

Writes RecordTransaction::End() {
    int16_t failed = begin_status_;
    // A Begin that failed is neither committed nor aborted; its own status is mapped below, so a
    // full disk at Begin gives kDiskFull.
    if (begin_status_ == 0) {
        if (ctx_.failed_writes != failed_writes_at_start_) {
            // A write failed: the record manager undid that one alone; the
            // record's other writes go with it.
            failed = ctx_.last_failed_write != 0 ? ctx_.last_failed_write : btrieve::kIoError;
            archive::AbortTransaction(ctx_);
        } else {
            failed = archive::EndTransaction(ctx_);  // not 0: nothing of it stays
        }
    }
    // Closing here makes the destructor's Abandon do nothing and sends a second End to the default
    // case.
    begin_status_ = btrieve::kNoTransaction;
    switch (failed) {
        case 0:
            return Writes::kWritten;
        case btrieve::kDiskFull:
            return Writes::kDiskFull;
        case btrieve::kRecordInUse:
        case btrieve::kFileInUse:
            return Writes::kBusy;
        default:
            return Writes::kNotWritten;
    }
}

void RecordTransaction::Abandon() {
    if (begin_status_ == 0) archive::AbortTransaction(ctx_);
    begin_status_ = btrieve::kNoTransaction;
}

}  // namespace xfr::run
