// Module: Lib_GESTLOCK.
#include "services/record_locks.hpp"

#include <algorithm>
#include <cerrno>

namespace xfr::services {
namespace {

// Key buffer size used on every call. The key is padded with NULs up to this size, and the size is
// passed to the engine as one byte, which 255 fits.
constexpr std::size_t kKeyBuffer = 255;

// Reads the record whose key 1 equals t.key with a no-wait multiple-record lock, straight into the
// work area. On entry, length holds the room available; on return, it holds the stored record's
// length.
int16_t ReadLocked(RecordLockTarget& t) {
    std::string key = t.key;
    key.resize(kKeyBuffer, '\0');
    std::string& record = *t.record;
    const std::size_t room = record.size();
    uint32_t length = static_cast<uint32_t>(room);
    int16_t status = t.engine->Call(btrieve::kOpGetEqual + btrieve::kMultipleNoWaitLock,
                                    t.position_block, record.data(), &length, key.data(),
                                    static_cast<uint8_t>(kKeyBuffer), t.key_number);
    // For example, with room 500 and a stored record of 320 bytes, bytes 320 to 499 are zeroed so
    // nothing of the previous record remains.
    if (status == btrieve::kOk && length < room) {
        // A shorter stored record: the rest of the work area is blank.
        std::fill(record.begin() + length, record.end(), '\0');
    }
    return status;
}

// The key buffer is all zeros. The key comes from the record's own fields, which init_record sets
// before the insert.
int16_t Insert(RecordLockTarget& t) {
    std::string key(kKeyBuffer, '\0');
    std::string& record = *t.record;
    uint32_t length = static_cast<uint32_t>(record.size());
    return t.engine->Call(btrieve::kOpInsert, t.position_block, record.data(), &length, key.data(),
                          static_cast<uint8_t>(kKeyBuffer), t.key_number);
}

// After a failure, the work area loses its position and gets a blank record.
void Fresh(RecordLockTarget& t) {
    if (t.reset_position) t.reset_position();
    if (t.init_record) t.init_record(*t.record);
}

}  // namespace

// Order of steps: a locked read; 0 if found; any status other than key-not-found resets the work
// area and is returned. On key-not-found, a new record is inserted and then read again to take the
// lock.
int16_t LockCurrentRecord(RecordLockTarget& t) {
    if (!t.engine || !t.record) return btrieve::kFileNotOpen;
    // Error messages are off for the attempt and on again after it.
    struct Suppress {
        bool* flag;
        explicit Suppress(bool* f) : flag(f) {
            if (flag) *flag = true;
        }
        ~Suppress() {
            if (flag) *flag = false;
        }
    } suppress(t.suppress_messages);

    int16_t status = ReadLocked(t);
    if (status == btrieve::kOk) return kLockedExisting;
    if (status != btrieve::kKeyNotFound) {
        Fresh(t);
        return status;
    }
    // Not there: a new record, inserted and read back with the lock.
    if (t.init_record) t.init_record(*t.record);
    status = Insert(t);
    if (status != btrieve::kOk) {
        Fresh(t);
        return status;
    }
    // When the second read fails, the inserted record stays in the file and the work area is not
    // reset.
    return ReadLocked(t) == btrieve::kOk ? kLockedCreated : kCreatedNotLocked;
}

int16_t ReleaseLocks(RecordLockTarget& t) {
    if (!t.engine) return btrieve::kFileNotOpen;
    uint32_t length = 0;
    char key[kKeyBuffer] = {};
    // Key number -2 with the unlock operation releases all multiple-record locks held on the file
    // through this position block.
    int16_t status = t.engine->Call(btrieve::kOpUnlock, t.position_block, nullptr, &length, key,
                                    static_cast<uint8_t>(kKeyBuffer), -2);
    // The failure is shown only when no suppression flag is set, for example not while
    // LockCurrentRecord runs.
    if (status != btrieve::kOk && t.report_error &&
        !(t.suppress_messages && *t.suppress_messages)) {
        t.report_error(btrieve::kOpUnlock, status);
    }
    return status;
}

std::filesystem::path ReturnCreationHold::HoldFile(const std::filesystem::path& returns_archive) {
    // The suffix is appended to the whole path string, so the extension stays: "RET.DAT" gives
    // "RET.DAT-create".
    return std::filesystem::path(returns_archive.string() + "-create");
}

int16_t ReturnCreationHold::Take(const std::filesystem::path& returns_archive,
                                 std::chrono::milliseconds wait, btrieve::Engine* engine,
                                 const void* pos_block) {
    // The record manager's file hold is tried first. Its success is remembered so that Release can
    // let it go.
    if (engine != nullptr && pos_block != nullptr) {
        const int16_t st = engine->HoldFile(pos_block, static_cast<int>(wait.count()));
        if (st == btrieve::kOk) {
            engine_ = engine;
            pos_block_ = pos_block;
        }
        // A local file (or one not open) has no hold of the record manager:
        // the lock file.
        if (st != btrieve::kInvalidOperation && st != btrieve::kFileNotOpen) return st;
    }
    const int error = lock_.Acquire(HoldFile(returns_archive), wait);
    if (error == 0) return btrieve::kOk;
    // A timed-out wait maps to 84. Any other lock error maps to 46.
    return error == ETIMEDOUT ? btrieve::kRecordInUse : btrieve::kAccessDenied;
}

void ReturnCreationHold::Release() {
    // The engine hold, if any, is released first, then the lock file. The destructor also runs
    // this.
    if (engine_ != nullptr) {
        engine_->ReleaseFileHold(pos_block_);
        engine_ = nullptr;
        pos_block_ = nullptr;
    }
    lock_.Release();
}

}  // namespace xfr::services
