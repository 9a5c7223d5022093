#pragma once
// Section RF: the "RF-QUA" line (layout 802) into the RF group of a return -
// the RF record (archive 72), the model records (39 companies, 63 entities),
// the further records 302, 92 and 280 - and the rows of "RF-ALTA" (layout
// 831, archive 326) and "RF-EROG" (layout 833, archive 128), which hang
// under the return's archive 39 record.
//
// Every rule of the "RF-QUA" tables passes its value through the value
// filter with its own source field; a value that does not apply to the
// return's subject type clears ValuesCongruent, and from then on no commit
// of the group writes anything.
// Module: QUADROF_.
#include <string>

#include "transfer/rule_engine.hpp"

namespace xfr::transfer {

inline constexpr int kRfInput = 802;
inline constexpr int kRfAltaInput = 831;
inline constexpr int kRfErogInput = 833;

inline constexpr int kRfRecord = 72;
inline constexpr int kRfModelCompanies = 39;
inline constexpr int kRfModelEntities = 63;
inline constexpr int kRf302 = 302;
inline constexpr int kRf92 = 92;
inline constexpr int kRf280 = 280;
inline constexpr int kRfAltaRows = 326;
inline constexpr int kRfErogRows = 128;

// The RF record's lock check-box: "X" = section RF locked.
inline constexpr int kRfLockPosition = 44;
// The input's skip mark (column 6465) and its source field.
inline constexpr int kRfSkipPosition = 12928;
inline constexpr int kRfSkipField = 574;
// The rows' origin integers, which tell the rows of a transfer from the
// user's own.
inline constexpr int kRfAltaOriginPosition = 148;
inline constexpr int kRfAltaOrigin = 2;
inline constexpr int kRfErogOriginPosition = 82;
inline constexpr int kRfErogOrigin = 1;

// The rule tables, in the order they are applied.
const Table& RfTable72();             // the RF record (phase 1)
const Table& RfOpzioni();             // the option rules of the RF record (phase 1)
const Table& RfModello(int subject);  // the model records (phase 2)
const Table& RfColonne(int subject);  // the two-column table of archive 39 (phase 2)
const Table& RfTable302();            // phase 3
const Table& RfTable92();             // phase 4
const Table& RfTable280();            // archive 280
const Table& RfAltaRow();             // one row of archive 326
const Table& RfErogRow();             // one row of archive 128

// Transfers the current "RF-QUA" line. A locked RF record sets
// SectionStatus to 17 and writes nothing; the input's skip mark transfers
// archive 280 only. Otherwise four phases (RF record, model records, 302,
// 92), each with its own commit and time stamp, then archive 280.
void TrasferisciRF(SectionEnv& env, const std::string& switch1, const std::string& switch2,
                   int subject);
// The parts of TrasferisciRF, on its transaction (new-status of the records).
void TrasferisciRFOpzioni(SectionTransaction& tx);
void TrasferisciRFModello(SectionTransaction& tx, int subject);
void TrasferisciRFColonne(SectionTransaction& tx, int subject);
void TrasferisciRF280(SectionEnv& env, int subject);

// Adds one row of archive 326 from the current "RF-ALTA" line / of archive
// 128 from the current "RF-EROG" line. A locked RF record sets
// SectionStatus to 17 and adds nothing.
void TrasferisciRFAlta(SectionEnv& env, int subject);
void TrasferisciRFErog(SectionEnv& env, int subject);

// Reads the return's RF record into a freshly reset work area and gives
// true when its lock is "X"; the work area is reset again afterwards.
bool RfBloccato(ReturnArchives& archives);

}  // namespace xfr::transfer
