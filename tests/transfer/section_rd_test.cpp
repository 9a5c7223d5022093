// Section RD on fake archives: every column of the line at the place the
// rule list names; the presence flag on new and existing records,
// the marks and the status-record flags.
#include "transfer/section_rd.hpp"

#include <gtest/gtest.h>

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

class RdTest : public test::SectionFixture {
  protected:
    RdTest()
        : SectionFixture({1, 88, 110}),
          input(LoadLayout("TCO", kRdInput)),
          env{input, archives, marks, rc, test::FixedClock()} {
        Fresh();
    }
    void Fresh() { NewReturn(2, true); }

    FakeInput input;
    SectionEnv env;
};

// The columns of the "RD-ENTI" line and their places in the RD record, as
// the rule list names them.
const test::ExpectedRows& RdColumns() {
    using test::Kind;
    static const test::ExpectedRows rows = test::JoinRows({
        {test::Column(68, 46, Kind::Text, 110, 1768), test::Column(160, 6, Kind::Text, 110, 1756)},
        test::AmountsTo(
            110, {{172, 2004}, {196, 2020}, {220, 2036}, {244, 2068}, {268, 2052}, {292, 2084}}),
    });
    return rows;
}

TEST_F(RdTest, EveryColumnLandsAtItsPlace) {
    const test::RowRun how{[&](const test::ExpectedRow&) { Fresh(); },
                           [&](const test::ExpectedRow&) { TrasfQuadroRD(env); },
                           [&](int archive) { return test::StoredRecord(archives, archive); }};
    EXPECT_EQ(test::CheckRows("RD", RdColumns(), input, how), 2 + 6);
    std::vector<const Group*> groups;
    test::AddGroups(groups, RdTable110());
    test::ExpectEveryRuleReadsAColumn("RD", RdColumns(), groups);
}

TEST_F(RdTest, TheAmountsGoToTheirTargetsOutOfInputOrder) {
    input.SetRight(244, 12, "244");
    input.SetRight(268, 12, "268");
    TrasfQuadroRD(env);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(110, 2068), 244);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(110, 2052), 268);
}

TEST_F(RdTest, TheIdentityFollowsThePresenceFlagOnAnExistingRecord) {
    const struct {
        bool existing, blocked;
        const char* flag;
        const char* code;
        bool written;
    } cases[] = {
        {false, false, " ", "      ", true},  // a new record is always filled
        {true, false, " ", "ABC123", false},  // flag blank
        {true, false, "x", "ABC123", true},   // flag, lower case
        {true, false, "X", "      ", false},  // flag without the code at 160
        {true, true, "X", "ABC123", true},    // blocked data plays no part
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.existing << '"' << c.flag << '"' << c.code);
        Fresh();
        input.line().assign(input.line().size(), ' ');
        input.Set(66, c.flag);
        input.Set(68, "NAME");
        input.Set(160, c.code);
        input.SetRight(172, 12, "500");
        if (c.existing) {
            archives.ReadKey1(110);
            archives.SetText(110, 1768, 46, false, "OLD");
            archives.Insert(110);
        }
        rc.DataBlocked = c.blocked;
        TrasfQuadroRD(env);
        EXPECT_EQ(Trim(archives.StoredText(110, 1768, 46)) == "NAME", c.written);
        EXPECT_DOUBLE_EQ(archives.StoredDouble(110, 2004), 500);  // written all the same
    }
}

TEST_F(RdTest, MarksAndFlagsOfACommit) {
    input.Set(66, "X");
    input.Set(68, "NAME");
    input.Set(160, "ABC123");
    input.SetRight(292, 12, "9");
    TrasfQuadroRD(env);
    EXPECT_EQ(marks.Fields(110), (std::vector<int>{117, 116, 128, 129, 131, 130, 132}));
    for (int pos : {306, 78, 124, 1084}) EXPECT_EQ(archives.Text(88, pos, 1), "X") << pos;
    EXPECT_EQ(archives.Text(88, 3506, 8), "07032020");
    EXPECT_EQ(rc.TypeSlotA, 2);
    EXPECT_EQ(rc.SectionStatus, 0);
    // The same line again changes nothing: no write, no flags, but the stamp.
    archives.log.clear();
    archives.Rs(88).SetValue(
        std::string(static_cast<std::size_t>(archives.Rs(88).LenTable()), '\0'));
    TrasfQuadroRD(env);
    EXPECT_EQ(archives.log, (std::vector<std::string>{"reset 110", "reset 110"}));
    EXPECT_EQ(archives.Text(88, 306, 1), " ");
    EXPECT_EQ(archives.Text(88, 3522, 6), "090501");
}

}  // namespace
}  // namespace xfr::transfer
