// Taking keys apart into their segments, and reading the records of the
// current document.
// Module: Lib_GETKEY.
#include <algorithm>

#include "archive/access_layer.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"

namespace xfr::archive {

namespace {

std::vector<SegmentDescriptor> Segs(ArchiveContext& ctx, int archive, int key) {
    return ctx.catalogue.KeySegments(ctx.catalogue.TableFile(archive), key);
}

std::string Sub(std::string_view s, std::size_t at, std::size_t len) {
    // A start past the end gives an empty string; substr cuts len down to what remains.
    if (at >= s.size()) return {};
    return std::string(s.substr(at, len));
}

bool HasFlag(ArchiveContext& ctx, int archive, int bit) {
    return (ctx.catalogue.TableFlags(archive) & bit) != 0;
}

// The current document's record was found: clear the changed flag, keep the
// position.
void Found(ArchiveContext& ctx, const std::string& position, int& is_new) {
    // Clearing the changed mark means the freshly read record does not count as edited.
    ClearAreaChanged(ctx, ctx.current_archive);
    SetAreaPosition(ctx, ctx.current_archive, position);
    is_new = 0;
}

// Sets is_new to 1, clears the changed mark and the position, and starts a new record in the area,
// so a later write treats it as a new record.
void PrepareNew(ArchiveContext& ctx, int& is_new) {
    const int archive = ctx.current_archive;
    is_new = 1;
    ClearAreaChanged(ctx, archive);
    ClearAreaPosition(ctx, archive);
    NewAreaRecord(ctx, archive);
}

// The key is padded with NULs, or cut, to the file's key length so it compares byte for byte with
// the keys the reads return.
std::string Padded(ArchiveContext& ctx, std::string_view key, int k) {
    std::string out(key);
    out.resize(
        static_cast<std::size_t>(KeyLength(ctx, ctx.catalogue.TableFile(ctx.current_archive), k)),
        '\0');
    return out;
}

}  // namespace

std::string FirstSegment(ArchiveContext& ctx, std::string_view key_text, int key) {
    const auto segs = Segs(ctx, ctx.current_archive, key);
    if (segs.empty()) return {};
    // A negative segment length counts as 0.
    return Sub(key_text, 0, static_cast<std::size_t>(std::max<int16_t>(0, segs[0].length)));
}

std::string SecondSegment(ArchiveContext& ctx, std::string_view key_text, int key) {
    // The second segment is taken only when the archive has flag 2; without it, DocumentPart is
    // the first segment alone.
    if (!HasFlag(ctx, ctx.current_archive, 2)) return {};
    const auto segs = Segs(ctx, ctx.current_archive, key);
    if (segs.size() < 2) return {};
    return Sub(key_text, static_cast<std::size_t>(std::max<int16_t>(0, segs[0].length)),
               static_cast<std::size_t>(std::max<int16_t>(0, segs[1].length)));
}

// This is the part that all records of one document share. With segments of 10 and 3 characters
// and flag 2, it is the first 13 characters.
std::string DocumentPart(ArchiveContext& ctx, std::string_view key_text, int key) {
    return FirstSegment(ctx, key_text, key) + SecondSegment(ctx, key_text, key);
}

std::string LastSegment(ArchiveContext& ctx, std::string_view key_text) {
    const std::size_t n =
        static_cast<std::size_t>(std::max(0, KeyShape(ctx, ctx.current_archive).last_length));
    // A key shorter than the last segment is returned whole.
    if (n >= key_text.size()) return std::string(key_text);
    return std::string(key_text.substr(key_text.size() - n));
}

KeyShapeInfo KeyShape(ArchiveContext& ctx, int archive) {
    const auto segs = Segs(ctx, archive, 1);
    KeyShapeInfo info;
    info.segments = static_cast<int>(segs.size());
    // A key with no segments leaves both counts at 0.
    if (!segs.empty()) info.last_length = segs.back().length;
    return info;
}

int16_t ReadDocumentRecord(ArchiveContext& ctx, int key, int& is_new) {
    const int archive = ctx.current_archive;
    is_new = 0;
    // An area that already has a position is kept as it is: nothing is read, the status is 0 and
    // is_new is 0.
    if (AreaHasPosition(ctx, archive)) return 0;
    const std::string asked = Padded(ctx, DocumentKey(ctx, key), key);
    std::string position, key_out;
    const int16_t s = ReadEqual(ctx, position, key, asked, key_out);
    // Only an exact match of the padded key counts as found. Any other outcome prepares a new
    // record and returns the read's status.
    if (s == 0 && key_out == asked) {
        Found(ctx, position, is_new);
    } else {
        PrepareNew(ctx, is_new);
    }
    return s;
}

int16_t ReadDocumentRecordFrom(ArchiveContext& ctx, int key, int& is_new) {
    const int archive = ctx.current_archive;
    is_new = 0;
    if (AreaHasPosition(ctx, archive)) return 0;
    // The search starts from the parent and fixed parts only, so the first record at or after them
    // is found.
    const std::string from = Padded(ctx, ArchiveKeyPart(ctx, key), key);
    std::string found;
    int16_t s = KeyGreaterOrEqual(ctx, key, from, found);
    // The found key is accepted only if its document part equals the searched one; it is then read
    // by equal to load the area.
    if (s == 0 && DocumentPart(ctx, found, key) == DocumentPart(ctx, from, key)) {
        std::string position, key_out;
        s = ReadEqual(ctx, position, key, found, key_out);
        if (s == 0) {
            Found(ctx, position, is_new);
            return s;
        }
    }
    PrepareNew(ctx, is_new);
    return s;
}

int16_t ReadNextDocumentRecord(ArchiveContext& ctx, int key, int& is_new) {
    const int archive = ctx.current_archive;
    is_new = 0;
    std::string current_key;
    // The current key comes from re-reading the area's record by its position.
    int16_t s = ReadByPosition(ctx, GetAreaPosition(ctx, archive), key, current_key);
    if (s == 0) {
        std::string position, next_key;
        s = ReadNext(ctx, position, key, current_key, next_key);
        // The next record counts only if it belongs to the same document.
        if (s == 0 && DocumentPart(ctx, next_key, key) == DocumentPart(ctx, current_key, key)) {
            Found(ctx, position, is_new);
            return s;
        }
    }
    // At the end of the document or on a failed read, a new record is prepared and the area's
    // position is cleared, so a following call reads from a failed position.
    PrepareNew(ctx, is_new);
    return s;
}

}  // namespace xfr::archive
