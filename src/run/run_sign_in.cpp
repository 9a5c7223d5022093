/*
 * Builds the environment the user-management link works in, and runs the sign-in followed by the
 * table update. The environment's callbacks capture the RunState by reference, so the state must
 * outlive them. SignInAndUpdateTables registers the link's end-of-program call with the clean-up
 * steps before signing in. It then fills a setup context from the state and the link's program
 * records and updates the tables.
 */
#include "run/run_sign_in.hpp"

#include "run/startup.hpp"
#include "services/table_update.hpp"

namespace xfr::run {

services::UserLinkEnvironment MakeUserLinkEnvironment(RunState& state,
                                                      const std::string& current_folder) {
    services::UserLinkEnvironment env;
    env.installation = state.installation;
    env.messages = &state.messages;
    // The access code is read once, when the environment is built.
    env.access_code = services::ReadAccessCode(state.installation);
    env.current_folder = current_folder;
    env.work_file_name = [&state](int kind, std::string_view base, std::string_view extension,
                                  bool without_user) {
        return WorkFileName(state, kind, base, extension, without_user);
    };
    env.timing_enabled = [&state] { return RunProfile(state).TimingEnabled(); };
    // The sign-in swaps the archive drive through this callback.
    env.set_archive_drive = [&state](const std::string& drive) { state.archive_drive = drive; };
    return env;
}

SignInOutcome SignInAndUpdateTables(RunState& state, services::UserLink& link) {
    // Registered before the sign-in, so an orderly stop during it also ends the user program;
    // `link` must outlive the clean-up steps.
    state.cleanup.end_user_program = [&link] { link.EndUserProgram(); };

    // Step 5: the sign-in.
    if (state.options.UserNumber != 0) {
        state.current_user = state.options.UserNumber;
        if (!link.SignInByNumber(state.options.UserNumber, 4, 1, true)) {
            state.current_user = 0;
            // A refusal that set off the orderly stop through a fatal message counts as stopped,
            // any other as refused.
            return state.abort.Ran() ? SignInOutcome::kStopped : SignInOutcome::kRefused;
        }
    } else {
        if (!link.InitUserManagement(state.options.ArchiveDrive + "\\" + state.paths.Root)) {
            return SignInOutcome::kStopped;
        }
        if (!link.SignInForTransfer(4, 1, "XFRCONT")) {
            state.current_user = 0;
            return state.abort.Ran() ? SignInOutcome::kStopped : SignInOutcome::kRefused;
        }
        // With the temporary user, the number is known only after a successful sign-in.
        state.current_user = link.UserNumber();
    }

    // Step 6: the table update from the program's drive.
    auto program = link.ProgramRecord(4, 1);
    services::SetupUpdateContext ctx;
    ctx.installation = state.installation;
    ctx.messages = &state.messages;
    ctx.archive_drive = state.archive_drive;
    ctx.year_folder = state.paths.YearFolder;
    ctx.archive_folder = state.paths.ArchiveFolder;
    ctx.tables_folder = state.paths.TablesFolder;
    ctx.log_file = WorkFileName(state, kLogFolder, "COPYTAB", ".LOG", true);
    // Shared target and source are set only when program record 16/0 exists; the source is the
    // same path on the program's drive with "_SETUP" appended.
    if (auto shared = link.ProgramRecord(16, 0)) {
        ctx.shared_target = shared->ArchiveDrive + shared->CompletePath;
        ctx.shared_source = shared->Drive + shared->CompletePath + "_SETUP";
    }
    ctx.lock_program = [&link] { return link.LockWholeProgram(); };
    ctx.unlock_program = [&link] { link.UnlockWholeProgram(); };
    // Without a program record, the update gets an empty drive.
    if (!services::UpdateTablesFromSetup(ctx, program ? program->Drive : std::string())) {
        return SignInOutcome::kStopped;
    }
    return SignInOutcome::kReady;
}

}  // namespace xfr::run
