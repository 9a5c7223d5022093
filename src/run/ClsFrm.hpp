#pragma once
// The form descriptor. The form library of the suite expects one on every
// form; of its properties this program uses the buffer state, which the run
// sets before a front-page transfer and the table writes read, and the list
// of archives of the current document.
#include <vector>

namespace xfr::run {

class ClsFrm {
  public:
    // Buffer states.
    static constexpr int kNewDocument = 1;       // records are inserted
    static constexpr int kExistingDocument = 2;  // records are updated
    static constexpr int kPreparedOnly = 4;      // prepared like 2, never written
    static constexpr int kInsertFailed = 999;    // never written

    int BufState = 0;
    // Archive numbers of the current document, in order; the first is the
    // document's main archive; a 0 ends the list.
    std::vector<int> ColTabDb;
};

}  // namespace xfr::run
