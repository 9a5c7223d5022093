#pragma once
// The table update from the setup folder: when the build installed is newer
// than the build the archives were last brought up to, every table and
// release file listed in the setup description ("Setup.Xml") is copied into
// the tables, archive and shared-database folders under the exclusive program
// lock, with a log of every copy appended to "COPYTAB.LOG". The archive's
// version file records the build only when everything was copied, so a
// failed update is tried again by the next run.
// Module: LIB_COPYTAB.
#include <functional>
#include <string>

#include "platform/installation.hpp"
#include "services/message_table.hpp"

namespace xfr::services {

// What the update needs of the run. Folders are Windows paths; the run's
// folders are without drive letter, as the run keeps them.
struct SetupUpdateContext {
    platform::Installation installation{"/nonexistent"};
    MessageTable* messages = nullptr;  // required
    std::string archive_drive;         // "X:", the archive drive in use
    std::string year_folder;           // \ROOT\2020\760-2020
    std::string archive_folder;        // year folder & \ARCHIVI
    std::string tables_folder;         // year folder & \TABELLE
    std::string log_file;              // full Windows name of the log
    // The shared-database folders (full Windows paths): target and source
    // of the files marked "QUARDB". Empty when the shared database is not
    // known: such files then fail as missing.
    std::string shared_target;
    std::string shared_source;
    // The exclusive program lock (refusal shows its own message).
    std::function<bool()> lock_program;
    std::function<void()> unlock_program;
};

// Brings the tables up to the installed build. `program_drive` is the drive
// of the setup folder and of the installation's version file. Gives true
// when the run may go on (nothing to do, or everything copied).
bool UpdateTablesFromSetup(const SetupUpdateContext& context, const std::string& program_drive);

// Copies every file the setup description lists; folders are full Windows
// paths. Gives true when every file was copied; the archive version file
// then records `installed_version` and `installed_build`.
bool CopySetupFiles(const SetupUpdateContext& context, const std::string& setup_folder,
                    const std::string& archive_folder, const std::string& tables_folder,
                    const std::string& installed_version, const std::string& archive_version,
                    long installed_build, bool update);

// The integer value of a build text: leading blanks, an optional sign and
// the digits that follow; 0 when there are none.
long BuildNumber(const std::string& text);

}  // namespace xfr::services
