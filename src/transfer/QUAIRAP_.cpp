#include "transfer/QUAIRAP_.hpp"

namespace xfr::transfer {

bool IrapBloccato(ReturnArchives& archives) {
    archives.ResetArea(kIrapRecord);
    archives.ReadKey1(kIrapRecord);
    const bool locked = archives.Text(kIrapRecord, kIrapLockPosition, 1) == "X";
    archives.ResetArea(kIrapRecord);
    return locked;
}

}  // namespace xfr::transfer
