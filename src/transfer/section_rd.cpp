// Module: QUADROD_.
#include "transfer/section_rd.hpp"

namespace xfr::transfer {

namespace {
constexpr int kRdForcedPosition = 38;
constexpr int kRdOwnPosition = 306;
}  // namespace

// Archive 110: 12-character amounts written with decimals 0; no value filter
// and no block condition.
const Table& RdTable110() {
    static const Table table = [] {
        constexpr int A = kRdRecord;
        Guard present = Present(66);  // 66/1 "X" with 160/6 filled, or new
        present.nonBlank = 160;
        present.nonBlankLen = 6;
        return Table{
            // 3.
            {A, present, {Text(68, 46, 1768), Text(160, 6, 1756)}, {117, 116}},
            // 4. (the targets of 244 and 268 are not in input order)
            {A,
             Always(),
             {Amount(172, 2004), Amount(196, 2020), Amount(220, 2036), Amount(244, 2068),
              Amount(268, 2052), Amount(292, 2084)},
             {128, 129, 131, 130, 132}},
        };
    }();
    return table;
}

void TrasfQuadroRD(SectionEnv& env) {
    SectionTransaction tx(env);
    // 1. and 2.
    tx.Reset({kRdRecord});
    tx.Read(kRdRecord);
    tx.Open(kRdRecord, kRdForcedPosition);
    tx.Apply(RdTable110());
    tx.Commit(kRdRecord, {kRdOwnPosition, "TIPODICH", -1, 0, 0, false});
    tx.Stamp();
    tx.Close({kRdRecord});
}

}  // namespace xfr::transfer
