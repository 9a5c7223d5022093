#pragma once
// The run's sign-in to the user management and the table update that
// follows it: what RunTransfer does after building its paths and resetting
// the record manager, before it loads the progress window.
#include <string>

#include "run/run_state.hpp"
#include "services/user_link.hpp"

namespace xfr::run {

// The link's view of the run: the run's work files and timing switch, the
// archive drive the sign-in replaces, the installation's access code. The
// timing log's name stays with the link.
// `current_folder` is the Windows path of the working folder (empty: the
// process's own).
services::UserLinkEnvironment MakeUserLinkEnvironment(RunState& state,
                                                      const std::string& current_folder = {});

enum class SignInOutcome {
    kReady,    // signed in, tables current
    kRefused,  // the sign-in was refused: the run ends without transferring
    kStopped,  // a fatal message stopped the program, or the table update failed
};

// Signs in (by user number when the caller passed one, else with a
// temporary user for "XFRCONT"), registers the end-of-program call with the
// orderly stop, and runs the table update with the program's drive. The
// archive drive in use is the program's afterwards.
SignInOutcome SignInAndUpdateTables(RunState& state, services::UserLink& link);

}  // namespace xfr::run
