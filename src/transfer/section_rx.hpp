#pragma once
// Section RX, from the "RX-QUA" line (layout 834): its check field in the
// return status record, which also switches off the RG and RE amounts that
// need a blank position 1066; archive 32 changes only through the forced-data
// merge.
// Module: QUADRON_ (TrasfQuadroRX).
#include "transfer/rule_engine.hpp"

namespace xfr::transfer {

inline constexpr int kRxInput = 834;

// `tipoModello` 0 companies, otherwise entities.
void TrasfQuadroRX(SectionEnv& env, int tipoModello);

}  // namespace xfr::transfer
