#pragma once
// The run's locks on returns: the no-wait record lock of a return's record
// in the returns archive, kept across the records of one file that name the
// same return; the returns refused to this run by another workstation's
// lock; and the company's creation hold, under which a front-page record
// searches its return once more and creates it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "archive/archive_context.hpp"
#include "services/record_locks.hpp"

namespace xfr::run {

class ReturnLocks {
  public:
    explicit ReturnLocks(archive::ArchiveContext& ctx) : ctx_(ctx) {}
    ReturnLocks(const ReturnLocks&) = delete;
    ReturnLocks& operator=(const ReturnLocks&) = delete;

    // Locks the return whose key 1 is in the returns archive's work area
    // (its front page read afresh into the work area): kLockedExisting, or
    // kLockedCreated when the lock inserted it, or the status of the
    // failure.
    int16_t LockReturn();
    // Lets go of the return lock (also of a return held across records).
    void ReleaseReturn();

    // The return whose lock is kept from one record to the next while the
    // records of a file are of it ("" when none is held).
    void Hold(const std::string& return_number) { held_return_ = return_number; }
    const std::string& Held() const { return held_return_; }
    // How many times a lock was let go: a return held with the same count
    // at two moments was held, without a break, from one to the other.
    std::uint64_t Releases() const { return releases_; }

    // A return another workstation held: it is let go, and its later records
    // in this run are reported held without being tried.
    void Refuse(const std::string& return_number);
    bool Refused(const std::string& return_number) const;
    // The end of the run: no return is refused any more.
    void ClearRefused() { refused_.clear(); }

    // Takes the company's creation hold (the lock file beside the returns
    // archive), waiting at most `wait` for another workstation's: 0 held.
    int16_t TakeCreationHold(services::ReturnCreationHold& hold, std::chrono::milliseconds wait);

  private:
    // The returns archive's host path (the creation hold lies beside it).
    std::filesystem::path ReturnsArchivePath();

    archive::ArchiveContext& ctx_;
    // Returns refused to this run by another workstation's lock.
    std::set<std::string> refused_;
    std::string held_return_;
    std::uint64_t releases_ = 0;
};

}  // namespace xfr::run
