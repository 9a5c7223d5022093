// The former section EC on fake archives: every column of both input files
// at the place the rule list names; the company-only places, the amounts
// written only on a new record, the filled indicator and the status-record
// flags without an own position.
#include "transfer/section_ec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transfer/fakes.hpp"
#include "transfer/section_fixture.hpp"
#include "transfer/section_rows.hpp"

namespace xfr::transfer {
namespace {

using test::FakeArchives;
using test::FakeInput;
using test::FakeMarks;
using test::LoadLayout;

// Target positions written from company lines only.
constexpr int kCompanyOnly[] = {1408, 1644, 1660, 1424, 1854, 1828, 1456};

class EcTest : public test::SectionFixture {
  protected:
    EcTest()
        : SectionFixture({1, 31, 88}),
          soc(LoadLayout("TCO", kEcSocInput)),
          enti(LoadLayout("TCO", kEcEntiInput)),
          soc_env{soc, archives, marks, rc, test::FixedClock()},
          enti_env{enti, archives, marks, rc, test::FixedClock()} {
        // The two input layouts are added as archives too, because Run copies the line into their
        // work area.
        archives.Add(kEcSocInput, "TCO");
        archives.Add(kEcEntiInput, "TCO");
        Fresh();
    }
    void Fresh() { NewReturn(1, true); }
    // origine 0 selects the companies' input, any other value the entities' input.
    FakeInput& Line(int origine) { return origine == 0 ? soc : enti; }
    // The run loads the line into the work area of its layout first.
    void Run(int origine) {
        FakeInput& in = Line(origine);
        archives.Rs(in.Archive()).SetValue(in.line());
        // origine picks both the env and the argument passed on.
        TrasfQuadroEC(origine == 0 ? soc_env : enti_env, origine);
    }
    // Fields numbered 8 or less are left as they are; one-character fields get "x", the rest 100
    // plus their number, right-aligned, so field 60 holds 160 and every amount is nonzero.
    void FillWholeLine(int origine) {
        FakeInput& in = Line(origine);
        for (const auto& [n, f] : in.layout().fields) {
            if (n <= 8) continue;
            if (f.length == 1) {
                in.Set(f.position, "x");
            } else {
                in.SetRight(f.position, f.length, std::to_string(100 + n));
            }
        }
    }
    // Stores an EC record whose step-three amounts at 48, 128, 1008, 1328 and 1408 and the
    // step-four amount at 64 hold 7, so a rewrite shows as a different value.
    void ExistingRecord() {
        archives.ReadKey1(31);
        for (int pos : {48, 128, 1008, 1328, 1408, 64}) archives.SetDouble(31, pos, 0, false, 7);
        archives.Insert(31);
    }

    FakeInput soc, enti;
    SectionEnv soc_env, enti_env;
};

// The columns of the EC lines and their places in the EC record, as the
// rule list names them: those of both files, and those that only the
// companies' lines transfer.
const test::ExpectedRows& EcColumns() {
    using test::AmountsTo;
    using test::Column;
    using test::Kind;
    // Six checks, 21 amounts, four checks, four amounts, five checks and 35 amounts: 75 columns
    // shared by both files.
    static const test::ExpectedRows rows = test::JoinRows({
        {Column(66, 1, Kind::Check, 31, 1632), Column(68, 1, Kind::Check, 31, 1634),
         Column(70, 1, Kind::Check, 31, 1636), Column(72, 1, Kind::Check, 31, 1638),
         Column(74, 1, Kind::Check, 31, 1640), Column(76, 1, Kind::Check, 31, 1642)},
        AmountsTo(31, {{78, 48},    {126, 128},  {174, 208},  {222, 288}, {270, 368},  {318, 448},
                       {422, 608},  {470, 688},  {518, 768},  {566, 848}, {626, 1008}, {674, 1088},
                       {722, 1168}, {770, 1248}, {818, 1328}, {102, 64},  {150, 144},  {198, 224},
                       {246, 304},  {294, 384},  {342, 464}}),
        {Column(414, 1, Kind::Check, 31, 1740), Column(416, 1, Kind::Check, 31, 1742),
         Column(418, 1, Kind::Check, 31, 1744), Column(420, 1, Kind::Check, 31, 1746)},
        AmountsTo(31, {{446, 624}, {494, 704}, {542, 784}, {590, 864}}),
        {Column(614, 1, Kind::Check, 31, 1844), Column(616, 1, Kind::Check, 31, 1846),
         Column(618, 1, Kind::Check, 31, 1848), Column(620, 1, Kind::Check, 31, 1850),
         Column(622, 1, Kind::Check, 31, 1852)},
        AmountsTo(
            31, {{650, 1024},  {698, 1104},  {746, 1184},  {794, 1264},  {842, 1344},  {914, 80},
                 {938, 96},    {962, 160},   {986, 176},   {1010, 240},  {1034, 256},  {1058, 320},
                 {1082, 336},  {1106, 400},  {1130, 416},  {1154, 480},  {1178, 496},  {1202, 1676},
                 {1226, 656},  {1250, 1692}, {1274, 736},  {1298, 1708}, {1322, 816},  {1346, 1724},
                 {1370, 896},  {1394, 1748}, {1418, 1056}, {1442, 1764}, {1466, 1136}, {1490, 1780},
                 {1514, 1216}, {1538, 1796}, {1562, 1296}, {1586, 1812}, {1610, 1376}}),
    });
    return rows;
}

const test::ExpectedRows& EcCompanyColumns() {
    using test::Column;
    using test::Kind;
    // Six amounts and one check, at the same seven places as kCompanyOnly.
    static const test::ExpectedRows rows = test::JoinRows({
        test::AmountsTo(
            31, {{866, 1408}, {366, 1644}, {390, 1660}, {890, 1424}, {1634, 1828}, {1658, 1456}}),
        {Column(624, 1, Kind::Check, 31, 1854)},
    });
    return rows;
}

TEST_F(EcTest, EveryColumnLandsAtItsPlaceOnItsOwnLines) {
    // The company-only columns land from EC-SOC lines; EC-ENTI lines must not
    // write their places.
    for (int origine : {0, 1}) {
        // Each column case starts from Fresh and reads back the stored record 31.
        const test::RowRun how{[&](const test::ExpectedRow&) { Fresh(); },
                               [&](const test::ExpectedRow&) { Run(origine); },
                               [&](int archive) { return test::StoredRecord(archives, archive); }};
        const test::ExpectedRows columns =
            origine ? EcColumns() : test::JoinRows({EcColumns(), EcCompanyColumns()});
        const int cases =
            test::CheckRows(origine ? "EC-ENTI" : "EC-SOC", columns, Line(origine), how);
        // Both totals equal the list sizes: 75 columns for EC-ENTI, and 82 for EC-SOC with the
        // seven company-only ones.
        EXPECT_EQ(cases, origine ? 6 + 15 + 6 + 8 + 10 + 30 : 6 + 16 + 8 + 8 + 12 + 32);
        if (origine == 0) continue;
        // Each company-only column is written alone on a blank entities line; record 31 must then
        // be missing or not hold the value.
        for (const test::ExpectedRow& r : EcCompanyColumns()) {
            SCOPED_TRACE(testing::Message() << "company-only column " << r.src << " -> " << r.dst);
            Fresh();
            FakeInput& in = Line(origine);
            in.line().assign(in.line().size(), ' ');
            // RowValueFor builds the input text and the expected stored value for a column.
            const auto v = test::RowValueFor(r, 5);
            in.Set(r.src, v.input);
            Run(origine);
            const auto written = test::StoredRecord(archives, 31);
            EXPECT_FALSE(written && test::RecordHolds(*written, r, v));
        }
    }
    // The other direction: every rule of table 31 reads a column of the joined list.
    std::vector<const Group*> groups;
    test::AddGroups(groups, EcTable31());
    test::ExpectEveryRuleReadsAColumn("EC", test::JoinRows({EcColumns(), EcCompanyColumns()}),
                                      groups);
}

TEST_F(EcTest, EntitiesLinesNeverWriteTheCompanyOnlyPlaces) {
    const struct {
        int origine;
        bool written;
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origine);
        Fresh();
        // A full line sets every company-only column, so company lines write all seven places and
        // entities lines none.
        FillWholeLine(c.origine);
        Run(c.origine);
        for (int pos : kCompanyOnly) {
            // 1854 is a check column and holds "X" when written; the rest are amounts, counted as
            // written when nonzero.
            const bool holds = pos == 1854 ? archives.StoredText(31, pos, 1) == "X"
                                           : archives.StoredDouble(31, pos) != 0;
            EXPECT_EQ(holds, c.written) << pos;
        }
    }
}

TEST_F(EcTest, StepThreeAmountsOnlyGoToANewUnblockedRecord) {
    // Step-three amounts are written only on a new record that is unblocked or whose block is
    // overridden; an existing record keeps its 7 whatever the block.
    const struct {
        bool existing, blocked, overridden, written;
    } cases[] = {
        {false, false, false, true}, {false, true, false, false}, {false, true, true, true},
        {true, false, false, false}, {true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.existing << c.blocked << c.overridden);
        Fresh();
        FillWholeLine(0);
        if (c.existing) ExistingRecord();
        rc.DataBlocked = c.blocked;
        rc.BlockOverridden = c.overridden;
        Run(0);
        for (int pos : {48, 128, 1008, 1328, 1408}) {
            // ExistingRecord left 7 there; a new record starts at 0.
            const double old = c.existing ? 7 : 0;
            EXPECT_EQ(archives.StoredDouble(31, pos) != old, c.written) << pos;
        }
        EXPECT_NE(archives.StoredDouble(31, 64), 7);  // step 4 is written all the same
        const auto fields = marks.Fields(31);
        // Mark field 10 appears once exactly when step three writes.
        EXPECT_EQ(std::count(fields.begin(), fields.end(), 10), c.written ? 1 : 0);
    }
}

TEST_F(EcTest, TheFilledIndicatorTestsItsRanges) {
    // The indicator at 44 becomes 2 when a tested range holds a non-blank, nonzero value and 0
    // otherwise: amounts of zeros count as empty, company-only columns count only on company
    // lines, and the head position 64 lies outside every range.
    const struct {
        const char* what;
        int origine;
        int position, length;
        const char* value;
        int16_t indicator;
    } cases[] = {
        {"blank line", 0, 0, 0, "", 0},
        {"blank line", 1, 0, 0, "", 0},
        {"amount written as zeros", 0, 938, 12, "000000000000", 0},
        {"zero with decimals", 1, 938, 12, "        0.00", 0},
        {"field 60", 0, 938, 12, "           5", 2},
        {"field 60", 1, 938, 12, "           5", 2},
        {"check, field 29", 1, 414, 1, "X", 2},
        {"field 9", 1, 66, 1, "X", 2},
        {"field 27, companies", 0, 366, 12, "           5", 2},
        {"field 27, entities", 1, 366, 12, "           5", 0},
        {"field 58, entities", 1, 890, 12, "           5", 0},
        {"field 90, companies", 0, 1658, 12, "           5", 2},
        {"field 90, entities", 1, 1658, 12, "           5", 0},
        {"outside every range (head)", 0, 64, 1, "3", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << " origine " << c.origine);
        Fresh();
        FakeInput& in = Line(c.origine);
        in.line().assign(in.line().size(), ' ');
        // A zero length leaves the line blank.
        if (c.length) in.Set(c.position, c.value);
        // An existing record whose indicator is neither value, so that
        // both are written.
        archives.ReadKey1(31);
        archives.SetInteger(31, 44, 5);
        archives.Insert(31);
        Run(c.origine);
        EXPECT_EQ(archives.StoredInteger(31, 44), c.indicator);
        const auto fields = marks.Fields(31);
        ASSERT_FALSE(fields.empty());
        // The indicator's mark, field 9, is the last one written.
        EXPECT_EQ(fields.back(), 9);
    }
}

TEST_F(EcTest, ACommitFlagsTheStatusRecordWithoutAnOwnPosition) {
    FillWholeLine(1);
    // Status record image before the run; each character covers two position units, so character i
    // is position 2*i.
    const std::string before = archives.Record(88);
    Run(1);
    const std::string after = archives.Record(88);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const int pos = static_cast<int>(i) * 2;
        // Besides the three common flags, 16 units from 3506 and 12 from 3522 may change;
        // everything else must stay.
        const bool expected_change = pos == 78 || pos == 124 || pos == 1084 ||
                                     (pos >= 3506 && pos < 3506 + 16) ||
                                     (pos >= 3522 && pos < 3522 + 12);
        if (!expected_change) {
            EXPECT_EQ(before[i], after[i]) << "position " << pos;
        }
    }
    for (int pos : {78, 124, 1084}) EXPECT_EQ(archives.Text(88, pos, 1), "X") << pos;
    // An entities line sets TypeSlotA to 1.
    EXPECT_EQ(rc.TypeSlotA, 1);
    // The whole order of marks is compared, so reordering the rules changes it; the indicator's 9
    // comes last.
    std::vector<int> want{109, 110, 111, 112, 113, 114, 10, 15, 20,  25,  30,
                          35,  11,  16,  21,  26,  31,  36, 12, 13,  17,  18,
                          22,  23,  27,  28,  32,  33,  37, 38, 117, 125, 9};
    EXPECT_EQ(marks.Fields(31), want);
}

}  // namespace
}  // namespace xfr::transfer
