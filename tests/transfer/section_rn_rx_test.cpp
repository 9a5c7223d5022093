// The non-operating schedule and section RX on fake archives: every column
// of the blocks and of archive 361 at the place the rule list names; the
// situation codes with and without blocked data; the sum S and field 469;
// archive 361 and its exclusion; RX's status fields and RG's amounts after
// it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transfer/fakes.hpp"
#include "transfer/section_fixture.hpp"
#include "transfer/section_rg.hpp"
#include "transfer/section_rn.hpp"
#include "transfer/section_rows.hpp"
#include "transfer/section_rx.hpp"

namespace xfr::transfer {
namespace {

using test::FakeArchives;
using test::FakeInput;
using test::FakeMarks;
using test::LoadLayout;

// Fixture for the non-operating schedule. The base fixture is built with archive numbers 1, 5, 27,
// 29, 32, 88 and 361, and it supplies archives, marks and rc. env binds those to this fixture's
// input line and a fixed clock, so every section call sees the same fakes the checks read.
class NonOperativeTest : public test::SectionFixture {
  protected:
    // input is declared before env, so it is built before env takes a reference to it.
    NonOperativeTest()
        : SectionFixture({1, 5, 27, 29, 32, 88, 361}),
          input(LoadLayout("TCO", kNonOperativeInput)),
          env{input, archives, marks, rc, test::FixedClock()} {
        // The constructor starts on a new return, as each test case does through Fresh.
        Fresh();
    }
    // Starts a new return and blanks the whole line without changing its length, so no value from
    // an earlier case reaches the next run.
    void Fresh() {
        NewReturn(2, false);
        input.line().assign(input.line().size(), ' ');
    }
    // The situation code is read at input position 68. The SituationCodesAndBlockedData test shows
    // which codes write which blocks.
    void Situation(const std::string& code) { input.Set(68, code); }
    // Model 0 runs the companies transfer, which writes record 29 and archive 361. Any other model
    // runs the entities transfer, which writes record 27.
    void Run(int model) {
        if (model == 0) {
            TrasfNonOperativeSoc(env);
        } else {
            TrasfNonOperativeEnti(env);
        }
    }
    // Gives 0 when the archive has no stored record. A test expecting 0 therefore also passes when
    // nothing was written.
    double At(int archive, int position) {
        return archives.stored.count(archive) ? archives.StoredDouble(archive, position) : 0;
    }
    int IntAt(int archive, int position) {
        return archives.stored.count(archive) ? archives.StoredInteger(archive, position) : 0;
    }
    // True when the marks recorded for the archive include the field.
    bool Marked(int archive, int field) const {
        const auto f = marks.Fields(archive);
        return std::find(f.begin(), f.end(), field) != f.end();
    }

    FakeInput input;
    SectionEnv env;
};

// The columns of the "RN-OPE" line and their places in the schedule's
// record of companies (29) or entities (27) and in archive 361, as the rule
// list names them. Blocks A, B and C each start with a 3-character integer.
test::ExpectedRows NonOperativeColumns(int model) {
    using test::Column;
    using test::Kind;
    // Record 29 holds the companies' schedule and record 27 the entities' schedule. The three
    // position lists below run in the same order, entry by entry.
    const int record = model == 0 ? 29 : 27;
    // Three blocks of ten columns. Positions advance by twice the length: 70 (integer, 3
    // characters) plus 6 gives 76, and 76 (amount, 12 characters) plus 24 gives 100. The block
    // starts at 70, 292 and 514 are the integers.
    const std::vector<int> inputs = {70,  76,  100, 124, 148, 172, 196, 220, 244, 268,
                                     292, 298, 322, 346, 370, 394, 418, 442, 466, 490,
                                     514, 520, 544, 568, 592, 616, 640, 664, 688, 712};
    const std::vector<int> companies = {6424, 6428, 6476, 6444, 6460, 6492, 6556, 6508, 6524, 6540,
                                        6572, 6576, 6624, 6592, 6608, 6640, 6704, 6656, 6672, 6688,
                                        6720, 6724, 6772, 6740, 6756, 6788, 6852, 6804, 6820, 6836};
    const std::vector<int> entities = {5310, 5314, 5362, 5330, 5346, 5378, 5442, 5394, 5410, 5426,
                                       5458, 5462, 5510, 5478, 5494, 5526, 5590, 5542, 5558, 5574,
                                       5606, 5610, 5658, 5626, 5642, 5674, 5738, 5690, 5706, 5722};
    test::ExpectedRows out;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Indexes 0, 10 and 20 are the block-start integers. Every other index is a 12-character
        // amount.
        const bool integer = i % 10 == 0;
        out.push_back(Column(inputs[i], integer ? 3 : 12, integer ? Kind::Integer : Kind::Amount,
                             record, (model == 0 ? companies : entities)[i]));
    }
    // Only companies add the seven amounts of archive 361, so companies have 30 + 7 = 37 rows and
    // entities have 30. CheckRows must return those counts.
    if (model == 0) {
        const test::ExpectedRows more = test::AmountsTo(
            361, {{736, 44}, {760, 60}, {784, 76}, {808, 92}, {832, 108}, {856, 124}, {880, 140}});
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

TEST_F(NonOperativeTest, EveryColumnLandsAtItsPlaceWithItsBlocksMarks) {
    // The marks of blocks A and B together, and of block C, per model.
    const std::vector<int> abMarks[] = {{430, 431, 434, 432, 433, 435, 439, 436, 437, 438,
                                         440, 441, 444, 442, 443, 445, 449, 446, 447, 448},
                                        {355, 356, 359, 357, 358, 360, 364, 361, 362, 363,
                                         365, 366, 369, 367, 368, 370, 374, 371, 372, 373}};
    const std::vector<int> cMarks[] = {{450, 451, 454, 452, 453, 455, 459, 456, 457, 458},
                                       {375, 376, 379, 377, 378, 380, 384, 381, 382, 383}};
    for (int model : {0, 1}) {
        const int record = model == 0 ? 29 : 27;
        // Each case runs with situation 2, which writes all three blocks when data is not blocked.
        // After the run, a column aimed at the record must leave every mark of its block set, data
        // origin 2 in the record, and the model's flag in archive 88 set to "X".
        const test::RowRun how{[&](const test::ExpectedRow&) {
                                   Fresh();
                                   Situation("2");
                               },
                               [&](const test::ExpectedRow& r) {
                                   Run(model);
                                   // Columns of archive 361 carry none of the record's marks,
                                   // origin or flag, so they skip these checks.
                                   if (r.archive != record) return;
                                   // Inputs below 514 belong to blocks A and B, which share one
                                   // list of marks. The rest belong to block C.
                                   for (int m : r.src < 514 ? abMarks[model] : cMarks[model])
                                       EXPECT_TRUE(Marked(record, m)) << m;
                                   EXPECT_EQ(IntAt(record, model == 0 ? 6376 : 5264), 2);
                                   EXPECT_EQ(archives.Text(88, model == 0 ? 216 : 364, 1), "X");
                               },
                               [&](int archive) { return test::StoredRecord(archives, archive); }};
        const test::ExpectedRows columns = NonOperativeColumns(model);
        EXPECT_EQ(
            test::CheckRows(model ? "RN-OPE entities" : "RN-OPE companies", columns, input, how),
            model == 0 ? 37 : 30);
        // Every rule of the model's tables must read one of the listed columns. Otherwise a rule
        // could write a place the row checks never look at. Group 361 exists only for companies.
        std::vector<const Group*> groups;
        test::AddGroups(groups, model == 0 ? NonOperativeBlocksSoc() : NonOperativeBlocksEnti());
        if (model == 0) groups.push_back(&NonOperative361());
        test::ExpectEveryRuleReadsAColumn("RN-OPE", columns, groups);

        // Amounts are written as read, a negative one included.
        for (const test::ExpectedRow& r : columns) {
            // Only amounts aimed at the record get the sign check. Integers and archive 361 are
            // skipped.
            if (r.kind != test::Kind::Amount || r.archive != record) continue;
            SCOPED_TRACE(testing::Message() << "model " << model << " " << r.src);
            Fresh();
            Situation("2");
            input.SetRight(r.src, 12, "-345");
            Run(model);
            EXPECT_EQ(At(record, r.dst), -345);
        }
    }
}

// Which blocks a situation code writes, with and without blocked data.
TEST_F(NonOperativeTest, SituationCodesAndBlockedData) {
    // blocked and overridden set rc.DataBlocked and rc.BlockOverridden. ab and c tell whether
    // blocks A/B and block C must take the new values.
    struct Case {
        const char* code;
        bool blocked, overridden;
        bool ab, c;
    };
    // Code 2 writes A/B and C, code 1 writes only C, and 0, 3 and blank write nothing. With
    // blocked data, code 2 writes A/B only when the block is overridden.
    const Case cases[] = {
        {"0", false, false, false, false}, {"1", false, false, false, true},
        {"2", false, false, true, true},   {"3", false, false, false, false},
        {"0", true, false, false, false},  {"1", true, false, false, true},
        {"2", true, false, false, true},   {"2", true, true, true, true},
        {"3", true, true, false, false},   {" ", false, false, false, false},
    };
    for (int model : {0, 1}) {
        const int record = model == 0 ? 29 : 27;
        // These are the second entries of each block's target list, the entries right after the
        // block-start integer.
        const int a = model == 0 ? 6428 : 5314;  // block A's first amount
        const int b = model == 0 ? 6576 : 5462;  // block B's first amount
        const int c = model == 0 ? 6724 : 5610;  // block C's first amount
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "model " << model << " code '" << k.code
                                            << "' blocked " << k.blocked << k.overridden);
            Fresh();
            // An earlier transfer's values, kept where no block is written.
            archives.ReadKey1(record);
            archives.SetDouble(record, a, 0, false, 1);
            archives.SetDouble(record, b, 0, false, 1);
            archives.SetDouble(record, c, 0, false, 1);
            archives.Update(record);
            archives.log.clear();
            rc.DataBlocked = k.blocked;
            rc.BlockOverridden = k.overridden;
            Situation(k.code);
            // Positions 76, 298 and 520 are the first amounts of blocks A, B and C. They receive
            // 5, 6 and 7.
            input.SetRight(76, 12, "5");
            input.SetRight(298, 12, "6");
            input.SetRight(520, 12, "7");
            Run(model);
            EXPECT_EQ(At(record, a), k.ab ? 5 : 1);
            EXPECT_EQ(At(record, b), k.ab ? 6 : 1);
            EXPECT_EQ(At(record, c), k.c ? 7 : 1);
            // The change stamp is written whatever the code.
            EXPECT_EQ(archives.Text(88, 3506, 8), "07032020");
            // The flag in archive 88 is "X" exactly when at least one block was written.
            EXPECT_EQ(archives.Text(88, model == 0 ? 216 : 364, 1) == "X", k.ab || k.c);
        }
    }
}

// S sums the absolute values of the last three amounts of each block: 220, 244 and 268 (A), 442,
// 466 and 490 (B), and 664, 688 and 712 (C). A nonzero S sets the integer at 7012 to 1 and marks
// field 469. Block C counts for codes 1 and 2. A and B count only for code 2 without blocked data.
// Only the companies model runs.
TEST_F(NonOperativeTest, SumOfAbsoluteValuesSetsField469) {
    struct Case {
        const char* code;
        bool blocked;
        // Pairs of input position and text. Every case lists at least one, which the trace below
        // relies on.
        std::vector<std::pair<int, const char*>> inputs;
        bool set;
    };
    const Case cases[] = {
        // -5 and +5 give S = 10.
        {"1", false, {{664, "-5"}, {688, "5"}}, true},
        {"2", false, {{664, "-5"}, {688, "5"}}, true},
        // Every input of the sum at 0.
        {"2",
         false,
         {{220, "0"},
          {244, "0"},
          {268, "0"},
          {442, "0"},
          {466, "0"},
          {490, "0"},
          {664, "0"},
          {688, "0"},
          {712, "0"}},
         false},
        // Block A/B inputs count for code 2 only, and only while not blocked.
        {"2", false, {{268, "-1"}}, true},
        {"1", false, {{268, "-1"}}, false},
        {"2", true, {{268, "-1"}, {490, "3"}}, false},
        {"2", true, {{712, "0.5"}}, true},
        // Inputs outside the sum do not count.
        {"2", false, {{196, "9"}}, false},
        {"0", false, {{664, "9"}}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "code " << k.code << " blocked " << k.blocked << " "
                                        << k.inputs.front().first);
        Fresh();
        rc.DataBlocked = k.blocked;
        Situation(k.code);
        for (const auto& [src, text] : k.inputs) input.SetRight(src, 12, text);
        Run(0);
        EXPECT_EQ(IntAt(29, 7012), k.set ? 1 : 0);
        EXPECT_EQ(Marked(29, 469), k.set);
    }
}

// Blank, empty or non-numeric text gives 0. Leading spaces and zeros are dropped along with the
// sign.
TEST(ValoreAssoluto, TrimsAndDropsTheSign) {
    EXPECT_EQ(ValoreAssoluto(""), 0);
    EXPECT_EQ(ValoreAssoluto("    "), 0);
    EXPECT_EQ(ValoreAssoluto("  -5"), 5);
    EXPECT_EQ(ValoreAssoluto("000000012.50"), 12.5);
    EXPECT_EQ(ValoreAssoluto("abc"), 0);
}

// Code 0 writes no block, yet archive 361 still takes its seven amounts. An "X" at position 1078
// of archive 88 keeps both archive 361 and record 29 out.
TEST_F(NonOperativeTest, Archive361UnlessTheStatusRecordExcludesIt) {
    for (bool excluded : {false, true}) {
        SCOPED_TRACE(excluded);
        Fresh();
        if (excluded) archives.SetText(88, 1078, 1, false, "X");
        Situation("0");
        const int srcs[] = {736, 760, 784, 808, 832, 856, 880};
        const int dsts[] = {44, 60, 76, 92, 108, 124, 140};
        // Values 10 to 16, one per column, so a swapped target shows up.
        for (int i = 0; i < 7; ++i) input.SetRight(srcs[i], 12, std::to_string(10 + i));
        Run(0);
        EXPECT_EQ(archives.stored.count(361) != 0, !excluded);
        if (!excluded) {
            for (int i = 0; i < 7; ++i) EXPECT_EQ(At(361, dsts[i]), 10 + i) << dsts[i];
            // The new schedule record goes in with it, data origin 2, and the
            // parents before both.
            EXPECT_EQ(IntAt(29, 6376), 2);
            const auto& log = archives.log;
            // Gives the first log entry equal to s. Comparing two of these compares their order in
            // the log.
            const auto at = [&](const std::string& s) {
                return std::find(log.begin(), log.end(), s);
            };
            // ASSERT stops the case before iterators equal to end() are compared below.
            ASSERT_NE(at("insert 5"), log.end());
            ASSERT_NE(at("insert 32"), log.end());
            EXPECT_LT(at("insert 29"), at("insert 361"));
            EXPECT_EQ(archives.Text(88, 216, 1), "X");
        } else {
            EXPECT_FALSE(archives.stored.count(29));
        }
    }
}

// Records 5 and 32 are stored before the run. An entities run with code 1 must then log no insert
// or update for either record, while still writing block C's 7 at 5610.
TEST_F(NonOperativeTest, ExistingParentsAreNotRewritten) {
    archives.StoreText(5, 0, "I");
    archives.StoreText(32, 0, "I");
    Situation("1");
    input.SetRight(520, 12, "7");
    Run(1);
    for (const std::string& l : archives.log) {
        EXPECT_NE(l, "insert 5");
        EXPECT_NE(l, "update 5");
        EXPECT_NE(l, "insert 32");
        EXPECT_NE(l, "update 32");
    }
    EXPECT_EQ(At(27, 5610), 7);
}

// RX and RG each read their own line through their own env. Both envs share archives, marks and
// rc, so RG sees what RX wrote. input and rg are declared before env and rgEnv, which take
// references to them.
class RxTest : public ::testing::Test {
  protected:
    RxTest()
        : input(LoadLayout("TCO", kRxInput)),
          rg(LoadLayout("TCO", kRgInput)),
          env{input, archives, marks, rc, test::FixedClock()},
          rgEnv{rg, archives, marks, rc, test::FixedClock()} {
        // Archives 1 and 88 are read by key before any section runs. The return type code is 2.
        for (int a : {1, 32, 44, 63, 88, 244, 315}) archives.Add(a);
        archives.ReadKey1(1);
        archives.ReadKey1(88);
        rc.ReturnTypeCode = 2;
    }
    FakeArchives archives;
    FakeMarks marks;
    ReturnContext rc;
    FakeInput input;
    FakeInput rg;
    SectionEnv env;
    SectionEnv rgEnv;
};

TEST_F(RxTest, TheCheckFieldAndTheStatusPositions) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Only "x" or "X" at input position 66 puts "X" at position 80 of archive 88. Any other
    // character leaves it blank.
    for (const Case k : {Case{"x", "X"}, Case{"X", "X"}, Case{"Y", " "}, Case{" ", " "}}) {
        SCOPED_TRACE(k.in);
        // Positions 1068 and 1070 are set to "X" before each case, so the blank after the run
        // shows that RX clears them, whatever the check field holds.
        archives.SetText(88, 1068, 1, false, "X");
        archives.SetText(88, 1070, 1, false, "X");
        input.Set(66, k.in);
        TrasfQuadroRX(env, 0);
        EXPECT_EQ(archives.Text(88, 80, 1), k.out);
        EXPECT_EQ(archives.Text(88, 1066, 1), "X");
        EXPECT_EQ(archives.Text(88, 1068, 1), " ");
        EXPECT_EQ(archives.Text(88, 1070, 1), " ");
        EXPECT_EQ(archives.Text(88, 3422, 8), "07032020");
        EXPECT_EQ(archives.Text(88, 3438, 6), "090501");
        // Archive 32 changes only through the force-data merge.
        EXPECT_FALSE(archives.stored.count(32));
        EXPECT_NE(archives.Text(88, 172, 1), "X");
    }
}

TEST_F(RxTest, RgAmountsThatNeedABlank1066AreLeftAloneAfterRx) {
    // The first RG run writes 55 at 244/1076. After RX sets 1066, a second RG run leaves 1076 at
    // 55 but still writes 88 at 1220.
    rg.SetRight(4008, 12, "55");
    rg.SetRight(4104, 12, "66");
    TrasfQuadroRG(rgEnv);
    EXPECT_EQ(archives.StoredDouble(244, 1076), 55);
    input.Set(66, "X");
    TrasfQuadroRX(env, 1);
    rg.SetRight(4008, 12, "77");
    rg.SetRight(4104, 12, "88");
    TrasfQuadroRG(rgEnv);
    EXPECT_EQ(archives.StoredDouble(244, 1076), 55);
    EXPECT_EQ(archives.StoredDouble(244, 1220), 88);
}

}  // namespace
}  // namespace xfr::transfer
