#pragma once
// Section RE with its ISA data: the "RE-ENTI" line (layout 807) into the RE
// record (archive 15) and the companion record it shares with section RG
// (archive 63).
// Module: QUADROE_.
#include "transfer/rule_engine.hpp"

namespace xfr::transfer {

inline constexpr int kReInput = 807;
inline constexpr int kReRecord = 15;
inline constexpr int kReCompanion = 63;

// The rule tables of the section, in the order they are applied.
const Table& ReTable15();
const Table& ReTable63();

// Transfers the current RE-ENTI line. A locked RE record (position 2730 "X")
// sets SectionStatus to 20 and writes nothing; otherwise the RE record and
// then the companion record are transferred.
void TrasfQuadroRE(SectionEnv& env);

}  // namespace xfr::transfer
