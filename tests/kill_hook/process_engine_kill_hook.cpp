// Linked into xfr760-killable only: before main() runs, the process engine
// (the one BTRCALL uses) gets the kill hook of XFR760_TEST_KILL_AT, so the
// whole-program kill tests can stop a run at a chosen step of a commit over
// several archives. The production xfr760 has no such object.
#include <utility>

#include "btrieve/btrcall.hpp"
#include "kill_hook/kill_at_environment.hpp"

namespace {

[[maybe_unused]] const bool kInstalled = [] {
    if (auto hook = xfr::testing::KillHookFromEnvironment()) {
        xfr::btrieve::ProcessEngine().SetCommitHook(std::move(hook));
    }
    return true;
}();

}  // namespace
