// The former section EC on fake archives: every row of its table for both
// input files, one case each, generated from the table; the company-only
// places, the amounts written only on a new record, the filled indicator and
// the status-record flags without an own position.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transfer/QUADROEC_.hpp"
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

// Starts from archives 1, 31 and 88 and adds the two input layouts as archives, so that Run can
// load a line into its layout's work area.
class EcTest : public test::SectionFixture {
  protected:
    EcTest()
        : SectionFixture({1, 31, 88}),
          soc(LoadLayout("TCO", kEcSocInput)),
          enti(LoadLayout("TCO", kEcEntiInput)),
          soc_env{soc, archives, marks, rc, test::FixedClock()},
          enti_env{enti, archives, marks, rc, test::FixedClock()} {
        archives.Add(kEcSocInput, "TCO");
        archives.Add(kEcEntiInput, "TCO");
        Fresh();
    }
    // Each case starts from a new return made by the fixture.
    void Fresh() { NewReturn(1, true); }
    // Origin 0 is the company line; any other value selects the entities line.
    FakeInput& Line(int origine) { return origine == 0 ? soc : enti; }
    // The run loads the line into the work area of its layout first.
    void Run(int origine) {
        FakeInput& in = Line(origine);
        // The line is copied into the input archive's work area before the transfer reads it.
        archives.Rs(in.Archive()).SetValue(in.line());
        TrasfQuadroEC(origine == 0 ? soc_env : enti_env, origine);
    }
    // Fills every field numbered above 8. One-character fields get "x"; the others get 100 plus
    // the field number, right-aligned, so field 27 holds "127".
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
    // Stores a record 31 holding 7 at six amount positions, so a test can tell kept values (7)
    // from written ones.
    void ExistingRecord() {
        archives.ReadKey1(31);
        for (int pos : {48, 128, 1008, 1328, 1408, 64}) archives.SetDouble(31, pos, 0, false, 7);
        archives.Insert(31);
    }

    FakeInput soc, enti;
    SectionEnv soc_env, enti_env;
};

TEST_F(EcTest, EveryRowReachesItsTargetOnItsOwnLines) {
    // Company-only rows are checked on EC-SOC lines; EC-ENTI lines must not
    // write their targets.
    for (int origine : {0, 1}) {
        Table mine, others;
        // A group with a negative origin guard belongs to both lines. The others go to the other
        // line's checks.
        for (const Group& g : EcTable31())
            (g.guard.origin < 0 || g.guard.origin == origine ? mine : others).push_back(g);
        const int cases = test::CheckEveryRow(
            origine ? "EC-ENTI" : "EC-SOC", mine, Line(origine), archives, [&] { Fresh(); },
            [&](const Group&) { Run(origine); });
        // The expected case counts add up to 75 for EC-ENTI and 82 for EC-SOC.
        EXPECT_EQ(cases, origine ? 6 + 15 + 6 + 8 + 10 + 30 : 6 + 16 + 8 + 8 + 12 + 32);
        for (const Group& g : others)
            for (const Rule& r : g.rules) {
                SCOPED_TRACE(testing::Message() << "company-only row " << r.src << " -> " << r.dst);
                Fresh();
                FakeInput& in = Line(origine);
                in.line().assign(in.line().size(), ' ');
                // Each rule of the other line gets value 5 on an otherwise blank line, and its
                // target must not hold it.
                const auto v = test::RowValueFor(r, 5);
                in.Set(r.src, v.input);
                Run(origine);
                EXPECT_FALSE(test::RowHolds(archives, 31, r, v));
            }
    }
}

TEST_F(EcTest, EntitiesLinesNeverWriteTheCompanyOnlyPlaces) {
    const struct {
        int origine;
        bool written;
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origine);
        Fresh();
        FillWholeLine(c.origine);
        Run(c.origine);
        for (int pos : kCompanyOnly) {
            // Position 1854 is a check stored as "X"; the other places are amounts that count as
            // written when not zero.
            const bool holds = pos == 1854 ? archives.StoredText(31, pos, 1) == "X"
                                           : archives.StoredDouble(31, pos) != 0;
            EXPECT_EQ(holds, c.written) << pos;
        }
    }
}

TEST_F(EcTest, StepThreeAmountsOnlyGoToANewUnblockedRecord) {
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
            // An existing record keeps 7 where it was not written; a new one keeps 0.
            const double old = c.existing ? 7 : 0;
            EXPECT_EQ(archives.StoredDouble(31, pos) != old, c.written) << pos;
        }
        EXPECT_NE(archives.StoredDouble(31, 64), 7);  // step 4 is written all the same
        const auto fields = marks.Fields(31);
        // Mark field 10 goes with the step-three amounts and appears exactly once only when they
        // are written.
        EXPECT_EQ(std::count(fields.begin(), fields.end(), 10), c.written ? 1 : 0);
    }
}

TEST_F(EcTest, TheFilledIndicatorTestsItsRanges) {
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
        // The blank-line cases have length 0 and set nothing.
        if (c.length) in.Set(c.position, c.value);
        // An existing record whose indicator is neither value, so that
        // both are written.
        archives.ReadKey1(31);
        // Indicator 5 is neither 0 nor 2, so every case shows a write of the indicator.
        archives.SetInteger(31, 44, 5);
        archives.Insert(31);
        Run(c.origine);
        EXPECT_EQ(archives.StoredInteger(31, 44), c.indicator);
        const auto fields = marks.Fields(31);
        ASSERT_FALSE(fields.empty());
        // The indicator's mark, field 9, is the last one made.
        EXPECT_EQ(fields.back(), 9);
    }
}

TEST_F(EcTest, ACommitFlagsTheStatusRecordWithoutAnOwnPosition) {
    FillWholeLine(1);
    const std::string before = archives.Record(88);
    Run(1);
    const std::string after = archives.Record(88);
    ASSERT_EQ(before.size(), after.size());
    // Byte i of the status record is position 2i. Only the three flags and the two stamps from
    // 3506 and 3522 may change.
    for (std::size_t i = 0; i < after.size(); ++i) {
        const int pos = static_cast<int>(i) * 2;
        const bool expected_change = pos == 78 || pos == 124 || pos == 1084 ||
                                     (pos >= 3506 && pos < 3506 + 16) ||
                                     (pos >= 3522 && pos < 3522 + 12);
        if (!expected_change) {
            EXPECT_EQ(before[i], after[i]) << "position " << pos;
        }
    }
    for (int pos : {78, 124, 1084}) EXPECT_EQ(archives.Text(88, pos, 1), "X") << pos;
    EXPECT_EQ(rc.TypeSlotA, 1);
    // The exact order of the marks made on record 31 for an entities line filled throughout.
    std::vector<int> want{109, 110, 111, 112, 113, 114, 10, 15, 20,  25,  30,
                          35,  11,  16,  21,  26,  31,  36, 12, 13,  17,  18,
                          22,  23,  27,  28,  32,  33,  37, 38, 117, 125, 9};
    EXPECT_EQ(marks.Fields(31), want);
}

}  // namespace
}  // namespace xfr::transfer
