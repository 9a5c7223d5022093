#pragma once
// The long mode of the tests: `./scripts/test --long` (or XFR760_LONG=1 in the
// environment) runs the tests that take minutes, such as trials with several
// workstations, runs killed at many points, or big sample firms. A test of
// the long mode starts with XFR760_LONG_ONLY(); in the default run it is
// skipped, so that the default run stays fast.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace xfr::testing {

inline bool LongMode() {
    const char* v = std::getenv("XFR760_LONG");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace xfr::testing

#define XFR760_LONG_ONLY()                                                                 \
    do {                                                                                   \
        if (!::xfr::testing::LongMode()) GTEST_SKIP() << "long mode only (XFR760_LONG=1)"; \
    } while (0)
