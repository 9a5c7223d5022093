// The undo journal of a transaction that wrote several files. One SQLite
// database per file commits atomically per file only; a transaction that wrote
// two or more files is committed file by file under a journal of the records'
// images before the transaction, so that a process killed between two files'
// commits leaves something the next process undoes. See docs/btrieve.md,
// "Transactions".
//
// The journal is "<first file written>-txj". Its owner holds an exclusive
// open-file-description lock on its byte 0 from creation to removal, so a
// journal whose byte can be locked has no live owner. Removal empties the file
// (the commit point: an empty journal undoes nothing) and moves it to
// "<first file>-txi", where the next transaction over that file takes it
// instead of making a new file. Layout:
//   "XBTRTXJ1", file count (4), per file: path length (4), path;
//   "HDR!", then per file written: file index (4), image count (8), per
//   image: position (8), exists (1), data length (4), data, key count (4), per
//   key: present (1), seq (8), key length (4), normalised key;
//   "END!", total length (8) of everything before it.
// A journal without its end mark was being written when its owner died: no
// file had committed yet, so it is removed without undoing anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "btrieve/handles.hpp"

namespace xfr::btrieve {

struct KeyImage {
    bool present = false;  // the record had an entry in this key's index
    int64_t seq = 0;
    std::string k;
};

// A record as it was before the transaction first changed it.
struct RecordImage {
    int64_t pos = 0;
    bool exists = false;
    std::string data;
    std::vector<KeyImage> keys;
};

struct FileImages {
    std::string path;
    std::vector<RecordImage> records;
};

inline constexpr const char* kJournalSuffix = "-txj";
inline std::string JournalPathFor(const std::string& db_path) { return db_path + kJournalSuffix; }
// An empty journal kept between transactions, taken by the next one: anyone
// may remove it at any time.
inline std::string IdleJournalPathFor(const std::string& db_path) { return db_path + "-txi"; }

// The owner's side of one journal.
class Journal {
  public:
    Journal() = default;
    ~Journal() { Release(); }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Creates the journal exclusively beside `files[0]`, locks it and writes
    // the header naming `files`. An abandoned journal found there is resolved
    // first (waiting up to `wait_ms` for a live owner). kOk, kFileInUse, or
    // kTransactionControlIo.
    // `kept`: the idle journal this process kept from its last commit over
    // the same first file (Remove), taken when it still stands there.
    int16_t Create(const std::vector<std::string>& files, int wait_ms, UniqueFd* kept = nullptr);
    // Writes the images and the end mark; `sync`: and flushes them to disk.
    int16_t Complete(const std::vector<FileImages>& images, bool sync);
    // The commit point: removes the journal (moves it, emptied, to the idle
    // name; `keep`: and hands over its descriptor, still locked).
    void Remove(UniqueFd* keep = nullptr);
    // Lets go of the journal without removing it (left for recovery).
    void Release();

    const std::string& path() const { return path_; }

  private:
    int16_t WriteHeader(const std::vector<std::string>& files);

    UniqueFd fd_;  // holds the owner lock on byte 0 while open
    std::string path_;
    std::string buffer_;
};

// Puts a file's records back as the images give them (one SQLite transaction),
// bumping the file's change counter around it. kOk or the SQLite status.
int16_t ApplyImages(const std::string& path, const std::vector<RecordImage>& records);

// Resolves the journal at `path` when its owner is gone: a complete journal's
// images are put back in every file it names; then the journal is removed and
// the files' markers are cleared. kOk when nothing is left to do (also when
// the journal does not exist or was removed meanwhile), kFileInUse when its
// owner still holds it after `wait_ms`, or the status of a failed undo (the
// journal then stays for the next attempt).
int16_t ResolveJournal(const std::string& path, int wait_ms);

}  // namespace xfr::btrieve
