#pragma once
// Description files of the maintenance tool: the keyword=value text that
// `xbutil -create` turns into the record manager's Create buffer.
//
// A description file lists the file elements (record=, variable=, key=,
// page=, ...) and then, key by key, the elements of every segment
// (position=, length=, duplicates=, modifiable=, type=, ..., segment=).
// Keywords and values are accepted in either letter case; elements are
// separated by blanks, tabs or line ends; /* ... */ is a comment.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "btrieve/buffers.hpp"

namespace xfr::tools {

struct DescriptionResult {
    bool ok = false;
    btrieve::FileSpec spec;
    bool replace = false;  // replace=y: an existing file is replaced
    std::string error;     // "line N: ..." when !ok
};

// Reads an ACS file named by a name= element; nullopt when it cannot be
// read. The parser checks the size and signature itself.
using AcsLoader = std::function<std::optional<std::string>(const std::string& name)>;

DescriptionResult ParseDescription(std::string_view text, const AcsLoader& load_acs);

// Display name of an extended key type ("String", "Unsigned Binary", ...),
// "Type N" for a code without a name.
std::string KeyTypeName(uint8_t type, uint16_t flags);

}  // namespace xfr::tools
