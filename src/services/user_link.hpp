#pragma once
// The link to the suite's user management: where the user database is, the
// creation of the component, the two sign-ins (a temporary user for a program
// started by another program, or the user its caller has signed in), the
// program records and their drives, the end-of-program call, the exclusive
// program lock, company-folder rights and the link's own messages.
//
// One UserLink per process, owned by the run. What the link needs of the run
// (work-file names, the timing switch, the archive drive in use) comes
// through UserLinkEnvironment.
// Module: Lib_GESTUTE.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/installation.hpp"
#include "services/message_table.hpp"
#include "services/user_component.hpp"

namespace xfr::services {

// Numbers of the link's own messages.
enum UserMessage : int {
    kMsgOtherUsers = 90012,
    kMsgExclusiveOperation = 95052,
    kMsgCallError = 95158,
    kMsgTitleDiffers = 95179,
    kMsgWriteError = 95180,
    kMsgProgramNotEnabled = 95183,
    kMsgProgramMissing = 95184,
    kMsgTooManyUsers = 95185,
    kMsgNoAccess = 95187,
    kMsgNotAuthorised = 95223,
    kMsgNotAuthorisedTransfer = 95226,
};

// The text (Windows-1252, "%1" and "%2" unreplaced) and message-box style of
// a link message; any other number has an empty text and the error icon.
struct UserMessageText {
    std::string text;
    int style;
};
UserMessageText UserMessageOf(int number);

struct UserLinkEnvironment {
    platform::Installation installation{"/nonexistent"};
    MessageTable* messages = nullptr;  // required
    // The access code given to Initialize (the installation's setting).
    std::string access_code;
    std::string app_title = "XFR760";
    int process_id = 0;  // 0: this process
    // The current folder as a Windows path; empty: the process's own.
    std::string current_folder;
    // Creates the component; on failure gives null with a description and
    // an error number. Empty: the component on the user-management store.
    std::function<std::unique_ptr<UserComponent>(std::string& description, int& number)>
        create_component;
    // The run's work-file names (folder kind, base, extension, without user
    // number), on the archive drive in use.
    std::function<std::string(int kind, std::string_view base, std::string_view extension,
                              bool without_user)>
        work_file_name;
    // The timing switch and the keeping of the timing log's name.
    std::function<bool()> timing_enabled;
    std::function<void(std::string)> set_timing_log;
    // Replaces the run's archive drive with the program's.
    std::function<void(const std::string&)> set_archive_drive;
};

// The user's preferences as the sign-in reads them.
struct UserPreferences {
    std::string name;
    std::string alias;
    std::string password;  // always empty: the store keeps hashes only
    bool visually_impaired = false;
    bool maximize_window = false;
    int brightness = 0;
    bool resize_window = false;  // stored negated, as the suite keeps it
    bool resize_grid = false;
};

class UserLink {
  public:
    explicit UserLink(UserLinkEnvironment env);
    ~UserLink();
    UserLink(const UserLink&) = delete;
    UserLink& operator=(const UserLink&) = delete;

    // The user database folder from "DrvUte.ini" / "drvArc.ini" in the root
    // of the current folder. Empty after the fatal message of a missing
    // "drvArc.ini" (the program has been stopped).
    std::string UserDatabasePath();
    // Creates the component and initialises it; a failure shows message
    // 95158 (the program stops) and gives false.
    bool InitUserManagement(const std::string& database_path);
    // The sign-in of a program started by another program: a temporary user
    // for the program, signed in and registered as running.
    bool SignInForTransfer(int program_number, int year_index, const std::string& program_key_text);
    // The sign-in of a user the caller has already signed in.
    bool SignInByNumber(int user_number, int program_number, int year_index, bool apply_drives);
    // The record of a program, loaded once and kept. nullopt when the
    // component does not know the program.
    std::optional<ProgramObject> ProgramRecord(int program_number, int year_index);
    // Archive drive, key drive, program flag and no-space switch from the
    // run's program record.
    void ApplyProgramDrives();
    // The end-of-program call, made only when the program was started.
    void EndUserProgram();
    // The exclusive program lock; a refusal shows message 90012.
    bool LockWholeProgram();
    void UnlockWholeProgram();
    bool MayUseCompanyFolder(const std::string& folder, int program_number, int year_index,
                             bool show_message);
    // Shows a link message; gives true when it was a fatal one (the program
    // has been stopped).
    bool ShowUserMessage(int number, const std::string& text1 = "", const std::string& text2 = "");

    // The link state.
    int UserNumber() const { return user_number_; }
    const std::string& ProgramKey() const { return program_key_; }
    const std::string& ProgramCode() const { return program_code_; }
    bool ProgramStarted() const { return program_started_; }
    bool ByNumberMode() const { return by_number_; }
    bool CompanyRights() const { return company_rights_; }
    const UserPreferences& Preferences() const { return preferences_; }
    const std::string& ArchiveDrive() const { return archive_drive_; }
    const std::string& KeyDrive() const { return key_drive_; }
    const std::string& DataDrive() const { return data_drive_; }
    int ProgramFlag() const { return program_flag_; }
    bool NoSpace() const { return no_space_; }
    const std::string& ProgramIcon() const { return program_icon_; }
    // The timing log's name; empty when timing is off.
    const std::string& TimingLog() const { return timing_log_; }
    UserComponent* Component() { return component_.get(); }

  private:
    bool Fatal(int number, const std::string& t1, const std::string& t2 = "");
    void Warn(const std::string& text);
    void OpenTimingLog(int user_number);
    std::optional<ProgramCollection>& UserPrograms();

    UserLinkEnvironment env_;
    std::unique_ptr<UserComponent> component_;
    std::optional<UserObject> current_user_;
    int user_number_ = 0;
    int by_number_user_ = 0;
    std::string program_key_;
    std::string program_code_;
    bool program_started_ = false;
    bool by_number_ = false;
    bool company_rights_ = false;
    UserPreferences preferences_;
    std::string archive_drive_, key_drive_, data_drive_;
    int program_flag_ = 0;
    bool no_space_ = false;
    std::string program_icon_;
    std::string timing_log_;
    std::optional<ProgramCollection> user_programs_;
    std::map<std::string, ProgramObject> records_;
};

}  // namespace xfr::services
