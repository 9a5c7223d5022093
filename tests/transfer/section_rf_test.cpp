// Section RF on fake archives: every column of the "RF-QUA", "RF-ALTA" and
// "RF-EROG" lines at the place the rule list names; then the phases
// of TrasferisciRF, the value filter's effect on the commits, the skip mark,
// the lock, the guards of the switches and of the blocked data, and the rows
// of RF-ALTA and RF-EROG.
#include "transfer/section_rf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "transfer/fakes.hpp"
#include "transfer/section_fixture.hpp"
#include "transfer/section_rows.hpp"

namespace xfr::transfer {
namespace {

using test::FakeInput;
using test::FakeMarks;
using test::LoadLayout;

// These are the archives the RF tests touch. Fresh puts the subject type in 1, and 88 is the
// status record. 72 is the RF record, 39 and 63 the companies' and entities' model records, and
// 92, 280 and 302 the further records. 326 and 128 take the RF-ALTA and RF-EROG rows.
constexpr int kAllArchives[] = {1, 39, 63, 72, 88, 92, 128, 280, 302, 326};

class RfTest : public test::SectionFixture {
  protected:
    // Only the RF-QUA line goes into env. The RF-ALTA and RF-EROG tests build their own SectionEnv
    // around alta or erog, with the same archives, marks and rc.
    RfTest()
        : SectionFixture(kAllArchives),
          input(LoadLayout("TCO", kRfInput)),
          alta(LoadLayout("TCO", kRfAltaInput)),
          erog(LoadLayout("TCO", kRfErogInput)),
          env{input, archives, marks, rc, test::FixedClock()} {
        // Subject 0 is a companies' return and subject 1 an entities' one, as Landing and the
        // tests read them.
        Fresh(0);
    }

    // A new return of the subject type: nothing stored, the front page and
    // the status record in their work areas as the run leaves them.
    void Fresh(int subject) {
        // Type 3 is what a commit leaves in rc.TypeSlotA. The subject type goes into archive 1 as
        // a 16-bit integer. The line is then blanked, so each case starts with no input value at
        // all.
        NewReturn(3, true);
        archives.SetInteger(1, kSubjectTypePosition, static_cast<int16_t>(subject));
        input.line().assign(input.line().size(), ' ');
    }

    // Both section switches default to "1". The subject is passed here as well as being stored in
    // archive 1 by Fresh.
    void Run(int subject, const std::string& s1 = "1", const std::string& s2 = "1") {
        TrasferisciRF(env, s1, s2, subject);
    }

    // An existing record of `archive` holding `text` at `position`.
    void Existing(int archive, int position = 0, const std::string& text = "I") {
        // The default "I" at 0 only makes the record exist. Other calls place the lock (72/44), a
        // force-data box (72/42, 39/46, 302/190) or an old value.
        archives.StoreText(archive, position, text);
    }

    FakeInput input;
    FakeInput alta;
    FakeInput erog;
    SectionEnv env;
};

// ---- One case per input column -----------------------------------------

using test::Column;
using test::Consecutive;
using test::ExpectedRow;
using test::ExpectedRows;
using test::JoinRows;
using test::Kind;

// Where a column of the "RF-QUA" line lands on a companies' and on an
// entities' return (archive 0: in no archive).
struct RfColumn {
    ExpectedRow companies;
    ExpectedRow entities;
};
using RfColumns = std::vector<RfColumn>;

// Keeps the input position, length and field number and clears only the archive. This lets a
// column that lands nowhere still be filled in by the other-subject test and checked by the rule
// test.
ExpectedRow Nowhere(ExpectedRow r) {
    r.archive = 0;
    return r;
}

// Columns that land in the same place on both kinds of return.
RfColumns Same(const ExpectedRows& rows) {
    RfColumns out;
    for (const ExpectedRow& r : rows) out.push_back({r, r});
    return out;
}
// Same, CompaniesOnly and EntitiesOnly pair each row with itself, or put it on one side and its
// Nowhere copy on the other.
RfColumns CompaniesOnly(const ExpectedRows& rows) {
    RfColumns out;
    for (const ExpectedRow& r : rows) out.push_back({r, Nowhere(r)});
    return out;
}
RfColumns EntitiesOnly(const ExpectedRows& rows) {
    RfColumns out;
    for (const ExpectedRow& r : rows) out.push_back({Nowhere(r), r});
    return out;
}
// The same columns to one place on companies' returns, another on entities'.
RfColumns Split(const ExpectedRows& companies, const ExpectedRows& entities) {
    // Rows are paired by index, so the entities' list must have at least as many rows as the
    // companies' list. Every Split call below passes lists of equal length.
    RfColumns out;
    for (std::size_t i = 0; i < companies.size(); ++i) out.push_back({companies[i], entities[i]});
    return out;
}
RfColumns JoinColumns(std::initializer_list<RfColumns> parts) {
    RfColumns out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A block of four pairs: a text (or a two-digit code) and an amount; the
// pairs follow each other at `step` input positions.
ExpectedRows Pairs(int field, int from, Kind kind, int len, std::initializer_list<int> texts,
                   std::initializer_list<int> amounts, int step) {
    // Texts come first, then amounts, all in archive 72. Text k sits at from + step*k with field
    // field + 2k, and amount k at from + 2*len + step*k with field field + 1 + 2k. For Pairs(389,
    // 9122, Text, 4, ...): text 0 is at 9122 (field 389), amount 0 at 9130 (field 390), and text 1
    // at 9154 (field 391).
    ExpectedRows out;
    int k = 0;
    for (int t : texts) {
        ExpectedRow r = Column(from + step * k, len, kind, 72, t);
        r.field = field + 2 * k++;
        out.push_back(r);
    }
    k = 0;
    for (int t : amounts) {
        ExpectedRow r = Column(from + 2 * len + step * k, 12, Kind::Amount, 72, t);
        r.field = field + 1 + 2 * k++;
        out.push_back(r);
    }
    return out;
}

// The two-column table of archive 39: per row two consecutive amounts of the
// input, every row 48 positions after the one before, the second amount
// stored 16 positions after the first.
ExpectedRows TwoColumns(int field, int from, std::initializer_list<int> firsts) {
    // For TwoColumns(26, 452, {50, ...}): row 0 reads 452 into 39/50 (field 26) and 476 into 39/66
    // (field 27), and row 1 reads 500 into 39/114 (field 28). The last row of TwoColumns(97, 2112,
    // ...) is k = 29: its second amount is at 2112 + 1392 + 24 = 3528 and lands at 1874 + 16 =
    // 1890.
    ExpectedRows out;
    int k = 0;
    for (int t : firsts) {
        for (int column : {0, 1}) {
            ExpectedRow r =
                Column(from + 48 * k + 24 * column, 12, Kind::Amount, 39, t + 16 * column);
            r.field = field + 2 * k + column;
            out.push_back(r);
        }
        ++k;
    }
    return out;
}

// For single Column rows whose field number is given by hand.
ExpectedRow Field(ExpectedRow r, int field) {
    r.field = field;
    return r;
}

// Every column of the "RF-QUA" line that the RF group transfers and its
// place in the RF record (72), the model records (39 companies, 63
// entities) or the further records (302, 92, 280), as the rule list names
// them.
const RfColumns& RfQuaColumns() {
    // Built once. R, C and E name archives 72, 39 and 63. The lists follow the rule list's order
    // rather than input order, which is why positions and field numbers jump back and forth.
    static const RfColumns columns = [] {
        constexpr int R = 72;
        constexpr int C = 39;
        constexpr int E = 63;
        // Group by group, the lists hold: RF record columns that land alike on both kinds of
        // return, then the 481 pair that changes archive. Then come the entities-only and
        // companies-only model columns, the companies' two-column table, and finally the further
        // records 302, 92 and 280.
        return JoinColumns({
            // The RF record.
            Same(JoinRows({
                Consecutive(428, 9770, 12, Kind::Amount, R, {8874, 8890, 8906}),
                {Field(Column(70, 46, Kind::Text, R, 62), 11),
                 Field(Column(162, 6, Kind::Text, R, 50), 12),
                 Field(Column(176, 2, Kind::Integer, R, 154), 14)},
                Consecutive(16, 182, 4, Kind::Text, R, {218}),
                Consecutive(17, 190, 28, Kind::Text, R, {226}),
                Consecutive(18, 246, 2, Kind::Text, R, {292}),
                Consecutive(19, 250, 30, Kind::Text, R, {158}),
                Consecutive(20, 310, 5, Kind::Digits, R, {282}),
                Consecutive(187, 4272, 12, Kind::Amount, R, {584, 668, 684, 732, 764}),
                Consecutive(195, 4464, 12, Kind::Amount, R,
                            {816, 832, 848, 864, 928, 896, 976, 1008, 992, 1040, 1056, 1072, 1088,
                             1120, 1136, 1172, 1188, 1204, 1400}),
                Consecutive(215, 4944, 12, Kind::Amount, R, {1416}),
                Consecutive(214, 4920, 12, Kind::Amount, R, {1384}),
                Consecutive(216, 4968, 12, Kind::Amount, R, {1288, 1304, 1240}),
                Consecutive(220, 5064, 12, Kind::Amount, R, {1272}),
                Consecutive(222, 5112, 12, Kind::Amount, R, {1496}),
                Consecutive(221, 5088, 12, Kind::Amount, R, {1512}),
                Consecutive(
                    223, 5136, 12, Kind::Amount, R,
                    {1560, 1576, 1592, 1624, 1640, 1672, 1688, 1656, 1720, 1736, 1752, 1768, 1852,
                     1888, 1908, 1928, 1948, 1968, 1988, 2008, 2028, 2048, 2088, 2108, 2128, 2148,
                     2168, 2188, 2208, 2228, 2248, 2268, 2288, 2308, 2328, 2348, 2368}),
                Consecutive(261, 6026, 12, Kind::Amount, R, {2388}),
                Consecutive(
                    262, 6050, 12, Kind::Amount, R,
                    {2424, 2468, 2488, 2508, 2572, 2592, 2612, 2632, 2652, 2696, 2716, 2736,
                     2756, 2776, 2972, 3008, 3024, 3104, 3152, 3168, 3184, 3200, 3296, 3360}),
                Consecutive(
                    287, 6650, 12, Kind::Amount, R,
                    {3424, 3440, 3472, 3488, 3504, 3520, 3648, 3696, 3712, 3728, 3744, 3760}),
                Consecutive(286, 6626, 12, Kind::Amount, R, {3408}),
                Consecutive(301, 6986, 12, Kind::Amount, R, {3872}),
                Consecutive(299, 6938, 12, Kind::Amount, R, {3824, 3808}),
                Consecutive(302, 7010, 12, Kind::Amount, R, {3928, 3944, 8058, 3960, 3992}),
                Consecutive(307, 7130, 12, Kind::Amount, R, {8082}),
                Consecutive(308, 7154, 12, Kind::Amount, R, {8106}),
                Consecutive(309, 7178, 12, Kind::Amount, R,
                            {4008, 4040, 4056, 4072, 4124, 4144, 4188, 4208, 4288, 4352, 4372,
                             4392, 4412, 4432, 4452, 4472, 4492, 4512, 4532, 4552, 4572, 8146,
                             4652, 4672, 4692, 4736, 4756, 4796, 4816, 4860, 4880, 4900, 4920,
                             4940, 4960, 4980, 5000, 5020, 5040, 5060, 5080, 5100, 5120, 5140,
                             5160, 5180, 5200, 5220, 5240, 5260, 5280, 5300, 5320, 5380, 5400}),
                Consecutive(640, 14458, 12, Kind::Amount, R, {5460, 5480}),
                Consecutive(365, 8522, 12, Kind::Amount, R, {5580}),
                Consecutive(364, 8498, 12, Kind::Amount, R, {5724}),
                Consecutive(367, 8570, 12, Kind::Amount, R, {5692}),
                Consecutive(366, 8546, 12, Kind::Amount, R, {5612}),
                Consecutive(368, 8594, 15, Kind::Amount, R, {5836, 5852, 5868, 5884}),
                Consecutive(372, 8714, 12, Kind::Amount, R, {5932}),
                Consecutive(383, 8978, 12, Kind::Amount, R, {8492}),
                Consecutive(373, 8738, 12, Kind::Amount, R,
                            {6032, 6064, 6096, 6128, 6160, 6176, 6208, 6240}),
                Consecutive(382, 8954, 12, Kind::Amount, R, {6272}),
                Consecutive(381, 8930, 12, Kind::Amount, R, {6288}),
                Consecutive(384, 9002, 12, Kind::Amount, R, {6800, 6816, 6832, 6848, 6864}),
                Pairs(389, 9122, Kind::Text, 4, {6896, 6920, 6944, 6968}, {6904, 6928, 6952, 6976},
                      32),
                Pairs(397, 9250, Kind::Code, 2, {7008, 7028, 7048, 7068}, {7012, 7032, 7052, 7072},
                      28),
                Pairs(405, 9362, Kind::Text, 4, {7120, 7144, 7168, 7192}, {7128, 7152, 7176, 7200},
                      32),
                Pairs(413, 9490, Kind::Code, 2, {7232, 7252, 7272, 7292}, {7236, 7256, 7276, 7296},
                      28),
                Consecutive(642, 14506, 12, Kind::Amount, R, {7408}),
                Consecutive(424, 9674, 12, Kind::Amount, R, {7520}),
                Consecutive(426, 9722, 12, Kind::Amount, R, {7680, 7696}),
                Consecutive(643, 14530, 12, Kind::Amount, R, {7728, 7744}),
                Consecutive(192, 4392, 12, Kind::Amount, R, {7902, 7918, 7934}),
                Consecutive(645, 14578, 12, Kind::Amount, R,
                            {10014, 9694,  9710,  9726,  9742,  10270, 10286, 10302, 10318, 10334,
                             10350, 10046, 10062, 10078, 10094, 10110, 10126, 10142, 10174, 10190,
                             10206, 10222, 10238, 9790,  9806,  9822,  9838,  9854,  9870}),
                Consecutive(676, 15322, 12, Kind::Amount, R, {9918}),
                // The options.
                Consecutive(21, 320, 12, Kind::Amount, R, {2404}),
                Consecutive(22, 344, 15, Kind::Amount, R, {324}),
                Consecutive(23, 374, 12, Kind::Amount, R, {340}),
                Consecutive(24, 398, 15, Kind::Amount, R, {356}),
                Consecutive(25, 428, 12, Kind::Amount, R, {372}),
                Consecutive(437, 9964, 12, Kind::Amount, R, {9190}),
                Consecutive(442, 10084, 12, Kind::Amount, R, {9206}),
                Consecutive(438, 9988, 12, Kind::Amount, R, {9278, 9294, 9330, 9366}),
                Consecutive(443, 10108, 12, Kind::Amount, R, {9386}),
                Consecutive(444, 10132, 12, Kind::Amount, R, {9402, 9434, 9450, 9418, 9466}),
            })),
            // Two columns that go to the RF record on entities' returns and
            // to the companies' model record on companies' returns.
            Split(Consecutive(481, 10894, 12, Kind::Amount, C, {3154, 3170}),
                  Consecutive(481, 10894, 12, Kind::Amount, R, {9126, 9142})),
            // The model records.
            EntitiesOnly(Consecutive(460, 10390, 12, Kind::Amount, E,
                                     {756, 772, 788,  804,  820,  836,  852,  868,  884,  900, 932,
                                      980, 996, 1012, 1028, 1044, 1060, 1076, 1108, 1124, 1140})),
            CompaniesOnly(Consecutive(449, 10252, 3, Kind::Digits, C, {2930, 2936, 2942})),
            Split({Field(Column(10270, 3, Kind::Integer, C, 2954), 452),
                   Field(Column(10276, 12, Kind::Amount, C, 2958), 453),
                   Field(Column(10300, 3, Kind::Integer, C, 2974), 454),
                   Field(Column(10306, 12, Kind::Amount, C, 2978), 455),
                   Field(Column(10330, 3, Kind::Integer, C, 2994), 456),
                   Field(Column(10336, 12, Kind::Amount, C, 2998), 457),
                   Field(Column(10360, 3, Kind::Integer, C, 3014), 458),
                   Field(Column(10366, 12, Kind::Amount, C, 3018), 459),
                   Field(Column(10942, 1, Kind::Check, C, 3326), 483),
                   Field(Column(10944, 1, Kind::Check, C, 3328), 484),
                   Field(Column(10946, 1, Kind::Check, C, 3330), 485),
                   Field(Column(10948, 1, Kind::Check, C, 3332), 486),
                   Field(Column(10950, 12, Kind::Amount, C, 3334), 487),
                   Field(Column(10974, 12, Kind::Amount, C, 3350), 488)},
                  {Field(Column(10270, 3, Kind::Integer, E, 120), 452),
                   Field(Column(10276, 12, Kind::Amount, E, 124), 453),
                   Field(Column(10300, 3, Kind::Integer, E, 140), 454),
                   Field(Column(10306, 12, Kind::Amount, E, 144), 455),
                   Field(Column(10330, 3, Kind::Integer, E, 160), 456),
                   Field(Column(10336, 12, Kind::Amount, E, 164), 457),
                   Field(Column(10360, 3, Kind::Integer, E, 180), 458),
                   Field(Column(10366, 12, Kind::Amount, E, 184), 459),
                   Field(Column(10942, 1, Kind::Check, E, 44), 483),
                   Field(Column(10944, 1, Kind::Check, E, 46), 484),
                   Field(Column(10946, 1, Kind::Check, E, 48), 485),
                   Field(Column(10948, 1, Kind::Check, E, 50), 486),
                   Field(Column(10950, 12, Kind::Amount, E, 52), 487),
                   Field(Column(10974, 12, Kind::Amount, E, 68), 488)}),
            CompaniesOnly(JoinRows({
                Consecutive(489, 10998, 12, Kind::Amount, C, {3368}),
                Consecutive(491, 11024, 12, Kind::Amount, C, {3536, 3552}),
                Consecutive(493, 11072, 12, Kind::Amount, C, {3620}),
                Consecutive(494, 11096, 12, Kind::Amount, C, {3668}),
                Consecutive(495, 11120, 1, Kind::Integer, C, {3800}),
                Consecutive(496, 11122, 12, Kind::Amount, C,
                            {3804, 3820, 3836, 3852, 3868, 3884, 3900, 3916, 3932, 3948}),
                Consecutive(677, 15346, 12, Kind::Amount, C, {6490}),
                Consecutive(
                    506, 11362, 12, Kind::Amount, C,
                    {5962, 6026, 6090, 6154, 6218, 6266, 6330, 6394, 6442, 6538, 6586, 6650, 6714}),
                Consecutive(519, 11674, 12, Kind::Amount, C,
                            {5978, 5994, 6042, 6058, 6106, 6122, 6170, 6186, 6234, 6282, 6298, 6346,
                             6362, 6410, 6458}),
                Consecutive(678, 15370, 12, Kind::Amount, C, {6506}),
                Consecutive(545, 12276, 12, Kind::Amount, C, {6826}),
                Consecutive(534, 12034, 12, Kind::Amount, C,
                            {6554, 6602, 6618, 6666, 6682, 6730, 6746, 6778, 6794, 6810}),
                Consecutive(546, 12300, 12, Kind::Amount, C, {6842, 6858, 6874, 6890}),
            })),
            Split(JoinRows({Consecutive(550, 12396, 12, Kind::Amount, C, {4052, 4084, 4116, 4132}),
                            Consecutive(555, 12494, 1, Kind::Check, C, {4148}),
                            Consecutive(556, 12496, 12, Kind::Amount, C, {4214})}),
                  JoinRows({Consecutive(550, 12396, 12, Kind::Amount, E, {1192, 1224, 1256, 1272}),
                            Consecutive(555, 12494, 1, Kind::Check, E, {1288}),
                            Consecutive(556, 12496, 12, Kind::Amount, E, {2054})})),
            // The two-column table of the companies' model record.
            CompaniesOnly(JoinRows({
                TwoColumns(26, 452, {50,   114,  178,  242,  306,  370,  434,  498,  562,
                                     626,  690,  754,  818,  882,  914,  978,  1042, 1106,
                                     1170, 1234, 1298, 1362, 1426, 1490, 1554, 1618, 1682}),
                TwoColumns(97, 2112, {82,   146,  210,  274,  338,  402,  466,  530,  594,  658,
                                      722,  786,  850,  946,  1010, 1074, 1138, 1202, 1266, 1330,
                                      1394, 1522, 1586, 1650, 1714, 1746, 1778, 1810, 1842, 1874}),
                Consecutive(80, 1748, 1, Kind::Check, C, {1906}),
                Consecutive(81, 1750, 12, Kind::Amount, C,
                            {1908, 1924, 1940, 1956, 1972, 1988, 2004, 2020}),
                Consecutive(89, 1942, 1, Kind::Check, C, {2052}),
                Consecutive(90, 1944, 12, Kind::Amount, C,
                            {2054, 2070, 2102, 2118, 2134, 2150, 2182}),
                Consecutive(157, 3552, 12, Kind::Amount, C,
                            {2198, 2214, 2230, 2246, 2262, 2278, 2294, 2310, 2326, 2342,
                             2358, 2374, 2390, 2406, 2422, 2438, 2454, 2470, 2486, 2502,
                             2518, 2534, 2550, 2566, 2582, 2598, 2614, 2630, 2646, 2662}),
                Consecutive(431, 9842, 12, Kind::Amount, C, {2678, 2726, 2694, 2710, 2742}),
            })),
            // The further records.
            Same(JoinRows({
                Consecutive(557, 12520, 12, Kind::Amount, 302,
                            {46, 62, 78, 94, 110, 126, 158, 192, 174, 208}),
                Consecutive(567, 12760, 12, Kind::Amount, 92, {102, 134, 150, 422, 338, 390, 406}),
                Consecutive(575, 12930, 12, Kind::Amount, 280, {894, 350, 366, 382, 526}),
                Consecutive(585, 13170, 12, Kind::Amount, 280,
                            {398, 414, 446, 478, 1370, 990, 1006, 494, 542}),
                Consecutive(595, 13410, 12, Kind::Amount, 280, {862, 558, 574, 590, 878}),
                Consecutive(601, 13554, 12, Kind::Amount, 280, {606, 622}),
                Consecutive(604, 13626, 12, Kind::Amount, 280,
                            {638, 654,  686, 670, 702, 718, 734, 766,  1418, 1434, 1450,
                             190, 1318, 238, 782, 286, 302, 798, 1644, 1628, 814}),
                Consecutive(626, 14154, 12, Kind::Amount, 280, {830, 846}),
                Consecutive(582, 13098, 12, Kind::Amount, 280, {958}),
                Consecutive(584, 13146, 12, Kind::Amount, 280, {974}),
                Consecutive(628, 14202, 1, Kind::Check, 280, {1466}),
                Consecutive(629, 14204, 12, Kind::Amount, 280, {1468}),
                Consecutive(631, 14252, 12, Kind::Amount, 280, {1484, 1500}),
                Consecutive(638, 14420, 12, Kind::Amount, 280, {1564}),
                Consecutive(633, 14300, 12, Kind::Amount, 280, {1612, 1516, 1532, 1548}),
                Consecutive(630, 14228, 12, Kind::Amount, 280, {1580}),
                Consecutive(637, 14396, 12, Kind::Amount, 280, {1596}),
            })),
        });
    }();
    return columns;
}

// The columns of one kind of return that land in an archive, and those that
// land in none.
ExpectedRows Landing(int subject, bool lands) {
    // Takes the entities' row for subject 1 and the companies' row otherwise. lands picks either
    // the rows with an archive or those without one.
    ExpectedRows out;
    for (const RfColumn& c : RfQuaColumns()) {
        const ExpectedRow& r = subject == 1 ? c.entities : c.companies;
        if ((r.archive != 0) == lands) out.push_back(r);
    }
    return out;
}

TEST_F(RfTest, EveryColumnOfTheRfQuaLineLandsAtItsPlace) {
    for (int subject : {0, 1}) {
        // Each case starts from a new return of the subject type, runs RF with both switches "1",
        // and reads the stored record of the row's archive.
        const test::RowRun how{[&](const ExpectedRow&) { Fresh(subject); },
                               [&](const ExpectedRow& r) {
                                   Run(subject);
                                   // A column that lands applies to the subject type.
                                   EXPECT_TRUE(rc.ValuesCongruent) << r.field;
                               },
                               [&](int archive) { return test::StoredRecord(archives, archive); }};
        const int cases = test::CheckRows(subject ? "RF-QUA entities" : "RF-QUA companies",
                                          Landing(subject, true), input, how);
        // 624 columns land on a companies' return and 415 on an entities' one. Of the 645 columns,
        // 21 are entities-only and 230 companies-only: 645 - 21 = 624 and 645 - 230 = 415.
        EXPECT_EQ(cases, subject ? 415 : 624);
    }
}

TEST_F(RfTest, TheColumnsOfTheOtherSubjectTypeReachNoArchive) {
    // A value in a field that does not apply to the return's subject type is
    // dropped and stops every commit; one that applies but belongs to the
    // other type's model record is lost with its work area.
    int n = 0;
    for (int subject : {0, 1}) {
        for (const ExpectedRow& r : Landing(subject, false)) {
            SCOPED_TRACE(testing::Message() << subject << ": field " << r.field << " at " << r.src);
            Fresh(subject);
            // Only the source position is filled. The row's archive is 0, so there is no place to
            // check, only the effect on the commits.
            input.Set(r.src, test::RowValueFor(r, n++).input);
            Run(subject);
            // The layout's flags give the subject types a field applies to: bit 1 for companies,
            // bit 2 for entities. ValuesCongruent is expected to stay true only when the field has
            // the bit of the return's type.
            const int bits = input.Field(r.field).flags;
            EXPECT_EQ(rc.ValuesCongruent, (bits & (subject == 1 ? 2 : 1)) != 0);
            // With no other value on the line, none of the six records is stored, whether the
            // value was dropped or just lost.
            for (int a : {39, 63, 72, 92, 280, 302}) EXPECT_FALSE(archives.stored.count(a)) << a;
        }
    }
    // Companies: the entities' model record; entities: the companies' model
    // record and its two-column table.
    EXPECT_EQ(n, 21 + 230);
}

TEST_F(RfTest, EveryRuleReadsAColumnOfTheLayoutTables) {
    ExpectedRows columns;
    // The companies' rows serve both subjects. Nowhere keeps the source position, so they still
    // list the entities-only columns, and a Split pair shares one input position.
    for (const RfColumn& c : RfQuaColumns()) columns.push_back(c.companies);
    for (int subject : {0, 1}) {
        std::vector<const Group*> groups;
        // RfModello and RfColonne depend on the subject; the other tables are the same for both.
        for (const Table* t : {&RfTable72(), &RfOpzioni(), &RfModello(subject), &RfColonne(subject),
                               &RfTable302(), &RfTable92(), &RfTable280()})
            test::AddGroups(groups, *t);
        test::ExpectEveryRuleReadsAColumn("RF-QUA", columns, groups);
    }
}

TEST_F(RfTest, EveryColumnOfTheRowFilesLandsInItsRow) {
    // Each entry holds a row file's line, row count, procedure, row table and columns. line is a
    // reference, so the fixture's alta and erog are the inputs that CheckRows fills.
    struct RowFile {
        const char* name;
        FakeInput& line;
        int rows;
        void (*procedure)(SectionEnv&, int);
        const Table& table;
        ExpectedRows columns;
    } files[] = {
        {"RF-ALTA",
         alta,
         kRfAltaRows,
         &TrasferisciRFAlta,
         RfAltaRow(),
         {Column(66, 8, Kind::Digits, 326, 52), Column(82, 12, Kind::Amount, 326, 68),
          Column(106, 8, Kind::Digits, 326, 100), Column(122, 12, Kind::Amount, 326, 116)}},
        {"RF-EROG",
         erog,
         kRfErogRows,
         &TrasferisciRFErog,
         RfErogRow(),
         {Column(66, 11, Kind::Digits, 128, 44), Column(88, 12, Kind::Amount, 128, 66)}}};
    for (RowFile& f : files) {
        SectionEnv row_env{f.line, archives, marks, rc, test::FixedClock()};
        // Each case runs the row procedure for a companies' return and reads back the single row
        // added to the file's archive.
        const test::RowRun how{[&](const ExpectedRow&) { Fresh(0); },
                               [&](const ExpectedRow&) { f.procedure(row_env, 0); },
                               [&](int archive) { return test::OnlyRow(archives, archive); }};
        // One case per column.
        EXPECT_EQ(test::CheckRows(f.name, f.columns, f.line, how),
                  static_cast<int>(f.columns.size()));
        std::vector<const Group*> groups;
        test::AddGroups(groups, f.table);
        test::ExpectEveryRuleReadsAColumn(f.name, f.columns, groups);
    }
}

// ---- The phases ---------------------------------------------------------

// A line with one value in each phase's records.
void OneValueEach(FakeInput& in) {
    in.SetRight(9770, 12, "1000");   // 428 -> 72/8874
    in.SetRight(10270, 3, "5");      // 452 -> 63/120, 39/2954
    in.SetRight(10276, 12, "2000");  // 453 -> 63/124, 39/2958
    in.SetRight(12520, 12, "3000");  // 557 -> 302/46
    in.SetRight(12760, 12, "4000");  // 567 -> 92/102
    in.SetRight(12930, 12, "5000");  // 575 -> 280/894
}

TEST_F(RfTest, ACompanysNewReturnGetsItsModelRecordBeforeTheRfRecord) {
    OneValueEach(input);
    Run(0);
    EXPECT_EQ(rc.SectionStatus, 0);
    EXPECT_TRUE(rc.ValuesCongruent);
    // Keeps inserts and updates only; resets and merges are left out of the log.
    std::vector<std::string> writes;
    for (const auto& e : archives.log)
        if (e.rfind("insert", 0) == 0 || e.rfind("update", 0) == 0) writes.push_back(e);
    // The phase order on a companies' return: the model record 39 is inserted, then the RF record
    // 72, then 39 is updated with its own columns, then come 302, 92 and 280.
    EXPECT_EQ(writes, (std::vector<std::string>{"insert 39", "insert 72", "update 39", "insert 302",
                                                "insert 92", "insert 280"}));
    EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 8874), 1000);
    EXPECT_EQ(archives.StoredInteger(39, 2954), 5);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(39, 2958), 2000);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(302, 46), 3000);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(92, 102), 4000);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(280, 894), 5000);
    // 63 is the entities' model record and is not stored on a companies' return.
    EXPECT_FALSE(archives.stored.count(63));
    // The data origin of both records of the group that carry it.
    EXPECT_EQ(archives.StoredInteger(72, 38), 2);
    EXPECT_EQ(archives.StoredInteger(39, 38), 2);
    // On a companies' return 144 and 146 are set and the entities' positions 310 and 340 stay
    // blank. 78, 124 and 1084 are set as well.
    for (int pos : {144, 146, 78, 124, 1084}) EXPECT_EQ(archives.Text(88, pos, 1), "X") << pos;
    for (int pos : {310, 340}) EXPECT_EQ(archives.Text(88, pos, 1), " ") << pos;
    EXPECT_EQ(archives.Text(88, 3506, 8), "07032020");
    EXPECT_EQ(rc.TypeSlotA, 3);
    EXPECT_FALSE(rc.AreaForced);
    EXPECT_TRUE(archives.images.empty());
}

TEST_F(RfTest, AnEntitysNewReturnGetsItsOwnModelRecordAndNoCompanysOne) {
    Fresh(1);
    OneValueEach(input);
    // On entities' returns field 481 goes to the RF record instead of the companies' model record.
    input.SetRight(10894, 12, "600");  // 481 -> 72/9126 on entities' returns
    Run(1);
    std::vector<std::string> writes;
    for (const auto& e : archives.log)
        if (e.rfind("insert", 0) == 0 || e.rfind("update", 0) == 0) writes.push_back(e);
    // Here 72 comes first and 63 after it; 39 is neither inserted nor updated.
    EXPECT_EQ(writes, (std::vector<std::string>{"insert 72", "insert 63", "insert 302", "insert 92",
                                                "insert 280"}));
    EXPECT_EQ(archives.StoredInteger(63, 120), 5);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(63, 124), 2000);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 9126), 600);
    // Unlike 39, the entities' model record gets no data origin.
    EXPECT_EQ(archives.StoredInteger(63, 38), 0);  // no data origin on 63
    for (int pos : {310, 340, 78, 124}) EXPECT_EQ(archives.Text(88, pos, 1), "X") << pos;
    for (int pos : {144, 146}) EXPECT_EQ(archives.Text(88, pos, 1), " ") << pos;
}

TEST_F(RfTest, ALockedRfRecordGives17AndChangesNothing) {
    OneValueEach(input);
    // The lock is at 72/44, and there is an old value at 280/894. Phases that never write 72 still
    // change nothing.
    Existing(72, 44, "X");
    Existing(280, 894, "OLD");
    const auto before = archives.stored;
    const std::string status = archives.Record(88);
    Run(0);
    // Nothing else moves either: the stored records, the status record and the marks all stay as
    // they were.
    EXPECT_EQ(rc.SectionStatus, kStatusRfBlocked);
    EXPECT_EQ(archives.stored, before);
    EXPECT_EQ(archives.Record(88), status);
    EXPECT_TRUE(marks.marks.empty());
}

TEST_F(RfTest, TheSkipMarkTransfersArchive280OnlyOnACompanysReturn) {
    OneValueEach(input);
    // The skip mark is set on a return whose RF and model records already exist.
    input.Set(kRfSkipPosition, "x");
    Existing(72, 0, "I");
    Existing(39, 0, "I");
    Run(0);
    EXPECT_TRUE(rc.ValuesCongruent);
    std::vector<std::string> writes;
    for (const auto& e : archives.log)
        if (e.rfind("insert", 0) == 0 || e.rfind("update", 0) == 0) writes.push_back(e);
    // Only 280 is written. 72 keeps 0 at 8874, though the line holds 1000 for it.
    EXPECT_EQ(writes, (std::vector<std::string>{"insert 280"}));
    EXPECT_DOUBLE_EQ(archives.StoredDouble(280, 894), 5000);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 8874), 0);

    // On an entities' return the mark does not apply: it is dropped, and no
    // record of the group is written.
    Fresh(1);
    OneValueEach(input);
    input.Set(kRfSkipPosition, "X");
    Run(1);
    // On an entities' return the mark counts as an inapplicable value, so ValuesCongruent goes
    // false and every commit stops.
    EXPECT_FALSE(rc.ValuesCongruent);
    for (int a : {39, 63, 72, 92, 280, 302}) EXPECT_FALSE(archives.stored.count(a)) << a;
}

TEST_F(RfTest, ADroppedValueStopsTheLaterCommitsAndKeepsTheEarlierOnes) {
    // 460 applies to entities only; it is read in phase 2, after the RF
    // record was committed.
    OneValueEach(input);
    // Field 460 applies to entities only, so on this companies' return it is dropped in phase 2.
    input.SetRight(10390, 12, "700");
    Run(0);
    EXPECT_FALSE(rc.ValuesCongruent);
    // Phase 1's RF commit stays: 8874 holds 1000 and flag 144 is set, while 146 stays blank
    // because phase 2 was not committed.
    EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 8874), 1000);
    EXPECT_EQ(archives.StoredInteger(39, 2954), 0) << "phase 2 not committed";
    for (int a : {63, 92, 280, 302}) EXPECT_FALSE(archives.stored.count(a)) << a;
    for (int pos : {146}) EXPECT_EQ(archives.Text(88, pos, 1), " ");
    EXPECT_EQ(archives.Text(88, 144, 1), "X");
    // On an entities' return, 489 (companies only) in phase 2.
    Fresh(1);
    OneValueEach(input);
    // The mirror case: a companies-only value on an entities' return keeps the RF record and loses
    // 63.
    input.SetRight(10998, 12, "800");  // 489, companies only, phase 2
    Run(1);
    EXPECT_FALSE(rc.ValuesCongruent);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 8874), 1000);
    EXPECT_FALSE(archives.stored.count(63));
}

TEST_F(RfTest, AZeroOrBlankValueNeverDropsAnything) {
    // A zero in an entities-only field on a companies' return is not a dropped value, so the RF
    // value at 9770 is still stored.
    input.SetRight(10390, 12, "0.00");  // entities only, but zero
    input.SetRight(9770, 12, "10");
    Run(0);
    EXPECT_TRUE(rc.ValuesCongruent);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 8874), 10);
}

TEST_F(RfTest, SwitchesAndBlockedDataDecideTheGuardedFields) {
    // An existing RF record, so that the presence flags count.
    const struct {
        // Each case gives the two switches, the blocked data and the override. It then says which
        // values are expected in their places: 21 at 2404, 438 and 444 at 9278 and 9402, 437 at
        // 9190, the identity at 62, the address at 218, 424 at 7520 and 642 at 7408.
        const char *s1, *s2;
        bool blocked, overridden;
        bool options, s2rows, guarded437, identity, address, f424, f642;
    } cases[] = {
        {"1", "1", false, false, true, true, true, true, true, true, true},
        {"0", "1", true, false, true, true, false, false, false, false, false},
        {"0", "1", true, true, true, true, false, false, true, false, false},
        {"2", "0", false, false, false, false, false, true, true, false, true},
        {"", "", false, false, false, false, false, true, true, false, true},
    };
    // The last two cases show that empty switches give the same result as "2"/"0" in every column
    // checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s1 << "/" << c.s2 << c.blocked << c.overridden);
        Fresh(0);
        // On an existing record the identity needs the flag at 68 and the code at 162, as
        // PresenceFlagsCountOnAnExistingRfRecordOnly shows. 180 and 9962 are set to "X" in the
        // same way, ahead of the address and of field 437.
        Existing(72);
        rc.DataBlocked = c.blocked;
        rc.BlockOverridden = c.overridden;
        input.Set(68, "X");
        input.Set(70, "NAME");
        input.Set(162, "ABC123");
        input.Set(180, "X");
        input.Set(182, "H501");
        input.SetRight(320, 12, "21");     // 21 -> 2404
        input.SetRight(9674, 12, "424");   // 424 -> 7520
        input.SetRight(14506, 12, "642");  // 642 -> 7408
        input.Set(9962, "X");
        input.SetRight(9964, 12, "437");   // 437 -> 9190
        input.SetRight(9988, 12, "438");   // 438 -> 9278
        input.SetRight(10132, 12, "444");  // 444 -> 9402
        // With blocked data and no override, the identity, address, 437, 424 and 642 stay out. The
        // override lets only the address back in.
        Run(0, c.s1, c.s2);
        // Comparing with the input value shows whether the column was written; a record left by
        // Existing holds 0 there.
        EXPECT_EQ(archives.StoredDouble(72, 2404) == 21, c.options);
        EXPECT_EQ(archives.StoredDouble(72, 9278) == 438, c.s2rows);
        EXPECT_EQ(archives.StoredDouble(72, 9402) == 444, c.s2rows);
        EXPECT_EQ(archives.StoredDouble(72, 9190) == 437, c.guarded437);
        EXPECT_EQ(Trim(archives.StoredText(72, 62, 46)) == "NAME", c.identity);
        EXPECT_EQ(Trim(archives.StoredText(72, 218, 4)) == "H501", c.address);
        EXPECT_EQ(archives.StoredDouble(72, 7520) == 424, c.f424);
        EXPECT_EQ(archives.StoredDouble(72, 7408) == 642, c.f642);
    }
}

// The flag at 68 counts only together with the code at 162, and only on an existing record. Its
// case does not matter.
TEST_F(RfTest, PresenceFlagsCountOnAnExistingRfRecordOnly) {
    const struct {
        bool existing;
        const char *flag, *code;
        bool written;
    } cases[] = {
        {false, " ", "      ", true},  // a new record is always filled
        {true, " ", "ABC123", false},
        {true, "x", "ABC123", true},
        {true, "X", "      ", false},  // the flag needs the code at 162
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.existing << c.flag << c.code);
        Fresh(0);
        if (c.existing) Existing(72);
        input.Set(68, c.flag);
        input.Set(70, "NAME");
        input.Set(162, c.code);
        // Field 261 at 6026 sits behind the blank flag at 6024, so it is written on a new record
        // only.
        input.SetRight(6026, 12, "261");  // guarded by 6024
        Run(0);
        EXPECT_EQ(Trim(archives.StoredText(72, 62, 46)) == "NAME", c.written);
        EXPECT_EQ(archives.StoredDouble(72, 2388) == 261, !c.existing);
    }
}

// Switch 1 decides the table. "0" leaves out the first column but writes the second, the further
// rows and mark 126. "1" also writes the first column unless the data is blocked, and adds no mark
// 126. "9" writes neither column, no further row and no mark.
TEST_F(RfTest, TheTwoColumnTableFollowsSectionSwitch1) {
    const struct {
        const char* s1;
        bool blocked;
        bool first, second, further, marks;
    } cases[] = {
        {"0", false, false, true, true, true},
        {"1", false, true, true, true, false},
        {"1", true, false, true, true, false},
        {"9", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s1 << c.blocked);
        Fresh(0);
        rc.DataBlocked = c.blocked;
        input.SetRight(452, 12, "26");    // first amount of the first row -> 39/50
        input.SetRight(476, 12, "27");    // its second amount -> 39/66
        input.SetRight(3528, 12, "156");  // second amount of the last row -> 39/1890
        input.SetRight(1750, 12, "81");   // a further row -> 39/1908
        input.SetRight(10998, 12, "1");   // keeps archive 39 written in any case
        // Switch 2 is "0" in every case, so only switch 1 varies.
        Run(0, c.s1, "0");
        EXPECT_EQ(archives.StoredDouble(39, 50) == 26, c.first);
        EXPECT_EQ(archives.StoredDouble(39, 66) == 27, c.second);
        EXPECT_EQ(archives.StoredDouble(39, 1890) == 156, c.second);
        EXPECT_EQ(archives.StoredDouble(39, 1908) == 81, c.further);
        const auto f = marks.Fields(39);
        EXPECT_EQ(std::count(f.begin(), f.end(), 126) == 1, c.marks);
    }
}

TEST_F(RfTest, AGuardedAmountWritesItsCompanionOnlyWhenNotZero) {
    for (const char* amount : {"0", "150"}) {
        SCOPED_TRACE(amount);
        Fresh(0);
        // Two bytes that read back as 5 through StoredInteger stand at 72/8078 beforehand. Field
        // 307 at 7130 goes to 8082.
        Existing(72, 8078, std::string("\x05\x00", 2));
        input.SetRight(7130, 12, amount);
        input.SetRight(9770, 12, "1");
        Run(0);
        const bool zero = std::string(amount) == "0";
        // Zero leaves 8078 at 5 and 8082 at 0, with no mark 629. 150 sets 8078 to 1, stores 150
        // and adds mark 629 once.
        EXPECT_EQ(archives.StoredInteger(72, 8078), zero ? 5 : 1);
        EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 8082), zero ? 0 : 150);
        const auto f = marks.Fields(72);
        EXPECT_EQ(std::count(f.begin(), f.end(), 629), zero ? 0 : 1);
    }
}

TEST_F(RfTest, MarksFollowTheTablesInCallOrder) {
    // On a new companies' return with both switches "1" every group runs.
    input.SetRight(7130, 12, "1");
    input.SetRight(7154, 12, "1");
    input.SetRight(9770, 12, "1");
    // Archive 39 exists once phase 1 has written it: its presence flags.
    for (int flag : {11022, 12274, 12492}) input.Set(flag, "X");
    input.SetRight(10998, 12, "1");  // archive 39 changed: its commit marks the data origin
    Run(0, "0", "1");
    // Collects, in table order, the marks of every group of the archive that is not guarded by
    // Switch::S1One, to match the run with switch 1 "0".
    auto marks_of = [](std::initializer_list<const Table*> tables, int archive) {
        std::vector<int> out;
        for (const Table* t : tables)
            for (const Group& g : *t)
                if (g.archive == archive && g.guard.sw != Switch::S1One)
                    out.insert(out.end(), g.marks.begin(), g.marks.end());
        return out;
    };
    std::vector<int> want72 = marks_of({&RfTable72(), &RfOpzioni()}, 72);
    want72.push_back(7);  // the data origin, at the commit
    EXPECT_EQ(marks.Fields(72), want72);
    std::vector<int> want39 = marks_of({&RfModello(0), &RfColonne(0)}, 39);
    want39.push_back(7);
    EXPECT_EQ(marks.Fields(39), want39);
    // For 302 and 92 the marks are listed by hand, in the order the run produces them.
    EXPECT_EQ(marks.Fields(302), (std::vector<int>{8, 9, 10, 11, 12, 13, 15, 18, 16, 19}));
    EXPECT_EQ(marks.Fields(92), (std::vector<int>{13, 15, 16, 36, 30, 34, 35}));
    EXPECT_EQ(marks.Fields(280), marks_of({&RfTable280()}, 280));
}

TEST_F(RfTest, Archive280KeepsItsIsaBlockWhileTheStatusRecordSaysSo) {
    // A blank ISA mark at 88/1066 lets 629 reach 280/1468, while "X" keeps it at 0. 633 reaches
    // 1612 in both cases.
    for (const char* status : {" ", "X"}) {
        Fresh(0);
        archives.SetText(88, 1066, 1, false, status);
        input.SetRight(14204, 12, "629");  // -> 1468, under the status test
        input.SetRight(14300, 12, "633");  // -> 1612, always
        // The 280 phase is called on its own, without the rest of RF running first.
        TrasferisciRF280(env, 0);
        EXPECT_DOUBLE_EQ(archives.StoredDouble(280, 1468), *status == ' ' ? 629 : 0) << status;
        EXPECT_DOUBLE_EQ(archives.StoredDouble(280, 1612), 633);
        // The parents are created first, the RF record with its data origin.
        EXPECT_EQ(archives.StoredInteger(72, 38), 2);
        EXPECT_TRUE(archives.stored.count(39));
    }
}

TEST_F(RfTest, AnUnchangedGroupIsNotWrittenButStamped) {
    OneValueEach(input);
    Run(0);
    archives.log.clear();
    // The status record is zeroed, so any flag the second run set would show up.
    archives.Rs(88).SetValue(
        std::string(static_cast<std::size_t>(archives.Rs(88).LenTable()), '\0'));
    // The line is the same as before, so no record changes. Nothing is inserted or updated and no
    // commit flag is set; only the time stamp at 3522 is written.
    Run(0);
    std::vector<std::string> writes;
    for (const auto& e : archives.log)
        if (e.rfind("insert", 0) == 0 || e.rfind("update", 0) == 0) writes.push_back(e);
    EXPECT_TRUE(writes.empty()) << writes.front();
    for (int pos : {144, 146, 78, 124}) EXPECT_EQ(archives.Text(88, pos, 1), " ") << pos;
    EXPECT_EQ(archives.Text(88, 3522, 6), "090501");
}

TEST_F(RfTest, TheForceDataCheckBoxesEnableTheMergeOfTheirRecords) {
    OneValueEach(input);
    // The force-data boxes are 72/42, 39/46 and 302/190.
    Existing(72, 42, "X");
    Existing(39, 46, "X");
    Existing(302, 190, "X");
    Run(0);
    const auto& log = archives.log;
    // Each box gives exactly one merge of its own record. 92, 280 and 63 get no merge at all.
    for (const char* m : {"merge 72", "merge 39", "merge 302"})
        EXPECT_EQ(std::count(log.begin(), log.end(), m), 1) << m;
    for (const char* m : {"merge 92", "merge 280", "merge 63"})
        EXPECT_EQ(std::count(log.begin(), log.end(), m), 0) << m;
}

// ---- Rows ---------------------------------------------------------------

TEST_F(RfTest, AnAltaLineAddsOneRowUnderTheReturnsRecords) {
    SectionEnv row_env{alta, archives, marks, rc, test::FixedClock()};
    // Two lines with different dates and the same amount, 1500, add two rows to 326.
    alta.Set(66, "01012019");
    alta.SetRight(82, 12, "1500");
    TrasferisciRFAlta(row_env, 0);
    alta.Set(66, "02022019");
    TrasferisciRFAlta(row_env, 0);
    ASSERT_EQ(archives.rows[326].size(), 2u);
    // The second row is copied into the stored record so the Stored readers can inspect it.
    archives.stored[326] = archives.rows[326][1];
    EXPECT_EQ(archives.StoredInteger(326, kRfAltaOriginPosition), kRfAltaOrigin);
    EXPECT_EQ(archives.StoredText(326, 52, 8), "02022019");
    EXPECT_DOUBLE_EQ(archives.StoredDouble(326, 68), 1500);
    // The parents were created by the first row, the RF record with its
    // data origin; no value filter.
    std::vector<std::string> inserts;
    for (const auto& e : archives.log)
        if (e.rfind("insert", 0) == 0) inserts.push_back(e);
    // 72 and 39 are inserted once, before the first row; the second line only adds its row.
    EXPECT_EQ(inserts, (std::vector<std::string>{"insert 72", "insert 39", "insert row 326",
                                                 "insert row 326"}));
    EXPECT_EQ(archives.StoredInteger(72, 38), 2);
    // Data origin mark 7 appears once for each line.
    EXPECT_EQ(marks.Fields(72), (std::vector<int>{7, 7}));
    for (int pos : {144, 78, 124, 1084}) EXPECT_EQ(archives.Text(88, pos, 1), "X") << pos;
    EXPECT_EQ(rc.TypeSlotA, 3);

    // An empty line adds no row.
    alta.line().assign(alta.line().size(), ' ');
    // A blank line adds nothing.
    TrasferisciRFAlta(row_env, 0);
    EXPECT_EQ(archives.rows[326].size(), 2u);
}

TEST_F(RfTest, AnErogLineOnALockedRfAddsNothing) {
    SectionEnv row_env{erog, archives, marks, rc, test::FixedClock()};
    erog.Set(66, "12345678901");
    erog.SetRight(88, 12, "250");
    // With the RF record locked, the EROG procedure sets the blocked status and adds no row.
    Existing(72, 44, "X");
    const auto before = archives.stored;
    TrasferisciRFErog(row_env, 1);
    EXPECT_EQ(rc.SectionStatus, kStatusRfBlocked);
    EXPECT_TRUE(archives.rows.empty());
    EXPECT_EQ(archives.stored, before);

    // The test clears the status itself and unlocks 72 by storing a blank at 44 before trying
    // again.
    rc.SectionStatus = 0;
    Existing(72, 44, " ");
    // Subject 1 this time, so the entities' flag 310 is the one set.
    TrasferisciRFErog(row_env, 1);
    ASSERT_EQ(archives.rows[128].size(), 1u);
    archives.stored[128] = archives.rows[128][0];
    EXPECT_EQ(archives.StoredInteger(128, kRfErogOriginPosition), kRfErogOrigin);
    EXPECT_EQ(archives.StoredText(128, 44, 11), "12345678901");
    EXPECT_DOUBLE_EQ(archives.StoredDouble(128, 66), 250);
    EXPECT_EQ(archives.Text(88, 310, 1), "X");  // entities' own position
}

TEST_F(RfTest, RfBloccatoReadsTheLockAndLeavesTheAreaEmpty) {
    // With no stored RF record there is no lock.
    EXPECT_FALSE(RfBloccato(archives));
    Existing(72, 44, "X");
    EXPECT_TRUE(RfBloccato(archives));
    // Existing put "X" at 72/44, yet Text reads a blank there afterwards: the check leaves the
    // work area of 72 empty.
    EXPECT_EQ(archives.Text(72, 44, 1), " ");
}

}  // namespace
}  // namespace xfr::transfer
