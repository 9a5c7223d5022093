// Building keys from the work areas: document keys, parent keys and the
// fixed parts that name an archive.
// Module: Lib_FORMKEY.
#include <cstdio>

#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"

namespace xfr::archive {

namespace {

// Tests one bit of the archive's layout flags: 2 marks a fixed part in the key and 4 marks a row
// number.
bool HasFlag(ArchiveContext& ctx, int archive, int bit) {
    return (ctx.catalogue.TableFlags(archive) & bit) != 0;
}

std::string ThreeDigits(int n) {
    char buf[16];
    // Pads with zeros to three digits, so 7 gives "007"; a larger number keeps all its digits
    // (1234 gives "1234").
    std::snprintf(buf, sizeof buf, "%03d", n);
    return buf;
}

}  // namespace

// The parent area's own parent key, followed by its custom and row parts when the parent's flags
// call for them.
std::string ParentKey(ArchiveContext& ctx) {
    const int parent = ctx.catalogue.TableParent(ctx.current_archive);
    // A parent of 0 or below means the archive has no parent, so the key is empty.
    if (parent <= 0) return {};
    ClsRs& p = ctx.Area(parent);
    std::string key = p.KeyPadre();
    if (HasFlag(ctx, parent, 2)) key += p.KeyCustom();
    if (HasFlag(ctx, parent, 4)) key += p.KeyMov();
    return key;
}

// The key number is not used. The parent key is stored in the current area only when it is not
// empty; the stored value is then read back, so with no parent the area's earlier parent key is
// kept.
std::string ArchiveKeyPart(ArchiveContext& ctx, int) {
    const int archive = ctx.current_archive;
    const std::string parent = ParentKey(ctx);
    if (!parent.empty()) SetParentKey(ctx, archive, parent);
    std::string key = GetParentKey(ctx, archive);
    if (HasFlag(ctx, archive, 2)) {
        std::string fixed;
        // Archives 202 and 213 use "088" as their fixed part and 207 uses "0880000". Any other
        // archive uses its own number, so archive 45 gives "045".
        if (archive == 202 || archive == 213) {
            fixed = "088";
        } else if (archive == 207) {
            fixed = "0880000";
        } else {
            fixed = ThreeDigits(archive);
        }
        SetCustomKey(ctx, archive, fixed);
        key += fixed;
    }
    return key;
}

std::string DocumentKey(ArchiveContext& ctx, int key) {
    const int archive = ctx.current_archive;
    const int file = ctx.catalogue.TableFile(archive);
    // File 1 takes the main archive's parent key, whatever key number is asked.
    if (file == 1) return GetParentKey(ctx, ctx.main_archive);
    // Files 18, 19 and 21 use only the three-digit archive number.
    if (file == 18 || file == 19 || file == 21) return ThreeDigits(archive);
    if (key != 1) return {};
    std::string k = ArchiveKeyPart(ctx, key);
    // With flag 4 the area's row number closes the key.
    if (HasFlag(ctx, archive, 4)) k += GetRowNumber(ctx, archive);
    return k;
}

std::string KeyFromRecord(ArchiveContext& ctx, int key) {
    const int archive = ctx.current_archive;
    std::string out;
    // The segments of the file's key are joined in catalogue order.
    for (const SegmentDescriptor& seg :
         ctx.catalogue.KeySegments(ctx.catalogue.TableFile(archive), key)) {
        out += GetAreaBytes(ctx, archive, seg.position, seg.length);
    }
    return out;
}

std::string FirstSegmentValue(ArchiveContext& ctx) {
    const int archive = ctx.current_archive;
    const auto segs = ctx.catalogue.KeySegments(ctx.catalogue.TableFile(archive), 1);
    // A key 1 with no segments gives an empty value.
    if (segs.empty()) return {};
    return GetAreaBytes(ctx, archive, segs.front().position, segs.front().length);
}

}  // namespace xfr::archive
