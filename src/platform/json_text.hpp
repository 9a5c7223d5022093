#pragma once
// JSON string literals for the machine-readable outputs (the run's summary,
// the preview's lines, the admin tool's listings).
#include <string>
#include <string_view>

namespace xfr::platform {

// `utf8` between double quotes, with quotes, backslashes and control
// characters escaped: \b \f \n \r \t as such, the others (NUL and DEL
// included) as \u00XX.
std::string JsonQuoted(std::string_view utf8);

// The same for Windows-1252 bytes, converted to UTF-8 first.
std::string JsonQuotedCp1252(std::string_view cp1252);

}  // namespace xfr::platform
