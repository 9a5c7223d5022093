#pragma once
// The suite's user-management component as the programs call it: sign-in,
// users, program records, program start and end, exclusive program locks.
// UserComponent is the interface (the calls the programs make, with their
// names); StoreUserComponent answers them from the user-management store.
// Boolean calls that fail leave their reason in LastError().
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/installation.hpp"
#include "services/user_store.hpp"

namespace xfr::services {

// A program's installation record.
struct ProgramObject {
    std::string Key;   // program code, "760"
    std::string Year;  // "2020"; Key & Year is the program key
    std::string name;
    int32_t Id = 0;
    int CatLenght = 0;      // > 0: the program keeps a catalogue of companies
    std::string DatiDrive;  // two characters each
    std::string ArchiveDrive;
    std::string KeyDrive;
    std::string Drive;
    std::string CompletePath;
    std::string FileName;
    bool External = false;
    int FlagProgram = 0;
    std::string Icon16x16;
    std::map<std::string, std::string> attributes;  // names upper-cased

    std::string ProgramKey() const { return Key + Year; }
    // A named attribute ("FileLav"), compared without regard to case; empty
    // when missing.
    std::string getAttribute(std::string_view attribute) const;
};

// Program records keyed by program key (upper-cased).
using ProgramCollection = std::map<std::string, ProgramObject>;

struct UserObject {
    int Number = 0;
    std::string name;
    std::string Alias;
    // The store keeps only password hashes: this is always empty.
    std::string Password;
    bool Ipovedente = false;
    bool MaximizeWindow = false;
    bool ResizeWindow = false;
    int32_t Id = 0;
    bool Temporary = false;
    ProgramCollection Programs;
};

class UserComponent {
  public:
    virtual ~UserComponent() = default;

    virtual bool Initialize(const std::string& access_code, const std::string& database_path) = 0;
    virtual std::optional<ProgramCollection> GetAllPrograms() = 0;
    // The name of a new temporary user for the program of `id`; empty on failure.
    virtual std::string NewUserTemp(int32_t& id) = 0;
    virtual bool Login(const std::string& user, const std::string& password) = 0;
    virtual std::optional<UserObject> CurrentUser() = 0;
    virtual std::optional<UserObject> GetUserByNumber(int number) = 0;
    virtual std::string GetAlias(int number) = 0;
    virtual std::optional<ProgramCollection> GetUserPrograms(int number) = 0;
    virtual std::optional<ProgramObject> GetUnknownProgram(const std::string& key) = 0;
    // -10000 and -9999 mean failure.
    virtual int GetUserBrightness(const std::string& user_name) = 0;
    virtual bool GetUserResizeGrid(const std::string& user_name) = 0;
    virtual bool ReleaseLockFiles(const std::string& key) = 0;
    // `lock_file`: the program key & ".lck".
    virtual bool LockFileExists(const std::string& lock_file) = 0;
    virtual std::string GetLockUserName(const std::string& lock_file) = 0;
    virtual bool StartProgram(bool& call_error, int process_id, const std::string& key,
                              const UserObject& user) = 0;
    virtual bool EndProgram(const std::string& key, const UserObject& user) = 0;
    virtual bool LockProgram(const std::string& lock_file, int32_t id, const std::string& key) = 0;
    virtual void UnlockProgram(const std::string& key) = 0;
    virtual bool IsEnabledCatalogue(const UserObject& user, const std::string& folder,
                                    const std::string& program_code) = 0;
    virtual std::string LastError() = 0;
};

// Opens the user-management store in the folder that `database_path` (a
// Windows path of the installation) names and checks the access code;
// nullptr, with `error` set, when either fails.
std::unique_ptr<UserStore> OpenCheckedStore(const platform::Installation& installation,
                                            const std::string& access_code,
                                            const std::string& database_path, std::string& error);

// The component on the user-management store. The database path given to
// Initialize is a Windows path of the installation (the store's folder). The
// access code must match the one the store was created with.
class StoreUserComponent : public UserComponent {
  public:
    explicit StoreUserComponent(platform::Installation installation);

    bool Initialize(const std::string& access_code, const std::string& database_path) override;
    std::optional<ProgramCollection> GetAllPrograms() override;
    std::string NewUserTemp(int32_t& id) override;
    bool Login(const std::string& user, const std::string& password) override;
    std::optional<UserObject> CurrentUser() override;
    std::optional<UserObject> GetUserByNumber(int number) override;
    std::string GetAlias(int number) override;
    std::optional<ProgramCollection> GetUserPrograms(int number) override;
    std::optional<ProgramObject> GetUnknownProgram(const std::string& key) override;
    int GetUserBrightness(const std::string& user_name) override;
    bool GetUserResizeGrid(const std::string& user_name) override;
    bool ReleaseLockFiles(const std::string& key) override;
    bool LockFileExists(const std::string& lock_file) override;
    std::string GetLockUserName(const std::string& lock_file) override;
    bool StartProgram(bool& call_error, int process_id, const std::string& key,
                      const UserObject& user) override;
    bool EndProgram(const std::string& key, const UserObject& user) override;
    bool LockProgram(const std::string& lock_file, int32_t id, const std::string& key) override;
    void UnlockProgram(const std::string& key) override;
    bool IsEnabledCatalogue(const UserObject& user, const std::string& folder,
                            const std::string& program_code) override;
    std::string LastError() override { return error_; }

  private:
    bool Ready();
    std::optional<UserObject> MakeUser(const StoredUser& u);
    std::optional<StoredUser> Stored(const UserObject& user);

    platform::Installation installation_;
    std::unique_ptr<UserStore> store_;
    std::optional<StoredUser> current_;
    // The user the exclusive lock names: the signed-in user, else the last
    // user asked for by number (a program signed in by its caller).
    std::optional<StoredUser> acting_;
    ProcessIdentity self_;
    std::string error_;
};

ProgramObject ToProgramObject(const StoredProgram& p);

// Where an installation keeps the access code that its programs give the
// component: the file "usermgmt.ini" of the prefix, section "UserManagement",
// key "AccessCode".
std::filesystem::path AccessCodeFile(const platform::Installation& installation);
std::string ReadAccessCode(const platform::Installation& installation);
// Writes the code (the file is readable by its owner only).
bool WriteAccessCode(const platform::Installation& installation, std::string_view code);

}  // namespace xfr::services
