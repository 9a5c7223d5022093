#include "tools/admin/sample_sources.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

// The data folder as seen from the program folder; the build gives it
// (src/tools/CMakeLists.txt), this is the usual layout.
#ifndef XFR760_DATA_FROM_BIN
#define XFR760_DATA_FROM_BIN "../share/xfr760"
#endif

namespace xfr::tools {

namespace fs = std::filesystem;

bool IsSampleSourceFolder(const fs::path& dir) {
    std::error_code ec;
    return fs::is_directory(dir / "catalog" / "760", ec) &&
           fs::is_regular_file(dir / "sql" / "shared-tables.sql", ec);
}

std::optional<fs::path> FindSampleSources() {
    if (const char* env = std::getenv("XFR760_SAMPLE_SOURCES"); env != nullptr && *env) {
        if (IsSampleSourceFolder(env)) return fs::path(env);
        return std::nullopt;
    }
    std::error_code ec;
    std::vector<fs::path> starts;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed =
            (exe.parent_path() / XFR760_DATA_FROM_BIN / "sample").lexically_normal();
        if (IsSampleSourceFolder(installed)) return installed;
        starts.push_back(exe.parent_path());
    }
    fs::path cwd = fs::current_path(ec);
    if (!ec) starts.push_back(cwd);
    for (fs::path dir : starts) {
        for (int up = 0; up < 8 && !dir.empty(); ++up) {
            if (IsSampleSourceFolder(dir / "sample")) return dir / "sample";
            if (dir == dir.parent_path()) break;
            dir = dir.parent_path();
        }
    }
    return std::nullopt;
}

}  // namespace xfr::tools
