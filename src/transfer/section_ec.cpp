// Module: QUADROEC_.
#include "transfer/section_ec.hpp"

namespace xfr::transfer {

namespace {
constexpr int kEcForcedPosition = 1856;
constexpr int kEcFilledPosition = 44;  // integer: 2 filled, 0 empty
constexpr int kEcFilledField = 9;
// With no own position, SetSectionFlags marks only 78 and 124.
constexpr int kNoOwnPosition = -1;
}  // namespace

// Archive 31: 12-character amounts written with decimals 0; checks through
// NormX; no value filter.
const Table& EcTable31() {
    // Built once on first call. Groups under ForOrigin with kSoc run only while env.origin is
    // kEcFromCompanies, which TrasfQuadroEC sets.
    static const Table table = [] {
        constexpr int A = kEcRecord;
        constexpr int kSoc = kEcFromCompanies;
        return Table{
            // 2.
            {A,
             Always(),
             {Check(66, 1632), Check(68, 1634), Check(70, 1636), Check(72, 1638), Check(74, 1640),
              Check(76, 1642)},
             {109, 110, 111, 112, 113, 114}},
            // 3. Only a new record receives these amounts.
            {A,
             NewOnly(Block::Overridable),
             {Amount(78, 48), Amount(126, 128), Amount(174, 208), Amount(222, 288),
              Amount(270, 368), Amount(318, 448), Amount(422, 608), Amount(470, 688),
              Amount(518, 768), Amount(566, 848), Amount(626, 1008), Amount(674, 1088),
              Amount(722, 1168), Amount(770, 1248), Amount(818, 1328)},
             {10, 15, 20, 25, 30, 35}},
            {A, ForOrigin(NewOnly(Block::Overridable), kSoc), {Amount(866, 1408)}, {}},
            // 4.
            {A,
             Always(),
             {Amount(102, 64), Amount(150, 144), Amount(198, 224), Amount(246, 304),
              Amount(294, 384), Amount(342, 464)},
             {11, 16, 21, 26, 31, 36}},
            {A, ForOrigin(Always(), kSoc), {Amount(366, 1644), Amount(390, 1660)}, {}},
            // 5.
            {A,
             Always(),
             {Check(414, 1740), Check(416, 1742), Check(418, 1744), Check(420, 1746),
              Amount(446, 624), Amount(494, 704), Amount(542, 784), Amount(590, 864)},
             {}},
            // 6.
            {A,
             Always(),
             {Check(614, 1844), Check(616, 1846), Check(618, 1848), Check(620, 1850),
              Check(622, 1852), Amount(650, 1024), Amount(698, 1104), Amount(746, 1184),
              Amount(794, 1264), Amount(842, 1344)},
             {}},
            {A, ForOrigin(Always(), kSoc), {Amount(890, 1424), Check(624, 1854)}, {}},
            // 7.
            {A,
             Always(),
             {Amount(914, 80),    Amount(938, 96),    Amount(962, 160),   Amount(986, 176),
              Amount(1010, 240),  Amount(1034, 256),  Amount(1058, 320),  Amount(1082, 336),
              Amount(1106, 400),  Amount(1130, 416),  Amount(1154, 480),  Amount(1178, 496),
              Amount(1202, 1676), Amount(1226, 656),  Amount(1250, 1692), Amount(1274, 736),
              Amount(1298, 1708), Amount(1322, 816),  Amount(1346, 1724), Amount(1370, 896),
              Amount(1394, 1748), Amount(1418, 1056), Amount(1442, 1764), Amount(1466, 1136),
              Amount(1490, 1780), Amount(1514, 1216), Amount(1538, 1796), Amount(1562, 1296),
              Amount(1586, 1812), Amount(1610, 1376)},
             {12, 13, 17, 18, 22, 23, 27, 28, 32, 33, 37, 38, 117, 125}},
            {A, ForOrigin(Always(), kSoc), {Amount(1634, 1828), Amount(1658, 1456)}, {}},
        };
    }();
    return table;
}

// Pairs of first and last field numbers. Companies get {9,28} to {79,90}; entities get {9,26},
// {41,56} and {79,88}.
std::vector<std::pair<int, int>> EcFilledRanges(int origine) {
    // The entities' line leaves out the places taken from company lines only.
    const int l = origine == kEcFromCompanies ? 28 : 26;
    const int m = origine == kEcFromCompanies ? 58 : 56;
    return {{9, l}, {59, 70}, {29, 40}, {71, 78}, {41, m}, {79, m + 32}};
}

bool IndicatoreEC(SectionEnv& env, int origine) {
    // Stops at the first range with a valued field.
    for (const auto& [first, last] : EcFilledRanges(origine))
        if (CampiValorizzati(env.archives, env.input, first, last)) return true;
    return false;
}

void TrasfQuadroEC(SectionEnv& env, int origine) {
    // The origin is swapped in for this call so the origin guards see it, then given back at the
    // end.
    const int saved_origin = env.origin;
    env.origin = origine;
    SectionTransaction tx(env);

    // 1.
    tx.Reset({kEcRecord});
    // The result is ignored here: the new flag alone drives the NewOnly groups and insert versus
    // update in Commit.
    tx.Read(kEcRecord);
    tx.Open(kEcRecord, kEcForcedPosition);
    // 2. to 7.
    tx.Apply(EcTable31());
    // 8.
    env.archives.SetInteger(kEcRecord, kEcFilledPosition, IndicatoreEC(env, origine) ? 2 : 0);
    SegnaCampo(env.archives, env.marks, kEcRecord, kEcFilledField);
    // 9.
    tx.Commit(kEcRecord, {kNoOwnPosition, "TIPODICH", -1, 0, 0, false});
    // Stamped even when Commit wrote nothing.
    tx.Stamp();
    tx.Close({kEcRecord});
    // Given back only on a normal return from the steps above.
    env.origin = saved_origin;
}

}  // namespace xfr::transfer
