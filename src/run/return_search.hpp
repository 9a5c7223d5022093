#pragma once
// The search of a record's return in the returns archive: up to six
// equality probes on the identity key per declaration type and sequence
// number, the typed search (types 1 to 5) and the open search (type 0),
// with the closed returns passed over; and what the run asks of a search
// afterwards: whether the return found changed before it was locked, and
// whether a search that found nothing still holds. Beside it, the reads of
// the current return's records by key 1 that the search and the run share.
#include <cstdint>
#include <optional>
#include <string>

#include "archive/archive_context.hpp"
#include "run/input_files.hpp"

namespace xfr::run {

// Archives the run reads and writes.
inline constexpr int kReturnsArchive = 1;
inline constexpr int kStatusArchive = 88;
inline constexpr int kStampArchive = 100;
inline constexpr int kIdentityKey = 22;

// The result of a return search.
enum class SearchResult {
    kNotFound,
    kFound,            // found under the record's type (or, for type 0, at all)
    kOtherType,        // found, open, under another declaration type
    kClosedOtherType,  // only closed returns of other types
};

// Resets the work area of `archive`; the returns archive's area keeps the
// current return's number (`return_number`, when not empty) as its parent key.
void ResetArea(archive::ArchiveContext& ctx, int archive, const std::string& return_number);
// Reads the current return's record of `archive` by key 1; true when it exists.
bool ReadReturnRecord(archive::ArchiveContext& ctx, int archive);
// True when the return status record in its work area marks the return closed
// (position 76 "X").
bool ReturnClosed(archive::ArchiveContext& ctx);

class ReturnSearch {
  public:
    // `return_number` is the run's current return number: a search sets it
    // to the number of the return it finds, and clears it when it finds none.
    ReturnSearch(archive::ArchiveContext& ctx, std::string& return_number);
    ReturnSearch(const ReturnSearch&) = delete;
    ReturnSearch& operator=(const ReturnSearch&) = delete;

    // The search, remembering the identity key of the return found and the
    // returns archive's change stamp as it started.
    SearchResult Search(const RecordHead& head);
    // The search alone: the typed search for types 1 to 5, the open search
    // for type 0.
    SearchResult SearchReturn(const RecordHead& head);
    // Up to six equality searches on the identity key; 0 = found, the
    // record in the returns archive's work area.
    int16_t ProbeReturn(int type, int sequence, const RecordHead& head);

    // True when the return's identity key (in the returns archive's work
    // area) is no longer the one the last Search found.
    bool ChangedSinceSearch();
    // True when a search made now would find nothing, as the last one did:
    // it hit no return, and no workstation committed a change of the returns
    // archive since it started.
    bool NothingFoundStillHolds(SearchResult found);

  private:
    // The returns archive's change stamp; none when it cannot be had.
    std::optional<std::uint64_t> ReturnsStamp();
    // Takes the found record's number as the current return and as the
    // parent key of the returns archive's work area.
    void TakeParentKey();

    archive::ArchiveContext& ctx_;
    std::string& return_number_;
    std::string found_key_;  // identity key of the return the search found
    // The returns archive's change stamp as the last search started (none
    // when it could not be had), and whether that search hit a return.
    std::optional<std::uint64_t> search_stamp_;
    bool search_hit_ = false;
};

}  // namespace xfr::run
