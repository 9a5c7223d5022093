#pragma once
// Where xfr760-admin finds the sample sources: the catalogue sources
// (catalog/, with the places the program addresses in required.txt and
// requirements.tsv), messages.txt and sql/shared-tables.sql.
#include <filesystem>
#include <optional>

namespace xfr::tools {

// True when `dir` holds catalog/760 and sql/shared-tables.sql.
bool IsSampleSourceFolder(const std::filesystem::path& dir);

// $XFR760_SAMPLE_SOURCES; else the sources installed beside the executable
// (<prefix>/share/xfr760/sample for <prefix>/bin/xfr760-admin); else the
// folder "sample" of the first folder above the executable
// (build/bin/xfr760-admin lies two levels below the repository) or above the
// working folder that has one. nullopt when none is found.
std::optional<std::filesystem::path> FindSampleSources();

}  // namespace xfr::tools
