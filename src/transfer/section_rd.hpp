#pragma once
// Section RD: the "RD-ENTI" line (layout 818) into the RD record (archive
// 110). The section has no lock and no report status of its own.
// Module: QUADROD_.
#include "transfer/rule_engine.hpp"

namespace xfr::transfer {

inline constexpr int kRdInput = 818;
inline constexpr int kRdRecord = 110;

// The rule table of the section, in the order it is applied.
const Table& RdTable110();

// Transfers the current RD-ENTI line.
void TrasfQuadroRD(SectionEnv& env);

}  // namespace xfr::transfer
