// The lock file beside each record-manager file ("<file>-lock"). It carries
// - the open lock (byte 0): shared for every open, exclusive for an exclusive
//   open or, for a moment, while Create replaces the file or the last closer
//   removes the lock file (those two flag it in the mapping: openers wait);
// - the record locks: one byte per record, at the record's position;
// - a change counter (an 8-byte word in a shared mapping of the file's first
//   page) that every writer bumps before and after each write, so that readers
//   learn with one memory load whether anything changed since they last looked.
// - the transaction marker (in the same mapping): while a transaction that
//   wrote this file is being committed across several files, the id of that
//   commit and the path of its journal (see journal.hpp). Every operation of
//   every process checks it with one memory load.
// All byte locks are open-file-description locks: they belong to this open of
// the lock file, survive the closing of unrelated descriptors, and vanish with
// the process.
#pragma once

#include <cstdint>
#include <string>

#include "btrieve/handles.hpp"

namespace xfr::btrieve {

class LockFile {
  public:
    LockFile() = default;
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Opens (creating it when needed) the lock file of `db_path` and takes the
    // open lock. Returns 0, kFileInUse when another process holds the file
    // exclusively, kIncompatibleMode when an exclusive open finds other opens,
    // kAccessDenied when the lock file cannot be made.
    int16_t Open(const std::string& db_path, bool exclusive);

    // Releases every lock; removes the lock file when nobody else has it open.
    void Close();
    // Forgets the descriptor without unlocking anything (used in a forked child,
    // whose inherited descriptors share their locks with the parent).
    void Abandon();

    bool IsOpen() const { return fd_.valid(); }

    // Record locks (position >= 1). TryLock does not wait.
    bool TryLockRecord(int64_t position);
    void UnlockRecord(int64_t position);
    // Whether another open of the lock file holds the record lock (one look).
    bool LockedByOther(int64_t position) const;

    // Change counter. Readers compare Counter() with the value they built
    // their caches at; writers call BeginWrite before and EndWrite after, so
    // an odd value says that a write is under way (or that its writer died
    // in it) and the file's state may change without the counter moving.
    uint64_t Counter() const;
    uint64_t BeginWrite();  // returns the value before the increment
    uint64_t EndWrite();    // returns the value before the increment

    // Transaction marker: 0 when no journal names this file.
    uint64_t Pending() const;
    std::string PendingJournal() const;
    void SetPending(uint64_t id, const std::string& journal);
    // Clears the marker when it still holds `id`.
    void ClearPending(uint64_t id);

    // Set while the open lock is held exclusively for a moment only (a
    // creation putting its new file in place, the last closer removing the
    // lock file): a shared open that finds the byte taken then waits for it
    // instead of giving kFileInUse, as it does for an exclusive open.
    void SetBriefHold(bool on);

    static std::string PathFor(const std::string& db_path) { return db_path + "-lock"; }

    // For recovery, on a file this process may not have open: bumps the change
    // counter of `db_path`'s lock file (when there is one; by one for
    // `bump_only`, called before and after a write as BeginWrite and EndWrite
    // are, else by two) and clears its marker when it names `journal`. No
    // byte lock is taken.
    // The journal named by `db_path`'s lock file marker, or "" (no lock file,
    // no marker). Takes no lock.
    static std::string PendingAt(const std::string& db_path);
    static void TouchAndClear(const std::string& db_path, const std::string& journal,
                              bool bump_only);

  private:
    UniqueFd fd_;
    uint64_t* counter_ = nullptr;
    std::string path_;
};

}  // namespace xfr::btrieve
