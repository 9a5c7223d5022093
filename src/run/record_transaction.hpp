#pragma once
// A record's writes as one transaction of the record manager: begun before
// the record's first write, ended after its last one, so that they are kept
// all together or not at all, also through a kill. The transaction is a
// scoped object: one that is left without End() (an early return, a path
// that gives up) is aborted by its destructor, so no path can leave a
// transaction open into the next record.
#include <cstdint>

#include "archive/archive_context.hpp"

namespace xfr::run {

// What became of a record's writes. kWritten: committed; kNotWritten: a
// write or the commit failed, and nothing of the record stays; kBusy:
// another workstation kept an archive busy beyond the record manager's wait
// (the record is tried again); kDiskFull: the disk is full (the run then
// stops).
enum class Writes { kWritten, kNotWritten, kBusy, kDiskFull };

class RecordTransaction {
  public:
    // Notes the archive layer's count of failed writes and begins the
    // transaction.
    explicit RecordTransaction(archive::ArchiveContext& ctx);
    // Aborts the transaction when it is still open.
    ~RecordTransaction();
    RecordTransaction(const RecordTransaction&) = delete;
    RecordTransaction& operator=(const RecordTransaction&) = delete;

    // Ends the transaction: committed when no write failed since it began,
    // aborted (the record manager undid the failed write alone; the
    // record's other writes go with it) otherwise. Once only: a second call
    // gives kNotWritten.
    Writes End();
    // Undoes the record's writes (a new return that could not be locked).
    void Abandon();
    // True while the transaction is open (begun and neither ended nor
    // abandoned).
    bool Open() const { return begin_status_ == 0; }

  private:
    archive::ArchiveContext& ctx_;
    long failed_writes_at_start_ = 0;  // the archive layer's count when the writes began
    int16_t begin_status_;             // Begin Transaction's status; kNoTransaction once closed
};

}  // namespace xfr::run
