#pragma once
// The former section EC: the "EC-SOC" line (layout 812, companies) or the
// "EC-ENTI" line (layout 813, entities) into the EC record (archive 31). The
// two files share one layout; some places are taken from company lines only.
// Module: QUADROEC_.
#include <utility>
#include <vector>

#include "transfer/rule_engine.hpp"

namespace xfr::transfer {

inline constexpr int kEcSocInput = 812;
inline constexpr int kEcEntiInput = 813;
inline constexpr int kEcRecord = 31;
// The input origins of TrasfQuadroEC.
inline constexpr int kEcFromCompanies = 0;  // EC-SOC
inline constexpr int kEcFromEntities = 1;   // EC-ENTI

// The rule table of the section, in the order it is applied; the groups for
// company lines only carry the origin 0.
const Table& EcTable31();

// The ranges of input field numbers that the filled indicator tests, in the
// order it tests them.
std::vector<std::pair<int, int>> EcFilledRanges(int origine);

// The filled indicator: true when a field of the input line in one of the
// ranges holds a value.
bool IndicatoreEC(SectionEnv& env, int origine);

// Transfers the current EC-SOC (origine 0) or EC-ENTI (origine 1) line.
void TrasfQuadroEC(SectionEnv& env, int origine);

}  // namespace xfr::transfer
