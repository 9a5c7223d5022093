// The link seam of the whole-program kill tests. Every Engine made without a
// commit_hook in its options takes the hook DefaultCommitHook gives. The
// record manager's own definition (commit_hook.cpp) gives none; the test
// build xfr760-killable links a definition of its own that reads
// XFR760_TEST_KILL_AT (tests/kill_hook, docs/btrieve.md), so the programs
// never read that variable.
#pragma once

#include <functional>

namespace xfr::btrieve {

std::function<void(const char* step, int index)> DefaultCommitHook();

}  // namespace xfr::btrieve
