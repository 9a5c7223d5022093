// The kill seam of the whole-program kill tests: a record-manager commit hook
// read from the environment. Built into the tests and into xfr760-killable
// only; the programs never read XFR760_TEST_KILL_AT.
#pragma once

#include <functional>

namespace xfr::testing {

// XFR760_TEST_KILL_AT="journal" or "commit:I", optionally followed by "@N":
// a hook that kills the process with SIGKILL at that step of its Nth End
// Transaction over several files (the first without "@N"); "commit:0@3" is
// right after the first file's commit of the third. Empty when the variable
// is unset or empty.
std::function<void(const char* step, int index)> KillHookFromEnvironment();

}  // namespace xfr::testing
