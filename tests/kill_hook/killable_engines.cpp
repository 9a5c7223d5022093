// Linked into xfr760-killable only: every engine of the process made without
// a hook of its own (the run's, the process engine) takes the kill hook of
// XFR760_TEST_KILL_AT, so the whole-program kill tests can stop a run at a
// chosen step of a commit over several archives. The production xfr760 has
// the record manager's own DefaultCommitHook, which gives none.
#include "btrieve/commit_hook.hpp"
#include "kill_hook/kill_at_environment.hpp"

namespace xfr::btrieve {

std::function<void(const char*, int)> DefaultCommitHook() {
    return xfr::testing::KillHookFromEnvironment();
}

}  // namespace xfr::btrieve
