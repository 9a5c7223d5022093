// Section RE on fake archives: every column of the line at the place the
// rule list names; then the lock, the blocked data, the ISA block
// of the status record, the marks and the companion record shared with RG.
#include "transfer/section_re.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transfer/fakes.hpp"
#include "transfer/section_fixture.hpp"
#include "transfer/section_rg.hpp"
#include "transfer/section_rows.hpp"

namespace xfr::transfer {
namespace {

using test::FakeArchives;
using test::FakeInput;
using test::FakeMarks;
using test::LoadLayout;

// Each test starts from a new return over archives 1, 15, 44, 63, 88, 244 and 315. The tests read
// 15 as the RE record, 63 as the companion record shared with RG, and 88 as the status record that
// carries the commit flags and stamps.
class ReTest : public test::SectionFixture {
  protected:
    // env is built from input, which is declared before it and so is constructed first. The clock
    // is fixed, so the date and time stamps compare equal to constant strings.
    ReTest()
        : SectionFixture({1, 15, 44, 63, 88, 244, 315}),
          input(LoadLayout("TCO", kReInput)),
          env{input, archives, marks, rc, test::FixedClock()} {
        Fresh();
    }

    // Type 4 is what a commit leaves in rc.TypeSlotA. Unlike RF's Fresh, this does not blank the
    // input line, so values set earlier in a test stay for the next run.
    void Fresh() { NewReturn(4, true); }

    // Every field of the line with a value: presence flags "x", texts and
    // amounts of their own.
    void FillWholeLine() {
        // Field numbers up to 8 are skipped and keep what the layout loaded. Every other field of
        // the layout gets a non-blank value, so each rule has something to write.
        for (const auto& [n, f] : input.layout().fields) {
            if (n <= 8) continue;
            // Presence flags and one-character fields get a lower-case "x", which the RD test
            // shows counts as a set flag.
            if (f.name.rfind("PRES_", 0) == 0 || f.length == 1) {
                input.Set(f.position, "x");
            } else {
                // Type 2 fields get an amount derived from their number: field 40 gives 400 % 999
                // + 1 = 401. The others get "T" and the number, such as "T40". A value longer than
                // the field keeps its last characters, so "T123" in a 2-place field becomes "23".
                std::string v =
                    f.type == 2 ? std::to_string(n * 10 % 999 + 1) : "T" + std::to_string(n);
                if (v.size() > static_cast<std::size_t>(f.length))
                    v = v.substr(v.size() - static_cast<std::size_t>(f.length));
                input.SetRight(f.position, f.length, v);
            }
        }
    }

    // An existing RE record with `text` in the guarded text places and 7 in
    // the guarded number places.
    void ExistingRecord() {
        // The record is set up through the key, the text and number setters and then Insert, so RE
        // finds it as existing. The guarded places hold "OLD" or 7, and any value other than these
        // shows the run wrote there.
        archives.ReadKey1(15);
        archives.SetText(15, 54, 46, false, "OLD");
        archives.SetText(15, 146, 4, false, "OLD");
        archives.SetInteger(15, 1356, 7);
        // As the tests below read them, 1404 and 1420 are guarded number steps and 1724 and 1740
        // are unguarded ones. 2786, 2802, 2834 and 2914 are the ISA targets, and 2850 is the ISA
        // step that is always written.
        for (int pos : {1404, 1420, 1724, 1740, 2786, 2802, 2834, 2914, 2850})
            archives.SetDouble(15, pos, 3, false, 7);
        archives.Insert(15);
    }

    FakeInput input;
    SectionEnv env;
};

// The columns of the "RE-ENTI" line and their places in the RE record (15)
// and the companion record (63), as the rule list names them.
const test::ExpectedRows& ReColumns() {
    using test::AmountsTo;
    using test::Column;
    using test::Kind;
    // Built once, on the first call. Each Column is (input position, length, kind, archive,
    // place). Each AmountsTo pair is (input position, place) in the named archive, and the
    // trailing 13 gives that block 13-character amounts, which keep their decimals.
    static const test::ExpectedRows rows = test::JoinRows({
        {Column(68, 46, Kind::Text, 15, 54), Column(160, 6, Kind::Text, 15, 42),
         Column(174, 2, Kind::Integer, 15, 284), Column(180, 4, Kind::Text, 15, 146),
         Column(188, 28, Kind::Text, 15, 154), Column(244, 2, Kind::Text, 15, 210),
         Column(248, 30, Kind::Text, 15, 214), Column(308, 5, Kind::Digits, 15, 274)},
        AmountsTo(
            15,
            {{318, 324},   {342, 340},   {366, 356},   {390, 372},   {414, 436},   {438, 452},
             {462, 468},   {486, 484},   {510, 500},   {558, 548},   {582, 564},   {606, 580},
             {654, 628},   {678, 644},   {702, 692},   {726, 756},   {750, 724},   {774, 740},
             {798, 788},   {822, 772},   {846, 804},   {870, 820},   {894, 836},   {918, 884},
             {942, 916},   {966, 948},   {990, 980},   {1014, 996},  {1038, 1044}, {1062, 1092},
             {1086, 1108}, {1110, 1124}, {1134, 1140}, {1158, 1156}, {1182, 1212}, {1206, 1324}}),
        {Column(1230, 3, Kind::Integer, 15, 1356), Column(1236, 3, Kind::Integer, 15, 1364),
         Column(1242, 3, Kind::Integer, 15, 1372), Column(1248, 3, Kind::Integer, 15, 1380),
         Column(1254, 3, Kind::Integer, 15, 1388)},
        AmountsTo(15,
                  {{1260, 1404},
                   {1286, 1468},
                   {1312, 1532},
                   {1338, 1596},
                   {1364, 1660},
                   {1390, 1724},
                   {1416, 1420},
                   {1442, 1484},
                   {1468, 1548},
                   {1494, 1612},
                   {1520, 1676},
                   {1546, 1740}},
                  13),
        AmountsTo(15, {{1692, 2564},
                       {1716, 2580},
                       {1740, 2596},
                       {2044, 708},
                       {1764, 2736},
                       {1788, 2752},
                       {2068, 2768}}),
        {Column(1812, 1, Kind::Check, 15, 2784)},
        AmountsTo(15, {{1814, 2786},
                       {1838, 2802},
                       {1886, 2834},
                       {2006, 2914},
                       {1910, 2850},
                       {1934, 2866},
                       {1958, 2882},
                       {1862, 2818},
                       {1982, 2898}}),
        {Column(1572, 3, Kind::Integer, 63, 120), Column(1578, 12, Kind::Amount, 63, 124),
         Column(1602, 3, Kind::Integer, 63, 140), Column(1608, 12, Kind::Amount, 63, 144),
         Column(1632, 3, Kind::Integer, 63, 160), Column(1638, 12, Kind::Amount, 63, 164),
         Column(1662, 3, Kind::Integer, 63, 180), Column(1668, 12, Kind::Amount, 63, 184)},
    });
    return rows;
}

TEST_F(ReTest, EveryColumnLandsAtItsPlace) {
    const test::RowRun how{[&](const test::ExpectedRow&) { Fresh(); },
                           [&](const test::ExpectedRow&) { TrasfQuadroRE(env); },
                           [&](int archive) { return test::StoredRecord(archives, archive); }};
    // The sum is the row count of ReColumns, one case per column: 8 + 36 + 5 + 12 + 7 + 1 + 9 + 8
    // = 86.
    EXPECT_EQ(test::CheckRows("RE", ReColumns(), input, how),
              2 + 1 + 5 + 36 + 5 + 5 + 1 + 5 + 4 + 1 + 3 + 1 + 4 + 3 + 2 + 8);
    // Both tables are checked, so every rule of archive 15 and of companion archive 63 must read
    // some column of ReColumns.
    std::vector<const Group*> groups;
    test::AddGroups(groups, ReTable15());
    test::AddGroups(groups, ReTable63());
    test::ExpectEveryRuleReadsAColumn("RE", ReColumns(), groups);
}

TEST_F(ReTest, AWholeLineWritesBothRecordsWithTheirFlags) {
    FillWholeLine();
    TrasfQuadroRE(env);
    EXPECT_EQ(rc.SectionStatus, 0);
    // The log fixes the order: both work areas are reset, RE is inserted before the companion, and
    // each record is reset again after its insert.
    EXPECT_EQ(archives.log, (std::vector<std::string>{"reset 63", "reset 15", "insert 15",
                                                      "reset 15", "insert 63", "reset 63"}));
    // These are the commit flags in status record 88. 3506 gets the date and 3522 the time, both
    // from the fixed clock.
    for (int pos : {308, 340, 78, 124, 1084}) EXPECT_EQ(archives.Text(88, pos, 1), "X") << pos;
    EXPECT_EQ(archives.Text(88, 3506, 8), "07032020");
    EXPECT_EQ(archives.Text(88, 3522, 6), "090501");
    EXPECT_EQ(rc.TypeSlotA, 4);
    EXPECT_FALSE(rc.AreaForced);
    // A plain new return takes no record images and leaves the area unforced.
    EXPECT_TRUE(archives.images.empty());
    // A 13-character amount keeps its decimals.
    input.SetRight(1390, 13, "1234.567");
    // Fresh keeps the rest of the line, so this run differs from the first only in the
    // 13-character amount at 1390, whose place is 1724.
    Fresh();
    TrasfQuadroRE(env);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(15, 1724), 1234.567);
}

TEST_F(ReTest, MarksFollowTheTablesInCallOrder) {
    FillWholeLine();
    TrasfQuadroRE(env);
    std::vector<int> want15;
    // The expected marks are the marks of every group of ReTable15 in table order, 71 in all. The
    // companion's eight marks, 18 to 25, follow its eight columns.
    for (const Group& g : ReTable15()) want15.insert(want15.end(), g.marks.begin(), g.marks.end());
    EXPECT_EQ(want15.size(), 2u + 5u + 5u + 5u + 5u + 35u + 1u + 3u + 4u + 4u + 2u);
    EXPECT_EQ(marks.Fields(15), want15);
    EXPECT_EQ(marks.Fields(63), (std::vector<int>{18, 19, 20, 21, 22, 23, 24, 25}));
}

TEST_F(ReTest, ALockedRecordGivesStatus20AndWritesNothing) {
    FillWholeLine();
    // The lock is an "X" at 2730 of the stored RE record. The snapshots of all stored records and
    // of the status record show that the run leaves them untouched.
    archives.StoreText(15, 2730, "X");
    const auto before = archives.stored;
    const std::string status = archives.Record(88);
    TrasfQuadroRE(env);
    EXPECT_EQ(rc.SectionStatus, kStatusReBlocked);
    EXPECT_EQ(archives.stored, before);
    EXPECT_EQ(archives.Record(88), status);
    EXPECT_TRUE(marks.marks.empty());
    EXPECT_EQ(rc.TypeSlotA, 0);
    // Only resets are logged, two each for 63 and 15, and there is no insert.
    EXPECT_EQ(archives.log,
              (std::vector<std::string>{"reset 63", "reset 15", "reset 63", "reset 15"}));
}

TEST_F(ReTest, BlockedDataKeepsTheGuardedSteps) {
    // Each case gives the blocked data, the override, and whether the identity, the address and
    // the guarded numbers get past the block. In these cases the override lets the address and the
    // numbers through, but not the identity.
    const struct {
        bool blocked, overridden;
        bool identity, address, guarded_numbers;
    } cases[] = {
        {false, false, true, true, true},
        {true, false, false, false, false},
        {true, true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blocked << c.overridden);
        Fresh();
        FillWholeLine();
        // The existing record supplies "OLD" and 7, so a place that still holds them was not
        // written.
        ExistingRecord();
        rc.DataBlocked = c.blocked;
        rc.BlockOverridden = c.overridden;
        TrasfQuadroRE(env);
        EXPECT_EQ(Trim(archives.StoredText(15, 54, 46)) != "OLD", c.identity);
        EXPECT_EQ(Trim(archives.StoredText(15, 146, 4)) != "OLD", c.address);
        // steps e, f and h
        EXPECT_EQ(archives.StoredInteger(15, 1356) != 7, c.guarded_numbers);
        EXPECT_EQ(archives.StoredDouble(15, 1404) != 7, c.guarded_numbers);
        EXPECT_EQ(archives.StoredDouble(15, 1420) != 7, c.guarded_numbers);
        // steps g and i are written all the same
        EXPECT_NE(archives.StoredDouble(15, 1724), 7);
        EXPECT_NE(archives.StoredDouble(15, 1740), 7);
    }
}

TEST_F(ReTest, ANonBlankIsaMarkKeepsItsFourTargets) {
    // A blank ISA mark at 88/1066 lets the four targets be overwritten and adds mark 179 once. An
    // "X" keeps their 7 and adds no 179.
    for (const char* mark : {" ", "X"}) {
        SCOPED_TRACE(mark);
        Fresh();
        FillWholeLine();
        ExistingRecord();
        archives.SetText(88, 1066, 1, false, mark);
        TrasfQuadroRE(env);
        const bool kept = *mark == 'X';
        for (int pos : {2786, 2802, 2834, 2914})
            EXPECT_EQ(archives.StoredDouble(15, pos) == 7, kept) << pos;
        EXPECT_NE(archives.StoredDouble(15, 2850), 7);  // step n is not guarded
        const auto fields = marks.Fields(15);
        EXPECT_EQ(std::count(fields.begin(), fields.end(), 179), kept ? 0 : 1);
    }
}

TEST_F(ReTest, TheCompanionRecordTakesTheLaterFile) {
    // RG-ENTI first, then RE-ENTI: archive 63's shared places hold RE's
    // values, RG's own places keep theirs.
    FakeInput rg(LoadLayout("TCO", kRgInput));
    // The RG line fills 3258, 3264 and 3570. The checks show 3258 landing at 63/120 and 3570 at
    // 63/1192, a place none of RE's columns reach.
    rg.SetRight(3258, 3, "11");
    rg.SetRight(3264, 12, "1100");
    rg.SetRight(3570, 12, "5500");
    // Both environments share archives, marks and rc, so RE works on the companion record that RG
    // left behind.
    SectionEnv rg_env{rg, archives, marks, rc, test::FixedClock()};
    TrasfQuadroRG(rg_env);
    EXPECT_EQ(archives.StoredInteger(63, 120), 11);
    input.SetRight(1572, 3, "22");
    input.SetRight(1578, 12, "2200");
    TrasfQuadroRE(env);
    EXPECT_EQ(archives.StoredInteger(63, 120), 22);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(63, 124), 2200);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(63, 1192), 5500);
}

TEST_F(ReTest, TheForceDataCheckBoxEnablesTheMergeOfItsRecordOnly) {
    FillWholeLine();
    // The force-data box at 15/2728 yields exactly one merge of archive 15 and none of companion
    // 63.
    archives.StoreText(15, 2728, "X");
    TrasfQuadroRE(env);
    const auto& log = archives.log;
    EXPECT_EQ(std::count(log.begin(), log.end(), "merge 15"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "merge 63"), 0);
}

}  // namespace
}  // namespace xfr::transfer
