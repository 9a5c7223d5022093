// Module: QUADROF_.
#include "transfer/section_rf.hpp"

#include <initializer_list>
#include <vector>

namespace xfr::transfer {

namespace {

// Forced positions passed to tx.Open, one per record: RF record, the two model records, then the
// further records 302, 92 and 280.
constexpr int kRfForcedPosition = 42;
constexpr int kModelCompaniesForcedPosition = 46;
constexpr int kModelEntitiesForcedPosition = 42;
constexpr int kRf302ForcedPosition = 190;
constexpr int kRf92ForcedPosition = 100;
constexpr int kRf280ForcedPosition = 44;
// The data-origin integer of the RF record and the companies' model record,
// and its field.
constexpr int kOriginPosition = 38;
// Passed with kOriginPosition to tx.Origin, which runs just before the RF record or the companies'
// model record is written or inserted.
constexpr int kOriginField = 7;
// Own positions in the return status record: the RF record and the further
// records, and the model records; companies / entities.
constexpr int kOwnCompanies = 144;
// 310 is used for entities (subject 1) and 144 for companies, both through Own.
constexpr int kOwnEntities = 310;
// Used only in phase 2 of TrasferisciRF, for the model record of the subject's own type.
constexpr int kModelOwnCompanies = 146;
constexpr int kModelOwnEntities = 340;
// Return status record: blank = the ISA block of archive 280 may be written.
constexpr int kIsaBlockedPosition = 1066;

// Only subject 1 maps to the entities position; 0, 2 or any other value maps to kOwnCompanies.
int Own(int subject) { return subject == 1 ? kOwnEntities : kOwnCompanies; }

// A row that passes its value through the value filter with its source field.
Rule F(Rule r, int field) { return Filtered(r, field); }

// Consecutive source fields from `field` at `from`, each `len` characters
// (the source position advances by the length), amounts with `dec` decimals
// to the targets in order.
std::vector<Rule> Amounts(int field, int from, std::initializer_list<int> targets, int dec = 0,
                          int len = 12) {
    std::vector<Rule> out;
    int k = 0;
    for (int t : targets) {
        // The source advances by 2 * len per target, and the field by one. For example,
        // Amounts(428, 9770, {8874, 8890, 8906}) reads 9770, 9794 and 9818 as fields 428, 429 and
        // 430; with len 15 the step is 30.
        out.push_back(F(Amount(from + 2 * len * k, t, dec, len), field + k));
        ++k;
    }
    return out;
}

// Rows in the order given.
std::vector<Rule> Rows(std::initializer_list<std::vector<Rule>> parts) {
    std::vector<Rule> out;
    // Plain concatenation; the rows keep the order of the parts, and rows that appear twice are
    // kept.
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<int> Range(int first, int last) {
    std::vector<int> out;
    // Both ends are inclusive, so Range(66, 75) yields ten values; first > last yields an empty
    // list.
    for (int f = first; f <= last; ++f) out.push_back(f);
    return out;
}

std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> out;
    // Concatenation with no sorting or removal of duplicates, so the final lists keep the order
    // written.
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A block of four pairs of the RF record: a text (or code) and an amount;
// the pairs follow each other at `step` source positions. Text rows first,
// then the amount rows.
std::vector<Rule> Pairs(bool code, int firstField, int from, std::initializer_list<int> texts,
                        std::initializer_list<int> amounts, int step) {
    // The amount of each pair starts 2 * textLen after its text: 4 characters for a code, 8 for a
    // text.
    const int textLen = code ? 2 : 4;
    std::vector<Rule> out;
    int k = 0;
    for (int t : texts) {
        const int src = from + step * k;
        // Texts take the even fields. For Pairs(false, 389, 9122, ..., 32) the texts come from
        // 9122, 9154, 9186 and 9218 as fields 389, 391, 393 and 395.
        out.push_back(F(code ? Code(src, 2, t) : Text(src, 4, t), firstField + 2 * k));
        ++k;
    }
    k = 0;
    for (int t : amounts) {
        // Amounts take the odd fields. In the same call they come from 9130, 9162 and so on as
        // fields 390, 392 and so on; if the two lists differ in length, each loop runs over its
        // own list.
        out.push_back(F(Amount(from + 2 * textLen + step * k, t), firstField + 1 + 2 * k));
        ++k;
    }
    return out;
}

// The two-column table of archive 39: each row a first and a second amount,
// consecutive 12-character input fields; the second stored 16 positions
// after the first.
struct ColumnRun {
    // Fields alternate: row i has its first amount at firstField + 2 * i and its second at
    // firstField + 2 * i + 1.
    int firstField;  // field of the first amount of the first row
    int from;        // its source position
    // Target of each row's first amount; ColumnRows adds 16 for the second.
    std::vector<int> targets;
};
// Two runs, of 27 and 30 rows; ColumnRows walks them in this order.
const ColumnRun kColumnRuns[] = {
    {26, 452, {50,  114, 178,  242,  306,  370,  434,  498,  562,  626,  690,  754,  818, 882,
               914, 978, 1042, 1106, 1170, 1234, 1298, 1362, 1426, 1490, 1554, 1618, 1682}},
    {97, 2112, {82,   146,  210,  274,  338,  402,  466,  530,  594,  658,
                722,  786,  850,  946,  1010, 1074, 1138, 1202, 1266, 1330,
                1394, 1522, 1586, 1650, 1714, 1746, 1778, 1810, 1842, 1874}},
};
// column 0: first amounts, 1: second amounts; both runs, in order.
std::vector<Rule> ColumnRows(int column) {
    std::vector<Rule> out;
    for (const ColumnRun& run : kColumnRuns) {
        for (std::size_t k = 0; k < run.targets.size(); ++k) {
            const int i = static_cast<int>(k);
            // Row i reads from + 48 * i + 24 * column. For example, run 0, row 1, column 1 reads
            // 476 + 48 = 524 into target 130 as field 29.
            out.push_back(F(Amount(run.from + 48 * i + 24 * column, run.targets[k] + 16 * column),
                            run.firstField + 2 * i + column));
        }
    }
    return out;
}
// Used as the final list of the first row of BuildColonne, the one that writes the second amounts
// under switch S1Zero.
const std::vector<int> kSecondAmountMarks = {
    12, 16, 20, 24, 28,  32,  36,  40,  44, 48, 52,  56,  60,  64,  66,  70,  74,  78,  82,
    86, 90, 94, 98, 102, 106, 110, 114, 14, 18, 22,  26,  30,  34,  38,  42,  46,  50,  54,
    58, 62, 68, 72, 76,  80,  84,  88,  92, 96, 104, 108, 112, 116, 118, 120, 122, 124, 126};

// Subject 1 builds the entities' table and any other value builds the companies' one. Rows on
// `own` go to the subject's own model record.
Table BuildModello(int subject) {
    const bool entity = subject == 1;
    const int own = entity ? kRfModelEntities : kRfModelCompanies;
    // The target of a rule of the subject's own record: archive 63 / 39.
    auto P = [entity](int p63, int p39) { return entity ? p63 : p39; };
    constexpr int C = kRfModelCompanies;
    constexpr int E = kRfModelEntities;
    // Both guards test position 11022; only the second adds Block::NotBlocked, and only the row
    // that uses it carries a list ({268}).
    Guard p11022 = Present(11022);
    Guard p11022Unblocked = Present(11022, Block::NotBlocked);
    Table t = {
        // 1.
        {E,
         Always(),
         Amounts(460, 10390, {756, 772, 788,  804,  820,  836,  852,  868,  884,  900, 932,
                              980, 996, 1012, 1028, 1044, 1060, 1076, 1108, 1124, 1140}),
         {}},
        // 2.
        {C,
         Always(),
         {F(NumText(10252, 3, 2930), 449), F(NumText(10258, 3, 2936), 450),
          F(NumText(10264, 3, 2942), 451)},
         {}},
        // 3.
        {own,
         Always(),
         {F(Integer(10270, 3, P(120, 2954)), 452), F(Amount(10276, P(124, 2958)), 453),
          F(Integer(10300, 3, P(140, 2974)), 454), F(Amount(10306, P(144, 2978)), 455),
          F(Integer(10330, 3, P(160, 2994)), 456), F(Amount(10336, P(164, 2998)), 457),
          F(Integer(10360, 3, P(180, 3014)), 458), F(Amount(10366, P(184, 3018)), 459)},
         {}},
        // 4.
        {C, ForSubject(0, Block::NotBlocked), {F(Amount(10894, 3154), 481)}, {}},
        {C, ForSubject(0), {F(Amount(10918, 3170), 482)}, {}},
        // 5.
        {own,
         Always(),
         {F(Check(10942, P(44, 3326)), 483), F(Check(10944, P(46, 3328)), 484),
          F(Check(10946, P(48, 3330)), 485), F(Check(10948, P(50, 3332)), 486),
          F(Amount(10950, P(52, 3334)), 487), F(Amount(10974, P(68, 3350)), 488)},
         {}},
        // 6.
        {C, Always(), {F(Amount(10998, 3368), 489)}, {}},
        // 7.
        {C, p11022, Amounts(491, 11024, {3536, 3552}), {}},
        {C, p11022Unblocked, {F(Amount(11072, 3620), 493)}, {268}},
        {C,
         p11022,
         Rows({{F(Amount(11096, 3668), 494), F(Combo(281, 11120, 1, 3800), 495)},
               Amounts(496, 11122, {3804, 3820, 3836, 3852, 3868, 3884, 3900, 3916, 3932, 3948})}),
         {}},
        // 8.
        {C, WithSwitch(Always(), Switch::S1ZeroOrOne), {F(Amount(15346, 6490), 677)}, {447}},
        {C,
         WithSwitch(Unblocked(Block::NotBlocked), Switch::S1ZeroOrOne),
         Amounts(506, 11362,
                 {5962, 6026, 6090, 6154, 6218, 6266, 6330, 6394, 6442, 6538, 6586, 6650, 6714}),
         {414, 426, 430, 433, 437, 461}},
        // 9.
        {C,
         Always(),
         Rows({Amounts(519, 11674,
                       {5978, 5994, 6042, 6058, 6106, 6122, 6170, 6186, 6234, 6282, 6298, 6346,
                        6362, 6410, 6458}),
               {F(Amount(15370, 6506), 678)}}),
         {415, 416, 431, 434, 435, 438, 439, 448}},
        // 10.
        {C, Present(12274), {F(Amount(12276, 6826), 545)}, {}},
        // 11.
        {C,
         Always(),
         Rows({Amounts(534, 12034, {6554, 6602, 6618, 6666, 6682, 6730, 6746, 6778, 6794, 6810}),
               Amounts(546, 12300, {6842, 6858, 6874, 6890})}),
         {}},
    };
    // 12.
    if (entity) {
        // Same source fields (550 at 12396) for both subjects; only the record, the targets and
        // the final list differ.
        t.push_back({E, Always(), Amounts(550, 12396, {1192, 1224, 1256, 1272}), {94, 96, 98, 99}});
    } else {
        t.push_back(
            {C, Always(), Amounts(550, 12396, {4052, 4084, 4116, 4132}), {299, 301, 303, 304}});
    }
    // 13.
    t.push_back({own, Present(12492), {F(Check(12494, P(1288, 4148)), 555)}, {}});
    // 14.
    t.push_back({own, Always(), {F(Amount(12496, P(2054, 4214)), 556)}, {P(160, 310)}});
    // Returned by value; RfModello keeps one copy per subject in function-local statics.
    return t;
}

// Rules 1 to 4 always write the companies' model record, for either subject; only rule 5 depends
// on the subject.
Table BuildColonne(int subject) {
    const bool entity = subject == 1;
    constexpr int C = kRfModelCompanies;
    constexpr int E = kRfModelEntities;
    Table t = {
        // 1.
        {C, WithSwitch(Always(), Switch::S1Zero), ColumnRows(1), kSecondAmountMarks},
        // 2.
        {C, WithSwitch(Unblocked(Block::NotBlocked), Switch::S1One), ColumnRows(0), {}},
        {C, WithSwitch(Always(), Switch::S1One), ColumnRows(1), {}},
        // 3.
        {C,
         WithSwitch(Always(), Switch::S1ZeroOrOne),
         Rows({{F(Check(1748, 1906), 80)},
               Amounts(81, 1750, {1908, 1924, 1940, 1956, 1972, 1988, 2004, 2020}),
               {F(Check(1942, 2052), 89)},
               Amounts(90, 1944, {2054, 2070, 2102, 2118, 2134, 2150, 2182}),
               Amounts(157, 3552, {2198, 2214, 2230, 2246, 2262, 2278, 2294, 2310, 2326, 2342,
                                   2358, 2374, 2390, 2406, 2422, 2438, 2454, 2470, 2486, 2502,
                                   2518, 2534, 2550, 2566, 2582, 2598, 2614, 2630, 2646, 2662})}),
         {}},
        // 4.
        {C,
         WithSwitch(Always(), Switch::S2One),
         Amounts(431, 9842, {2678, 2726, 2694, 2710, 2742}),
         {177, 180, 178, 179, 181}},
    };
    // 5.
    if (entity) {
        // The entity list holds 32 values: 10 + 1 + 7 + 3 + 8 + 3.
        t.push_back(
            {E,
             Always(),
             {},
             Join(
                 {Range(66, 75), {77}, Range(80, 86), Range(88, 90), Range(18, 25), {9, 10, 11}})});
    } else {
        // The companies' list is 210 to 217 followed by 240, 241 and 242.
        t.push_back({C, Always(), {}, Join({Range(210, 217), {240, 241, 242}})});
    }
    // Appended for both subjects, as the last row.
    t.push_back({C, Always(), {}, {247, 206, 207, 208}});
    return t;
}

// The value filter, the subject type and the switches of the RF rules, for
// one procedure; put back as they were when it ends.
class RfScope {
  public:
    // Saves the four environment values first, then sets them; the subject is reduced to 1 or 0,
    // so any value other than 1 counts as companies.
    RfScope(SectionEnv& env, const std::string& switch1, const std::string& switch2, int subject)
        : env_(env), saved_{env.filter, env.subject, env.switch1, env.switch2} {
        env_.filter = true;
        env_.subject = subject == 1 ? 1 : 0;
        env_.switch1 = switch1;
        env_.switch2 = switch2;
    }
    // Restores the saved values on every exit, including the locked and skip returns of
    // TrasferisciRF. A nested scope, such as the one in TrasferisciRF280, restores the outer
    // scope's values.
    ~RfScope() {
        env_.filter = saved_.filter;
        env_.subject = saved_.subject;
        env_.switch1 = saved_.switch1;
        env_.switch2 = saved_.switch2;
    }
    // Not copyable: a copy would restore the same saved values a second time.
    RfScope(const RfScope&) = delete;
    RfScope& operator=(const RfScope&) = delete;

  private:
    struct Saved {
        bool filter;
        int subject;
        std::string switch1, switch2;
    };
    SectionEnv& env_;
    Saved saved_;
};

// Commit of a further record (302, 92, 280): while the group's values are
// congruent, the companies' model record and the RF record created first
// when they are new, then the record itself.
void CommitFurther(SectionTransaction& tx, SectionEnv& env, int archive) {
    // Nothing is written when the record did not change or the group's values are not congruent;
    // Stamp still runs in the caller.
    if (!tx.Changed(archive) || !env.rc.ValuesCongruent) return;
    // The companies' model record is inserted only for subjects other than 1.
    if (env.subject != 1) tx.InsertIfNew(kRfModelCompanies);
    // A new RF record gets its origin integer before insertion, as in phase 1.
    if (tx.IsNew(kRfRecord)) {
        tx.Origin(kRfRecord, kOriginPosition, kOriginField);
        tx.InsertIfNew(kRfRecord);
    }
    tx.Write(archive);
    // The flags go to the RF record's own position for the subject, not to a position of the
    // further record.
    SetSectionFlags(env, Own(env.subject), "TIPODICH");
}

// Phases 3 and 4: one further record of the RF group.
void FurtherRecord(SectionEnv& env, int archive, int forcedPosition, const Table& table) {
    SectionTransaction tx(env);
    // All three areas are cleared and then read, so the table applies against stored values and
    // not against leftovers from an earlier phase.
    tx.Reset({kRfModelCompanies, kRfRecord, archive});
    tx.Read(kRfModelCompanies);
    tx.Read(kRfRecord);
    tx.Read(archive);
    tx.Open(archive, forcedPosition);
    tx.Apply(table);
    CommitFurther(tx, env, archive);
    tx.Stamp();
    // Closes all three areas that were read at the start.
    tx.Close({kRfModelCompanies, kRfRecord, archive});
}

// One row of "RF-ALTA" or "RF-EROG".
void RfRow(SectionEnv& env, int subject, int rows, const Table& table, int originPosition,
           int origin) {
    SectionTransaction tx(env);
    // 1.
    tx.Reset({kRfRecord});
    // The RF record and the companies' model record are reset and read in separate steps, each
    // before its own Read.
    tx.Read(kRfRecord);
    tx.Reset({kRfModelCompanies});
    tx.Read(kRfModelCompanies);
    // 2.
    if (tx.Locked(kRfRecord, kRfLockPosition)) {
        env.rc.SectionStatus = kStatusRfBlocked;
        tx.Reset({kRfModelCompanies, kRfRecord});
        return;
    }
    // 3. and 4.
    env.archives.NewRow(rows);
    tx.Apply(table);
    // 5.
    env.rc.AreaForced = false;
    if (env.archives.Changed(rows, false)) {
        // The origin is stored as a 16-bit integer at the row's own position, before the parent
        // records are inserted.
        env.archives.SetInteger(rows, originPosition, static_cast<int16_t>(origin));
        tx.Origin(kRfRecord, kOriginPosition, kOriginField);
        tx.InsertIfNew(kRfRecord);
        tx.InsertIfNew(kRfModelCompanies);
        env.archives.Insert(rows);
        // Own receives 1 or 0, so the flags follow the same subject rule as RfScope.
        SetSectionFlags(env, Own(subject == 1 ? 1 : 0), "TIPODICH");
    }
    // 6. and 7.
    tx.Stamp();
    // Both parents and the row area are reset after the stamp, whether or not the row was
    // inserted.
    tx.Reset({kRfRecord});
    tx.Reset({kRfModelCompanies, rows});
}

}  // namespace

// The RF record. Amounts are 12 characters written with decimals 0 unless
// the row says otherwise.
const Table& RfTable72() {
    static const Table table = [] {
        constexpr int A = kRfRecord;
        // As in section RE: position 68 "X" is required together with 162/6 being filled, unless
        // the record is new.
        Guard identity = Present(68, Block::NotBlocked);  // 68 "X" with 162/6 filled, or new
        identity.nonBlank = 162;
        identity.nonBlankLen = 6;
        return Table{
            {A, Always(), Amounts(428, 9770, {8874, 8890, 8906}), {}},
            {A, ForSubject(1, Block::NotBlocked), {F(Amount(10894, 9126), 481)}, {}},
            {A, ForSubject(1), {F(Amount(10918, 9142), 482)}, {}},
            {A, identity, {F(Text(70, 46, 62), 11), F(Text(162, 6, 50), 12)}, {12, 11}},
            {A, Present(174), {F(Combo(13, 176, 2, 154), 14)}, {}},
            {A,
             Present(180, Block::Overridable),
             {F(Text(182, 4, 218), 16), F(Text(190, 28, 226), 17), F(Text(246, 2, 292), 18),
              F(Text(250, 30, 158), 19), F(NumText(310, 5, 282), 20)},
             {15, 16, 18, 14, 17}},
            {A,
             Always(),
             Rows({Amounts(187, 4272, {584, 668, 684, 732, 764}),
                   Amounts(195, 4464,
                           {816, 832, 848, 864, 928, 896, 976, 1008, 992, 1040, 1056, 1072, 1088,
                            1120, 1136, 1172, 1188, 1204, 1400}),
                   {F(Amount(4944, 1416), 215)},
                   {F(Amount(4920, 1384), 214)},
                   Amounts(216, 4968, {1288, 1304, 1240}),
                   {F(Amount(5064, 1272), 220)},
                   {F(Amount(5112, 1496), 222)},
                   {F(Amount(5088, 1512), 221)},
                   Amounts(223, 5136, {1560, 1576, 1592, 1624, 1640, 1672, 1688, 1656, 1720, 1736,
                                       1752, 1768, 1852, 1888, 1908, 1928, 1948, 1968, 1988, 2008,
                                       2028, 2048, 2088, 2108, 2128, 2148, 2168, 2188, 2208, 2228,
                                       2248, 2268, 2288, 2308, 2328, 2348, 2368})}),
             {}},
            {A, Present(6024), {F(Amount(6026, 2388), 261)}, {178}},
            {A,
             Always(),
             Rows(
                 {Amounts(262, 6050,
                          {2424, 2468, 2488, 2508, 2572, 2592, 2612, 2632, 2652, 2696, 2716, 2736,
                           2756, 2776, 2972, 3008, 3024, 3104, 3152, 3168, 3184, 3200, 3296, 3360}),
                  Amounts(287, 6650,
                          {3424, 3440, 3472, 3488, 3504, 3520, 3648, 3696, 3712, 3728, 3744, 3760}),
                  {F(Amount(6626, 3408), 286)},
                  {F(Amount(6986, 3872), 301)},
                  Amounts(299, 6938, {3824, 3808}),
                  Amounts(302, 7010, {3928, 3944, 8058, 3960, 3992})}),
             {}},
            {A, AmountNotZero(7130), {PutInteger(8078, 1), F(Amount(7130, 8082), 307)}, {}},
            {A, AmountNotZero(7154), {PutInteger(8102, 1), F(Amount(7154, 8106), 308)}, {}},
            {A,
             Always(),
             Rows({Amounts(309, 7178,
                           {4008, 4040, 4056, 4072, 4124, 4144, 4188, 4208, 4288, 4352, 4372,
                            4392, 4412, 4432, 4452, 4472, 4492, 4512, 4532, 4552, 4572, 8146,
                            4652, 4672, 4692, 4736, 4756, 4796, 4816, 4860, 4880, 4900, 4920,
                            4940, 4960, 4980, 5000, 5020, 5040, 5060, 5080, 5100, 5120, 5140,
                            5160, 5180, 5200, 5220, 5240, 5260, 5280, 5300, 5320, 5380, 5400}),
                   Amounts(640, 14458, {5460, 5480}),
                   {F(Amount(8522, 5580), 365)},
                   {F(Amount(8498, 5724), 364)},
                   {F(Amount(8570, 5692), 367)},
                   {F(Amount(8546, 5612), 366)},
                   Amounts(368, 8594, {5836, 5852, 5868, 5884}, 3, 15),
                   {F(Amount(8714, 5932), 372)},
                   {F(Amount(8978, 8492), 383)},
                   Amounts(373, 8738, {6032, 6064, 6096, 6128, 6160, 6176, 6208, 6240}),
                   {F(Amount(8954, 6272), 382)},
                   {F(Amount(8930, 6288), 381)},
                   Amounts(384, 9002, {6800, 6816, 6832, 6848, 6864})}),
             {}},
            // Four blocks of four pairs.
            {A,
             Always(),
             Rows({Pairs(false, 389, 9122, {6896, 6920, 6944, 6968}, {6904, 6928, 6952, 6976}, 32),
                   Pairs(true, 397, 9250, {7008, 7028, 7048, 7068}, {7012, 7032, 7052, 7072}, 28),
                   Pairs(false, 405, 9362, {7120, 7144, 7168, 7192}, {7128, 7152, 7176, 7200}, 32),
                   Pairs(true, 413, 9490, {7232, 7252, 7272, 7292}, {7236, 7256, 7276, 7296}, 28)}),
             {}},
            {A, Unblocked(Block::NotBlocked), {F(Amount(14506, 7408), 642)}, {579}},
            {A,
             WithSwitch(Unblocked(Block::NotBlocked), Switch::S1ZeroOrOne),
             {F(Amount(9674, 7520), 424)},
             {586}},
            {A,
             Always(),
             Rows({Amounts(426, 9722, {7680, 7696}),
                   Amounts(643, 14530, {7728, 7744}),
                   Amounts(192, 4392, {7902, 7918, 7934}),
                   Amounts(645, 14578,
                           {10014, 9694,  9710,  9726,  9742,  10270, 10286, 10302, 10318, 10334,
                            10350, 10046, 10062, 10078, 10094, 10110, 10126, 10142, 10174, 10190,
                            10206, 10222, 10238, 9790,  9806,  9822,  9838,  9854,  9870},
                           3),
                   {F(Amount(15322, 9918, 3), 676)}}),
             {}},
        };
    }();
    return table;
}

// One static table; p9962 combines presence at 9962 with Block::NotBlocked and switch S2One.
const Table& RfOpzioni() {
    static const Table table = [] {
        constexpr int A = kRfRecord;
        Guard p9962 = WithSwitch(Present(9962, Block::NotBlocked), Switch::S2One);
        return Table{
            // 1.
            {A,
             WithSwitch(Always(), Switch::S1ZeroOrOne),
             {F(Amount(320, 2404), 21), F(Amount15(344, 324), 22), F(Amount(374, 340), 23),
              F(Amount15(398, 356), 24), F(Amount(428, 372), 25)},
             {179, 25, 26, 27, 28}},
            // 2.
            {A, p9962, {F(Amount(9964, 9190), 437), F(Amount(10084, 9206), 442)}, {716}},
            {A,
             WithSwitch(Always(), Switch::S2One),
             Rows({Amounts(438, 9988, {9278, 9294, 9330, 9366}), {F(Amount(10108, 9386), 443)}}),
             {723, 727, 730}},
            {A,
             WithSwitch(Always(), Switch::S2One),
             Amounts(444, 10132, {9402, 9434, 9450, 9418, 9466}),
             {733, 735, 736, 734, 737}},
            // 3.
            {A, Always(), {}, {694, 695, 696, 42,  48,  54,  61,  65,  63,  68,  70,  69,  72,
                               73,  74,  95,  89,  90,  86,  88,  102, 103, 110, 111, 116, 117,
                               118, 119, 125, 132, 140, 150, 158, 164, 181, 186, 205, 210, 212,
                               214, 216, 218, 234, 237, 238, 248, 249, 259, 263, 266, 267, 268,
                               269, 280, 281, 282, 283, 284, 262, 296, 297, 626, 300}},
            // 4.
            {A, AmountNotZero(7130), {}, {629}},
            {A, AmountNotZero(7154), {}, {632}},
            // 5.
            {A, Always(), {}, {301, 303, 304, 305, 316, 353, 374, 378, 385, 395, 397, 399,
                               401, 403, 405, 407, 409, 411, 413, 415, 417, 419, 421, 423,
                               425, 427, 429, 431, 437, 439, 445, 447, 470, 471, 472, 473,
                               596, 599, 600, 614, 615, 616, 772, 752, 753, 754, 755, 788,
                               789, 790, 791, 792, 793, 774, 775, 776, 777, 778, 779, 780,
                               782, 783, 784, 785, 786, 758, 759, 760, 761, 762, 763, 766}},
        };
    }();
    return table;
}

// Both tables are built on the first call, even if only one subject is ever asked for.
const Table& RfModello(int subject) {
    static const Table companies = BuildModello(0);
    static const Table entities = BuildModello(1);
    return subject == 1 ? entities : companies;
}

const Table& RfColonne(int subject) {
    static const Table companies = BuildColonne(0);
    static const Table entities = BuildColonne(1);
    return subject == 1 ? entities : companies;
}

// Amounts of 12 characters with 3 decimals.
const Table& RfTable302() {
    // Fields 557 to 566 are read from 12520 on in steps of 24, each with 3 decimals.
    static const Table table = {
        {kRf302,
         Always(),
         Amounts(557, 12520, {46, 62, 78, 94, 110, 126, 158, 192, 174, 208}, 3),
         {8, 9, 10, 11, 12, 13, 15, 18, 16, 19}},
    };
    return table;
}

const Table& RfTable92() {
    static const Table table = {
        {kRf92,
         Always(),
         Amounts(567, 12760, {102, 134, 150, 422, 338, 390, 406}),
         {13, 15, 16, 36, 30, 34, 35}},
    };
    return table;
}

const Table& RfTable280() {
    static const Table table = [] {
        constexpr int A = kRf280;
        return Table{
            // 3.
            {A,
             Always(),
             Rows({Amounts(575, 12930, {894, 350, 366, 382, 526}),
                   Amounts(585, 13170, {398, 414, 446, 478, 1370, 990, 1006, 494, 542}),
                   Amounts(595, 13410, {862, 558, 574, 590, 878}),
                   Amounts(601, 13554, {606, 622}),
                   Amounts(604, 13626, {638, 654,  686, 670, 702, 718, 734, 766,  1418, 1434, 1450,
                                        190, 1318, 238, 782, 286, 302, 798, 1644, 1628, 814}),
                   Amounts(626, 14154, {830, 846}),
                   {F(Amount(13098, 958), 582)},
                   {F(Amount(13146, 974), 584)}}),
             {61, 27, 28, 29, 38, 30, 31, 33,  35,  93, 67, 68, 36, 39, 59, 40,
              41, 42, 60, 43, 44, 45, 46, 48,  47,  49, 50, 51, 53, 96, 97, 98,
              17, 89, 20, 54, 23, 24, 55, 111, 110, 56, 57, 58, 65, 66}},
            // 4.
            {A, Always(), {F(Check(14202, 1466), 628)}, {}},
            // 5.
            {A,
             StatusBlank(kIsaBlockedPosition),
             Rows({{F(Amount(14204, 1468), 629)},
                   Amounts(631, 14252, {1484, 1500}),
                   {F(Amount(14420, 1564), 638)}}),
             {100, 101, 102, 106}},
            // 6.
            {A, Always(), Amounts(633, 14300, {1612, 1516, 1532, 1548}), {99, 109, 103, 104, 105}},
            // 7.
            {A, Always(), {F(Amount(14228, 1580), 630), F(Amount(14396, 1596), 637)}, {107, 108}},
        };
    }();
    return table;
}

// A date (8 characters of numeric text) and an amount, twice.
const Table& RfAltaRow() {
    // These rows have no F wrapper, so the value filter does not apply to them.
    static const Table table = {
        {kRfAltaRows,
         Always(),
         {NumText(66, 8, 52), Amount(82, 68), NumText(106, 8, 100), Amount(122, 116)},
         {}},
    };
    return table;
}

const Table& RfErogRow() {
    static const Table table = {
        {kRfErogRows, Always(), {NumText(66, 11, 44), Amount(88, 66)}, {}},
    };
    return table;
}

// Applies the options to the open transaction; TrasferisciRF calls it after RfTable72 and before
// its change test.
void TrasferisciRFOpzioni(SectionTransaction& tx) { tx.Apply(RfOpzioni()); }

void TrasferisciRFModello(SectionTransaction& tx, int subject) { tx.Apply(RfModello(subject)); }

void TrasferisciRFColonne(SectionTransaction& tx, int subject) { tx.Apply(RfColonne(subject)); }

// The RF record is written first, then the model records, then records 302 and 92, and record 280
// last; a skip mark jumps straight to record 280.
void TrasferisciRF(SectionEnv& env, const std::string& switch1, const std::string& switch2,
                   int subject) {
    RfScope scope(env, switch1, switch2, subject);
    // Read after RfScope has reduced the subject to 1 or 0.
    const bool entity = env.subject == 1;
    ReturnArchives& out = env.archives;
    SectionTransaction tx(env);

    // 1. and 2.
    tx.Reset({kRfModelCompanies, kRfRecord});
    tx.Read(kRfModelCompanies);
    tx.Read(kRfRecord);
    if (tx.Locked(kRfRecord, kRfLockPosition)) {
        env.rc.SectionStatus = kStatusRfBlocked;
        tx.Reset({kRfModelCompanies, kRfRecord});
        return;
    }

    // 3. The skip mark: archive 280 only.
    const Dato skip =
        FiltraDato(NormX(env.input.Text(kRfSkipPosition, 1)), env.input, kRfSkipField, out, env.rc);
    // When the mark is "X", only record 280 is transferred; TrasferisciRF280 resets and reads the
    // areas again itself.
    if (std::get<std::string>(skip) == "X") {
        TrasferisciRF280(env, subject);
        return;
    }

    // 4. Phase 1, the RF record.
    tx.Open(kRfRecord, kRfForcedPosition);
    tx.Apply(RfTable72());
    // Both tables apply to the same open RF record, so changes made by the options also count for
    // the commit below.
    TrasferisciRFOpzioni(tx);
    if (tx.Changed(kRfRecord) && env.rc.ValuesCongruent) {
        // For companies, the companies' model record is written before the RF record.
        if (!entity) tx.Write(kRfModelCompanies);
        tx.Origin(kRfRecord, kOriginPosition, kOriginField);
        tx.Write(kRfRecord);
        SetSectionFlags(env, Own(env.subject), "TIPODICH");
    }
    tx.Stamp();
    tx.Close({kRfRecord});

    // 5. Phase 2, the model records; AreaForced from the subject's own.
    tx.Reset({kRfModelCompanies, kRfModelEntities});
    tx.Read(kRfModelCompanies);
    tx.Read(kRfModelEntities);
    // Open order depends on the subject: the subject's own model record is opened last.
    if (entity) {
        tx.Open(kRfModelCompanies, kModelCompaniesForcedPosition);
        tx.Open(kRfModelEntities, kModelEntitiesForcedPosition);
    } else {
        tx.Open(kRfModelEntities, kModelEntitiesForcedPosition);
        tx.Open(kRfModelCompanies, kModelCompaniesForcedPosition);
    }
    // The model rows apply before the column rows, against both model records opened above.
    TrasferisciRFModello(tx, env.subject);
    TrasferisciRFColonne(tx, env.subject);
    if (entity) {
        // Only the subject's own model record is written; only the companies' one gets an origin
        // first.
        if (tx.Changed(kRfModelEntities) && env.rc.ValuesCongruent) {
            tx.Write(kRfModelEntities);
            SetSectionFlags(env, kModelOwnEntities, "TIPODICH");
        }
    } else if (tx.Changed(kRfModelCompanies) && env.rc.ValuesCongruent) {
        tx.Origin(kRfModelCompanies, kOriginPosition, kOriginField);
        tx.Write(kRfModelCompanies);
        SetSectionFlags(env, kModelOwnCompanies, "TIPODICH");
    }
    tx.Stamp();
    tx.Close({kRfModelCompanies, kRfModelEntities});
    // Each further record's area is cleared before FurtherRecord reads it.
    out.ResetArea(kRf302);

    // 6. and 7. Phases 3 and 4.
    FurtherRecord(env, kRf302, kRf302ForcedPosition, RfTable302());
    out.ResetArea(kRf92);
    FurtherRecord(env, kRf92, kRf92ForcedPosition, RfTable92());

    // 8.
    TrasferisciRF280(env, subject);
}

// Opens its own scope from the current switches, so it runs the same way when called from the skip
// path.
void TrasferisciRF280(SectionEnv& env, int subject) {
    RfScope scope(env, env.switch1, env.switch2, subject);
    SectionTransaction tx(env);
    // 1.
    tx.Reset({kRfModelCompanies, kRfRecord, kRf280});
    tx.Read(kRfModelCompanies);
    tx.Read(kRfRecord);
    tx.Read(kRf280);
    // 2. to 7.
    tx.Open(kRf280, kRf280ForcedPosition);
    tx.Apply(RfTable280());
    // 8. and 9.
    CommitFurther(tx, env, kRf280);
    tx.Stamp();
    tx.Close({kRfModelCompanies, kRfRecord, kRf280});
}

void TrasferisciRFAlta(SectionEnv& env, int subject) {
    RfRow(env, subject, kRfAltaRows, RfAltaRow(), kRfAltaOriginPosition, kRfAltaOrigin);
}

void TrasferisciRFErog(SectionEnv& env, int subject) {
    RfRow(env, subject, kRfErogRows, RfErogRow(), kRfErogOriginPosition, kRfErogOrigin);
}

// Clears the area before reading and again after, so the test leaves no RF data loaded; only an
// "X" at the lock position counts as locked.
bool RfBloccato(ReturnArchives& archives) {
    archives.ResetArea(kRfRecord);
    archives.ReadKey1(kRfRecord);
    const bool locked = archives.Text(kRfRecord, kRfLockPosition, 1) == "X";
    archives.ResetArea(kRfRecord);
    return locked;
}

}  // namespace xfr::transfer
