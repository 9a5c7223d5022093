// Module: Lib_GESTUTE.
#include "services/user_link.hpp"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/codepage.hpp"
#include "platform/ini.hpp"
#include "platform/message_box.hpp"
#include "platform/system.hpp"

namespace xfr::services {
namespace {

using platform::kMbIconError;
using platform::kMbIconWarning;
using platform::kMbOk;

const char* const kCrLf = "\r\n";

// Upper-cases by Windows-1252 rules, so keys built here match the upper-cased keys of the
// component's program collections.
std::string Upper(std::string_view s) { return platform::UpperCp1252(s); }

// Pads with zeros to at least three digits: 7 gives "007", 42 gives "042", 1234 stays "1234".
std::string ThreeDigits(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%03d", n);
    return buf;
}

// Each search resumes after the inserted text, so a replacement that itself contains `what` is not
// scanned again: replacing "%1" with "%1x" in "a%1" gives "a%1x" and stops.
void ReplaceAll(std::string& text, std::string_view what, const std::string& with) {
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        at += with.size();
    }
}

}  // namespace

// Any number not listed gets an empty text with the error icon, which ShowUserMessage then treats
// as fatal and aborts on.
UserMessageText UserMessageOf(int number) {
    // Texts in Windows-1252: 0xE0 is "à", 0xE8 "è".
    switch (number) {
        case 90012:
            return {"Funzione non attivabile. Ci sono altri utenti!", kMbIconWarning};
        case 95052:
            return {"E' in corso un'operazione esclusiva sugli archivi dall'utente: %1",
                    kMbIconWarning};
        case 95158:
            return {std::string("Errore chiamata %1") + kCrLf + "(%2)", kMbIconError};
        case 95179:
            return {
                "Il valore della propriet\xE0 App.Title <%1> \xE8 diverso dal valore <%2> "
                "presente nella Radadevu Zazera.",
                kMbIconError};
        case 95180:
            return {"Errore di scrittura nella Radadevu Zazera del campo %1 , Valore [%2]",
                    kMbIconError};
        case 95183:
            return {std::string("l 'utente %1 non \xE8 abilitato ad utilizzare il programma %2.") +
                        kCrLf + "(Radadevu Zazera - Sezione Programmi)",
                    kMbIconWarning};
        case 95184:
            return {"Il programma %1 non \xE8 presente nella Radadevu Zazera.", kMbIconError};
        case 95185:
            return {"Numero utenti superiore a 99.", kMbIconError};
        case 95187:
            return {"L'utente %1 non ha l'accesso %2 nella Radadevu Zazera.", kMbIconWarning};
        case 95223:
            return {"L'utente %1 non ha l'autorizzazione a %2 nella Radadevu Zazera.",
                    kMbIconWarning};
        case 95226:
            return {std::string("l'utente %1 non ha l'autorizzazione a %2 nella Radadevu Zazera") +
                        kCrLf +
                        "(i dati trasferiti da/verso altre procedure non sono "
                        "inseriti/aggiornati).",
                    kMbIconWarning};
        default:
            return {"", kMbIconError};
    }
}

UserLink::UserLink(UserLinkEnvironment env) : env_(std::move(env)) {
    // Zero is resolved once, here, so StartProgram is always given a real process id.
    if (env_.process_id == 0) env_.process_id = platform::ProcessId();
}

UserLink::~UserLink() = default;

// "%1" is replaced before "%2", so a "%2" inside text1 is also replaced by text2. The message's
// style alone decides whether it is fatal: error-icon messages abort the program and give true,
// warnings give false.
bool UserLink::ShowUserMessage(int number, const std::string& text1, const std::string& text2) {
    UserMessageText m = UserMessageOf(number);
    ReplaceAll(m.text, "%1", text1);
    ReplaceAll(m.text, "%2", text2);
    env_.messages->MsgBox(m.text, kMbOk | m.style);
    if (m.style == kMbIconError) {
        env_.messages->Abort();
        return true;
    }
    return false;
}

// Always false, so a caller can write `return Fatal(...)`; every number passed to it here has the
// error style, so ShowUserMessage also aborts.
bool UserLink::Fatal(int number, const std::string& t1, const std::string& t2) {
    ShowUserMessage(number, t1, t2);
    return false;
}

void UserLink::Warn(const std::string& text) {
    env_.messages->MsgBox(text, kMbOk | kMbIconWarning);
}

// Prefers the environment's current folder and falls back to the installation's. An empty result
// means the program has already been aborted.
std::string UserLink::UserDatabasePath() {
    std::string current = env_.current_folder;
    if (current.empty()) current = env_.installation.CurrentFolder().value_or("");
    // The drive and the first folder level: up to and including the first
    // "\" from the fourth character on.
    std::string ini_folder;
    // Example: "C:\SUITE\PROG" searched from index 3 finds the "\" at index 8, giving "C:\SUITE\".
    // With no second "\", the folder stays empty and the files are named without a folder.
    if (current.size() >= 4) {
        std::size_t at = current.find('\\', 3);
        if (at != std::string::npos) ini_folder = current.substr(0, at + 1);
    }
    auto host = [&](const std::string& windows) {
        return env_.installation.HostPath(windows).value_or(std::filesystem::path());
    };
    std::error_code ec;
    std::string drive;
    const std::string drv_ute = ini_folder + "DrvUte.ini";
    const auto drv_ute_host = host(drv_ute);
    // DrvUte.ini counts only when it exists and is not empty; otherwise, or when its value is
    // empty, drvArc.ini is read instead.
    if (!drv_ute_host.empty() && std::filesystem::is_regular_file(drv_ute_host, ec) &&
        std::filesystem::file_size(drv_ute_host, ec) > 0) {
        drive = platform::ReadProfileString(drv_ute_host, "Drive", "DbUtenti", "", 100);
    }
    if (drive.empty()) {
        const std::string drv_arc = ini_folder + "drvArc.ini";
        const auto drv_arc_host = host(drv_arc);
        // A missing drvArc.ini is the one fatal case: message, abort, empty path.
        if (drv_arc_host.empty() || !std::filesystem::is_regular_file(drv_arc_host, ec)) {
            env_.messages->MsgBox(
                "File " + drv_arc + " non trovato." + kCrLf +
                    "E' necessario disinstallare dal pannello di controllo il programma" + kCrLf +
                    "Radadevu Zazera e reinstallare una qualsiasi procedura.",
                kMbOk | kMbIconError);
            env_.messages->Abort();
            return {};
        }
        drive = platform::ReadProfileString(drv_arc_host, "Drive", "ArchiviUNC");
    }
    // Drops the drive letter and colon of the folder: drive "\\srv\share" with "C:\SUITE\" gives
    // "\\srv\share\SUITE\"; an empty folder gives the drive alone.
    std::string rest = ini_folder.size() >= 2 ? ini_folder.substr(2) : std::string();
    return drive + rest;
}

bool UserLink::InitUserManagement(const std::string& database_path) {
    std::string description;
    int number = 0;
    if (env_.create_component) {
        // Only the injected factory fills description and number; a null from it is reported with
        // them.
        component_ = env_.create_component(description, number);
    } else {
        component_ = std::make_unique<StoreUserComponent>(env_.installation);
    }
    if (!component_) {
        return Fatal(kMsgCallError, "Creazione oggetto RadadevuZazera.Interface",
                     description + " " + std::to_string(number));
    }
    // Initialize gets the environment's access code; its reason comes from LastError.
    if (!component_->Initialize(env_.access_code, database_path)) {
        return Fatal(kMsgCallError, "RadadevuZazera.Initialize", component_->LastError());
    }
    return true;
}

// Loaded on first need and kept: in by-number mode the component is asked, otherwise the signed-in
// user's Programs are copied. It stays nullopt, and is asked again on the next call, when the
// lookup fails or nobody is signed in; both sign-ins reset it when the user changes.
std::optional<ProgramCollection>& UserLink::UserPrograms() {
    if (!user_programs_) {
        if (by_number_) {
            user_programs_ = component_->GetUserPrograms(by_number_user_);
        } else if (current_user_) {
            user_programs_ = current_user_->Programs;
        }
    }
    return user_programs_;
}

std::optional<ProgramObject> UserLink::ProgramRecord(int program_number, int year_index) {
    const std::string key = Upper(services::ProgramKey(program_number, year_index));
    // The cache is checked before the component, so kept records are returned even without a
    // component.
    if (auto it = records_.find(key); it != records_.end()) return it->second;
    if (!component_ || key.empty()) return std::nullopt;
    std::optional<ProgramObject> record;
    if (auto& programs = UserPrograms()) {
        if (auto it = programs->find(key); it != programs->end()) record = it->second;
    }
    // Programs the user is not granted are asked for separately; only found records are kept, so a
    // miss asks again next time.
    if (!record) record = component_->GetUnknownProgram(key);
    if (record) records_[key] = *record;
    return record;
}

void UserLink::ApplyProgramDrives() {
    // The drives always come from the record of program 4, year index 1, whichever program signed
    // in.
    auto record = ProgramRecord(4, 1);
    if (!record) return;
    archive_drive_ = record->ArchiveDrive;
    key_drive_ = record->KeyDrive;
    program_flag_ = record->FlagProgram;
    if (env_.set_archive_drive) env_.set_archive_drive(archive_drive_);
    // Cleared first, so a missing callback or file leaves false rather than an earlier value.
    no_space_ = false;
    if (env_.work_file_name) {
        std::string name = env_.work_file_name(3, "NOSPACE", ".INI", true);
        if (auto host = env_.installation.HostPath(name)) {
            std::error_code ec;
            no_space_ = std::filesystem::exists(*host, ec);
        }
    }
}

void UserLink::OpenTimingLog(int user_number) {
    // Both the switch callback and its answer must be present; otherwise the log name keeps its
    // previous value.
    if (!env_.timing_enabled || !env_.timing_enabled()) return;
    if (!env_.work_file_name) return;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // POSIX localtime_r fills the local stamp without shared static state.
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    const std::string user = ThreeDigits(user_number);
    // The base carries its own "\" and the user number is appended as for
    // every work file.
    timing_log_ = env_.work_file_name(0, "\\LOG_TIMING_" + user + "_" + stamp + user, ".CSV", true);
    if (env_.set_timing_log) env_.set_timing_log(timing_log_);
}

bool UserLink::SignInForTransfer(int program_number, int year_index,
                                 const std::string& program_key_text) {
    (void)program_key_text;  // names the caller's entry; the component needs no more
    if (!component_) {
        return Fatal(kMsgCallError, "RadadevuZazera.Interface", "Componente non inizializzato");
    }
    const std::string key = services::ProgramKey(program_number, year_index);

    // 1. The Id of the program.
    auto all = component_->GetAllPrograms();
    std::optional<int32_t> id;
    if (all) {
        // The list is keyed upper-case; a failed list or a missing key ends in fatal message
        // 95184.
        if (auto it = all->find(Upper(key)); it != all->end()) id = it->second.Id;
    }
    if (!id) {
        return Fatal(kMsgProgramMissing, "ID ProgramKey = " + std::to_string(program_number) +
                                             "  ID ProcAnno = " + std::to_string(year_index));
    }

    // 2. A temporary user for that program.
    int32_t program_id = *id;
    std::string temp_user = component_->NewUserTemp(program_id);
    // An empty name is the component's failure, shown as the too-many-users message.
    if (temp_user.empty()) return Fatal(kMsgTooManyUsers, "");

    // 3. Sign in as the temporary user.
    if (!component_->Login(temp_user, temp_user)) return false;

    // 4. The user and the program record.
    current_user_ = component_->CurrentUser();
    if (!current_user_) {
        Warn(component_->LastError());
        return false;
    }
    // The user just changed, so the kept program list and records are dropped before the record is
    // looked up.
    user_programs_.reset();
    records_.clear();
    program_code_ = services::ProgramKey(program_number, 0);
    program_key_ = key;
    auto record = ProgramRecord(program_number, year_index);
    // The record found must carry the requested key, compared without regard to case.
    if (!record || Upper(record->Key + record->Year) != Upper(program_key_)) {
        return Fatal(kMsgProgramMissing, env_.app_title);
    }

    // 5. Rights and preferences.
    company_rights_ = record->CatLenght > 0;
    preferences_ = {};
    preferences_.name = current_user_->name;
    preferences_.alias = current_user_->Alias;
    preferences_.password = current_user_->Password;
    preferences_.visually_impaired = current_user_->Ipovedente;
    preferences_.maximize_window = current_user_->MaximizeWindow;
    int brightness = component_->GetUserBrightness(current_user_->name);
    // The two failure values become brightness 0 after a warning.
    if (brightness == -10000 || brightness == -9999) {
        Warn("Errore chiamata RadadevuZazera.UserBrightness (Get) " + component_->LastError());
        brightness = 0;
    }
    preferences_.brightness = brightness;
    preferences_.resize_window = !current_user_->ResizeWindow;
    preferences_.resize_grid = component_->GetUserResizeGrid(current_user_->name);

    // 6. No menu host program runs this program: clear its lock files, refuse
    // while another user holds an exclusive operation, register the start.
    if (!component_->ReleaseLockFiles(program_key_)) {
        return Fatal(kMsgCallError, "RadadevuZazera.ReleaseLockFiles", component_->LastError());
    }
    if (component_->LockFileExists(program_key_ + ".lck")) {
        ShowUserMessage(kMsgExclusiveOperation, component_->GetLockUserName(program_key_ + ".lck"));
        return false;
    }
    bool call_error = false;
    // call_error separates a failed call (fatal) from a refusal (a warning and false).
    if (!component_->StartProgram(call_error, env_.process_id, program_key_, *current_user_)) {
        if (call_error) {
            return Fatal(kMsgCallError, "RadadevuZazera.StartProgram", component_->LastError());
        }
        Warn(component_->LastError());
        return false;
    }

    // 7. Drives, icon, started.
    ApplyProgramDrives();
    program_icon_ = record->Icon16x16;
    // Set only after StartProgram succeeded, so EndUserProgram ends only programs this link
    // registered.
    program_started_ = true;
    data_drive_ = record->DatiDrive;

    // 8. Timing log.
    OpenTimingLog(current_user_->Number);

    // 9. Signed in.
    user_number_ = current_user_->Number;
    return true;
}

bool UserLink::SignInByNumber(int user_number, int program_number, int year_index,
                              bool apply_drives) {
    // 1. The component on the user database.
    std::string path = UserDatabasePath();
    // An empty path means UserDatabasePath has already aborted.
    if (path.empty()) return false;
    if (!InitUserManagement(path)) return false;

    // 2. The user, the program key and record.
    current_user_ = component_->GetUserByNumber(user_number);
    if (!current_user_) {
        Warn(component_->LastError());
        return false;
    }
    program_code_ = services::ProgramKey(program_number, 0);
    program_key_ = services::ProgramKey(program_number, year_index);
    preferences_ = {};
    preferences_.name = current_user_->name;
    // The alias comes from GetAlias, not from the user record.
    preferences_.alias = component_->GetAlias(user_number);
    // Set before ProgramRecord so UserPrograms asks the component for this user's programs.
    by_number_ = true;
    by_number_user_ = user_number;
    user_programs_.reset();
    records_.clear();
    auto record = ProgramRecord(program_number, year_index);
    if (!record || Upper(record->Key + record->Year) != Upper(program_key_)) {
        return Fatal(kMsgProgramMissing, env_.app_title);
    }
    // The caller has signed the user in, not for every program: the user
    // must be enabled for this one.
    auto& granted = UserPrograms();
    // A failed program list also counts as not enabled.
    if (!granted || granted->find(Upper(program_key_)) == granted->end()) {
        ShowUserMessage(kMsgProgramNotEnabled, current_user_->name, program_key_);
        return false;
    }
    data_drive_ = record->DatiDrive;

    // 3. Drives and timing log.
    if (apply_drives) ApplyProgramDrives();
    OpenTimingLog(user_number);
    user_number_ = user_number;
    return true;
}

void UserLink::EndUserProgram() {
    if (!program_started_ || !component_ || !current_user_) return;
    // Cleared before the call, so a failed EndProgram is warned about once and not retried.
    program_started_ = false;
    if (!component_->EndProgram(program_key_, *current_user_)) {
        Warn("RadadevuZazera.EndProgram " + component_->LastError());
    }
}

bool UserLink::LockWholeProgram() {
    int32_t id = 0;
    // The program's Id from the signed-in user's programs; 0 when the key is not among them.
    if (current_user_) {
        if (auto it = current_user_->Programs.find(Upper(program_key_));
            it != current_user_->Programs.end()) {
            id = it->second.Id;
        }
    }
    // A missing component and a refusal both show message 90012.
    if (!component_ || !component_->LockProgram(program_key_ + ".lck", id, program_key_)) {
        env_.messages->ShowMessage(kMsgOtherUsers);
        return false;
    }
    return true;
}

void UserLink::UnlockWholeProgram() {
    if (component_) component_->UnlockProgram(program_key_);
}

bool UserLink::MayUseCompanyFolder(const std::string& folder, int program_number, int year_index,
                                   bool show_message) {
    // Refused while no component exists or no sign-in has succeeded.
    if (!component_ || user_number_ == 0) return false;
    auto record = ProgramRecord(program_number, year_index);
    if (!record) return false;
    // Programs without a company catalogue allow every folder.
    if (record->CatLenght <= 0) return true;
    std::optional<UserObject> user =
        by_number_ ? component_->GetUserByNumber(by_number_user_) : current_user_;
    if (!user) return false;
    // The check gets the program code, the key with year index 0.
    if (component_->IsEnabledCatalogue(*user, folder, services::ProgramKey(program_number, 0))) {
        return true;
    }
    if (show_message) ShowUserMessage(kMsgNoAccess, user->name, "all'archivio di lavoro");
    return false;
}

}  // namespace xfr::services
