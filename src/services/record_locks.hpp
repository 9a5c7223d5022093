#pragma once
// Record locks of a return: the current return's record is read by key 1
// with a no-wait multiple-record lock, or created and locked when it does
// not exist; the locks are released together. A record held by another
// process makes the read fail at once with the record manager's status for
// a locked record, never a wait.
//
// The archive layer hands over what the locks need of its current archive
// in a RecordLockTarget: the open file's position block, the key-1 value
// built from the work area's parent key, and the work area's record.
// Module: Lib_GESTLOCK.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "btrieve/btrcall.hpp"
#include "platform/file_lock.hpp"

namespace xfr::services {

// Results of LockCurrentRecord besides the record manager's statuses.
inline constexpr int16_t kLockedExisting = 0;
inline constexpr int16_t kLockedCreated = 4;
inline constexpr int16_t kCreatedNotLocked = 999;

struct RecordLockTarget {
    btrieve::Engine* engine = nullptr;  // required
    void* position_block = nullptr;     // of the current archive, open
    // Key 1 of the catalogue (the engine's first key, number 0).
    int8_t key_number = 0;
    std::string key;  // the key-1 value
    // The work area's record, at its full length; filled by the reads.
    std::string* record = nullptr;
    // Initialises a new record in `record` for `key` (its key fields set).
    std::function<void(std::string& record)> init_record;
    // The work area forgets its record position.
    std::function<void()> reset_position;
    // The archive layer's suppression switch of its error messages.
    bool* suppress_messages = nullptr;
    // Shows an engine error as the archive layer does (operation, status).
    std::function<void(int operation, int16_t status)> report_error;
};

// Locks the current record, creating it when it does not exist: 0 locked,
// 4 created and locked, 999 created but not read back with the lock, any
// other value the status of the failed read or insert. Error messages are
// suppressed while it runs and shown again afterwards.
int16_t LockCurrentRecord(RecordLockTarget& target);

// Releases every multiple-record lock this process holds on the current
// archive; a failure is reported as the archive layer reports errors.
int16_t ReleaseLocks(RecordLockTarget& target);

// The company's hold on the creation of returns. A return that a search does
// not find is created under it: the search is made again under the hold (a
// workstation may have created the return meanwhile), then the new number
// is taken and the return inserted and written, and only then is the hold
// let go. Every workstation on the archive drive sees it: for a returns
// archive held by a server, the record manager's hold of the file (a lock of
// the workstation's server connection); for a local file, an exclusive
// open-file-description lock on the file "<returns archive>-create" beside
// it, made on first use and never removed. The wait for another
// workstation's hold is bounded; a workstation that dies lets it go with its
// process.
class ReturnCreationHold {
  public:
    // The longest wait for another workstation's hold: far more than the
    // creation of one return takes.
    static constexpr std::chrono::milliseconds kWait{10000};

    ReturnCreationHold() = default;
    ~ReturnCreationHold() { Release(); }
    ReturnCreationHold(const ReturnCreationHold&) = delete;
    ReturnCreationHold& operator=(const ReturnCreationHold&) = delete;

    // The lock file of the returns archive at `returns_archive` (host path).
    static std::filesystem::path HoldFile(const std::filesystem::path& returns_archive);

    // Takes the hold: 0 held; kRecordInUse (84) when another workstation kept
    // it for the whole wait; kAccessDenied (46) when the lock file cannot be
    // made or locked; the record manager's status when the server cannot be
    // asked. `engine` and `pos_block` are the returns archive's, open at
    // `returns_archive`; without them only the lock file is tried.
    int16_t Take(const std::filesystem::path& returns_archive,
                 std::chrono::milliseconds wait = kWait, btrieve::Engine* engine = nullptr,
                 const void* pos_block = nullptr);
    void Release();
    bool Held() const { return lock_.Held() || engine_ != nullptr; }

  private:
    platform::ExclusiveFileLock lock_;
    // The record manager holding the returns archive for this hold, when it does.
    btrieve::Engine* engine_ = nullptr;
    const void* pos_block_ = nullptr;
};

}  // namespace xfr::services
