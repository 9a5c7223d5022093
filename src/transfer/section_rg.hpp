#pragma once
// Section RG with its ISA data: the "RG-ENTI" line (layout 806) into the RG
// record (archive 44), its companion record (63), its child record (315) and
// the ISA data record (244).
// Module: QUADROG_.
#include "transfer/rule_engine.hpp"

namespace xfr::transfer {

inline constexpr int kRgInput = 806;
inline constexpr int kRgRecord = 44;
inline constexpr int kRgCompanion = 63;
inline constexpr int kRgChild = 315;
inline constexpr int kRgIsa = 244;

// The rule tables of the section, in the order they are applied.
const Table& RgTable44();
const Table& RgTable63();
const Table& RgTable315();
const Table& RgTableIsa();

// Transfers the current RG-ENTI line. A locked RG record (position 44 "X")
// sets SectionStatus to 18 and writes nothing; otherwise the four records are
// transferred in turn and TrasfRGIsa runs last.
void TrasfQuadroRG(SectionEnv& env);
// The archive-244 part.
void TrasfRGIsa(SectionEnv& env);

}  // namespace xfr::transfer
