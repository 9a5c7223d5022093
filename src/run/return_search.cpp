/*
 * Finds the return a record belongs to in the returns archive by equality reads on the identity
 * key, and keeps what later checks need. Search notes the returns archive's change stamp, then
 * SearchReturn calls ProbeReturn for each declaration type and sequence number it tries. A hit on
 * a closed return (status record position 76 "X") is set aside by position and used only when no
 * open return turns up. TakeParentKey writes the found return's number into the run's shared
 * return number and the area's parent key. ChangedSinceSearch and NothingFoundStillHolds compare
 * later state with the key and stamp that Search stored.
 */
#include "run/return_search.hpp"

#include "archive/access_layer.hpp"
#include "archive/documents.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "platform/number_images.hpp"

namespace xfr::run {

using archive::CurrentArchiveGuard;

// Without a work area nothing happens. Clears the record, position, changed flag and insertion
// flag; only the returns archive gets its parent key back, and only for a non-empty number.
void ResetArea(archive::ArchiveContext& ctx, int archive, const std::string& return_number) {
    if (!ctx.HasWorkArea(archive)) return;
    archive::ClearArea(ctx, archive);
    archive::ClearAreaPosition(ctx, archive);
    archive::ClearAreaChanged(ctx, archive);
    ctx.Area(archive).SetAreaIns(false);
    if (archive == kReturnsArchive && !return_number.empty()) {
        archive::SetParentKey(ctx, kReturnsArchive, return_number);
    }
}

// The guard makes `archive` current only for this read; only is_new == 0 from ReadDocumentRecord
// counts as found.
bool ReadReturnRecord(archive::ArchiveContext& ctx, int archive) {
    if (!ctx.HasWorkArea(archive)) return false;
    CurrentArchiveGuard guard(ctx, archive);
    int is_new = 0;
    archive::ReadDocumentRecord(ctx, 1, is_new);
    return is_new == 0;
}

bool ReturnClosed(archive::ArchiveContext& ctx) {
    // Callers must have read the status record into its work area first, as hit_is_open does.
    return ctx.Area(kStatusArchive).CampoString(76, 1, false) == "X";
}

ReturnSearch::ReturnSearch(archive::ArchiveContext& ctx, std::string& return_number)
    : ctx_(ctx), return_number_(return_number) {}

void ReturnSearch::TakeParentKey() {
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    // The return number is the first four characters of the key-1 value; a shorter key is taken
    // whole.
    return_number_ = archive::KeyFromRecord(ctx_, 1).substr(0, 4);
    archive::SetParentKey(ctx_, kReturnsArchive, return_number_);
}

SearchResult ReturnSearch::Search(const RecordHead& head) {
    // The stamp is taken before any probe, so a change committed during the search makes
    // NothingFoundStillHolds false.
    search_stamp_ = ReturnsStamp();
    search_hit_ = false;
    const SearchResult found = SearchReturn(head);
    // Cleared for every result and refilled only on a hit, so after kNotFound ChangedSinceSearch
    // compares against an empty key.
    found_key_.clear();
    if (found != SearchResult::kNotFound) {
        CurrentArchiveGuard guard(ctx_, kReturnsArchive);
        found_key_ = archive::KeyFromRecord(ctx_, kIdentityKey);
    }
    return found;
}

std::optional<std::uint64_t> ReturnSearch::ReturnsStamp() {
    std::uint64_t stamp = 0;
    if (archive::ChangeStamp(ctx_, kReturnsArchive, stamp) != 0) return std::nullopt;
    return stamp;
}

bool ReturnSearch::NothingFoundStillHolds(SearchResult found) {
    // A kNotFound search can still carry search_hit_, for example when it hit only closed returns
    // whose re-read by number failed; such a search never holds.
    if (found != SearchResult::kNotFound || search_hit_ || !search_stamp_) return false;
    return ReturnsStamp() == search_stamp_;
}

bool ReturnSearch::ChangedSinceSearch() {
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    return archive::KeyFromRecord(ctx_, kIdentityKey) != found_key_;
}

int16_t ReturnSearch::ProbeReturn(int type, int sequence, const RecordHead& head) {
    CurrentArchiveGuard guard(ctx_, kReturnsArchive);
    // Starts as key-not-found, so a probe sequence with no entries returns that.
    int16_t status = btrieve::kKeyNotFound;
    // The key is built once; each probe changes only its four leading
    // integers.
    std::string key = IdentityKey({0, 0, 0, 0}, head, sequence);
    std::string position, key_out;
    const auto probes = ProbeSequence(type);
    for (std::size_t p = 0; p < probes.size(); ++p) {
        for (std::size_t i = 0; i < probes[p].size(); ++i) {
            // Each integer takes two bytes at offset 2*i; the third one replaces bytes 4 and 5.
            key.replace(2 * i, 2, platform::MKI(probes[p][i]));
        }
        // Most probes miss: a key-only read answers them without moving a
        // record through the work area. A hit, an error and the last probe
        // are read whole, so the record is loaded, an error reported and a
        // miss leaves the work area as it always has.
        if (p + 1 < probes.size()) {
            // Only key-not-found skips to the next probe; any other status falls through to the
            // full read, which reports it.
            archive::SuppressErrorsGuard quiet(ctx_);
            if (archive::KeyEqual(ctx_, kIdentityKey, key, key_out) == btrieve::kKeyNotFound) {
                continue;
            }
        }
        status = archive::ReadEqual(ctx_, position, kIdentityKey, key, key_out);
        if (status == 0) {
            search_hit_ = true;
            // The position is stored so that later reads continue from the record hit.
            archive::SetAreaPosition(ctx_, kReturnsArchive, position);
            return 0;
        }
    }
    return status;
}

SearchResult ReturnSearch::SearchReturn(const RecordHead& head) {
    // A closed return that was hit: re-read by number, position remembered.
    std::string closed_position;
    // Runs after a probe hit. It takes the return's number and reads its status record. A closed
    // return is re-read by number on key 1 and its position kept, each closed hit overwriting the
    // last.
    auto hit_is_open = [&]() {
        TakeParentKey();
        ResetArea(ctx_, kStatusArchive, return_number_);
        ReadReturnRecord(ctx_, kStatusArchive);
        if (!ReturnClosed(ctx_)) return true;
        CurrentArchiveGuard guard(ctx_, kReturnsArchive);
        std::string position, key_out;
        if (archive::ReadEqual(ctx_, position, 1, return_number_, key_out) == 0) {
            closed_position = position;
        }
        return false;
    };
    // Later probes have moved the work area, so the last closed return is read back by position
    // and made current.
    auto reread_closed = [&]() {
        CurrentArchiveGuard guard(ctx_, kReturnsArchive);
        std::string key_out;
        archive::ReadByPosition(ctx_, closed_position, 1, key_out);
        archive::SetAreaPosition(ctx_, kReturnsArchive, closed_position);
        TakeParentKey();
    };

    // Any type outside 1 to 5, not only 0, takes the open search.
    const int t = head.declaration_type;
    if (t >= 1 && t <= 5) {
        ResetArea(ctx_, kReturnsArchive, return_number_);
        // A hit under the record's own type is taken without the closed check.
        if (ProbeReturn(t, 0, head) == 0) {
            TakeParentKey();
            return SearchResult::kFound;
        }
        for (int k = 1; k <= 5; ++k) {
            ResetArea(ctx_, kReturnsArchive, return_number_);
            // The first open hit under any of the five types, the record's own included, ends the
            // search.
            if (ProbeReturn(k, 0, head) == 0 && hit_is_open()) return SearchResult::kOtherType;
        }
        if (!closed_position.empty()) {
            reread_closed();
            return SearchResult::kClosedOtherType;
        }
        return_number_.clear();
        return SearchResult::kNotFound;
    }
    // Type 0: any type, any sequence number.
    for (int k = 1; k <= 5; ++k) {
        // Up to 500 ProbeReturn calls (5 types × 100 sequence numbers), with the area reset before
        // each.
        for (int j = 0; j <= 99; ++j) {
            ResetArea(ctx_, kReturnsArchive, return_number_);
            if (ProbeReturn(k, j, head) == 0 && hit_is_open()) return SearchResult::kFound;
        }
    }
    if (!closed_position.empty()) {
        reread_closed();
        // Unlike the typed search, a closed-only hit counts as kFound here.
        return SearchResult::kFound;
    }
    return_number_.clear();
    return SearchResult::kNotFound;
}

}  // namespace xfr::run
