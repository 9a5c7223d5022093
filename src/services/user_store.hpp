#pragma once
// The user-management store: one SQLite database in the user database folder,
// shared by every process of the suite. It holds the users (passwords only as
// salted slow hashes), the programs with their installation records, which
// user may run which program, company-folder rights, temporary users, the
// running programs and the exclusive program locks. Each exclusive lock also
// leaves a "<key>.lck" file naming its holder in the store's folder.
//
// Running entries, temporary users and locks belong to a process (host, pid
// and the process's start time, so a reused pid is not mistaken for the
// holder); entries of processes of this host that have ended are cleared by
// every operation that looks at them.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xfr::services {

// The name of the database file in the user database folder.
inline constexpr std::string_view kUserStoreFile = "UTENTI.DB";

// A process of some host.
struct ProcessIdentity {
    std::string host;
    int pid = 0;
    std::uint64_t start = 0;  // start time in clock ticks since boot; 0 = unknown

    static ProcessIdentity Current();
    // The identity of a process of this host, or pid only when it is gone.
    static ProcessIdentity OfPid(int pid);
    // False only when the process is known to have ended: a process of this
    // host that no longer exists, is a zombie, or has another start time.
    // Processes of other hosts are taken as alive.
    bool Alive() const;
    bool operator==(const ProcessIdentity&) const = default;
};

struct StoredUser {
    int number = 0;
    std::string name;
    std::string alias;
    bool visually_impaired = false;  // Ipovedente
    bool maximize_window = false;
    bool resize_window = false;
    int brightness = 0;
    bool resize_grid = false;
    bool temporary = false;
    std::string temp_program;  // program key of a temporary user
    bool has_password = false;
};

struct StoredProgram {
    std::string code;  // "760"
    std::string year;  // "2020", or empty
    std::string name;
    int32_t id = 0;
    int cat_length = 0;
    std::string dati_drive, archive_drive, key_drive, drive;
    std::string complete_path, file_name;
    bool external = false;
    int flag_program = 0;
    std::string icon16;
    std::map<std::string, std::string> attributes;  // names upper-cased

    std::string Key() const { return code + year; }
};

struct RunningEntry {
    std::string program;
    int user = 0;
    std::string user_name;
    ProcessIdentity process;
    std::string started;  // UTC, ISO 8601
    bool alive = true;
};

struct ProgramLock {
    std::string program;
    int user = 0;
    std::string user_name;
    ProcessIdentity process;
    std::string taken;
    bool alive = true;
};

struct FolderRight {
    int user = 0;  // 0: the temporary users of the program code
    std::string program_code;
    std::string folder;  // "*" for every folder
};

struct StaleCleared {
    int running = 0;
    int temporary_users = 0;
    int locks = 0;
};

// The cost of the password hash (libsodium's Argon2id): operations and
// memory. Each hash string carries the cost it was made with, so a store
// verifies its hashes whatever cost it now makes new ones with.
struct HashCost {
    unsigned long long ops;
    std::size_t mem;
};
// The cost of a new store: Argon2id with 9 MiB and 4 passes, one of the
// equivalent settings of the common password-storage guidance (19 MiB and 2
// passes, 12 MiB and 3, 9 MiB and 4, 7 MiB and 5); about 20 ms of CPU per
// hash. Stores made before it keep libsodium's interactive cost (64 MiB,
// 2 passes: about 160 ms) for the hashes they make.
HashCost DefaultHashCost();
// The most a temporary user's hash costs: its password is its own name, so
// the hash guards nothing secret and only has to verify; it is made with the
// store's cost or this one, whichever is lower. This one is libsodium's
// least (Argon2id, 1 pass over 8 KiB, a few microseconds): a run signs in
// with a temporary user, and its two hashes (made, then checked) were most
// of a short run's start-up. The access code and real users' passwords keep
// the store's cost.
HashCost TemporaryUserHashCost();

class UserStore {
  public:
    ~UserStore();
    UserStore(const UserStore&) = delete;
    UserStore& operator=(const UserStore&) = delete;

    // Creates a new, empty store in `folder` (created when missing) with the
    // access code's hash; `cost` is kept for every hash the store makes.
    // Fails when the store already exists.
    static std::unique_ptr<UserStore> Create(const std::filesystem::path& folder,
                                             std::string_view access_code, std::string* error,
                                             HashCost cost = DefaultHashCost());
    // Opens an existing store.
    static std::unique_ptr<UserStore> Open(const std::filesystem::path& folder, std::string* error);

    const std::filesystem::path& Folder() const { return folder_; }
    // The text of the last failure.
    const std::string& LastError() const { return error_; }

    bool CheckAccessCode(std::string_view code);

    // Users. Numbers are 1 to 999; names are unique without regard to case.
    bool AddUser(const StoredUser& user);
    bool SetPassword(int number, std::string_view password);
    // The user when the name exists, the password matches and, for a
    // temporary user, `caller` is the process that created it.
    std::optional<StoredUser> VerifyLogin(std::string_view name, std::string_view password,
                                          const ProcessIdentity& caller);
    std::optional<StoredUser> UserByNumber(int number);
    std::optional<StoredUser> UserByName(std::string_view name);
    std::vector<StoredUser> Users();
    bool RemoveUser(int number);

    // Programs.
    bool AddProgram(const StoredProgram& program);  // replaces one of the same key
    bool SetProgramAttribute(std::string_view key, std::string_view name, std::string_view value);
    std::vector<StoredProgram> Programs();
    std::optional<StoredProgram> ProgramByKey(std::string_view key);
    bool Grant(int user, std::string_view key);
    std::vector<StoredProgram> GrantedPrograms(int user);
    bool GrantFolder(const FolderRight& right);
    std::vector<FolderRight> FolderRights();
    // True when `user` (a temporary user asks with the rights of user 0) may
    // use `folder` of `program_code`.
    bool FolderAllowed(const StoredUser& user, std::string_view program_code,
                       std::string_view folder);

    // Temporary users: a new user valid for the program of `program_id`, with
    // the lowest free number of 1 to 99 and its name as password. Empty when
    // the program is unknown or every number is taken.
    std::optional<StoredUser> NewTemporaryUser(int32_t program_id, const ProcessIdentity& owner);

    // Running programs. Start fails (without a call error) when another
    // process holds the program's exclusive lock or the user may not run
    // the program; `call_error` is set when the store itself failed.
    bool StartProgram(std::string_view key, const StoredUser& user, const ProcessIdentity& process,
                      bool* call_error);
    // Removes the running entry of `process` for the program, and the user
    // when it is temporary.
    bool EndProgram(std::string_view key, const StoredUser& user, const ProcessIdentity& process);
    std::vector<RunningEntry> Running();

    // Exclusive program locks.
    bool LockProgram(std::string_view key, int32_t program_id, int user, std::string_view user_name,
                     const ProcessIdentity& process);
    bool UnlockProgram(std::string_view key, const ProcessIdentity& process);
    // The live lock of the program, when there is one.
    std::optional<ProgramLock> LockOf(std::string_view key);
    std::vector<ProgramLock> Locks();
    // Clears the program's lock entries and "<key>.lck" files whose holder is
    // gone.
    bool ReleaseStaleLocks(std::string_view key);
    std::filesystem::path LockFilePath(std::string_view key) const;

    // Clears every entry of a process that has ended.
    std::optional<StaleCleared> ClearStale();

  private:
    UserStore(sqlite3* db, std::filesystem::path folder);
    bool Exec(const char* sql);
    bool Fail(std::string_view what);
    // Inserts a row of the running programs or of the program locks (the
    // statement's seven values: program, user, name, host, pid, start, now);
    // on failure the error is kept and the transaction rolled back.
    bool InsertHolder(const char* statement, std::string_view program, int user,
                      std::string_view user_name, const ProcessIdentity& process);
    bool Begin();
    bool Commit();
    void Rollback();
    bool ClearStaleLocked(StaleCleared* counts);
    std::string HashSecret(std::string_view secret);
    std::string HashSecret(std::string_view secret, HashCost cost);

    sqlite3* db_ = nullptr;
    std::filesystem::path folder_;
    std::string error_;
    HashCost cost_ = DefaultHashCost();
};

// Programs of the suite by number: number 4 is the return program "760";
// number 16 the shared database "QSBD" (no year). Empty for other numbers.
std::string ProgramCode(int program_number);
// The program key of a program number and a year index: year index 1
// appends "2020", any other non-zero index "2019", 0 nothing.
std::string ProgramKey(int program_number, int year_index);

}  // namespace xfr::services
