/*
 * Adapts a user store to the suite's user-management component. `Initialize` opens the store only
 * after the access code checks, and every other call first needs that store through `Ready`.
 * Failures leave their text in `error_`. The component keeps the signed-in user (`current_`), the
 * user its locks are taken for (`acting_`) and this process's identity (`self_`), which marks its
 * own lock and program entries. Stored users and programs are turned into the component's plain
 * objects, with program collections keyed by the upper-cased key. The access code itself lives in
 * "usermgmt.ini" under the installation prefix.
 */
#include "services/user_component.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.hpp"
#include "platform/ini.hpp"

namespace xfr::services {
namespace {

std::string Upper(std::string_view s) { return platform::UpperCp1252(s); }

// "7602020.lck" -> "7602020".
std::string KeyOfLockFile(const std::string& lock_file) {
    // The suffix is compared ignoring case and is removed only when something comes before it, so
    // ".lck" alone stays as it is.
    if (lock_file.size() > 4 && Upper(lock_file.substr(lock_file.size() - 4)) == ".LCK") {
        return lock_file.substr(0, lock_file.size() - 4);
    }
    return lock_file;
}

ProgramCollection Collect(const std::vector<StoredProgram>& programs) {
    ProgramCollection out;
    // Keys are upper-cased, so two programs whose keys differ only in case share one entry, and
    // the later one wins.
    for (const auto& p : programs) out[Upper(p.Key())] = ToProgramObject(p);
    return out;
}

}  // namespace

std::string ProgramObject::getAttribute(std::string_view attribute) const {
    // The map is searched with the upper-cased name, so an attribute stored under any other case
    // is not found and gives an empty string.
    auto it = attributes.find(Upper(attribute));
    return it == attributes.end() ? std::string() : it->second;
}

ProgramObject ToProgramObject(const StoredProgram& p) {
    ProgramObject r;
    r.Key = p.code;
    r.Year = p.year;
    r.name = p.name;
    r.Id = p.id;
    r.CatLenght = p.cat_length;
    r.DatiDrive = p.dati_drive;
    r.ArchiveDrive = p.archive_drive;
    r.KeyDrive = p.key_drive;
    r.Drive = p.drive;
    r.CompletePath = p.complete_path;
    r.FileName = p.file_name;
    r.External = p.external;
    r.FlagProgram = p.flag_program;
    r.Icon16x16 = p.icon16;
    r.attributes = p.attributes;
    return r;
}

std::unique_ptr<UserStore> OpenCheckedStore(const platform::Installation& installation,
                                            const std::string& access_code,
                                            const std::string& database_path, std::string& error) {
    auto folder = installation.HostPath(database_path);
    if (!folder) {
        error = "Percorso dell'archivio utenti non valido: " + database_path;
        return nullptr;
    }
    // When the store fails to open, the error text comes from `Open` through the pointer.
    auto store = UserStore::Open(*folder, &error);
    if (!store) return nullptr;
    if (!store->CheckAccessCode(access_code)) {
        error = store->LastError();
        // No code at all: say where it should have come from rather than
        // call it wrong.
        if (access_code.empty()) {
            const std::filesystem::path file = AccessCodeFile(installation);
            const std::string shown = platform::Utf8ToCp1252(file.string());
            std::error_code ec;
            error = std::filesystem::exists(file, ec)
                        ? "Codice di accesso dell'archivio utenti mancante nel file " + shown
                        : "File " + shown +
                              " non trovato: manca il codice di accesso "
                              "dell'archivio utenti";
        }
        return nullptr;
    }
    return store;
}

StoreUserComponent::StoreUserComponent(platform::Installation installation)
    : installation_(std::move(installation)), self_(ProcessIdentity::Current()) {}

bool StoreUserComponent::Initialize(const std::string& access_code,
                                    const std::string& database_path) {
    // Everything is dropped first, so a failed re-initialisation leaves the component not ready
    // and signed out.
    store_.reset();
    current_.reset();
    acting_.reset();
    store_ = OpenCheckedStore(installation_, access_code, database_path, error_);
    if (!store_) return false;
    // Entries of processes that have ended do not survive a new sign-in.
    store_->ClearStale();
    return true;
}

bool StoreUserComponent::Ready() {
    if (store_) return true;
    error_ = "Componente non inizializzato";
    return false;
}

std::optional<UserObject> StoreUserComponent::MakeUser(const StoredUser& u) {
    UserObject o;
    o.Number = u.number;
    o.name = u.name;
    o.Alias = u.alias;
    o.Ipovedente = u.visually_impaired;
    o.MaximizeWindow = u.maximize_window;
    o.ResizeWindow = u.resize_window;
    // `Id` repeats the user number.
    o.Id = u.number;
    o.Temporary = u.temporary;
    o.Programs = Collect(store_->GrantedPrograms(u.number));
    return o;
}

std::optional<StoredUser> StoreUserComponent::Stored(const UserObject& user) {
    if (!Ready()) return std::nullopt;
    auto u = store_->UserByNumber(user.Number);
    // The stored user must match both the number and the name, compared ignoring case. Otherwise
    // the object is treated as a user that does not exist.
    if (!u || Upper(u->name) != Upper(user.name)) {
        error_ = "Utente " + user.name + " inesistente";
        return std::nullopt;
    }
    return u;
}

std::optional<ProgramCollection> StoreUserComponent::GetAllPrograms() {
    if (!Ready()) return std::nullopt;
    return Collect(store_->Programs());
}

std::string StoreUserComponent::NewUserTemp(int32_t& id) {
    if (!Ready()) return {};
    auto u = store_->NewTemporaryUser(id, self_);
    if (!u) {
        error_ = store_->LastError();
        return {};
    }
    return u->name;
}

bool StoreUserComponent::Login(const std::string& user, const std::string& password) {
    if (!Ready()) return false;
    auto u = store_->VerifyLogin(user, password, self_);
    if (!u) {
        error_ = store_->LastError();
        return false;
    }
    // A sign-in sets both the signed-in user and the acting user.
    current_ = u;
    acting_ = u;
    return true;
}

std::optional<UserObject> StoreUserComponent::CurrentUser() {
    if (!Ready()) return std::nullopt;
    if (!current_) {
        error_ = "Nessun utente collegato";
        return std::nullopt;
    }
    return MakeUser(*current_);
}

std::optional<UserObject> StoreUserComponent::GetUserByNumber(int number) {
    if (!Ready()) return std::nullopt;
    auto u = store_->UserByNumber(number);
    if (!u) {
        error_ = store_->LastError();
        return std::nullopt;
    }
    // With nobody signed in, looking up a user makes that user the acting one, whose number and
    // name `LockProgram` then uses.
    if (!current_) acting_ = u;
    return MakeUser(*u);
}

std::string StoreUserComponent::GetAlias(int number) {
    if (!Ready()) return {};
    auto u = store_->UserByNumber(number);
    if (!u) {
        error_ = store_->LastError();
        return {};
    }
    return u->alias;
}

std::optional<ProgramCollection> StoreUserComponent::GetUserPrograms(int number) {
    if (!Ready()) return std::nullopt;
    if (!store_->UserByNumber(number)) {
        error_ = store_->LastError();
        return std::nullopt;
    }
    return Collect(store_->GrantedPrograms(number));
}

std::optional<ProgramObject> StoreUserComponent::GetUnknownProgram(const std::string& key) {
    if (!Ready()) return std::nullopt;
    auto p = store_->ProgramByKey(key);
    if (!p) {
        error_ = store_->LastError();
        return std::nullopt;
    }
    return ToProgramObject(*p);
}

int StoreUserComponent::GetUserBrightness(const std::string& user_name) {
    // Two separate sentinels are used: -10000 means the component is not ready and -9999 means the
    // user is unknown.
    if (!Ready()) return -10000;
    auto u = store_->UserByName(user_name);
    if (!u) {
        error_ = store_->LastError();
        return -9999;
    }
    return u->brightness;
}

bool StoreUserComponent::GetUserResizeGrid(const std::string& user_name) {
    if (!Ready()) return false;
    auto u = store_->UserByName(user_name);
    // An unknown user simply gives false, and no error is recorded.
    return u && u->resize_grid;
}

bool StoreUserComponent::ReleaseLockFiles(const std::string& key) {
    if (!Ready()) return false;
    if (!store_->ReleaseStaleLocks(key)) {
        error_ = store_->LastError();
        return false;
    }
    return true;
}

bool StoreUserComponent::LockFileExists(const std::string& lock_file) {
    if (!Ready()) return false;
    auto lock = store_->LockOf(KeyOfLockFile(lock_file));
    // Only a lock held by another process counts, where host or pid differ. A lock this process
    // holds reads as absent.
    return lock && !(lock->process.host == self_.host && lock->process.pid == self_.pid);
}

std::string StoreUserComponent::GetLockUserName(const std::string& lock_file) {
    if (!Ready()) return {};
    auto lock = store_->LockOf(KeyOfLockFile(lock_file));
    return lock ? lock->user_name : std::string();
}

bool StoreUserComponent::StartProgram(bool& call_error, int process_id, const std::string& key,
                                      const UserObject& user) {
    // The flag starts as true, so any early exit reports a call error. Only the store's own call
    // can set another value.
    call_error = true;
    auto u = Stored(user);
    if (!u) return false;
    // The own identity is reused for this process's pid. Any other pid is resolved through
    // `OfPid`.
    ProcessIdentity process = process_id == self_.pid ? self_ : ProcessIdentity::OfPid(process_id);
    if (!store_->StartProgram(key, *u, process, &call_error)) {
        error_ = store_->LastError();
        return false;
    }
    return true;
}

bool StoreUserComponent::EndProgram(const std::string& key, const UserObject& user) {
    if (!Ready()) return false;
    // The stored user is built from the object's number, name and temporary flag, without looking
    // the user up first.
    StoredUser u;
    u.number = user.Number;
    u.name = user.name;
    u.temporary = user.Temporary;
    if (!store_->EndProgram(key, u, self_)) {
        error_ = store_->LastError();
        return false;
    }
    return true;
}

bool StoreUserComponent::LockProgram(const std::string& lock_file, int32_t id,
                                     const std::string& key) {
    if (!Ready()) return false;
    if (!acting_) {
        error_ = "Nessun utente collegato";
        return false;
    }
    // The lock file must name the same program as `key`, ignoring case and the ".lck" suffix. For
    // example, "7602020.LCK" matches "7602020".
    if (Upper(KeyOfLockFile(lock_file)) != Upper(key)) {
        error_ = "File di blocco " + lock_file + " diverso dal programma " + key;
        return false;
    }
    if (!store_->LockProgram(key, id, acting_->number, acting_->name, self_)) {
        error_ = store_->LastError();
        return false;
    }
    return true;
}

void StoreUserComponent::UnlockProgram(const std::string& key) {
    if (!Ready()) return;
    // A failed unlock only records the error, because the call returns nothing.
    if (!store_->UnlockProgram(key, self_)) error_ = store_->LastError();
}

bool StoreUserComponent::IsEnabledCatalogue(const UserObject& user, const std::string& folder,
                                            const std::string& program_code) {
    auto u = Stored(user);
    if (!u) return false;
    if (!store_->FolderAllowed(*u, program_code, folder)) {
        error_ = "Cartella " + folder + " non abilitata";
        return false;
    }
    return true;
}

// ---- the access code --------------------------------------------------------------

std::filesystem::path AccessCodeFile(const platform::Installation& installation) {
    return installation.Prefix() / "usermgmt.ini";
}

// The code is read from the "UserManagement" section, key "AccessCode".
std::string ReadAccessCode(const platform::Installation& installation) {
    return platform::ReadProfileString(AccessCodeFile(installation), "UserManagement",
                                       "AccessCode");
}

bool WriteAccessCode(const platform::Installation& installation, std::string_view code) {
    const auto file = AccessCodeFile(installation);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // Created for its owner only before anything is written into it; the
    // rewrite keeps the permission bits.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::fchmod(fd, 0600);
    ::close(fd);
    return platform::WriteProfileString(file, "UserManagement", "AccessCode", code);
}

}  // namespace xfr::services
