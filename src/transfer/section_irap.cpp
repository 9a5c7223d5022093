// Module: QUAIRAP_.
#include "transfer/section_irap.hpp"

#include <cstdlib>
#include <vector>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/number_helpers.hpp"
#include "archive/work_area_ops.hpp"
#include "platform/codepage.hpp"

namespace xfr::transfer {

namespace {

// A names the IRAP record (archive 40). Every IRAP table and procedure in this file writes it
// through this short name.
constexpr int A = kIrapRecord;
constexpr int kCodeBlockedPosition = 1090;  // status record: "X" = amount with code kept
// Combo field 219 (position 2770) and the amount at 2774 are written together by ImportoConCodice
// and marked together by SegnaImportoConCodice. A 2 already in the combo is what lets a later zero
// amount clear 2774.
constexpr int kCodeAmountPosition = 2774;
constexpr int kCodeComboField = 219;
constexpr int kCodeComboPosition = 2770;
constexpr int kCodeAmountField = 220;
// The model combo (field 12, position 54) is set to 1 at the start of TrasfIrapIC1 and
// TrasfIrapIC2. Step 8 of IC2 may then overwrite it with 2 or 9.
constexpr int kModelComboField = 12;
constexpr int kModelComboPosition = 54;
// Position 42 receives 2 in the first row of each IC and IE table, and in TrasfIsRighe when the
// IRAP record is new. Field 9 is its mark, and it appears first in every IC and IE marks table.
constexpr int kOriginPosition = 42;
constexpr int kOriginField = 9;

// An amount whose negative value is reported under its source field.
constexpr Rule Neg(Rule r, int srcField) {
    // Only the copy's srcField changes. ApplyIrap then passes the amount through ControllaNegativo
    // with this number, while a rule left with srcField 0 or below is written unchecked.
    r.srcField = srcField;
    return r;
}

// The default unlessFlag of -1 makes the step unconditional, because ApplyIrap tests the flag only
// when it is 0 or above.
IrapStep Step(Group g, int unlessFlag = -1) { return IrapStep{std::move(g), unlessFlag}; }

// The rows and marks of an IRAP table on archive 40 (or the table's own
// archive): guards as the rule engine reads them, the "unless" flags here,
// and ControllaNegativo on the rows that name their source field.
void ApplyIrap(SectionTransaction& tx, SectionEnv& env, const IrapTable& table, bool nuovo,
               const NegativeReport& report) {
    // The value filter is saved and switched off for the whole table, then restored at the end.
    // Without the restore, later sections of the run would keep the filter off.
    const bool filter = env.filter;
    env.filter = false;
    for (const IrapStep& s : table) {
        // The step is skipped only when the one input character at unlessFlag reads "X" after
        // NormX and the record already exists. For example, in step 3 of IC2 (flag 1174), an "X"
        // keeps the stored amount at 3078 on an existing record. A new record is written
        // regardless.
        if (s.unlessFlag >= 0 && NormX(env.input.Text(s.unlessFlag, 1)) == "X" && !nuovo) continue;
        const Group& g = s.group;
        // The guard is evaluated once per group against the group's own archive; when it fails,
        // both the group's rules and its marks are skipped.
        if (!tx.GuardHolds(g.guard, g.archive)) continue;
        for (const Rule& r : g.rules) {
            // The negative check only reports. It reads srcLen characters at src, and ApplyRule
            // then writes the amount unchanged.
            if (r.shape == Shape::Amount && r.srcField > 0) {
                ControllaNegativo(ParseAmount(env.input.Text(r.src, r.srcLen)), env.input,
                                  r.srcField, report);
            }
            ApplyRule(env, g.archive, r);
        }
        // Marks are set after all of the group's rules, on the same archive and under the same
        // guard.
        for (int f : g.marks) SegnaCampo(env.archives, env.marks, g.archive, f);
    }
    env.filter = filter;
}

bool CodeAllowed(SectionEnv& env) {
    // Any value at status position 1090 other than "X", a blank included, allows the amount with
    // its code.
    return env.archives.Text(kStatusRecord, kCodeBlockedPosition, 1) != "X";
}

// The marks of the amount with its code, under the condition of its rows.
void SegnaImportoConCodice(SectionEnv& env, int src) {
    // This mirrors ImportoConCodice so that a field is marked exactly when it was written. A
    // non-zero amount marks 220 and 219, while a zero amount marks only 220, and only when the
    // combo already holds 2.
    if (!CodeAllowed(env)) return;
    const double amount = ParseAmount(env.input.Text(src, 12));
    if (amount != 0) {
        SegnaCampo(env.archives, env.marks, A, kCodeAmountField);
        SegnaCampo(env.archives, env.marks, A, kCodeComboField);
    } else if (env.archives.Integer(A, kCodeComboPosition) == 2) {
        SegnaCampo(env.archives, env.marks, A, kCodeAmountField);
    }
}

// A marking procedure after a locked transfer finds the work area reset:
// it marks nothing.
bool MarkingLocked(SectionEnv& env) {
    // The check short-circuits. Once a transfer has set status 19, the work area is not tested or
    // reset again; otherwise IrapLockedArea may set the status and reset the area itself.
    return env.rc.SectionStatus == kStatusIrapBlocked || IrapLockedArea(env);
}

// The status record's flags of an IRAP commit: the file's own flag, 124,
// the IRAP declaration type, "X" at 1084 and blanks at 1086 and 1088.
void IrapFlags(SectionEnv& env, int ownPosition) {
    // The order is fixed: the file's own flag, then 124, then the declaration type, then "X" at
    // 1084, and blanks at 1086 and 1088.
    ReturnArchives& out = env.archives;
    out.SetText(kStatusRecord, ownPosition, 1, false, "X");
    out.SetText(kStatusRecord, 124, 1, false, "X");
    SegnaTipoDich(env.rc, "TIPODICH_IRAP");
    out.SetText(kStatusRecord, 1084, 1, false, "X");
    out.SetText(kStatusRecord, 1086, 1, false, " ");
    out.SetText(kStatusRecord, 1088, 1, false, " ");
}

}  // namespace

// ---------------------------------------------------------------------------
// Section IC, first part ("IC-SOC"). Amounts are 12 characters written with
// decimals 0.

const IrapTable& IrapTableIC1() {
    // A function-local static is built once on first call. Every caller shares the same table by
    // reference for the rest of the program.
    static const IrapTable table{
        Step({A,
              Always(),
              {PutInteger(kOriginPosition, 2), Neg(Amount(66, 74), 9), Amount(90, 90),
               Amount(114, 106), Neg(Amount(138, 122), 12), Neg(Amount(162, 138), 13),
               Neg(Amount(186, 170), 14), Neg(Amount(210, 186), 15), Neg(Amount(234, 202), 16),
               Neg(Amount(258, 218), 17), Neg(Amount(282, 234), 18), Amount(306, 250),
               Neg(Amount(330, 266), 20)},
              {}}),
    };
    return table;
}

// Marks tables hold no rules, so applying one only calls SegnaCampo on the listed fields of
// archive 40.
const IrapTable& IrapMarksIC1() {
    static const IrapTable table{
        Step({A, Always(), {}, {9, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 26}}),
    };
    return table;
}

// ---------------------------------------------------------------------------
// Section IC, second part ("IC2-SOC").

const IrapTable& IrapTableIC2() {
    // The step numbers match the comments in TrasfIrapIC2. Step 5, the amount with its code, falls
    // between this table and IrapTableIC2After.
    static const IrapTable table{
        // 1.
        Step({A, Always(), {PutInteger(kOriginPosition, 2)}, {}}),
        // 2.
        Step({A,
              Always(),
              {Amount(66, 770),    Amount(90, 786),    Amount(114, 802),   Amount(138, 818),
               Amount(162, 834),   Amount(186, 850),   Amount(234, 882),   Amount(210, 866),
               Amount(258, 922),   Amount(282, 938),   Amount(306, 954),   Amount(330, 1082),
               Amount(354, 1102),  Amount(1320, 1142), Amount(378, 1162),  Amount(402, 1182),
               Amount(426, 1202),  Amount(450, 1222),  Amount(1344, 1242), Amount(1368, 1262),
               Amount(474, 1330),  Amount(498, 1346),  Amount(522, 1378),  Amount(570, 1450),
               Amount(594, 1466),  Amount(618, 1482),  Amount(642, 1598),  Amount(666, 1618),
               Amount(690, 1638),  Amount(714, 1658),  Amount(738, 1702),  Amount(762, 1722),
               Amount(786, 1742),  Amount(810, 1762),  Amount(834, 1782),  Amount(858, 1802),
               Amount(1392, 1862), Amount(882, 1882),  Amount(906, 1930),  Amount(930, 1946),
               Amount(954, 1962),  Amount(978, 1994),  Amount(1002, 2138), Amount(1200, 3208),
               Amount(1224, 3240), Amount(1150, 3062)},
              {}}),
        // 3.
        Step({A, Always(), {Amount(1176, 3078)}, {}}, 1174),
        // 4.
        Step({A,
              Always(),
              {Amount(1248, 3870), Amount(1416, 3886), Amount(1272, 3902), Amount(1440, 3918),
               Amount(1296, 3934)},
              {}}),
    };
    return table;
}

// Each step-7 row is written only when its Present guard, on input 1026 or 1076, holds as
// GuardHolds judges it for archive 40.
const IrapTable& IrapTableIC2After() {
    static const IrapTable table{
        // 6.
        Step({A, Always(), {Amount(1102, 2550), Amount(1052, 2338)}, {}}),
        // 7.
        Step({A, Present(1026, Block::Overridable), {Amount(1028, 2322)}, {}}),
        Step({A, Present(1076, Block::Overridable), {Amount(1078, 2534)}, {}}),
    };
    return table;
}

// Fields 301 and 303 are marked here for IC2, whereas IE marks them in IrapMarksIEAfter.
const IrapTable& IrapMarksIC2() {
    static const IrapTable table{
        Step({A, Always(), {}, {9,  61, 62, 63,  64,  65,  75,  76,  77,  120, 121, 122, 87,
                                91, 93, 95, 101, 103, 134, 157, 162, 163, 164, 166, 301, 303}}),
    };
    return table;
}

// The guards mirror IrapTableIC2After: 188 is marked under the guard that writes 2322, and 202
// under the guard that writes 2534.
const IrapTable& IrapMarksIC2After() {
    static const IrapTable table{
        Step({A, Always(), {}, {203, 189}}),
        Step({A, Present(1026, Block::Overridable), {}, {188}}),
        Step({A, Present(1076, Block::Overridable), {}, {202}}),
    };
    return table;
}

// ---------------------------------------------------------------------------
// Section IE ("IE-ENTI"). 15-character amounts are written with decimals 3.

const IrapTable& IrapTableIE() {
    // Row 1's Check at 138 feeds 5896, and the same input position 138 is the Flagged guard of the
    // second group of step 3.
    static const IrapTable table{
        // 1.
        Step({A,
              Always(),
              {PutInteger(kOriginPosition, 2), Amount(66, 5832), Amount(90, 5848),
               Amount(114, 5864), Check(138, 5896)},
              {}}),
        // 2.
        Step({A,
              Always(),
              {Neg(Amount(140, 74), 13), Amount(164, 90), Amount(188, 106),
               Neg(Amount(212, 122), 16), Neg(Amount(236, 170), 17), Neg(Amount(260, 202), 18),
               Neg(Amount(284, 218), 19), Neg(Amount(308, 234), 20), Amount(332, 250),
               Neg(Amount(356, 266), 22)},
              {}}),
        // 3.
        Step({A, Always(), {Amount15(380, 6514), Amount15(470, 6578)}, {}}),
        Step({A,
              Flagged(138),
              {Amount15(410, 6530), Amount15(440, 6562), Amount15(500, 6610), Amount15(530, 6642)},
              {}}),
        // 4.
        Step({A,
              Always(),
              {Amount(560, 770),   Amount(584, 786),   Amount(608, 802),   Amount(632, 818),
               Amount(656, 834),   Amount(680, 1102),  Amount(1622, 1142), Amount(704, 1162),
               Amount(728, 1182),  Amount(752, 1202),  Amount(776, 1222),  Amount(1646, 1242),
               Amount(1670, 1262), Amount(800, 1282),  Amount(824, 1330),  Amount(848, 1598),
               Amount(872, 1618),  Amount(896, 1638),  Amount(920, 1658),  Amount(944, 1682),
               Amount(968, 1702),  Amount(992, 1722),  Amount(1016, 1742), Amount(1040, 1762),
               Amount(1064, 1782), Amount(1088, 1802), Amount(1694, 1862), Amount(1112, 1882),
               Amount(1136, 5914), Amount(1160, 1946), Amount(1184, 1962), Amount(1208, 5962),
               Amount(1232, 5978), Amount(1256, 6074), Amount(1280, 6122), Amount(1304, 2122)},
              {}}),
    };
    return table;
}

// The flag at 1476 guards 3078 the same way the flag at 1174 does for IC2: on an existing record
// an "X" there keeps the stored amount.
const IrapTable& IrapTableIEAfter() {
    static const IrapTable table{
        // 6.
        Step({A, Always(), {Amount(1404, 2550), Amount(1354, 2338)}, {}}),
        Step({A, Present(1328, Block::Overridable), {Amount(1330, 2322)}, {}}),
        Step({A, Present(1378, Block::Overridable), {Amount(1380, 2534)}, {}}),
        Step({A, Always(), {Amount(1452, 3062)}, {}}),
        Step({A, Always(), {Amount(1478, 3078)}, {}}, 1476),
        Step({A,
              Always(),
              {Amount(1502, 3208), Amount(1526, 3240), Amount(1550, 3870), Amount(1718, 3886),
               Amount(1574, 3902), Amount(1742, 3918), Amount(1598, 3934)},
              {}}),
    };
    return table;
}

// The Flagged(138) group marks 481, 483, 486 and 488 under the same guard as the four 15-character
// amounts of step 3.
const IrapTable& IrapMarksIE() {
    static const IrapTable table{
        Step({A, Always(), {}, {9, 434, 435, 436, 438, 14, 15, 16, 17, 20, 480, 484}}),
        Step({A, Flagged(138), {}, {481, 483, 486, 488}}),
        Step({A, Always(), {}, {22, 23,  24,  25,  26,  61,  62,  63,  64,  65,  87,  91, 93,
                                95, 101, 103, 134, 157, 159, 440, 163, 164, 450, 453, 174}}),
    };
    return table;
}

// The two Present groups mirror IrapTableIEAfter, marking 188 and 202 only when 2322 and 2534
// could have been written.
const IrapTable& IrapMarksIEAfter() {
    static const IrapTable table{
        Step({A, Always(), {}, {203, 189}}),
        Step({A, Present(1328, Block::Overridable), {}, {188}}),
        Step({A, Present(1378, Block::Overridable), {}, {202}}),
        Step({A, Always(), {}, {301, 303}}),
    };
    return table;
}

// ---------------------------------------------------------------------------
// Primitives of the IRAP sections.

double ControllaNegativo(double value, const InputRecord& input, int field,
                         const NegativeReport& report) {
    // An empty report function is never called. Zero counts as not negative, and the value is
    // returned unchanged so the call can wrap an expression.
    if (value < 0 && report) report(input.Archive(), field);
    return value;
}

// There are four outcomes. If position 1090 holds "X", nothing is written. A non-zero amount is
// written with decimals 0 and the combo set to 2. A zero amount with the combo at 2 writes 0 and
// leaves the combo at 2. A zero amount with any other combo writes nothing.
void ImportoConCodice(SectionEnv& env, int src) {
    if (!CodeAllowed(env)) return;
    ReturnArchives& out = env.archives;
    const double amount = ParseAmount(env.input.Text(src, 12));
    if (amount != 0) {
        out.SetDouble(A, kCodeAmountPosition, 0, false, amount);
        out.SetComboInteger(A, kCodeComboField, kCodeComboPosition, 2);
    } else if (out.Integer(A, kCodeComboPosition) == 2) {
        out.SetDouble(A, kCodeAmountPosition, 0, false, 0);
    }
}

// Only the work area as already read is tested. A locked record leaves archive 40's area reset, so
// procedures that return early write nothing of it.
bool IrapLockedArea(SectionEnv& env) {
    if (env.archives.Text(A, kIrapLockPosition, 1) != "X") return false;
    env.rc.SectionStatus = kStatusIrapBlocked;
    env.archives.ResetArea(A);
    return true;
}

// The area is reset before the read so that no leftover data is tested, and reset again afterwards
// so the caller's work area is empty either way.
bool IrapBloccato(ReturnArchives& archives) {
    archives.ResetArea(kIrapRecord);
    archives.ReadKey1(kIrapRecord);
    const bool locked = archives.Text(kIrapRecord, kIrapLockPosition, 1) == "X";
    archives.ResetArea(kIrapRecord);
    return locked;
}

// ---------------------------------------------------------------------------
// The procedures of sections IC and IE.

void TrasfIrapIC1(SectionEnv& env, bool nuovo, const NegativeReport& report) {
    // The lock is checked before the transaction exists, so a locked record gets neither SetNew
    // nor the model combo.
    if (IrapLockedArea(env)) return;
    SectionTransaction tx(env);
    tx.SetNew(A, nuovo);
    env.archives.SetComboInteger(A, kModelComboField, kModelComboPosition, 1);
    ApplyIrap(tx, env, IrapTableIC1(), nuovo, report);
}

void SegnaIrapIC1(SectionEnv& env, bool nuovo) {
    // After a locked transfer, SectionStatus is already 19, and marking returns at once without
    // touching the reset area.
    if (MarkingLocked(env)) return;
    SectionTransaction tx(env);
    tx.SetNew(A, nuovo);
    // Marks tables carry no Neg rules, so the empty report is never reached.
    ApplyIrap(tx, env, IrapMarksIC1(), nuovo, {});
}

void TrasfIrapIC2(SectionEnv& env, bool nuovo) {
    if (IrapLockedArea(env)) return;
    SectionTransaction tx(env);
    tx.SetNew(A, nuovo);
    // 1. to 4.
    env.archives.SetComboInteger(A, kModelComboField, kModelComboPosition, 1);
    ApplyIrap(tx, env, IrapTableIC2(), nuovo, {});
    // 5.
    ImportoConCodice(env, 1126);
    // 6. and 7.
    ApplyIrap(tx, env, IrapTableIC2After(), nuovo, {});
    // 8.
    auto nonZero = [&](int src) { return ParseAmount(env.input.Text(src, 12)) != 0; };
    // The 9 test runs last and wins. With 978 and 930 both non-zero the combo ends at 9; with all
    // four at zero it stays 1.
    if (nonZero(978)) env.archives.SetComboInteger(A, kModelComboField, kModelComboPosition, 2);
    if (nonZero(906) || nonZero(930) || nonZero(954)) {
        env.archives.SetComboInteger(A, kModelComboField, kModelComboPosition, 9);
    }
}

void SegnaIrapIC2(SectionEnv& env, bool nuovo) {
    if (MarkingLocked(env)) return;
    SectionTransaction tx(env);
    tx.SetNew(A, nuovo);
    ApplyIrap(tx, env, IrapMarksIC2(), nuovo, {});
    // Marks follow the transfer's order: the first table, then the amount with its code, then the
    // rows after it.
    SegnaImportoConCodice(env, 1126);
    ApplyIrap(tx, env, IrapMarksIC2After(), nuovo, {});
}

void TrasfIrapIE(SectionEnv& env, bool nuovo, const NegativeReport& report) {
    if (IrapLockedArea(env)) return;
    SectionTransaction tx(env);
    tx.SetNew(A, nuovo);
    // 1. to 4.
    ApplyIrap(tx, env, IrapTableIE(), nuovo, report);
    // 5.
    ImportoConCodice(env, 1428);
    // 6.
    ApplyIrap(tx, env, IrapTableIEAfter(), nuovo, report);
}

void SegnaIrapIE(SectionEnv& env, bool nuovo) {
    if (MarkingLocked(env)) return;
    SectionTransaction tx(env);
    tx.SetNew(A, nuovo);
    ApplyIrap(tx, env, IrapMarksIE(), nuovo, {});
    SegnaImportoConCodice(env, 1428);
    ApplyIrap(tx, env, IrapMarksIEAfter(), nuovo, {});
}

// ---------------------------------------------------------------------------
// Section IS.

const Table& IsRowTable() {
    // One row of archive 290: 16 text characters from input 66 into position 52, and the amount at
    // 98 into 84.
    static const Table table{
        {kIsRows, Always(), {Text(66, 16, 52), Amount(98, 84)}, {}},
    };
    return table;
}

// 6-character amounts are read from 6 characters; all written with
// decimals 0.
const Table& IsExpTable() {
    // An immediately invoked lambda builds the table once. The six helper reads 6 input characters
    // and writes with decimals 0.
    static const Table table = [] {
        auto six = [](int src, int dst) { return Amount(src, dst, 0, 6); };
        return Table{
            {A,
             Always(),
             {six(66, 2754), Amount(78, 2774), six(102, 2806), Amount(138, 2790),
              Amount(162, 2822)},
             {}},
            {A, ForSubject(1), {Amount(186, 6458)}, {474}},
            {A,
             Always(),
             {six(210, 2870), Amount(222, 2838), Amount(246, 2854), Amount(270, 2902),
              six(294, 2918), Amount(306, 2934), six(330, 2950), Amount(342, 2966),
              Amount(366, 2982), Amount(390, 3014), Amount(414, 3078)},
             {218, 220, 222, 221, 223, 226, 224, 225, 228, 229, 230, 231, 232, 233, 235, 239}},
        };
    }();
    return table;
}

void TrasfIsRighe(SectionEnv& env) {
    SectionTransaction tx(env);
    ReturnArchives& out = env.archives;
    // 1. and 2.
    tx.Reset({A});
    tx.Read(A);
    if (IrapLockedArea(env)) return;
    // 3. and 4.
    out.NewRow(kIsRows);
    env.rc.AreaForced = false;
    const bool filter = env.filter;
    env.filter = false;
    tx.Apply(IsRowTable());
    env.filter = filter;
    // 5.
    if (out.Changed(kIsRows, false)) {
        out.SetInteger(kIsRows, 116, 1);
        // When the return has no IRAP record, one is created with origin 2 and its mark, and
        // inserted before the row.
        if (tx.IsNew(A)) {
            out.SetInteger(A, kOriginPosition, 2);
            SegnaCampo(out, env.marks, A, kOriginField);
            tx.InsertIfNew(A);
        }
        out.Insert(kIsRows);
        // A non-zero subject type on the front page selects the entities flag (298); zero selects
        // the companies flag (142).
        const bool entities = out.Integer(kFrontPage, kSubjectTypePosition) != 0;
        IrapFlags(env, entities ? kIrapEntitiesFlag : kIrapCompaniesFlag);
    }
    // 6.
    tx.Reset({A, kIsRows});
}

void TrasfIsExp(SectionEnv& env, int tipoModello) {
    SectionTransaction tx(env);
    // 1.
    tx.Reset({A});
    tx.Read(A);
    if (IrapLockedArea(env)) return;
    // 2.
    tx.Open(A, kIrapForcedPosition);
    // 3. and 4.
    const int subject = env.subject;
    const bool filter = env.filter;
    env.subject = tipoModello;
    env.filter = false;
    tx.Apply(IsExpTable());
    env.subject = subject;
    env.filter = filter;
    // 5.
    if (tx.Changed(A)) {
        tx.Write(A);
        // For example, tipoModello 1 flags 298 and tipoModello 0 flags 142.
        IrapFlags(env, tipoModello != 0 ? kIrapEntitiesFlag : kIrapCompaniesFlag);
    }
    // 6.
    tx.Stamp();
    tx.Close({A});
}

// ---------------------------------------------------------------------------
// Section IR.

const Table& IrRowTable() {
    // The code group comes first because TrasfIrRighe applies it alone, fills the region name from
    // position 48, and then applies the remaining groups.
    static const Table table{
        // 2.
        {kIrRows, Always(), {Code(100, 2, 48)}, {}},
        {kIrRows, Always(), {Text(104, 6, 338)}, {}},
        // 3.
        {kIrRows, AmountNotZero(116, 4), {Amount(116, 306, 3, 4), PutInteger(302, 1)}, {}},
        // 4.
        {kIrRows, Always(), {Amount(124, 134)}, {}},
        {kIrRows, Unblocked(Block::NotBlocked), {Amount(148, 150), Amount(172, 166)}, {}},
        {kIrRows, Unblocked(Block::Overridable), {Amount(196, 322), Amount(220, 182)}, {}},
        {kIrRows,
         Always(),
         {Amount(244, 198), Amount(268, 230), Amount(292, 246), Amount(316, 278)},
         {}},
    };
    return table;
}

// Group 0 puts the code at 52, where RegionName reads it before group 1 writes the amounts.
const Table& IrOfficerRowTable() {
    static const Table table{
        {kIrOfficerRows, Always(), {Code(100, 2, 52)}, {}},
        {kIrOfficerRows,
         Always(),
         {Amount(196, 186), Amount(220, 106), Amount(244, 122), Amount(268, 138), Amount(292, 154),
          Amount(316, 170)},
         {}},
    };
    return table;
}

namespace {

// The region's name after its code: only when the code is there.
void RegionName(SectionEnv& env, int archive, int codePosition, int namePosition,
                const RegionLookup& region) {
    const std::string code = env.archives.Text(archive, codePosition, 2);
    // A blank code leaves the name untouched. With a code but no lookup function, 25 characters of
    // an empty name are written.
    if (IsBlank(code)) return;
    const std::string name = region ? region(code) : std::string();
    env.archives.SetText(archive, namePosition, 25, false, name);
}

// This is ApplyIrap's filter handling for plain tables: the filter is off during Apply and the
// caller's value is restored afterwards.
void ApplyPlain(SectionTransaction& tx, SectionEnv& env, const Table& table) {
    const bool filter = env.filter;
    env.filter = false;
    tx.Apply(table);
    env.filter = filter;
}

}  // namespace

void TrasfIrRighe(SectionEnv& env, const RegionLookup& region) {
    SectionTransaction tx(env);
    ReturnArchives& out = env.archives;
    // 1.
    tx.Reset({kIrParent});
    tx.Read(kIrParent);
    out.NewRow(kIrRows);
    env.rc.AreaForced = false;
    // 2. to 4.
    ApplyPlain(tx, env, {IrRowTable()[0]});
    RegionName(env, kIrRows, 48, 52, region);
    ApplyPlain(tx, env, Table(IrRowTable().begin() + 1, IrRowTable().end()));
    // 5.
    if (out.Changed(kIrRows, false)) {
        // A missing parent is created with 1 in combo field 7 (position 38) before the row is
        // inserted.
        if (tx.IsNew(kIrParent)) {
            out.SetComboInteger(kIrParent, 7, 38, 1);
            tx.InsertIfNew(kIrParent);
        }
        // IR rows always take the entities flag, and the flags are set before the row insert.
        IrapFlags(env, kIrapEntitiesFlag);
        out.Insert(kIrRows);
    }
    // 6.
    tx.Stamp();
    tx.Reset({kIrParent, kIrRows});
}

IrRowBounds IrBounds(const std::string& numeroDich, int tipoEnte) {
    // The return number is left-padded to four and its last four characters kept. For example,
    // "12" gives "000012" and then "0012", while "12345" gives "2345".
    std::string p = "0000" + numeroDich;
    p = p.substr(p.size() - 4);
    // For kind 0 both bounds are the same text, so only keys starting with exactly p+"049050" are
    // walked. For kind 1 the bounds span "0000" to "9999" in the middle part.
    if (tipoEnte == 0) return {kIrRows, p + "049" + "050", p + "049" + "050"};
    return {kIrOfficerRows, p + "1350000" + "281", p + "1359999" + "281"};
}

void CancellaRigheIr(archive::ArchiveContext& ctx, const std::string& numeroDich, int tipoEnte) {
    const IrRowBounds b = IrBounds(numeroDich, tipoEnte);
    // When the rows archive has no work area, nothing is deleted.
    if (!ctx.HasWorkArea(b.rows)) return;
    archive::CurrentArchiveGuard guard(ctx, b.rows);
    const std::string own = b.rows == kIrRows ? "050" : "281";
    const std::size_t n = b.lower.size();
    // A key shorter than the bounds yields a shorter prefix, and the size test rejects it instead
    // of comparing it.
    auto within = [&](const std::string& key) {
        const std::string k = key.substr(0, n);
        return k.size() == n && k >= b.lower && k <= b.upper;
    };
    // Positions are only collected during the walk; every deletion happens after it, so the key
    // sequence that ReadNext follows is not altered while it runs.
    std::vector<std::string> positions;
    std::string position, key_out;
    int16_t status = archive::ReadGreaterOrEqual(ctx, position, 1, b.lower, key_out);
    while (status == 0 && within(key_out)) {
        archive::LoadFieldRegister(ctx, b.rows, 6);
        double value = 0;
        std::string text;
        archive::ReadField(ctx, value, text);
        // Only rows whose field 6 reads "050" (kind 0) or "281" (kind 1) are removed; other keys
        // inside the bounds are stepped over.
        if (text == own) positions.push_back(position);
        // The key is copied because ReadNext takes the start key and writes key_out in the same
        // call.
        const std::string from = key_out;
        status = archive::ReadNext(ctx, position, 1, from, key_out);
    }
    for (const std::string& p : positions) {
        std::string key;
        // Each collected position is read again, and deleted only when that read returns 0.
        if (archive::ReadByPosition(ctx, p, 1, key) == 0) archive::DeleteRecord(ctx, p, 1);
    }
}

void TrasfIrFunzionari(SectionEnv& env, archive::ArchiveContext& ctx, const std::string& numeroDich,
                       const RegionLookup& region) {
    SectionTransaction tx(env);
    ReturnArchives& out = env.archives;
    // The return number is padded as in IrBounds. The fiscal code is trimmed and uppercased so the
    // search ignores case and surrounding blanks.
    std::string p = "0000" + numeroDich;
    p = p.substr(p.size() - 4);
    const std::string code = Trim(platform::UpperCp1252(env.input.Text(68, 16)));
    // 1. The official of the line's fiscal code.
    tx.Reset({kIrOfficers});
    // Row 0 means no matching official was found. Last holds the highest row number seen, and is
    // used only when no match is found.
    long row = 0;
    long last = 0;
    {
        archive::CurrentArchiveGuard guard(ctx, kIrOfficers);
        const std::string prefix = p + "135";
        std::string position, key_out;
        int16_t status = archive::ReadGreaterOrEqual(ctx, position, 1, prefix, key_out);
        while (status == 0 && key_out.compare(0, prefix.size(), prefix) == 0) {
            // The row number is read from 4 characters at position 38 of the officials area; text
            // with no leading digits gives 0.
            const long r = std::strtol(out.Text(kIrOfficers, 38, 4).c_str(), nullptr, 10);
            if (r > last) last = r;
            // A match stops the walk at once, so last then counts only the rows read before it;
            // that is harmless because last matters only for a new official.
            if (row == 0 && Trim(platform::UpperCp1252(out.Text(kIrOfficers, 52, 16))) == code) {
                row = r;
                break;
            }
            const std::string from = key_out;
            status = archive::ReadNext(ctx, position, 1, from, key_out);
        }
    }
    const bool newOfficer = row == 0;
    if (newOfficer) {
        // 2. The next row number; none past 9999.
        if (last > 9998) {
            tx.Reset({kIrOfficers});
            return;
        }
        tx.Reset({kIrOfficers});
        row = last + 1;
    }
    {
        // The official's key parts (the return's and the archive's own),
        // which the rows of archive 281 take as their parent key: a new
        // official gets them with his new record, one found by the walk
        // only from here.
        archive::CurrentArchiveGuard guard(ctx, kIrOfficers);
        archive::ArchiveKeyPart(ctx, 1);
    }
    archive::SetRowNumber(ctx, kIrOfficers, row);
    // Only a new official gets a new area record; a found official keeps its stored record at the
    // located row.
    if (newOfficer) archive::NewAreaRecord(ctx, kIrOfficers);
    // 3.
    out.NewRow(kIrOfficerRows);
    env.rc.AreaForced = false;
    ApplyPlain(tx, env, {IrOfficerRowTable()[0]});
    RegionName(env, kIrOfficerRows, 52, 56, region);
    ApplyPlain(tx, env, {IrOfficerRowTable()[1]});
    // 4.
    if (out.Changed(kIrOfficerRows, false)) {
        if (newOfficer) {
            // A new official gets 0 in combo field 8 (position 46), the fiscal code as read (not
            // uppercased), and mark 10. It is inserted before its row.
            out.SetComboInteger(kIrOfficers, 8, 46, 0);
            out.SetText(kIrOfficers, 52, 16, false, env.input.Text(68, 16));
            SegnaCampo(out, env.marks, kIrOfficers, 10);
            out.Insert(kIrOfficers);
        }
        // The entities flag is set, then the row is inserted, only when the row changed.
        IrapFlags(env, kIrapEntitiesFlag);
        out.Insert(kIrOfficerRows);
    }
    // 5.
    tx.Stamp();
    // Both the officials and their rows areas are reset at the end, whatever was written.
    tx.Reset({kIrOfficers, kIrOfficerRows});
}

}  // namespace xfr::transfer
