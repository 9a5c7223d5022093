#pragma once
// Section AC: the rows of archive 81 (AC rows, one per fiscal code) from the
// "ACP-SOC" and "ACP-ENTI" lines, and the rows of archive 82 under them
// (AC-For rows) from the "ACF-SOC" and "ACF-ENTI" lines. The companies' and
// the entities' files share one layout; they differ in the return status
// record's own position (190 companies, 348 entities).
// Module: QUADROAC_.
#include <string>

#include "transfer/rule_engine.hpp"

namespace xfr::transfer {

inline constexpr int kAcRow = 81;
inline constexpr int kAcForRow = 82;
inline constexpr int kAcOwnCompanies = 190;
inline constexpr int kAcOwnEntities = 348;

// The rows of a new AC row (before its province name) and of an AC-For row:
// the rows written only to a new AC-For row, then the amount always written.
const Group& AcRowRules();
const Group& AcForNewRules();
const Group& AcForAmount();

// Reads the AC row of `codiceFiscale` by key 2 of archive 81; true when found,
// with `riga` its row number text. The area of 81 holds the row read.
bool CercaRigaAC(SectionEnv& env, const std::string& codiceFiscale, std::string& riga);
// Reads the AC-For row of `codiceFiscale` under the AC row in area 81 by key 2
// of archive 82; when found it is the current record of area 82.
bool CercaRigaACFor(SectionEnv& env, const std::string& codiceFiscale);

// Transfers the current ACP line: a new AC row, never an update. `province`
// gives a province code's name ("" when unknown).
void TrasfRigheAC(SectionEnv& env, int ownPosition, const RegionLookup& province);
// Transfers the current ACF line: the AC-For row's amount, creating the row,
// and its AC row (fiscal code only), when they are not there yet.
void TrasfRigheACFor(SectionEnv& env, int ownPosition);
// The AC-For row's fields: all of them for "I" (new row), the amount only
// for "A".
void DatiRigaACFor(SectionEnv& env, const std::string& modo);

}  // namespace xfr::transfer
