// The record manager's DefaultCommitHook: none. Alone in its unit, so that a
// program linking a definition of its own (the test build xfr760-killable)
// never takes this one from the library; weak, should both meet all the same.
#include "btrieve/commit_hook.hpp"

namespace xfr::btrieve {

__attribute__((weak)) std::function<void(const char*, int)> DefaultCommitHook() { return {}; }

}  // namespace xfr::btrieve
