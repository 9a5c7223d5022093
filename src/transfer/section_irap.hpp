#pragma once
// The IRAP part of the return.
//
// - Sections IC and IE: "IC-SOC" (layout 803), "IC2-SOC" (804) and "IE-ENTI"
//   (808) into the IRAP record (archive 40). The run reads the IRAP record,
//   calls a transfer procedure and its marking procedure, and commits
//   (IRAP transaction); the procedures only write the work area.
// - Section IR of public administrations: "IR-PUBBL" (830) adds one row per
//   input line, under archive 49 (entity kind 0, rows 50) or under the
//   line's official in archive 135 (entity kind 1, rows 281).
// - Section IS: "IS-QUA" (832) adds rows of archive 290 under the IRAP
//   record; "IS-EXP" (835) writes amounts into the IRAP record.
//
// A locked IRAP record ("X" at position 40) sets SectionStatus to 19 and
// nothing of it is written.
// Module: QUAIRAP_.
#include <functional>
#include <string>

#include "transfer/rule_engine.hpp"

namespace xfr::archive {
class ArchiveContext;
}

namespace xfr::transfer {

inline constexpr int kIcInput = 803;
inline constexpr int kIc2Input = 804;
inline constexpr int kIeInput = 808;
inline constexpr int kIrInput = 830;
inline constexpr int kIsInput = 832;
inline constexpr int kIsExpInput = 835;

// The IRAP record of the return (archive 40).
inline constexpr int kIrapRecord = 40;
// Position of the IRAP record's lock: "X" = the IRAP part is locked.
inline constexpr int kIrapLockPosition = 40;
// The IRAP record's force-data check-box.
inline constexpr int kIrapForcedPosition = 38;
// Section IR: the parent record and rows of entity kind 0, the officials and
// their rows of entity kind 1.
inline constexpr int kIrParent = 49;
inline constexpr int kIrRows = 50;
inline constexpr int kIrOfficers = 135;
inline constexpr int kIrOfficerRows = 281;
// Section IS: the rows of "IS-QUA".
inline constexpr int kIsRows = 290;

// The status record's flags of the IRAP sections.
inline constexpr int kIrapCompaniesFlag = 142;
inline constexpr int kIrapEntitiesFlag = 298;

// Writes the report line of a negative amount: the input layout and the
// source field number that names the field.
using NegativeReport = std::function<void(int inputArchive, int field)>;

// A step of an IRAP table: a group of rows and marks, with the conditions
// that the rule engine's guards do not have.
struct IrapStep {
    Group group;
    // The rows run when this input flag is not "X" or the IRAP record is new
    // (-1: no such condition).
    int unlessFlag = -1;
};
using IrapTable = std::vector<IrapStep>;

// The tables, in the order they are applied. Rows that name a source field
// (Rule::srcField) pass their amount through ControllaNegativo with that
// field number; no value filter is applied in these sections.
const IrapTable& IrapTableIC1();
const IrapTable& IrapMarksIC1();
const IrapTable& IrapTableIC2();
const IrapTable& IrapTableIC2After();  // steps 6 and 7, after the amount with its code
const IrapTable& IrapMarksIC2();
const IrapTable& IrapMarksIC2After();  // after the marks of the amount with its code
const IrapTable& IrapTableIE();
const IrapTable& IrapTableIEAfter();  // step 6
const IrapTable& IrapMarksIE();
const IrapTable& IrapMarksIEAfter();
const Table& IrRowTable();         // one row of archive 50
const Table& IrOfficerRowTable();  // one row of archive 281
const Table& IsRowTable();         // one row of archive 290
const Table& IsExpTable();         // "IS-EXP" into archive 40

// The amount's source field when it is below 0: the report line, then the
// value unchanged.
double ControllaNegativo(double value, const InputRecord& input, int field,
                         const NegativeReport& report);

// The amount with its code: when the status record's position 1090 is not
// "X", a non-zero amount at `src` goes to position 2774 with 2 in combo
// field 219 (position 2770); a zero amount clears 2774 only when field 219
// already holds 2.
void ImportoConCodice(SectionEnv& env, int src);

// The IRAP record's lock: "X" at position 40 of the work area as read. Sets
// SectionStatus to 19 and resets the work area when it is.
bool IrapLockedArea(SectionEnv& env);

// Sections IC and IE, on the IRAP record as the run has read it; `nuovo` is
// true when the return had no IRAP record.
void TrasfIrapIC1(SectionEnv& env, bool nuovo, const NegativeReport& report);
void SegnaIrapIC1(SectionEnv& env, bool nuovo);
void TrasfIrapIC2(SectionEnv& env, bool nuovo);
void SegnaIrapIC2(SectionEnv& env, bool nuovo);
void TrasfIrapIE(SectionEnv& env, bool nuovo, const NegativeReport& report);
void SegnaIrapIE(SectionEnv& env, bool nuovo);

// Reads the return's IRAP record into a freshly reset work area and gives
// true when its lock is "X"; the work area is reset again afterwards.
bool IrapBloccato(ReturnArchives& archives);

// One "IS-QUA" line: a new row of archive 290; the IRAP record is created
// first when the return has none.
void TrasfIsRighe(SectionEnv& env);
// One "IS-EXP" line into the IRAP record; `tipoModello` is the return's
// model type (1: entities).
void TrasfIsExp(SectionEnv& env, int tipoModello);

// One "IR-PUBBL" line of entity kind 0: a new row of archive 50 under the
// return's archive-49 record.
void TrasfIrRighe(SectionEnv& env, const RegionLookup& region);

// The key bounds of the rows of an earlier "IR-PUBBL" transfer of an entity
// kind: the rows archive and the lower and upper bound of key 1 (compared on
// their length). `numeroDich` is the return number text.
struct IrRowBounds {
    int rows = 0;
    std::string lower;
    std::string upper;
};
IrRowBounds IrBounds(const std::string& numeroDich, int tipoEnte);

// Removes the rows of an earlier "IR-PUBBL" transfer of the entity kind.
void CancellaRigheIr(archive::ArchiveContext& ctx, const std::string& numeroDich, int tipoEnte);

// One "IR-PUBBL" line of entity kind 1: a new row of archive 281 under the
// line's official (archive 135, found by fiscal code regardless of case, or
// added with the next row number; none past row 9999).
void TrasfIrFunzionari(SectionEnv& env, archive::ArchiveContext& ctx, const std::string& numeroDich,
                       const RegionLookup& region);

}  // namespace xfr::transfer
