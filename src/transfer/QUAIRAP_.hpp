#pragma once
// Section IS of the IRAP part of the return: the IRAP lock test that the run
// asks before it clears the rows of an earlier "IS-QUA" transfer.
#include "transfer/FieldTransfer.hpp"

namespace xfr::transfer {

// The IRAP record of the return (archive 40).
inline constexpr int kIrapRecord = 40;
// Position of the IRAP record's lock: "X" = the IRAP part is locked.
inline constexpr int kIrapLockPosition = 40;

// Reads the return's IRAP record into a freshly reset work area and gives
// true when its lock is "X"; the work area is reset again afterwards.
bool IrapBloccato(ReturnArchives& archives);

}  // namespace xfr::transfer
