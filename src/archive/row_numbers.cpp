// The next free row number of a movement archive within the current document.
// Module: FORMROO_.
#include <cstdlib>

#include "archive/access_layer.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"

namespace xfr::archive {

// The row number is one more than the digits found at key offset `start`, taken `length`
// characters long; it is 1 when ReadFirst does not return 0, when no key is found or when the
// found key belongs to another document.
void NextRowNumber(ArchiveContext& ctx, int archive) {
    const int file = ctx.catalogue.TableFile(archive);
    const auto segs = ctx.catalogue.KeySegments(file, 1);
    // Flag 2 adds a second key segment before the row digits, and flag 4 gives them a length. With
    // neither flag, length stays 0 and the row is always 1.
    const bool fixed = (ctx.catalogue.TableFlags(archive) & 2) != 0;
    const bool rows = (ctx.catalogue.TableFlags(archive) & 4) != 0;
    std::size_t start = 0, length = 0, next = 0;
    if (!segs.empty()) {
        start = static_cast<std::size_t>(segs[0].length);
        next = 1;
        if (fixed && segs.size() > 1) {
            start += static_cast<std::size_t>(segs[1].length);
            next = 2;
        }
        if (rows && segs.size() > next) length = static_cast<std::size_t>(segs[next].length);
    }

    long row = 1;
    std::string position, first_key;
    if (ReadFirst(ctx, position, 1, first_key) == 0) {
        // KeyMov is set to `length` nines before DocumentKey builds the searched key, so the row
        // part of the search is at its highest value.
        ctx.Area(archive).SetKeyMov(std::string(length, '9'));
        const std::string searched = DocumentKey(ctx, 1);
        std::string found;
        if (KeyLessOrEqual(ctx, 1, searched, found) == 0 &&
            DocumentPart(ctx, found, 1) == DocumentPart(ctx, searched, 1)) {
            // Example: found key "AB0007" with start 2 and length 4 gives "0007" and row 8. Empty
            // digits make strtol return 0, so the row is 1.
            const std::string digits = start < found.size() ? found.substr(start, length) : "";
            row = std::strtol(digits.c_str(), nullptr, 10) + 1;
        }
    }
    SetRowNumber(ctx, archive, row);
}

}  // namespace xfr::archive
