// Module: QUADROE_.
#include "transfer/section_re.hpp"

namespace xfr::transfer {

namespace {
// Position in the RE record that tx.Locked checks before anything is opened; the header says an
// "X" there sets SectionStatus to 20 and nothing is written.
constexpr int kReLockPosition = 2730;
// Passed to tx.Open for the RE record; kCompanionForcedPosition plays the same part for the
// companion record.
constexpr int kReForcedPosition = 2728;
constexpr int kCompanionForcedPosition = 42;
// First member of the commit descriptor, next to "TIPODICH"; the companion record uses
// kCompanionOwnPosition instead.
constexpr int kReOwnPosition = 308;
constexpr int kCompanionOwnPosition = 340;
// Checked by the StatusBlank guard of rule m, so rule m's four amounts and its list are tied to
// this position of the return status record being blank.
constexpr int kIsaBlockedPosition = 1066;  // of the return status record
}  // namespace

// Archive 15. Amounts are 12 characters written with decimals 0, the
// 13-character ones with decimals 3; no value filter.
const Table& ReTable15() {
    // The lambda runs once, on the first call, and C++11 makes that initialization thread-safe;
    // every later call returns the same table.
    static const Table table = [] {
        constexpr int A = kReRecord;
        // The guard is a copy from Present, extended with the 160/6 range, so the identity rule
        // (a.) also needs its second text filled when the record is not new.
        Guard a = Present(66, Block::NotBlocked);  // 66/1 "X" with 160/6 filled, or new
        a.nonBlank = 160;
        a.nonBlankLen = 6;
        return Table{
            // a.
            {A, a, {Text(68, 46, 54), Text(160, 6, 42)}, {9, 8}},
            // b.
            {A, Present(172), {Combo(15, 174, 2, 284)}, {}},
            // c.
            {A,
             Present(178, Block::Overridable),
             {Text(180, 4, 146), Text(188, 28, 154), Text(244, 2, 210), Text(248, 30, 214),
              NumText(308, 5, 274)},
             {10, 11, 12, 13, 14}},
            // d.
            {A,
             Always(),
             {Amount(318, 324),   Amount(342, 340),   Amount(366, 356),   Amount(390, 372),
              Amount(414, 436),   Amount(438, 452),   Amount(462, 468),   Amount(486, 484),
              Amount(510, 500),   Amount(558, 548),   Amount(582, 564),   Amount(606, 580),
              Amount(654, 628),   Amount(678, 644),   Amount(702, 692),   Amount(726, 756),
              Amount(750, 724),   Amount(774, 740),   Amount(798, 788),   Amount(822, 772),
              Amount(846, 804),   Amount(870, 820),   Amount(894, 836),   Amount(918, 884),
              Amount(942, 916),   Amount(966, 948),   Amount(990, 980),   Amount(1014, 996),
              Amount(1038, 1044), Amount(1062, 1092), Amount(1086, 1108), Amount(1110, 1124),
              Amount(1134, 1140), Amount(1158, 1156), Amount(1182, 1212), Amount(1206, 1324)},
             {}},
            // e.
            {A,
             Unblocked(Block::Overridable),
             {Integer(1230, 3, 1356), Integer(1236, 3, 1364), Integer(1242, 3, 1372),
              Integer(1248, 3, 1380), Integer(1254, 3, 1388)},
             {85, 87, 89, 91, 93}},
            // f.
            {A,
             Unblocked(Block::Overridable),
             {Amount13(1260, 1404), Amount13(1286, 1468), Amount13(1312, 1532),
              Amount13(1338, 1596), Amount13(1364, 1660)},
             {97, 101, 105, 109, 113}},
            // g.
            {A, Always(), {Amount13(1390, 1724)}, {}},
            // h.
            {A,
             Unblocked(Block::Overridable),
             {Amount13(1416, 1420), Amount13(1442, 1484), Amount13(1468, 1548),
              Amount13(1494, 1612), Amount13(1520, 1676)},
             {98, 102, 106, 110, 114}},
            // i.
            {A,
             Always(),
             {Amount13(1546, 1740), Amount(1692, 2564), Amount(1716, 2580), Amount(1740, 2596)},
             {}},
            // j.
            {A, Always(), {}, {19, 20, 21, 26, 27, 28, 29, 30, 33, 34,  35, 38,
                               39, 42, 46, 48, 47, 49, 50, 51, 54, 56,  58, 60,
                               61, 64, 67, 68, 69, 70, 71, 76, 83, 113, 114}},
            // k.
            {A, Always(), {Amount(2044, 708)}, {43}},
            {A,
             Always(),
             {Amount(1764, 2736), Amount(1788, 2752), Amount(2068, 2768)},
             {175, 176, 177}},
            // l.
            {A, Always(), {Check(1812, 2784)}, {}},
            // m.
            {A,
             StatusBlank(kIsaBlockedPosition),
             {Amount(1814, 2786), Amount(1838, 2802), Amount(1886, 2834), Amount(2006, 2914)},
             {179, 180, 182, 187}},
            // n.
            {A,
             Always(),
             {Amount(1910, 2850), Amount(1934, 2866), Amount(1958, 2882)},
             {178, 183, 184, 185}},
            {A, Always(), {Amount(1862, 2818), Amount(1982, 2898)}, {181, 186}},
        };
    }();
    // Returns a reference to the static, so callers share one table and must not expect a fresh
    // copy.
    return table;
}

// Archive 63, the places section RG writes as well: the later file wins.
const Table& ReTable63() {
    // Built the same way as ReTable15, with one unconditional rule writing four integer/amount
    // pairs to the companion record.
    static const Table table = [] {
        constexpr int A = kReCompanion;
        return Table{
            {A,
             Always(),
             {Integer(1572, 3, 120), Amount(1578, 124), Integer(1602, 3, 140), Amount(1608, 144),
              Integer(1632, 3, 160), Amount(1638, 164), Integer(1662, 3, 180), Amount(1668, 184)},
             {18, 19, 20, 21, 22, 23, 24, 25}},
        };
    }();
    return table;
}

// Order matters: both records are reset and read, the lock is checked, then the RE record is fully
// committed and closed before the companion record is opened.
void TrasfQuadroRE(SectionEnv& env) {
    SectionTransaction tx(env);

    // 1. and 2.
    tx.Reset({kReCompanion, kReRecord});
    // Both records are read before the lock test, so the locked path below has loaded areas to
    // clear.
    tx.Read(kReCompanion);
    tx.Read(kReRecord);
    // When locked, both areas are reset again and the function returns before any Open, so neither
    // record nor its stamp is written.
    if (tx.Locked(kReRecord, kReLockPosition)) {
        env.rc.SectionStatus = kStatusReBlocked;
        tx.Reset({kReCompanion, kReRecord});
        return;
    }

    // 3. The RE record.
    tx.Open(kReRecord, kReForcedPosition);
    // Apply runs the rows of ReTable15 in table order; Commit follows it, so it sees every value
    // the rows set.
    tx.Apply(ReTable15());
    tx.Commit(kReRecord, {kReOwnPosition, "TIPODICH", -1, 0, 0, false});
    tx.Stamp();
    // Closing the RE record here keeps its transaction separate from the companion record handled
    // next.
    tx.Close({kReRecord});

    // 4. The companion record.
    tx.Open(kReCompanion, kCompanionForcedPosition);
    // The companion record is transferred after the RE record; positions also written by section
    // RG take whichever value is written last.
    tx.Apply(ReTable63());
    tx.Commit(kReCompanion, {kCompanionOwnPosition, "TIPODICH", -1, 0, 0, false});
    tx.Stamp();
    tx.Close({kReCompanion});
}

}  // namespace xfr::transfer
