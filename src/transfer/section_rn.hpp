#pragma once
// The schedule of non-operating companies, from the "RN-OPE" line (layout
// 827): three blocks of lines into archive 29 (companies, with the summary
// code and archive 361) or 27 (entities). Section RX, the module's other
// procedure, is in section_rx.hpp.
// Module: QUADRON_.
#include <string>

#include "transfer/rule_engine.hpp"

namespace xfr::transfer {

inline constexpr int kNonOperativeInput = 827;

// The blocks A, B (each with the marks of A and B after B) and C of
// companies (archive 29) and entities (archive 27), and the archive-361 rows.
const Table& NonOperativeBlocksSoc();
const Table& NonOperativeBlocksEnti();
const Group& NonOperative361();

// The trimmed text's absolute value; 0 when it is empty.
double ValoreAssoluto(const std::string& text);

void TrasfNonOperativeSoc(SectionEnv& env);
void TrasfNonOperativeEnti(SectionEnv& env);

}  // namespace xfr::transfer
