// Module: STARTPR_.
#include "run/program_paths.hpp"

#include <algorithm>
#include <array>

namespace xfr::run {
namespace {

constexpr std::array<ForeignProgram, 8> kPrograms{{
    {"P19", 4, 2, "\\ARCHIVI\\xxx"},     // the return program of the previous year
    {"P20", 4, 1, "\\ARCHIVI\\xxx"},     // the return program of this year
    {"C19", 1, 2, "\\ARCHIVI\\xxx"},     // program 1, previous year
    {"C20", 1, 1, "\\ARCHIVI\\xxx"},     // program 1, this year
    {"B19", 2, 2, "\\ARCHIVI\\xxx"},     // program 2, previous year
    {"B20", 2, 1, "\\ARCHIVI\\xxx"},     // program 2, this year
    {"S20", 3, 1, "\\ARCHIVI\\xxx"},     // program 3, this year
    {"D00", 16, 0, "\\ARCHIVI\\xxxxx"},  // the shared-data program, five-character folders
}};

}  // namespace

std::span<const ForeignProgram> ForeignPrograms() { return kPrograms; }

std::string ForeignArchivePath(std::string_view program_code, std::string_view file_name,
                               const ProgramLookup& programs, std::string_view company_folder) {
    auto it = std::find_if(kPrograms.begin(), kPrograms.end(),
                           [&](const ForeignProgram& p) { return p.code == program_code; });
    if (it == kPrograms.end() || !programs) return {};
    std::optional<ProgramLocation> where = programs(it->program, it->year_index);
    if (!where) return {};

    std::string folder = where->ArchiveDrive + where->CompletePath;
    std::size_t start = folder.size();
    folder += it->subfolder;
    // The company name overwrites the x's of the subfolder from the first one,
    // never beyond the end: a shorter name leaves x's, a longer one is cut.
    std::size_t at = folder.find('x', start);
    if (at != std::string::npos) {
        std::size_t n = std::min(company_folder.size(), folder.size() - at);
        folder.replace(at, n, company_folder.substr(0, n));
    }
    return folder + "\\" + std::string(file_name);
}

}  // namespace xfr::run
