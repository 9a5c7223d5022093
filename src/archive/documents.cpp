// Module: INITCLSAREE_.
#include "archive/documents.hpp"

#include <string>

#include "archive/access_layer.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/message_box.hpp"
#include "services/message_table.hpp"

namespace xfr::archive {

namespace {

// Rebuilds the derived key fields of the current archive's record before a
// write. A context that was never given the deriver would store the record's
// search keys as they were: the write is refused (a failed write with
// status 41, operation not allowed) and the box says so once per archive and
// operation.
bool KeyFieldsDerived(ArchiveContext& ctx, uint16_t operation) {
    if (ctx.derive_key_fields) {
        ctx.derive_key_fields(ctx);
        return true;
    }
    const int archive = ctx.current_archive;
    if (ctx.FirstArchiveError(ctx.catalogue.TableFile(archive), operation,
                              btrieve::kOperationNotAllowed)) {
        ctx.messages.MsgBox("Record dell'archivio " + std::to_string(archive) +
                                " non scritto: campi chiave derivati non calcolati",
                            platform::kMbIconError);
    }
    // The counters record every refusal, including those for which the box is not shown again.
    ++ctx.failed_writes;
    ctx.last_failed_write = btrieve::kOperationNotAllowed;
    return false;
}

// The archives of the document up to the first 0.
std::vector<int> DocumentArchives(const ArchiveContext& ctx) {
    // Stops at the first 0 in ColTabDb and ignores any entries after it, so {5, 7, 0, 9} gives {5,
    // 7}.
    std::vector<int> out;
    for (int a : ctx.form.ColTabDb) {
        if (a == 0) break;
        out.push_back(a);
    }
    return out;
}

// Prepares one archive of an existing document; gives the status of its read.
int16_t PrepareExisting(ArchiveContext& ctx, int archive, int main) {
    // The key is built once from key 1 and used by every read below; the caller has already made
    // `archive` the current archive.
    const std::string k = DocumentKey(ctx, 1);
    std::string position, key_out;
    // The 8 bit of the main archive's table flags makes each archive be read again. The read goes
    // by the area's stored position when it has one, or else by an equal read on the document key.
    if (ctx.catalogue.TableFlags(main) & 8) {
        const std::string kept = GetAreaRecord(ctx, archive);
        int16_t s;
        if (AreaHasPosition(ctx, archive)) {
            position = GetAreaPosition(ctx, archive);
            s = ReadByPosition(ctx, position, 1, key_out);
        } else {
            s = ReadEqual(ctx, position, 1, k, key_out);
        }
        // On failure the record held before the read is put back and the position is left
        // unchanged; on success the position just read is stored.
        if (s != 0) {
            SetAreaRecord(ctx, archive, kept);
        } else {
            SetAreaPosition(ctx, archive, position);
        }
        return s;
    }
    // Without that flag, an area that already has a position is kept as it is and counts as read.
    if (AreaHasPosition(ctx, archive)) return 0;
    const bool movement = ctx.catalogue.TableIsMovement(main);
    std::string found;
    // The key is padded with NULs to the length of key 1 of the archive's file, so "A12" with a
    // key length of 6 becomes "A12" followed by three NULs.
    const std::string padded = [&] {
        std::string p = k;
        p.resize(static_cast<std::size_t>(KeyLength(ctx, ctx.catalogue.TableFile(archive), 1)),
                 '\0');
        return p;
    }();
    // Movement tables look for the first key at or after the document key and match only its
    // document part. Other tables need the whole padded key to be equal.
    const int16_t ks = movement ? KeyGreaterOrEqual(ctx, 1, k, found) : KeyEqual(ctx, 1, k, found);
    const bool same =
        ks == 0 &&
        (movement ? DocumentPart(ctx, found, 1) == DocumentPart(ctx, padded, 1) : found == padded);
    // When nothing matches, a blank record is started and inserted at once. The insert's status is
    // not passed on, so the caller sees 0.
    if (!same) {
        NewAreaRecord(ctx, archive);
        InsertCurrentRecord(ctx);
        return 0;
    }
    // The matched entry is read again as a record, so its position can be kept for the area.
    const int16_t s = movement ? ReadGreaterOrEqual(ctx, position, 1, k, key_out)
                               : ReadEqual(ctx, position, 1, k, key_out);
    if (s == 0) SetAreaPosition(ctx, archive, position);
    return s;
}

}  // namespace

void PrepareBuffers(ArchiveContext& ctx) {
    CurrentArchiveGuard guard(ctx);
    const std::vector<int> list = DocumentArchives(ctx);
    // State 1 starts new records, states 2 and 4 look up the stored ones, and any other state is
    // reported with message 90043.
    switch (ctx.form.BufState) {
        case 1:
            for (int a : list) {
                ctx.current_archive = a;
                NewAreaRecord(ctx, a);
            }
            break;
        case 2:
        case 4:
            for (int a : list) {
                ctx.current_archive = a;
                // This break leaves only the for loop, so archives after the first failed read are
                // not prepared.
                if (PrepareExisting(ctx, a, list.front()) != 0) break;
            }
            break;
        default:
            ctx.messages.ShowMessage(90043, std::to_string(ctx.form.BufState));
            break;
    }
}

void LoadDocumentRecord(ArchiveContext& ctx, int archive) {
    // An area that already has a position is left untouched, so its record is not read again.
    if (AreaHasPosition(ctx, archive)) return;
    CurrentArchiveGuard guard(ctx, archive);
    const int file = ctx.catalogue.TableFile(archive);
    // A file opened here is closed again at the end; a file the caller already had open stays
    // open.
    const bool opened_here = !ctx.IsOpen(file);
    if (opened_here) OpenArchiveFile(ctx, file, 0);
    std::string position, key_out;
    if (ReadEqual(ctx, position, 1, DocumentKey(ctx, 1), key_out) == 0) {
        SetAreaPosition(ctx, archive, position);
    } else {
        // When no record matches the document key, the area gets a new blank record instead.
        NewAreaRecord(ctx, archive);
    }
    if (opened_here && ctx.IsOpen(file)) CloseArchiveFile(ctx, file);
}

int16_t InsertCurrentRecord(ArchiveContext& ctx) {
    // States 4 and 999 write nothing and report success.
    if (ctx.form.BufState == 4 || ctx.form.BufState == 999) return 0;
    const int archive = ctx.current_archive;
    // A refused write returns before ClearAreaChanged, so the area stays marked as changed.
    if (!KeyFieldsDerived(ctx, btrieve::kOpInsert)) return btrieve::kOperationNotAllowed;
    std::string position, key_out;
    const int16_t s = InsertRecord(ctx, position, 1, key_out);
    if (s == 0) SetAreaPosition(ctx, archive, position);
    // The changed mark is cleared whatever the insert's status, so a failed insert no longer
    // counts as a change.
    ClearAreaChanged(ctx, archive);
    return s;
}

int16_t UpdateCurrentRecord(ArchiveContext& ctx) {
    if (ctx.form.BufState == 4) return 0;
    const int archive = ctx.current_archive;
    if (!KeyFieldsDerived(ctx, btrieve::kOpUpdate)) return btrieve::kOperationNotAllowed;
    if (!AreaHasPosition(ctx, archive)) {
        // Nothing can be written without the record's position; the message
        // also accompanies a changed record, so that its loss is not silent.
        ctx.messages.ShowMessage(90005);
        return 0;
    }
    std::string position = GetAreaPosition(ctx, archive);
    // Reading by position overwrites the area with the stored record, so the edited record is
    // saved first. The stored key is taken before the edited record is put back.
    const std::string kept = GetAreaRecord(ctx, archive);
    std::string stored_key;
    const int16_t r = ReadByPosition(ctx, position, 1, stored_key);
    const std::string stored = KeyFromRecord(ctx, 1);  // the stored record's key
    SetAreaRecord(ctx, archive, kept);
    if (r != 0) return r;
    std::string current = DocumentKey(ctx, 1);
    // The current key is padded or cut to the stored key's length, so the two document parts are
    // compared at the same length.
    current.resize(stored.size(), '\0');
    // A changed document part only raises message 90001; the update still goes ahead.
    if (DocumentPart(ctx, stored, 1) != DocumentPart(ctx, current, 1)) {
        ctx.messages.ShowMessage(90001, std::to_string(archive));
    }
    std::string key_out;
    int data_length = 0;
    const int16_t s = UpdateRecord(ctx, position, 1, key_out, data_length);
    ClearAreaChanged(ctx, archive);
    return s;
}

void WriteDocument(ArchiveContext& ctx) {
    CurrentArchiveGuard guard(ctx);
    const std::vector<int> list = DocumentArchives(ctx);
    if (list.empty()) return;
    bool changed = false;
    for (int a : list) {
        if (AreaChanged(ctx, a)) changed = true;
    }
    switch (ctx.form.BufState) {
        case 1:
            // A new document is written even when unchanged if its first archive is 2 or the main
            // archive. The main archive's record is updated and the other archives' records are
            // inserted.
            if (changed || list.front() == 2 || list.front() == ctx.main_archive) {
                for (int a : list) {
                    ctx.current_archive = a;
                    if (a == ctx.main_archive) {
                        UpdateCurrentRecord(ctx);
                    } else {
                        InsertCurrentRecord(ctx);
                    }
                }
            }
            break;
        case 2:
            // An existing document is rewritten only if some archive changed, and then every
            // archive is updated, not only the changed ones.
            if (changed) {
                for (int a : list) {
                    ctx.current_archive = a;
                    UpdateCurrentRecord(ctx);
                }
            }
            break;
        // Any other state, including 4, writes nothing.
        default:
            break;
    }
}

}  // namespace xfr::archive
