// Module: QUADROG_.
#include "transfer/section_rg.hpp"

namespace xfr::transfer {

namespace {
// The lock and forced positions belong to the archive named in each constant. kRgOwnPosition goes
// to the commits of archives 44, 315 and 244, and kCompanionOwnPosition to the commit of archive
// 63.
constexpr int kRgLockPosition = 44;
constexpr int kRgForcedPosition = 42;
constexpr int kCompanionForcedPosition = 42;
constexpr int kChildForcedPosition = 190;
constexpr int kIsaForcedPosition = 44;
constexpr int kRgOwnPosition = 312;
constexpr int kCompanionOwnPosition = 340;
// TrasfQuadroRX writes "X" at this position. The StatusBlank row of the ISA table is the only rule
// here that names it.
constexpr int kIsaBlockedPosition = 1066;  // of the return status record
}  // namespace

// Archive 44. Amounts are 12 characters written with decimals 0 unless the
// row says otherwise; no value filter.
const Table& RgTable44() {
    // The lambda in the static initializer builds the table once, on the first call, and later
    // calls return that same object. The rows therefore cannot depend on anything that varies from
    // return to return.
    static const Table table = [] {
        constexpr int A = kRgRecord;
        Guard a = Present(66, Block::NotBlocked);  // 66/1 "X" with 160/6 filled, or new
        // The guard also requires the 6 characters at input position 160, the source of row a's
        // second text, to be filled. Positions count two per character: LineBlock in
        // section_rn.cpp moves 6 after a 3-character integer and 24 after a 12-character amount.
        a.nonBlank = 160;
        a.nonBlankLen = 6;
        // Each row is {archive, guard, rules, marks} and is applied in order. A rule reads the
        // input at its first position and writes its last position in the record. Row n has marks
        // but no rules. The two rows of i each write the integer 1 next to their amount, guarded
        // on that amount's own source (1912, 1936). Row h mixes three-decimal amounts among the
        // usual ones.
        return Table{
            // a.
            {A, a, {Text(68, 46, 62), Text(160, 6, 50)}, {12, 11}},
            // b.
            {A, Present(172), {Combo(13, 174, 2, 154)}, {}},
            // c.
            {A,
             Present(178, Block::Overridable),
             {Text(180, 4, 218), Text(188, 28, 226), Text(244, 2, 292), Text(248, 30, 158),
              NumText(308, 5, 282)},
             {15, 16, 18, 14, 17}},
            // d.
            {A,
             Always(),
             {Amount(318, 328),  Combo(22, 342, 1, 344), Amount(344, 348),  Amount(368, 364),
              Amount(392, 380),  Amount(416, 396),       Amount(440, 412),  Amount(464, 444),
              Amount(488, 460),  Amount(512, 476),       Amount(536, 492),  Combo(33, 560, 1, 508),
              Amount(562, 512),  Amount(586, 528),       Amount(610, 624),  Amount(634, 4662),
              Amount(658, 4630), Amount(682, 4678),      Amount(706, 4646), Amount(730, 772),
              Amount(754, 832),  Amount(802, 852),       Amount(826, 912)},
             {}},
            // e.
            {A, Present(850), {Amount(852, 932)}, {67}},
            // f.
            {A,
             Always(),
             {Amount(876, 952),   Amount(900, 972),   Amount(924, 992),   Amount(948, 1032),
              Amount(972, 1052),  Amount(996, 1072),  Amount(1020, 1220), Amount(1044, 1236),
              Amount(1068, 1252), Amount(1188, 1284), Amount(1212, 1300), Amount(1236, 1316),
              Amount(1260, 1332), Amount(1284, 4726), Amount(1308, 4694), Amount(1332, 4742),
              Amount(1356, 4710), Amount(1380, 1436), Amount(1404, 1488), Amount(1452, 1504),
              Amount(1476, 1536), Amount(1500, 1552), Amount(1524, 1568), Amount(1548, 1584),
              Amount(1572, 1600)},
             {}},
            // g.
            {A, Always(), {Integer(1596, 2, 2016)}, {}},
            // h.
            {A,
             Always(),
             {Amount(1600, 1664), Amount(1624, 1680), Amount(1648, 1696), Amount(1696, 1712),
              Amount(1720, 1728), Amount(1744, 1760), Amount(1768, 1776), Amount(1792, 1792),
              Amount3(4578, 5030), Amount3(4602, 5046), Amount3(4626, 5062), Amount3(4650, 5078),
              Amount(1840, 1872), Amount(1864, 1920), Amount(1888, 1952)},
             {}},
            // i.
            {A, AmountNotZero(1912), {PutInteger(1972, 1), Amount(1912, 1976)}, {145}},
            {A, AmountNotZero(1936), {PutInteger(1996, 1), Amount(1936, 2000)}, {148}},
            // j.
            {A,
             Always(),
             {Amount(1960, 4950), Amount(1984, 4934), Amount(2008, 4966), Amount(2032, 4918),
              Amount(2056, 4886), Amount(2080, 4902), Amount(2104, 4758), Amount(2128, 4870),
              Amount(2152, 4854), Amount(2176, 4822), Amount(2200, 4838), Amount(2224, 4774),
              Amount(2248, 4998), Amount(2272, 5014), Amount(2296, 4982), Amount(2320, 4806),
              Amount(2344, 4790), Amount(2368, 2108), Amount(2392, 2148), Amount(2416, 2188),
              Amount(2440, 2308), Amount(2464, 2456), Amount(2488, 2476), Amount(2512, 2496),
              Amount(2536, 2516), Amount(2560, 2536), Amount(2584, 2556), Amount(2608, 2576),
              Amount(2632, 2596), Amount(2656, 2616), Amount(2680, 2636), Amount(2704, 2656),
              Amount(2728, 2676), Amount(2752, 2696), Amount(2776, 2716), Amount(2800, 2776),
              Amount(2824, 2796), Amount(2848, 2888), Amount(2872, 2904), Amount(2896, 2936),
              Amount(2920, 2952), Amount(2944, 3032), Amount(2968, 3048), Amount(2992, 3176)},
             {}},
            // k.
            {A,
             Always(),
             {Check(3016, 3658), Amount(3018, 3660), Amount(3042, 3676), Amount(3066, 3692),
              Amount(3090, 3708), Amount15(3138, 3338), Amount15(3168, 3354), Amount15(3198, 3370),
              Amount15(3228, 3386), Amount(3378, 4346), Amount(3402, 4362), Amount(3426, 4378),
              Amount(3450, 4394), Amount(3474, 4410), Amount(3498, 4426)},
             {}},
            // l.
            {A, Unblocked(Block::NotBlocked), {Amount(3522, 4562)}, {}},
            // m.
            {A,
             Always(),
             {Amount(3546, 4578), Amount(4482, 428), Amount(4506, 2816), Amount(4530, 2836),
              Amount(4554, 2920)},
             {}},
            // n.
            {A, Always(), {}, {28,  229, 231, 237, 21,  24,  25,  26,  27,  29,  30,  31,  32,  41,
                               360, 358, 361, 359, 51,  57,  59,  77,  79,  81,  94,  95,  96,  98,
                               99,  100, 101, 364, 362, 365, 363, 113, 114, 116, 117, 118, 119, 120,
                               149, 124, 125, 126, 127, 128, 130, 131, 132, 383, 384, 385, 386, 137,
                               140, 142, 378, 377, 379, 376, 374, 375, 366, 373, 372, 370, 371, 367,
                               381, 382, 380, 369, 368, 161, 165, 197, 201, 203, 205, 207, 209, 211,
                               213, 215, 217, 219, 225, 227, 235, 236, 238, 239, 284, 285, 286, 287,
                               288, 264, 265, 266, 267, 338, 339, 340}},
        };
    }();
    return table;
}

// Archive 63.
const Table& RgTable63() {
    // Four rows go into the companion record: four integer/amount pairs, four amounts, a check box
    // copied only under the Present guard on 3666, and one amount. The sources continue in the
    // same input line that feeds archive 44.
    static const Table table = [] {
        constexpr int A = kRgCompanion;
        return Table{
            {A,
             Always(),
             {Integer(3258, 3, 120), Amount(3264, 124), Integer(3288, 3, 140), Amount(3294, 144),
              Integer(3318, 3, 160), Amount(3324, 164), Integer(3348, 3, 180), Amount(3354, 184)},
             {18, 19, 20, 21, 22, 23, 24, 25}},
            {A,
             Always(),
             {Amount(3570, 1192), Amount(3594, 1224), Amount(3618, 1256), Amount(3642, 1272)},
             {94, 96, 98, 99}},
            {A, Present(3666), {Check(3668, 1288)}, {}},
            {A, Always(), {Amount(3670, 2054)}, {160}},
        };
    }();
    return table;
}

// Archive 315: 12-character inputs written with decimals 3.
const Table& RgTable315() {
    // One row of ten three-decimal amounts, with sources stepping by 24 from 3694 to 3910. The
    // targets are not in ascending order (192 comes before 174), and the marks list follows the
    // targets' order.
    static const Table table = [] {
        constexpr int A = kRgChild;
        return Table{
            {A,
             Always(),
             {Amount3(3694, 46), Amount3(3718, 62), Amount3(3742, 78), Amount3(3766, 94),
              Amount3(3790, 110), Amount3(3814, 126), Amount3(3838, 158), Amount3(3862, 192),
              Amount3(3886, 174), Amount3(3910, 208)},
             {8, 9, 10, 11, 12, 13, 15, 18, 16, 19}},
        };
    }();
    return table;
}

// Archive 244, the ISA data.
const Table& RgTableIsa() {
    // Seven rows go into the ISA record. Only the fourth has a guard other than Always: a blank
    // test on position 1066 of the return status record, which TrasfQuadroRX sets to "X". The
    // sources do not run in ascending order.
    static const Table table = [] {
        constexpr int A = kRgIsa;
        return Table{
            // 2.
            {A,
             Always(),
             {Check(4262, 1070), Check(4264, 1072), Amount(4266, 926), Amount(4290, 942),
              Amount(4314, 958), Amount(4338, 974)},
             {72, 73, 63, 64, 65, 66}},
            {A, Always(), {Amount(3958, 894), Amount(3982, 910)}, {61, 62}},
            {A, Always(), {Check(4006, 1074)}, {}},
            // 3.
            {A,
             StatusBlank(kIsaBlockedPosition),
             {Amount(4008, 1076), Amount(4056, 1092), Amount(4080, 1108), Amount(4224, 1172)},
             {75, 76, 77, 81}},
            // 4.
            {A,
             Always(),
             {Amount(4104, 1220), Amount(4128, 1124), Amount(4152, 1140), Amount(4176, 1156)},
             {74, 84, 78, 79, 80}},
            {A, Always(), {Amount(4032, 1188), Amount(4200, 1204)}, {82, 83}},
            {A, Always(), {Amount(4410, 222), Amount(4434, 270), Amount(4458, 286)}, {19, 22, 23}},
        };
    }();
    return table;
}

void TrasfQuadroRG(SectionEnv& env) {
    // One transaction covers the three RG records. Archive 244 follows in a transaction of its
    // own, inside TrasfRGIsa.
    SectionTransaction tx(env);

    // 1. and 2.
    tx.Reset({kRgCompanion, kRgRecord});
    // The companion is read first and then the RG record, whose lock check-box decides whether
    // anything at all is written.
    tx.Read(kRgCompanion);
    tx.Read(kRgRecord);
    if (tx.Locked(kRgRecord, kRgLockPosition)) {
        env.rc.SectionStatus = kStatusRgBlocked;
        // Resetting both work areas again leaves nothing of the locked return behind. The early
        // return also skips TrasfRGIsa, so archive 244 stays untouched.
        tx.Reset({kRgCompanion, kRgRecord});
        return;
    }

    // 3. The RG record.
    tx.Open(kRgRecord, kRgForcedPosition);
    // Each record follows the same order: open with its forced position, apply its table, commit
    // with its own position, stamp and close. The next record is opened only after the previous
    // one is closed.
    tx.Apply(RgTable44());
    tx.Commit(kRgRecord, {kRgOwnPosition, "TIPODICH", 38, 7, 0, false});
    tx.Stamp();
    tx.Close({kRgRecord});

    // 4. The companion record.
    tx.Open(kRgCompanion, kCompanionForcedPosition);
    tx.Apply(RgTable63());
    // Archive 63 commits with its own position 340 and with -1, 0 where archive 44 passes 38, 7.
    // Its fifth value is 0, whereas the child and ISA commits pass kRgRecord.
    tx.Commit(kRgCompanion, {kCompanionOwnPosition, "TIPODICH", -1, 0, 0, false});
    tx.Stamp();
    tx.Close({kRgCompanion});

    // 5. The child record; the RG record is read again to know whether it
    // exists now.
    tx.Reset({kRgChild});
    // Only the child's area was reset. The RG record's area is filled again here from the record
    // as committed in step 3, which may not have existed when step 1 read it.
    tx.Read(kRgRecord);
    tx.Read(kRgChild);
    tx.Open(kRgChild, kChildForcedPosition);
    tx.Apply(RgTable315());
    // This commit names kRgRecord, which is why that record was read again just above.
    tx.Commit(kRgChild, {kRgOwnPosition, "TIPODICH", -1, 0, kRgRecord, false});
    tx.Stamp();
    // The two archives read in this step are closed together.
    tx.Close({kRgRecord, kRgChild});

    // 6.
    TrasfRGIsa(env);
}

// The function runs on its own transaction and does no lock test of its own. From TrasfQuadroRG it
// is reached only when the RG record is not locked. It reads the RG record first because its
// commit names kRgRecord.
void TrasfRGIsa(SectionEnv& env) {
    SectionTransaction tx(env);
    tx.Reset({kRgIsa});
    tx.Read(kRgRecord);
    tx.Read(kRgIsa);
    tx.Open(kRgIsa, kIsaForcedPosition);
    tx.Apply(RgTableIsa());
    tx.Commit(kRgIsa, {kRgOwnPosition, "TIPODICH", -1, 0, kRgRecord, false});
    tx.Stamp();
    tx.Close({kRgRecord, kRgIsa});
}

}  // namespace xfr::transfer
