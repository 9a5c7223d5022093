#include "kill_hook/kill_at_environment.hpp"

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace xfr::testing {

std::function<void(const char*, int)> KillHookFromEnvironment() {
    const char* spec = std::getenv("XFR760_TEST_KILL_AT");
    if (!spec || !*spec) return {};
    std::string text = spec;
    int nth = 1;
    if (const auto at = text.find('@'); at != std::string::npos) {
        nth = std::atoi(text.c_str() + at + 1);
        text.resize(at);
    }
    std::string step = text;
    int index = -1;
    if (const auto colon = text.find(':'); colon != std::string::npos) {
        step = text.substr(0, colon);
        index = std::atoi(text.c_str() + colon + 1);
    }
    auto seen = std::make_shared<int>(0);
    return [step, index, nth, seen](const char* now, int i) {
        if (std::strcmp(now, "journal") == 0) ++*seen;
        if (step == now && (index < 0 || index == i) && *seen == nth) raise(SIGKILL);
    };
}

}  // namespace xfr::testing
