// Section RX: the "RX-QUA" line into the return status record.
// Module: QUADRON_ (TrasfQuadroRX).
#include "transfer/section_rx.hpp"

namespace xfr::transfer {

void TrasfQuadroRX(SectionEnv& env, int tipoModello) {
    ReturnArchives& a = env.archives;
    SectionTransaction tx(env);
    constexpr int kRx = 32;
    // 1. Archive 32 as stored (or a new record), kept for the force-data merge.
    tx.Reset({kRx});
    tx.Read(kRx);
    tx.Open(kRx, 38);
    // 2.
    a.SetText(kStatusRecord, 80, 1, false, NormX(env.input.Text(66, 1)));
    a.SetText(kStatusRecord, 1066, 1, false, "X");
    a.SetText(kStatusRecord, 1068, 1, false, " ");
    a.SetText(kStatusRecord, 1070, 1, false, " ");
    const LocalTime now = env.clock ? env.clock() : SystemClock()();
    a.SetText(kStatusRecord, 3422, 8, true, DateDDMMYYYY(now));
    a.SetText(kStatusRecord, 3438, 6, true, TimeHHMMSS(now));
    // 3. Only the force-data merge can change archive 32 here.
    if (tx.Changed(kRx)) {
        SetSectionFlags(env, tipoModello == 0 ? 172 : 332, "TIPODICH");
        tx.Write(kRx);
    }
    // 4.
    tx.Close({kRx});
}

}  // namespace xfr::transfer
