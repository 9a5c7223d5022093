// The record manager's single entry point: a Btrieve-style API whose files are
// SQLite databases. Every archive and catalogue file of the system is reached
// through BTRCALL (or through an Engine object in tests and tools).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace xfr::btrieve {

// ---- Status codes (the published Btrieve meanings) -------------------------
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kInvalidOperation = 1;
inline constexpr int16_t kIoError = 2;
inline constexpr int16_t kFileNotOpen = 3;
inline constexpr int16_t kKeyNotFound = 4;
inline constexpr int16_t kDuplicateKey = 5;
inline constexpr int16_t kInvalidKeyNumber = 6;
inline constexpr int16_t kKeyNumberChanged = 7;
inline constexpr int16_t kInvalidPositioning = 8;
inline constexpr int16_t kEndOfFile = 9;
inline constexpr int16_t kModifiableKeyValue = 10;
inline constexpr int16_t kInvalidFileName = 11;
inline constexpr int16_t kFileNotFound = 12;
inline constexpr int16_t kDiskFull = 18;
inline constexpr int16_t kRecordManagerInactive = 20;
inline constexpr int16_t kKeyBufferTooShort = 21;
inline constexpr int16_t kDataBufferTooShort = 22;
inline constexpr int16_t kPositionBlockLength = 23;
inline constexpr int16_t kPageSizeError = 24;
inline constexpr int16_t kCreateIoError = 25;
inline constexpr int16_t kNumberOfKeys = 26;
inline constexpr int16_t kInvalidKeyPosition = 27;
inline constexpr int16_t kInvalidRecordLength = 28;
inline constexpr int16_t kInvalidKeyLength = 29;
inline constexpr int16_t kNotABtrieveFile = 30;
inline constexpr int16_t kTransactionError = 36;
inline constexpr int16_t kTransactionActive = 37;
inline constexpr int16_t kTransactionControlIo = 38;
inline constexpr int16_t kNoTransaction = 39;
inline constexpr int16_t kOperationNotAllowed = 41;
inline constexpr int16_t kInvalidRecordAddress = 43;
inline constexpr int16_t kInconsistentKeyFlags = 45;
inline constexpr int16_t kAccessDenied = 46;
inline constexpr int16_t kInvalidAcs = 48;
inline constexpr int16_t kKeyTypeError = 49;
inline constexpr int16_t kFileExists = 59;
inline constexpr int16_t kRejectCountReached = 60;
inline constexpr int16_t kWorkSpaceTooSmall = 61;
inline constexpr int16_t kIncorrectDescriptor = 62;
inline constexpr int16_t kFilterLimitReached = 64;
inline constexpr int16_t kIncorrectFieldOffset = 65;
inline constexpr int16_t kConflict = 80;
inline constexpr int16_t kLockError = 81;
inline constexpr int16_t kRecordInUse = 84;
inline constexpr int16_t kFileInUse = 85;
inline constexpr int16_t kIncompatibleMode = 88;
inline constexpr int16_t kIncompatibleLockType = 93;
inline constexpr int16_t kDataMessageTooSmall = 97;

// ---- Operation codes ------------------------------------------------------
inline constexpr uint16_t kOpOpen = 0;
inline constexpr uint16_t kOpClose = 1;
inline constexpr uint16_t kOpInsert = 2;
inline constexpr uint16_t kOpUpdate = 3;
inline constexpr uint16_t kOpDelete = 4;
inline constexpr uint16_t kOpGetEqual = 5;
inline constexpr uint16_t kOpGetNext = 6;
inline constexpr uint16_t kOpGetPrevious = 7;
inline constexpr uint16_t kOpGetGreater = 8;
inline constexpr uint16_t kOpGetGreaterOrEqual = 9;
inline constexpr uint16_t kOpGetLess = 10;
inline constexpr uint16_t kOpGetLessOrEqual = 11;
inline constexpr uint16_t kOpGetFirst = 12;
inline constexpr uint16_t kOpGetLast = 13;
inline constexpr uint16_t kOpCreate = 14;
inline constexpr uint16_t kOpStat = 15;
inline constexpr uint16_t kOpBeginTransaction = 19;
inline constexpr uint16_t kOpEndTransaction = 20;
inline constexpr uint16_t kOpAbortTransaction = 21;
// Added to Begin Transaction: a concurrent transaction (the only kind here).
inline constexpr uint16_t kConcurrentTransaction = 1000;
inline constexpr uint16_t kOpGetPosition = 22;
inline constexpr uint16_t kOpGetDirect = 23;
inline constexpr uint16_t kOpStepNext = 24;
inline constexpr uint16_t kOpStop = 25;
inline constexpr uint16_t kOpVersion = 26;
inline constexpr uint16_t kOpUnlock = 27;
inline constexpr uint16_t kOpReset = 28;
inline constexpr uint16_t kOpStepFirst = 33;
inline constexpr uint16_t kOpStepLast = 34;
inline constexpr uint16_t kOpStepPrevious = 35;
inline constexpr uint16_t kOpGetNextExtended = 36;
inline constexpr uint16_t kOpGetPreviousExtended = 37;
inline constexpr uint16_t kOpStepNextExtended = 38;
inline constexpr uint16_t kOpStepPreviousExtended = 39;
// Added to a Get operation (5..13): return only the key, not the record.
inline constexpr uint16_t kOpGetKeyBias = 50;
// Lock biases added to Get/Step operations.
inline constexpr uint16_t kSingleWaitLock = 100;
inline constexpr uint16_t kSingleNoWaitLock = 200;
inline constexpr uint16_t kMultipleWaitLock = 300;
inline constexpr uint16_t kMultipleNoWaitLock = 400;

// ---- Open modes (key number of Open) ---------------------------------------
inline constexpr int8_t kOpenNormal = 0;
inline constexpr int8_t kOpenAccelerated = -1;
inline constexpr int8_t kOpenReadOnly = -2;
inline constexpr int8_t kOpenVerify = -3;
inline constexpr int8_t kOpenExclusive = -4;

// Size of the position block the caller owns for each open file.
inline constexpr std::size_t kPositionBlockSize = 128;

// An archive drive whose files a PostgreSQL server holds: every file whose
// path lies under the folder `root` lives on the server that `conninfo` names
// (a libpq connection string or "service=NAME"). Its name there is `name`
// followed by its path below `root` ("X:" + "\DIR\FILE", upper-cased), or,
// without a name, its full path.
struct ArchiveServer {
    std::string root;
    std::string conninfo;
    std::string name;
};

struct EngineOptions {
    // How long a wait lock (bias 100/300) keeps retrying before it gives 84.
    int lock_wait_ms = 5000;
    // How long a write waits for another process's write (a single write, or
    // the transaction of another process on the file) before it gives 85.
    int busy_wait_ms = 10000;
    // End Transaction of a transaction that wrote several files flushes its
    // journal to disk before the first file commits (an fsync per such
    // transaction). Without it a killed process still leaves all or nothing;
    // the flush adds the same for a system crash at that moment.
    bool sync_journal = false;
    // Test hook: called by End Transaction over several files at its steps
    // ("journal" once the journal is complete, "commit" after the commit of
    // file `index`), so a test can stop the process exactly there. When empty,
    // the engine takes DefaultCommitHook() (commit_hook.hpp): none in the
    // programs; the kill hook of XFR760_TEST_KILL_AT in the test build
    // xfr760-killable (docs/btrieve.md).
    std::function<void(const char* step, int index)> commit_hook;
    // Archive drives held by servers; every other file is a local SQLite file.
    std::vector<ArchiveServer> archive_servers;
};

// The record manager of one process: its open files, cursors and locks.
// Position blocks are the callers' memory; the engine stores a handle in them.
// Not thread-safe: one thread drives it, as the system has one thread.
class Engine {
  public:
    explicit Engine(EngineOptions options = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    int16_t Call(uint16_t operation, void* pos_block, void* data_buffer, uint32_t* data_length,
                 void* key_buffer, uint8_t key_length, int8_t key_number);

    // Closes every file and releases every lock (what Reset does for a client).
    void CloseAll();

    // Not an operation of the interface: a stamp of what is committed in the
    // file open on `pos_block`. Equal stamps mean that no process, this one
    // included, committed a change of the file between them, so a search
    // made at both would find the same; changes not yet committed (an open
    // transaction's) do not move it. 3 when the block is not open; an I/O
    // status when the file cannot be asked.
    int16_t ChangeStamp(const void* pos_block, uint64_t* stamp);

    // Not an operation of the interface: a hold on the file open on
    // `pos_block` that every client of the file sees, for work that must not
    // run in two clients at once (the creation of returns). Only a file held
    // by a server has one: a lock of this process's connection, gone with it.
    // kOk held (also when this process holds it already); 84 when another
    // client kept it for the whole `wait_ms`; 3 when the block is not open;
    // 1 for a local file, whose callers lock a file beside it instead; 20
    // when the server is lost. Released by ReleaseFileHold or with the file.
    int16_t HoldFile(const void* pos_block, int wait_ms);
    void ReleaseFileHold(const void* pos_block);

    // The archive drives held by servers, for the files opened from now on
    // (the process's engine takes them from the installation's settings).
    void SetArchiveServers(std::vector<ArchiveServer> servers);
    // Connects to every server of the archive drives: kOk, or the status of
    // the first that fails (20 when it cannot be reached or refuses the
    // login) with its server's message in *message.
    int16_t CheckServers(std::string* message);
    // Statements sent to the servers so far (each a round trip).
    uint64_t ServerRoundTrips() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The process's engine: the client library is one per process.
Engine& ProcessEngine();

int16_t BTRCALL(uint16_t operation, void* pos_block, void* data_buffer, uint32_t* data_length,
                void* key_buffer, uint8_t key_length, int8_t key_number);

// Integrity check of a record-manager file (the file must not be open for writing
// by this process in a way that matters; other processes may keep it open).
// Checks the SQLite database, the schema, and that every key index holds exactly
// the entries the records give. Returns kOk, or kNotABtrieveFile / kIoError /
// kFileNotFound; `report` receives one line per problem found.
int16_t VerifyFile(const std::string& path, std::string* report);

}  // namespace xfr::btrieve
