// The IRAP sections on fake archives: every column of the IC, IE, IS and IR
// files at the place the rule list names; then the lock, the
// negative amounts, the amount with its code, the model combo, the "unless"
// flags, the blocked data, the marks and the rows.
#include "transfer/section_irap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "transfer/fakes.hpp"
#include "transfer/section_fixture.hpp"
#include "transfer/section_rows.hpp"

namespace xfr::transfer {
namespace {

using test::FakeInput;
using test::FakeMarks;
using test::LoadLayout;

// The archive numbers the fixture registers with the fake archives through the SectionFixture
// template constructor, one Add call each, before any test runs.
constexpr int kArchives[] = {1, 40, 49, 50, 88, 135, 281, 290};

// Runs each IRAP section procedure against one input layout loaded under "TCO" and the shared fake
// archives, marks and return context, and collects the negative reports in `negatives`.
class IrapTest : public test::SectionFixture {
  protected:
    // The base is built first with kArchives; the six inputs are then built in the order they are
    // declared, so each FakeInput holds its layout before Fresh blanks the lines.
    IrapTest()
        : SectionFixture(kArchives),
          ic1(LoadLayout("TCO", kIcInput)),
          ic2(LoadLayout("TCO", kIc2Input)),
          ie(LoadLayout("TCO", kIeInput)),
          ir(LoadLayout("TCO", kIrInput)),
          is(LoadLayout("TCO", kIsInput)),
          isexp(LoadLayout("TCO", kIsExpInput)) {
        // Every test starts from a return whose subject type is 0, with all six lines blank.
        Fresh(0);
    }

    // NewReturn must come first: it clears the stores and reads archive 1 into its work area, and
    // only then is the subject type written over it. Tests on entity returns pass 1.
    void Fresh(int subject) {
        NewReturn(3, true);
        negatives.clear();
        // The subject goes into archive 1's work area as a 16-bit integer; the procedures read it
        // from there.
        archives.SetInteger(1, kSubjectTypePosition, static_cast<int16_t>(subject));
        // Each line is blanked but keeps its length, so column offsets stay in range. A blank line
        // makes the row procedures write nothing, as the last IR case shows.
        for (FakeInput* in : {&ic1, &ic2, &ie, &ir, &is, &isexp})
            in->line().assign(in->line().size(), ' ');
    }

    // A new env on each call, holding the fixture's own archives, marks and context together with
    // a fixed clock, so dates come out the same on every run.
    SectionEnv Env(FakeInput& in) {
        return SectionEnv{in, archives, marks, rc, test::FixedClock()};
    }

    // The callback gets the input file and the field number, e.g. (kIcInput, 9) for the negative
    // amount at column 66 of IC1.
    NegativeReport Report() {
        return [this](int a, int f) { negatives.emplace_back(a, f); };
    }

    // The run's IRAP transaction around a transfer and marking procedure.
    using Proc = std::function<void(SectionEnv&, bool)>;
    // Follows the run's transaction for the IRAP record: reset the work area, try to read it, run
    // the transfer, then mark and write only if the record is not locked. Skipping the lock check
    // would let a locked record be marked and rewritten, which the lock test forbids.
    void Irap(FakeInput& in, const Proc& transfer, const Proc& mark) {
        SectionEnv env = Env(in);
        archives.ResetArea(kIrapRecord);
        // No stored record means a new one. Both procedures get this flag, and it decides Insert
        // against Update below.
        const bool nuovo = !archives.ReadKey1(kIrapRecord);
        transfer(env, nuovo);
        // The transfer sets this status when it finds the stored record locked. Marking and
        // writing are then skipped altogether.
        const bool locked = rc.SectionStatus == kStatusIrapBlocked;
        if (!locked) mark(env, nuovo);
        // A record the procedures left as it was is not written again, so an unchanged existing
        // record costs no Update.
        if (!locked && archives.Changed(kIrapRecord, false)) {
            if (nuovo) {
                archives.Insert(kIrapRecord);
            } else {
                archives.Update(kIrapRecord);
            }
        }
        // Resetting again keeps the next section from seeing this one's work area.
        archives.ResetArea(kIrapRecord);
    }
    // IC1 and IE take the negative report; IC2 is called without one.
    void IC1() {
        Irap(
            ic1, [&](SectionEnv& e, bool n) { TrasfIrapIC1(e, n, Report()); },
            [](SectionEnv& e, bool n) { SegnaIrapIC1(e, n); });
    }
    void IC2() {
        Irap(
            ic2, [](SectionEnv& e, bool n) { TrasfIrapIC2(e, n); },
            [](SectionEnv& e, bool n) { SegnaIrapIC2(e, n); });
    }
    void IE() {
        Irap(
            ie, [&](SectionEnv& e, bool n) { TrasfIrapIE(e, n, Report()); },
            [](SectionEnv& e, bool n) { SegnaIrapIE(e, n); });
    }
    // IS-EXP, IS-QUA and IR-PUBBL get no transaction wrapper. Their procedures check the lock and
    // create the IRAP record themselves, as the lock test and the IS row test show.
    void IsExp(int tipo) {
        SectionEnv env = Env(isexp);
        TrasfIsExp(env, tipo);
    }
    void IsRow() {
        SectionEnv env = Env(is);
        TrasfIsRighe(env);
    }
    void IrRow() {
        SectionEnv env = Env(ir);
        // The region lookup turns code "07" into "REGIONE 07", which the IR test expects in the
        // row's name field.
        TrasfIrRighe(env, [](const std::string& code) { return "REGIONE " + code; });
    }

    // Reads a stored amount with `dec` decimals, 3 unless given.
    double Stored(int archive, int iPrg, int dec = 3) {
        return archives.StoredDouble(archive, iPrg, dec);
    }

    // `negatives` is cleared by Fresh, so each case sees only its own reports.
    FakeInput ic1, ic2, ie, ir, is, isexp;
    std::vector<std::pair<int, int>> negatives;
};

// ---- One case per input column -----------------------------------------

using test::AmountsTo;
using test::Column;
using test::ExpectedRow;
using test::ExpectedRows;
using test::JoinRows;
using test::Kind;

// The columns of each IRAP file and their places in the IRAP record (40) or
// in the file's row (290, 50), as the rule list names them.
const ExpectedRows& IcColumns() {
    // Each pair is a source column in the IC1 line and a destination position in record 40. The
    // twelve pairs match the count CheckRows must return below. The table is static, so it is
    // built once and shared with the rule check.
    static const ExpectedRows rows = AmountsTo(40, {{66, 74},
                                                    {90, 90},
                                                    {114, 106},
                                                    {138, 122},
                                                    {162, 138},
                                                    {186, 170},
                                                    {210, 186},
                                                    {234, 202},
                                                    {258, 218},
                                                    {282, 234},
                                                    {306, 250},
                                                    {330, 266}});
    return rows;
}

const ExpectedRows& Ic2Columns() {
    // The pairs need not be sorted: 234 comes before 210 and 1320 sits among the low columns. Both
    // tests take the rows in list order; there are 57 of them.
    static const ExpectedRows rows = AmountsTo(
        40, {{66, 770},    {90, 786},    {114, 802},   {138, 818},   {162, 834},   {186, 850},
             {234, 882},   {210, 866},   {258, 922},   {282, 938},   {306, 954},   {330, 1082},
             {354, 1102},  {1320, 1142}, {378, 1162},  {402, 1182},  {426, 1202},  {450, 1222},
             {1344, 1242}, {1368, 1262}, {474, 1330},  {498, 1346},  {522, 1378},  {570, 1450},
             {594, 1466},  {618, 1482},  {642, 1598},  {666, 1618},  {690, 1638},  {714, 1658},
             {738, 1702},  {762, 1722},  {786, 1742},  {810, 1762},  {834, 1782},  {858, 1802},
             {1392, 1862}, {882, 1882},  {906, 1930},  {930, 1946},  {954, 1962},  {978, 1994},
             {1002, 2138}, {1200, 3208}, {1224, 3240}, {1150, 3062}, {1176, 3078}, {1248, 3870},
             {1416, 3886}, {1272, 3902}, {1440, 3918}, {1296, 3934}, {1126, 2774}, {1102, 2550},
             {1052, 2338}, {1028, 2322}, {1078, 2534}});
    return rows;
}

const ExpectedRows& IeColumns() {
    // Three amounts, the one-character check at 138, ten amounts, six 15-wide amounts and fifty
    // more make the 70 rows IE-ENTI must check. The trailing 15 is the source width used by the
    // 15-wide SetRight calls below.
    static const ExpectedRows rows = JoinRows({
        AmountsTo(40, {{66, 5832}, {90, 5848}, {114, 5864}}),
        {Column(138, 1, Kind::Check, 40, 5896)},
        AmountsTo(40, {{140, 74},
                       {164, 90},
                       {188, 106},
                       {212, 122},
                       {236, 170},
                       {260, 202},
                       {284, 218},
                       {308, 234},
                       {332, 250},
                       {356, 266}}),
        AmountsTo(
            40, {{380, 6514}, {470, 6578}, {410, 6530}, {440, 6562}, {500, 6610}, {530, 6642}}, 15),
        AmountsTo(
            40, {{560, 770},   {584, 786},   {608, 802},   {632, 818},   {656, 834},   {680, 1102},
                 {1622, 1142}, {704, 1162},  {728, 1182},  {752, 1202},  {776, 1222},  {1646, 1242},
                 {1670, 1262}, {800, 1282},  {824, 1330},  {848, 1598},  {872, 1618},  {896, 1638},
                 {920, 1658},  {944, 1682},  {968, 1702},  {992, 1722},  {1016, 1742}, {1040, 1762},
                 {1064, 1782}, {1088, 1802}, {1694, 1862}, {1112, 1882}, {1136, 5914}, {1160, 1946},
                 {1184, 1962}, {1208, 5962}, {1232, 5978}, {1256, 6074}, {1280, 6122}, {1304, 2122},
                 {1428, 2774}, {1404, 2550}, {1354, 2338}, {1330, 2322}, {1380, 2534}, {1452, 3062},
                 {1478, 3078}, {1502, 3208}, {1526, 3240}, {1550, 3870}, {1718, 3886}, {1574, 3902},
                 {1742, 3918}, {1598, 3934}}),
    });
    return rows;
}

const ExpectedRows& IsExpColumns() {
    // Five amounts six characters wide and twelve of the default width: 17 rows.
    static const ExpectedRows rows = JoinRows({
        AmountsTo(40, {{66, 2754}, {102, 2806}, {210, 2870}, {294, 2918}, {330, 2950}}, 6),
        AmountsTo(40, {{78, 2774},
                       {138, 2790},
                       {162, 2822},
                       {186, 6458},
                       {222, 2838},
                       {246, 2854},
                       {270, 2902},
                       {306, 2934},
                       {342, 2966},
                       {366, 2982},
                       {390, 3014},
                       {414, 3078}}),
    });
    return rows;
}

const ExpectedRows& IsRowColumns() {
    // Both columns go into the IS row of archive 290: a 16-character text at 52 and a 12-wide
    // amount at 84.
    static const ExpectedRows rows = {Column(66, 16, Kind::Text, 290, 52),
                                      Column(98, 12, Kind::Amount, 290, 84)};
    return rows;
}

const ExpectedRows& IrRowColumns() {
    // The region column writes twice, the code at 48 and the 25-character looked-up name at 52.
    // With the text column, the 4-wide field and nine amounts it makes 12 rows.
    static const ExpectedRows rows = [] {
        ExpectedRow region = Column(100, 2, Kind::Code, 50, 48);
        region.alsoDst = 52;  // the region's name
        region.alsoLen = 25;
        return JoinRows({{region, Column(104, 6, Kind::Text, 50, 338)},
                         AmountsTo(50, {{116, 306}}, 4),
                         AmountsTo(50, {{124, 134},
                                        {148, 150},
                                        {172, 166},
                                        {196, 322},
                                        {220, 182},
                                        {244, 198},
                                        {268, 230},
                                        {292, 246},
                                        {316, 278}})});
    }();
    return rows;
}

// For each row CheckRows runs the setup, then the section, then reads the stored record of the
// row's archive. The counts it returns must equal the table sizes. After each IC or IE run the
// record's origin at 42 must hold 2.
TEST_F(IrapTest, EveryColumnOfTheIcAndIeFilesLandsAtItsPlace) {
    const auto fresh = [&](const ExpectedRow&) { Fresh(0); };
    const auto irap = [&](int archive) { return test::StoredRecord(archives, archive); };
    const auto origin = [&] { EXPECT_EQ(archives.StoredInteger(kIrapRecord, 42), 2) << "origin"; };
    EXPECT_EQ(test::CheckRows("IC-SOC", IcColumns(), ic1,
                              {fresh, [&](const ExpectedRow&) { IC1(), origin(); }, irap}),
              12);
    EXPECT_EQ(test::CheckRows("IC2-SOC", Ic2Columns(), ic2,
                              {fresh, [&](const ExpectedRow&) { IC2(), origin(); }, irap}),
              57);
    // The flag at 138 lets the 15-character amounts under it through.
    EXPECT_EQ(test::CheckRows("IE-ENTI", IeColumns(), ie,
                              {[&](const ExpectedRow&) {
                                   // Fresh would clear the flag, so it is set again for every row.
                                   Fresh(0);
                                   ie.Set(138, "X");
                               },
                               [&](const ExpectedRow&) { IE(), origin(); }, irap}),
              70);
}

// IS-EXP is run as an entity return, subject and tipo both 1, so that position 6458 is written;
// the company test below shows it skipped otherwise.
TEST_F(IrapTest, EveryColumnOfIsExpLandsAtItsPlace) {
    EXPECT_EQ(test::CheckRows(
                  "IS-EXP", IsExpColumns(), isexp,
                  {[&](const ExpectedRow&) { Fresh(1); }, [&](const ExpectedRow&) { IsExp(1); },
                   [&](int archive) { return test::StoredRecord(archives, archive); }}),
              17);
}

// OnlyRow reads the single row written into the archive, so each column is checked in the row that
// the one line produced.
TEST_F(IrapTest, EveryColumnOfIsQuaAndIrPubblLandsInItsRow) {
    const auto row = [&](int archive) { return test::OnlyRow(archives, archive); };
    EXPECT_EQ(test::CheckRows("IS-QUA", IsRowColumns(), is,
                              {[&](const ExpectedRow&) { Fresh(0); },
                               [&](const ExpectedRow&) { IsRow(); }, row}),
              2);
    EXPECT_EQ(test::CheckRows("IR-PUBBL", IrRowColumns(), ir,
                              {[&](const ExpectedRow&) { Fresh(1); },
                               [&](const ExpectedRow&) { IrRow(); }, row}),
              12);
}

// The rows of the officials (archive 281) need the archive layer's key walk
// and are run end to end; here their rule rows are held against the columns'
// places.
TEST(IrapOfficers, TheRowTableWritesEveryColumnAtItsPlace) {
    // One code and six amounts, seven columns, each in archive 281.
    const ExpectedRows columns = JoinRows(
        {{Column(100, 2, Kind::Code, 281, 52)},
         AmountsTo(281, {{196, 186}, {220, 106}, {244, 122}, {268, 138}, {292, 154}, {316, 170}})});
    // Counts every rule across the groups. Together with the size check at the end, this catches a
    // table with more or fewer rules than columns.
    int rules = 0;
    for (const Group& g : IrOfficerRowTable()) {
        for (const Rule& r : g.rules) {
            ++rules;
            const auto it = std::find_if(columns.begin(), columns.end(),
                                         [&](const ExpectedRow& c) { return c.src == r.src; });
            // A rule reading a column outside the list stops this test at once.
            ASSERT_NE(it, columns.end()) << "a rule reads " << r.src;
            EXPECT_EQ(g.archive, it->archive) << r.src;
            EXPECT_EQ(r.dst, it->dst) << r.src;
            EXPECT_EQ(r.srcLen, it->len) << r.src;
        }
    }
    EXPECT_EQ(rules, static_cast<int>(columns.size()));
}

TEST_F(IrapTest, EveryRuleReadsAColumnOfTheLayoutTables) {
    // IC2 and IE have a table before the marks and one after, so both are flattened into a single
    // list of groups.
    const auto groups = [](std::initializer_list<const IrapTable*> tables) {
        std::vector<const Group*> out;
        for (const IrapTable* t : tables)
            for (const IrapStep& s : *t) out.push_back(&s.group);
        return out;
    };
    // The plain tables of the IS and IR sections are flattened by AddGroups instead of through
    // IrapStep.
    const auto plain = [](const Table& t) {
        std::vector<const Group*> out;
        test::AddGroups(out, t);
        return out;
    };
    using test::ExpectEveryRuleReadsAColumn;
    ExpectEveryRuleReadsAColumn("IC-SOC", IcColumns(), groups({&IrapTableIC1()}));
    ExpectEveryRuleReadsAColumn("IC2-SOC", Ic2Columns(),
                                groups({&IrapTableIC2(), &IrapTableIC2After()}));
    ExpectEveryRuleReadsAColumn("IE-ENTI", IeColumns(),
                                groups({&IrapTableIE(), &IrapTableIEAfter()}));
    ExpectEveryRuleReadsAColumn("IS-EXP", IsExpColumns(), plain(IsExpTable()));
    ExpectEveryRuleReadsAColumn("IS-QUA", IsRowColumns(), plain(IsRowTable()));
    ExpectEveryRuleReadsAColumn("IR-PUBBL", IrRowColumns(), plain(IrRowTable()));
}

// ---- The lock ------------------------------------------------------------

TEST_F(IrapTest, ALockedIrapRecordGives19AndChangesNothing) {
    // The lock is an "X" written straight into the stored copy. The snapshot taken next is what
    // every section must leave as it is.
    archives.StoreText(kIrapRecord, kIrapLockPosition, "X");
    const std::string before = archives.stored.at(kIrapRecord);
    // Each input gets a non-blank amount, a negative one for IC1, so any write, mark or report
    // would show.
    ic1.SetRight(66, 12, "-150");
    ic2.SetRight(1126, 12, "500");
    ie.SetRight(66, 12, "700");
    isexp.SetRight(78, 12, "900");
    is.SetRight(98, 12, "300");
    using Call = std::function<void()>;
    for (const auto& [name, call] :
         std::vector<std::pair<std::string, Call>>{{"IC-SOC", [&] { IC1(); }},
                                                   {"IC2-SOC", [&] { IC2(); }},
                                                   {"IE-ENTI", [&] { IE(); }},
                                                   {"IS-EXP", [&] { IsExp(1); }},
                                                   {"IS-QUA", [&] { IsRow(); }}}) {
        SCOPED_TRACE(name);
        // The status is reset before each call, so a blocked status left by the previous call
        // cannot pass for this one's.
        rc.SectionStatus = 0;
        call();
        EXPECT_EQ(rc.SectionStatus, kStatusIrapBlocked);
        EXPECT_EQ(archives.stored.at(kIrapRecord), before);
        EXPECT_TRUE(marks.marks.empty());
        EXPECT_TRUE(negatives.empty()) << "nothing read, nothing reported";
        // IS-QUA must not add a row to kIsRows while the record is locked.
        EXPECT_TRUE(archives.rows[kIsRows].empty());
    }
    // The same lock is readable through IrapBloccato from the archives alone.
    EXPECT_TRUE(IrapBloccato(archives));
}

// ---- Negative amounts ------------------------------------------------------

TEST_F(IrapTest, ANegativeAmountIsWrittenAndReportedUnderItsSourceField) {
    // -150 at column 66 lands at 74 and is reported as field 9 of kIcInput.
    ic1.SetRight(66, 12, "-150");
    ic1.SetRight(90, 12, "-20");  // no field number: written, not reported
    IC1();
    EXPECT_EQ(Stored(40, 74), -150);
    EXPECT_EQ(Stored(40, 90), -20);
    ASSERT_EQ(negatives.size(), 1u);
    EXPECT_EQ(negatives[0], std::make_pair(kIcInput, 9));

    // On an entity return, IE columns 140 and 356 are reported as fields 13 and 22, in the order
    // they were read.
    Fresh(1);
    ie.SetRight(140, 12, "-1");
    ie.SetRight(356, 12, "-2");
    IE();
    EXPECT_EQ(negatives, (std::vector<std::pair<int, int>>{{kIeInput, 13}, {kIeInput, 22}}));
}

// ---- The amount with its code -------------------------------------------

TEST_F(IrapTest, TheAmountWithItsCodeFollowsField219AndTheStatusRecord) {
    // Each case sets an amount, the combo at 2770 before the run and whether the status record
    // keeps the data, then gives the expected 2774, combo and marks.
    struct Case {
        const char* what;
        std::string amount;
        int16_t combo_before;
        bool status_x;
        double expect_2774;
        int16_t expect_combo;
        std::vector<int> expect_marks;  // of 219 and 220
    } cases[] = {
        {"not zero", "500", 0, false, 500, 2, {220, 219}},
        {"zero, field 219 holds 2", "0", 2, false, 0, 2, {220}},
        {"zero, field 219 holds 1", "0", 1, false, 777, 1, {}},
        {"kept by the status record", "500", 0, true, 777, 0, {}},
    };
    for (const Case& c : cases) {
        for (bool entity : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (entity ? " IE" : " IC2"));
            Fresh(entity ? 1 : 0);
            // Writing "I" at 0 of the stored copy makes the record read as existing. It is then
            // loaded, given 777 at 2774 and the combo before, and copied back as the stored state.
            archives.StoreText(kIrapRecord, 0, "I");
            archives.Load(kIrapRecord);
            archives.SetDouble(40, 2774, 0, false, 777);
            archives.SetInteger(40, 2770, c.combo_before);
            archives.stored[40] = archives.Record(40);
            if (c.status_x) archives.SetText(88, 1090, 1, false, "X");
            FakeInput& in = entity ? ie : ic2;
            // The amount comes from column 1428 in IE and 1126 in IC2, both mapped to 2774 in the
            // column tables.
            in.SetRight(entity ? 1428 : 1126, 12, c.amount);
            entity ? IE() : IC2();
            EXPECT_EQ(Stored(40, 2774), c.expect_2774);
            EXPECT_EQ(archives.StoredInteger(40, 2770), c.expect_combo);
            std::vector<int> got;
            // Only the marks of fields 219 and 220 are compared, in the order they were made.
            for (int f : marks.Fields(40))
                if (f == 219 || f == 220) got.push_back(f);
            EXPECT_EQ(got, c.expect_marks);
        }
    }
}

// ---- IC2's model combo and the "unless" flags ----------------------------

TEST_F(IrapTest, TheModelComboOfIc2) {
    // The combo at 54 is 1 with no amounts, 2 with only 978, and 9 as soon as 930 or 954 holds an
    // amount.
    struct Case {
        std::vector<std::pair<int, const char*>> amounts;
        int16_t combo;
    } cases[] = {
        {{}, 1},
        {{{978, "10"}}, 2},
        {{{978, "10"}, {930, "5"}}, 9},
        {{{954, "5"}}, 9},
    };
    for (const Case& c : cases) {
        Fresh(0);
        for (const auto& [pos, v] : c.amounts) ic2.SetRight(pos, 12, v);
        IC2();
        EXPECT_EQ(archives.StoredInteger(40, 54), c.combo);
    }
}

// The flag sits just before its source: 1174 before 1176 in IC2, 1476 before 1478 in IE. The
// stored 55 at 3078 survives only when the record exists and the flag is "x"; a new record always
// takes 66.
TEST_F(IrapTest, TheBlockFlagKeepsPosition3078OfAnExistingRecordOnly) {
    struct Case {
        FakeInput* in;
        int flag, src;
        bool existing;
        const char* mark;
        double expect;
    };
    for (bool entity : {false, true}) {
        FakeInput& in = entity ? ie : ic2;
        const int flag = entity ? 1476 : 1174, src = entity ? 1478 : 1176;
        for (bool existing : {false, true}) {
            for (const char* m : {" ", "x"}) {
                SCOPED_TRACE(testing::Message() << entity << existing << m);
                Fresh(entity ? 1 : 0);
                if (existing) {
                    archives.StoreText(kIrapRecord, 0, "I");
                    archives.Load(40);
                    archives.SetDouble(40, 3078, 0, false, 55);
                    archives.stored[40] = archives.Record(40);
                }
                in.Set(flag, m);
                in.SetRight(src, 12, "66");
                // A second amount changes the record, so an existing record is updated even in the
                // case where 3078 is kept.
                in.SetRight(entity ? 1502 : 1200, 12, "1");  // something else changes
                entity ? IE() : IC2();
                const bool kept = existing && std::string(m) == "x";
                EXPECT_EQ(Stored(40, 3078), kept ? 55 : 66);
            }
        }
    }
}

// On an existing record, the "X" at 1026 lets 1028 through to 2322 with mark 188. The blank at
// 1076 keeps 1078 out of 2534 and gives no mark 202. Blocked data stops the first line too, unless
// the block is overridden.
TEST_F(IrapTest, PresenceFlagsAndBlockedDataGuardTheLinesOfStep7) {
    for (bool blocked : {false, true}) {
        for (bool overridden : {false, true}) {
            Fresh(0);
            archives.StoreText(kIrapRecord, 0, "I");
            rc.DataBlocked = blocked;
            // The override is set only together with a block; alone it has no case to change.
            rc.BlockOverridden = blocked && overridden;
            ic2.Set(1026, "X");
            ic2.SetRight(1028, 12, "10");
            ic2.SetRight(1078, 12, "20");  // 1076 blank on an existing record
            IC2();
            const bool runs = !blocked || overridden;
            EXPECT_EQ(Stored(40, 2322), runs ? 10 : 0);
            EXPECT_EQ(Stored(40, 2534), 0);
            const auto f = marks.Fields(40);
            EXPECT_EQ(std::count(f.begin(), f.end(), 188), runs ? 1 : 0);
            EXPECT_EQ(std::count(f.begin(), f.end(), 202), 0);
        }
    }
}

// The amount from 380 is written with either flag value. The one from 410 reaches 6530, with mark
// 481, only when the flag is "x", and the check column then stores an upper-case "X".
TEST_F(IrapTest, TheFifteenCharacterAmountsOfIeFollowTheirFlag) {
    for (const char* flag : {" ", "x"}) {
        Fresh(1);
        ie.Set(138, flag);
        ie.SetRight(380, 15, "1.250");
        ie.SetRight(410, 15, "2.500");
        IE();
        EXPECT_EQ(Stored(40, 6514), 1.25);
        EXPECT_EQ(Stored(40, 6530), std::string(flag) == "x" ? 2.5 : 0);
        const auto f = marks.Fields(40);
        EXPECT_EQ(std::count(f.begin(), f.end(), 481), std::string(flag) == "x" ? 1 : 0);
        EXPECT_EQ(archives.StoredText(40, 5896, 1), std::string(flag) == "x" ? "X" : " ");
    }
}

// ---- Marks -------------------------------------------------------------------

TEST_F(IrapTest, MarksFollowTheTablesInCallOrder) {
    // Marks come in the order of the table rules, not sorted: IC2 ends with 188 and 202 because
    // the presence lines run last.
    IC1();
    EXPECT_EQ(marks.Fields(40),
              (std::vector<int>{9, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 26}));
    Fresh(0);
    // On a new record both presence lines mark even though their flags at 1026 and 1076 are blank.
    IC2();  // a new record: both presence lines count
    std::vector<int> ic2_marks{9,   61,  62,  63,  64,  65,  75,  76,  77,  120,
                               121, 122, 87,  91,  93,  95,  101, 103, 134, 157,
                               162, 163, 164, 166, 301, 303, 203, 189, 188, 202};
    EXPECT_EQ(marks.Fields(40), ic2_marks);
    Fresh(1);
    IE();
    std::vector<int> ie_marks{9,   434, 435, 436, 438, 14,  15,  16,  17,  20,  480,
                              484, 22,  23,  24,  25,  26,  61,  62,  63,  64,  65,
                              87,  91,  93,  95,  101, 103, 134, 157, 159, 440, 163,
                              164, 450, 453, 174, 203, 189, 188, 202, 301, 303};
    EXPECT_EQ(marks.Fields(40), ie_marks);
    Fresh(1);
    // A value at 186 makes IS-EXP write 6458 on this entity return, and its mark 474 comes first.
    isexp.SetRight(186, 12, "5");
    IsExp(1);
    EXPECT_EQ(marks.Fields(40), (std::vector<int>{474, 218, 220, 222, 221, 223, 226, 224, 225, 228,
                                                  229, 230, 231, 232, 233, 235, 239}));
}

// ---- Sections IS and IR ------------------------------------------------------

TEST_F(IrapTest, IsExpOnACompanysReturnLeavesPosition6458AndFlags142) {
    // On a company's return the 5 at 186 is not written to 6458, while 78 still reaches 2774.
    // Flags 142 and 124 of archive 88 are set and 298 is not; TypeSlotB becomes 3.
    isexp.SetRight(186, 12, "5");
    isexp.SetRight(78, 12, "6");
    IsExp(0);
    EXPECT_EQ(Stored(40, 6458), 0);
    EXPECT_EQ(Stored(40, 2774), 6);
    EXPECT_EQ(archives.Text(88, 142, 1), "X");
    EXPECT_NE(archives.Text(88, 298, 1), "X");
    EXPECT_EQ(archives.Text(88, 124, 1), "X");
    EXPECT_EQ(rc.TypeSlotB, 3);
}

// With no IRAP record stored, IsRow must insert record 40 with origin 2 before it inserts the row
// into 290, which the log order checks.
TEST_F(IrapTest, AnIsRowOnAReturnWithoutIrapRecordCreatesItFirst) {
    is.Set(66, "ABCDEF");
    is.SetRight(98, 12, "300");
    IsRow();
    ASSERT_TRUE(archives.stored.count(40));
    EXPECT_EQ(archives.StoredInteger(40, 42), 2);
    ASSERT_EQ(archives.rows[kIsRows].size(), 1u);
    // Copying the row into stored slot -1 lets the Stored helpers read it. Its integer at 116 is 1
    // for this first row.
    archives.stored[-1] = archives.rows[kIsRows][0];
    EXPECT_EQ(archives.StoredInteger(-1, 116), 1);
    const auto ins40 = std::find(archives.log.begin(), archives.log.end(), "insert 40");
    const auto row = std::find(archives.log.begin(), archives.log.end(), "insert row 290");
    EXPECT_LT(ins40, row);
    EXPECT_EQ(marks.Fields(40), std::vector<int>{9});
    // Three lines, three rows; a blank line none.
    IsRow();
    IsRow();
    is.line().assign(is.line().size(), ' ');
    IsRow();
    EXPECT_EQ(archives.rows[kIsRows].size(), 3u);
}

// Blocked data zeroes the rows' 150 and 166 even when overridden. 322 is written unless the block
// stands without an override, and 198 is always written.
TEST_F(IrapTest, IrRowsFollowBlockedDataAndTheirAmountGuard) {
    for (bool blocked : {false, true}) {
        for (bool overridden : {false, true}) {
            Fresh(1);
            rc.DataBlocked = blocked;
            rc.BlockOverridden = blocked && overridden;
            // A width-4 "0000" leaves the row's integer at 302 at 0.
            ir.SetRight(116, 4, "0000");
            ir.SetRight(148, 12, "1");
            ir.SetRight(172, 12, "2");
            ir.SetRight(196, 12, "3");
            ir.SetRight(244, 12, "4");
            // Region "7" is stored left-padded as "07", and the lookup gets that padded code.
            ir.Set(100, "7");
            IrRow();
            ASSERT_EQ(archives.rows[kIrRows].size(), 1u);
            archives.stored[-1] = archives.rows[kIrRows][0];
            EXPECT_EQ(Stored(-1, 150), blocked ? 0 : 1);
            EXPECT_EQ(Stored(-1, 166), blocked ? 0 : 2);
            EXPECT_EQ(Stored(-1, 322), !blocked || overridden ? 3 : 0);
            EXPECT_EQ(Stored(-1, 198), 4);
            EXPECT_EQ(archives.StoredInteger(-1, 302), 0) << "0000 writes nothing";
            EXPECT_EQ(archives.StoredText(-1, 48, 2), "07");
            EXPECT_EQ(Trim(archives.StoredText(-1, 52, 25)), "REGIONE 07");
            // The parent, new, got its combo field 7 = 1 and went first.
            EXPECT_EQ(archives.StoredInteger(49, 38), 1);
            // Writing an IR row also sets the flag at 298 of archive 88.
            EXPECT_EQ(archives.Text(88, 298, 1), "X");
        }
    }
    // The blank line must not create the parent in archive 49 either.
    Fresh(1);
    IrRow();  // a blank line writes no row
    EXPECT_TRUE(archives.rows[kIrRows].empty());
    EXPECT_FALSE(archives.stored.count(49));
}

TEST(IrapBounds, TheRowsOfEachEntityKind) {
    // For kind 0 both bounds equal the code padded to four digits followed by 049 and 050: "12"
    // gives "0012049050", over archive 50.
    const IrRowBounds zero = IrBounds("12", 0);
    EXPECT_EQ(zero.rows, 50);
    EXPECT_EQ(zero.lower, "0012049050");
    EXPECT_EQ(zero.upper, "0012049050");
    // For kind 1 the bounds take the code's last four digits, 135, a span from 0000 to 9999 and
    // then 281: "123456" gives "3456135" and 281 around that span.
    const IrRowBounds one = IrBounds("123456", 1);
    EXPECT_EQ(one.rows, 281);
    EXPECT_EQ(one.lower, "34561350000281");
    EXPECT_EQ(one.upper, "34561359999281");
}

}  // namespace
}  // namespace xfr::transfer
