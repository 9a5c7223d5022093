#pragma once
// Paths of the suite's other programs.
// Module: STARTPR_.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace xfr::run {

// Where the user management says a program keeps its archives.
struct ProgramLocation {
    std::string ArchiveDrive;  // "X:"
    std::string CompletePath;  // "\ROOT\2019\760-2019"
};

// The user management's program record for (program number, year index);
// nullopt when it has none.
using ProgramLookup = std::function<std::optional<ProgramLocation>(int program, int year_index)>;

// One program code that catalogue locations may name.
struct ForeignProgram {
    std::string_view code;       // three characters, as the catalogue writes it
    int program;                 // program number of the user management
    int year_index;              // 0 no year, 1 this year, 2 the previous year
    std::string_view subfolder;  // below the program's folder; the x's take the company
};

// The fixed table of program codes.
std::span<const ForeignProgram> ForeignPrograms();

// The code of the previous year's return program.
inline constexpr std::string_view kPreviousYearProgram = "P19";

// The full path of archive `file_name` of another program of the suite: the
// program's ArchiveDrive & CompletePath & its archive subfolder, with the x's
// overwritten from the first one by `company_folder` (the previous year's
// company folder that the conversion check found), then "\" & the file name.
// Empty for a code outside the table or a program the user management lacks.
std::string ForeignArchivePath(std::string_view program_code, std::string_view file_name,
                               const ProgramLookup& programs, std::string_view company_folder);

}  // namespace xfr::run
