#pragma once
// Reading one setting from the text of an ini-style settings file held in
// memory (the SQL access layer reads ServerConfig.ini this way).
#include <optional>
#include <string>
#include <string_view>

namespace xfr::services {

// The value of `key` in section `section` of `text`, or nullopt when the key is
// not found there. Lines end with CR LF (a lone LF ends a line too); the last
// line is read even without a line end. Every line is trimmed of blanks and
// tabs. A line "[...]" starts a section; the lines after it belong to the wanted
// section when it equals "[" + section + "]" without regard to case. Inside the
// wanted section the first line with "=" whose part before the first "=",
// trimmed, equals the key without regard to case gives the value: the part after
// that "=", trimmed. Lines without "=" are ignored; lines before the first
// section header belong to no section.
std::optional<std::string> ReadIniText(std::string_view text, std::string_view section,
                                       std::string_view key);

}  // namespace xfr::services
