#pragma once
// The schedule of non-operating companies, from the "RN-OPE" line (layout
// 827): three blocks of lines into archive 29 (companies, with the summary
// code and archive 361) or 27 (entities). Section RX, from the "RX-QUA" line
// (layout 834): its check field in the return status record, which also
// switches off the RG and RE amounts that need a blank position 1066.
#include <string>

#include "transfer/RuleEngine.hpp"

namespace xfr::transfer {

inline constexpr int kNonOperativeInput = 827;
inline constexpr int kRxInput = 834;

// The blocks A, B (each with the marks of A and B after B) and C of
// companies (archive 29) and entities (archive 27), and the archive-361 rows.
const Table& NonOperativeBlocksSoc();
const Table& NonOperativeBlocksEnti();
const Group& NonOperative361();

// The trimmed text's absolute value; 0 when it is empty.
double ValoreAssoluto(const std::string& text);

void TrasfNonOperativeSoc(SectionEnv& env);
void TrasfNonOperativeEnti(SectionEnv& env);

// `tipoModello` 0 companies, otherwise entities.
void TrasfQuadroRX(SectionEnv& env, int tipoModello);

}  // namespace xfr::transfer
