// The advance payments on fake archives: every row of both record lists, one
// case each, generated from the tables with its marks and doubled places;
// every column at the place the rule list names; then the input flags of groups P and
// S, the doubled pairs, the rounded sum, the alternatives of the companies and
// the commits' extras.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transfer/fakes.hpp"
#include "transfer/front_page.hpp"
#include "transfer/section_fixture.hpp"
#include "transfer/section_rows.hpp"

namespace xfr::transfer {
namespace {

using test::FakeArchives;
using test::FakeInput;
using test::FakeMarks;
using test::LoadLayout;

constexpr int kArchives[] = {1, 17, 23, 27, 29, 32, 34, 39, 40, 62, 63, 88, 109, 122, 140, 168};

class AccontiTest : public test::SectionFixture {
  protected:
    AccontiTest()
        : SectionFixture(kArchives),
          input(LoadLayout("TCO", kAccontiInput)),
          env{input, archives, marks, rc, test::FixedClock()} {
        Fresh();
    }

    // A new return: nothing stored; the front page and the status record in
    // their work areas as the run leaves them; a blank line.
    void Fresh(int code13 = 0, int code19 = 0, int code22 = 0) {
        NewReturn(2, false);
        archives.SetInteger(88, 84, static_cast<int16_t>(code13));
        archives.SetInteger(88, 98, static_cast<int16_t>(code19));
        archives.SetInteger(88, 106, static_cast<int16_t>(code22));
        input.line().assign(input.line().size(), ' ');
    }
    // A 12- or 15-character amount, right-aligned with leading zeros.
    void SetAmount(int src, int len, const std::string& text) {
        input.SetRight(src, len,
                       std::string(static_cast<std::size_t>(len) - text.size(), '0') + text);
    }
    bool Marked(int archive, int field) const {
        const auto f = marks.Fields(archive);
        return std::find(f.begin(), f.end(), field) != f.end();
    }
    bool Stored(int archive) const { return archives.stored.count(archive) != 0; }

    FakeInput input;
    SectionEnv env;
};

// Status codes under which a record of the list is transferred with all its
// rows: the companies' alternatives by their own code, every other record
// with no alternative chosen (so that the first rows of 27 and 29 run).
struct Codes {
    int c13 = 0, c19 = 0, c22 = 0;
};
Codes CodesFor(const AccontiRecord& rec) {
    switch (rec.condition) {
        case AccontiCondition::Code13Is2:
            return {2, 0, 0};
        case AccontiCondition::Code19Not0:
            return {0, 1, 0};
        case AccontiCondition::Code22Is1:
            return {0, 0, 1};
        default:
            return {};
    }
}

TEST_F(AccontiTest, EveryRowOfBothListsReachesItsTargetsWithItsMarks) {
    int cases = 0;
    for (int model : {1, 0}) {
        const auto& table = model == 1 ? AccontiEnti() : AccontiSocieta();
        for (const AccontiRecord& rec : table) {
            for (std::size_t ri = 0; ri < rec.rows.size(); ++ri) {
                const AccontoRow& r = rec.rows[ri];
                for (bool doubled : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << (model == 1 ? "entities " : "companies ") << rec.archive
                                 << " row " << ri << " doubled " << doubled);
                    const Codes c = CodesFor(rec);
                    Fresh(c.c13, c.c19, c.c22);
                    rc.OverrideSwitch = doubled;
                    ++cases;
                    switch (r.kind) {
                        case AccontoKind::Single:
                            SetAmount(r.src, 12, "123");
                            break;
                        case AccontoKind::Sum:
                        case AccontoKind::Pair:
                            SetAmount(r.src, 15, "100.50");
                            SetAmount(r.src2, 15, "50.25");
                            break;
                    }
                    TrasfAcconti(env, model);
                    ASSERT_TRUE(Stored(rec.archive));
                    switch (r.kind) {
                        case AccontoKind::Single:
                            EXPECT_EQ(archives.StoredDouble(rec.archive, r.dst), 123);
                            EXPECT_TRUE(Marked(rec.archive, r.mark));
                            break;
                        case AccontoKind::Sum:
                            EXPECT_EQ(archives.StoredDouble(rec.archive, r.dst), 151);
                            EXPECT_TRUE(Marked(rec.archive, r.mark));
                            break;
                        case AccontoKind::Pair:
                            EXPECT_EQ(archives.StoredDouble(rec.archive, r.dst), 100.5);
                            EXPECT_EQ(archives.StoredDouble(rec.archive, r.dst2), 50.25);
                            EXPECT_TRUE(Marked(rec.archive, r.mark));
                            EXPECT_TRUE(Marked(rec.archive, r.mark2));
                            EXPECT_EQ(archives.StoredDouble(rec.archive, r.dst + 16),
                                      doubled ? 100.5 : 0);
                            EXPECT_EQ(archives.StoredDouble(rec.archive, r.dst2 + 16),
                                      doubled ? 50.25 : 0);
                            EXPECT_EQ(Marked(rec.archive, r.doubledMark), doubled);
                            EXPECT_EQ(Marked(rec.archive, r.doubledMark2), doubled);
                            break;
                    }
                    // The record's own flag in the return status record.
                    EXPECT_EQ(archives.Text(88, rec.ownPosition, 1), "X");
                    EXPECT_EQ(archives.Text(88, 124, 1), "X");
                }
            }
        }
    }
    EXPECT_GT(cases, 60);
}

// The columns of the "RN-ACC" line and their places in each record, as the
// rule list names them: 12-character singles, 15-character pairs (written
// again 16 positions on while the override switch is on) and 15-character
// amounts summed into one place.
struct AccontoPlace {
    int src, len, archive, dst;
    bool pair;
};
const std::vector<AccontoPlace>& AccontiPlaces(int model) {
    static const std::vector<AccontoPlace> entities = {
        {130, 12, 140, 650, false},  {70, 15, 140, 2542, false}, {100, 15, 140, 2542, false},
        {130, 12, 27, 2274, false},  {526, 12, 27, 3270, false}, {70, 15, 27, 2450, true},
        {100, 15, 27, 2482, true},   {466, 15, 27, 3286, true},  {496, 15, 27, 3318, true},
        {154, 12, 63, 200, false},   {178, 12, 63, 216, false},  {202, 12, 63, 232, false},
        {286, 12, 40, 4802, false},  {226, 15, 40, 4834, true},  {256, 15, 40, 4866, true},
        {310, 12, 40, 3378, false},  {334, 12, 40, 3394, false}, {358, 12, 40, 3410, false},
        {442, 12, 23, 2586, false},  {382, 15, 23, 2602, true},  {412, 15, 23, 2634, true},
        {778, 12, 62, 158, false},   {718, 15, 62, 174, true},   {748, 15, 62, 206, true},
        {802, 12, 109, 1532, false},
    };
    static const std::vector<AccontoPlace> companies = {
        {130, 12, 122, 644, false}, {70, 15, 122, 1160, false}, {100, 15, 122, 1160, false},
        {130, 12, 168, 760, false}, {70, 15, 168, 1440, true},  {100, 15, 168, 1472, true},
        {130, 12, 140, 650, false}, {70, 15, 140, 1342, false}, {100, 15, 140, 1342, false},
        {130, 12, 29, 2118, false}, {610, 12, 29, 3042, false}, {526, 12, 29, 3882, false},
        {70, 15, 29, 2230, true},   {100, 15, 29, 2262, true},  {550, 15, 29, 2978, true},
        {580, 15, 29, 3010, true},  {466, 15, 29, 3898, true},  {496, 15, 29, 3930, true},
        {154, 12, 39, 3034, false}, {178, 12, 39, 3050, false}, {202, 12, 39, 3066, false},
        {286, 12, 40, 4802, false}, {226, 15, 40, 4834, true},  {256, 15, 40, 4866, true},
        {310, 12, 40, 3378, false}, {334, 12, 40, 3394, false}, {358, 12, 40, 3410, false},
        {694, 12, 23, 2314, false}, {442, 12, 23, 2586, false}, {634, 15, 23, 2330, true},
        {664, 15, 23, 2362, true},  {382, 15, 23, 2602, true},  {412, 15, 23, 2634, true},
        {778, 12, 17, 106, false},  {718, 15, 17, 122, true},   {748, 15, 17, 154, true},
    };
    return model == 1 ? entities : companies;
}

TEST_F(AccontiTest, EveryColumnLandsAtItsPlaceInEveryRecord) {
    for (int model : {1, 0}) {
        for (bool doubled : {false, true}) {
            // A doubled pair is expected at both places; either may change
            // with the value.
            test::ExpectedRows rows;
            for (const AccontoPlace& p : AccontiPlaces(model)) {
                test::ExpectedRow r =
                    test::Column(p.src, p.len, test::Kind::Amount, p.archive, p.dst);
                if (p.pair && doubled) {
                    r.alsoDst = p.dst + 16;
                    r.alsoLen = 8;
                    test::ExpectedRow again = r;
                    again.dst = p.dst + 16;
                    again.alsoDst = p.dst;
                    rows.push_back(again);
                }
                rows.push_back(r);
            }
            // The alternative records of the companies and archive 140 of
            // the entities run under their status codes, the others with
            // no code set.
            const test::RowRun how{
                [&](const test::ExpectedRow& r) {
                    Fresh(r.archive == 140 ? 2 : 0, r.archive == 168 ? 1 : 0,
                          r.archive == 122 ? 1 : 0);
                    rc.OverrideSwitch = doubled;
                },
                [&](const test::ExpectedRow&) { TrasfAcconti(env, model); },
                [&](int archive) { return test::StoredRecord(archives, archive); }};
            EXPECT_EQ(test::CheckRows(model == 1 ? "RN-ACC entities" : "RN-ACC companies", rows,
                                      input, how),
                      static_cast<int>(rows.size()));
        }
        // Every row of the records reads a column named above, into its record.
        for (const AccontiRecord& rec : model == 1 ? AccontiEnti() : AccontiSocieta()) {
            for (const AccontoRow& r : rec.rows) {
                for (int src : {r.src, r.kind == AccontoKind::Single ? r.src : r.src2}) {
                    const auto& places = AccontiPlaces(model);
                    EXPECT_TRUE(std::any_of(places.begin(), places.end(),
                                            [&](const AccontoPlace& p) {
                                                return p.src == src && p.archive == rec.archive;
                                            }))
                        << rec.archive << " reads " << src;
                }
            }
        }
    }
}

// Group P off (66/1 "X"), group S on: only the single amounts of group S are
// written, in every record; and the other way round.
TEST_F(AccontiTest, InputFlagsChooseTheGroups) {
    struct Case {
        const char* p;
        const char* s;
        bool groupP, groupS;
    };
    for (const Case k :
         {Case{"x", " ", false, true}, Case{" ", "X", true, false}, Case{"X", "x", false, false}}) {
        for (int model : {1, 0}) {
            SCOPED_TRACE(testing::Message() << k.p << k.s << " model " << model);
            Fresh();
            input.Set(66, k.p);
            input.Set(68, k.s);
            const auto& table = model == 1 ? AccontiEnti() : AccontiSocieta();
            for (const AccontiRecord& rec : table)
                for (const AccontoRow& r : rec.rows) {
                    if (r.kind == AccontoKind::Single)
                        SetAmount(r.src, 12, "7");
                    else {
                        SetAmount(r.src, 15, "3");
                        SetAmount(r.src2, 15, "4");
                    }
                }
            TrasfAcconti(env, model);
            for (const AccontiRecord& rec : table) {
                if (rec.condition != AccontiCondition::Always) continue;
                for (const AccontoRow& r : rec.rows) {
                    const bool on = r.group == 'P' ? k.groupP : k.groupS;
                    const double got =
                        Stored(rec.archive) ? archives.StoredDouble(rec.archive, r.dst) : 0;
                    EXPECT_EQ(got, on ? (r.kind == AccontoKind::Single ? 7 : 3) : 0)
                        << rec.archive << "/" << r.dst;
                }
                if (!k.groupP && !k.groupS) {
                    EXPECT_FALSE(Stored(rec.archive)) << rec.archive;
                }
            }
        }
    }
}

TEST_F(AccontiTest, DoubledPairOfEntitiesRecord27) {
    rc.OverrideSwitch = true;
    SetAmount(70, 15, "100.50");
    SetAmount(100, 15, "50.25");
    TrasfAcconti(env, 1);
    EXPECT_EQ(archives.StoredDouble(27, 2450), 100.5);
    EXPECT_EQ(archives.StoredDouble(27, 2466), 100.5);
    EXPECT_EQ(archives.StoredDouble(27, 2482), 50.25);
    EXPECT_EQ(archives.StoredDouble(27, 2498), 50.25);
    for (int m : {160, 161, 162, 163}) EXPECT_TRUE(Marked(27, m)) << m;
}

TEST_F(AccontiTest, EntitiesWithCode13Equal2SendTheSumTo140AndSkipTheFirstRowsOf27) {
    Fresh(2);
    SetAmount(70, 15, "100.50");
    SetAmount(100, 15, "50.25");
    SetAmount(130, 12, "9");
    SetAmount(526, 12, "11");
    SetAmount(466, 15, "1.5");
    SetAmount(496, 15, "2.5");
    TrasfAcconti(env, 1);
    EXPECT_EQ(archives.StoredDouble(140, 2542), 151);
    EXPECT_EQ(archives.StoredDouble(140, 650), 9);
    EXPECT_EQ(archives.StoredDouble(27, 2274), 0);
    EXPECT_EQ(archives.StoredDouble(27, 2450), 0);
    EXPECT_EQ(archives.StoredDouble(27, 2482), 0);
    EXPECT_EQ(archives.StoredDouble(27, 3270), 11);
    EXPECT_EQ(archives.StoredDouble(27, 3286), 1.5);
    EXPECT_EQ(archives.StoredDouble(27, 3318), 2.5);
}

TEST_F(AccontiTest, CompaniesTakeTheFirstAlternativeOnlyAndThenSkipTheFirstRowsOf29) {
    struct Case {
        Codes codes;
        int chosen;  // 0: none
    };
    for (const Case k :
         {Case{{2, 5, 1}, 122}, Case{{2, 5, 0}, 168}, Case{{2, 0, 0}, 140}, Case{{1, 0, 3}, 0}}) {
        SCOPED_TRACE(k.chosen);
        Fresh(k.codes.c13, k.codes.c19, k.codes.c22);
        SetAmount(130, 12, "9");
        SetAmount(70, 15, "1");
        SetAmount(100, 15, "2");
        TrasfAcconti(env, 0);
        for (int a : {122, 168, 140}) EXPECT_EQ(Stored(a), a == k.chosen) << a;
        // Nothing else reaches record 29 here: with an alternative chosen it is not written.
        EXPECT_EQ(Stored(29), k.chosen == 0);
        if (k.chosen == 0) {
            EXPECT_EQ(archives.StoredDouble(29, 2118), 9);
            EXPECT_EQ(archives.StoredDouble(29, 2230), 1);
        }
    }
}

TEST_F(AccontiTest, EntitiesWithThePublicEntityIrapGetNothingInArchive40) {
    archives.SetText(1, 192, 1, false, "X");
    SetAmount(286, 12, "5");
    SetAmount(442, 12, "6");
    TrasfAcconti(env, 1);
    EXPECT_FALSE(Stored(40));
    EXPECT_EQ(archives.StoredDouble(23, 2586), 6);
}

TEST_F(AccontiTest, CommitsInsertTheParentsAndWriteTheExtras) {
    SetAmount(130, 12, "9");
    SetAmount(286, 12, "5");
    SetAmount(154, 12, "4");
    TrasfAcconti(env, 0);
    // Record 29: data origin 2 with its mark; parents 32 and 34 before it.
    EXPECT_EQ(archives.StoredInteger(29, 42), 2);
    EXPECT_TRUE(Marked(29, 8));
    const auto& log = archives.log;
    const auto at = [&](const std::string& s) { return std::find(log.begin(), log.end(), s); };
    ASSERT_NE(at("insert 32"), log.end());
    ASSERT_NE(at("insert 34"), log.end());
    EXPECT_LT(at("insert 32"), at("insert 29"));
    // Record 40 new: combo 12 := 1, origin 2, mark 9; record 39: origin 2, mark 7.
    EXPECT_EQ(archives.StoredInteger(40, 54), 1);
    EXPECT_EQ(archives.StoredInteger(40, 42), 2);
    EXPECT_TRUE(Marked(40, 9));
    EXPECT_EQ(archives.StoredInteger(39, 38), 2);
    EXPECT_TRUE(Marked(39, 7));
    // The change stamp.
    EXPECT_EQ(archives.Text(88, 3506, 8), "07032020");

    // A second transfer of the same line changes nothing: no further write,
    // and parents that exist are not inserted again.
    archives.log.clear();
    TrasfAcconti(env, 0);
    for (const std::string& l : archives.log)
        EXPECT_EQ(l.rfind("insert", 0), std::string::npos) << l;
}

TEST_F(AccontiTest, AnEmptyLineWritesNoRecordButTheStamp) {
    TrasfAcconti(env, 1);
    for (int a : kArchives) {
        if (a != 1 && a != 88) {
            EXPECT_FALSE(Stored(a)) << a;
        }
    }
    EXPECT_EQ(archives.Text(88, 3522, 6), "090501");
}

TEST(SommaArrotondata, RoundsToTwoDecimalsThenHalfAwayFromZero) {
    EXPECT_EQ(SommaArrotondata(100.50, 50.25), 151);
    EXPECT_EQ(SommaArrotondata(0.25, 0.25), 1);
    EXPECT_EQ(SommaArrotondata(-0.25, -0.25), -1);
    EXPECT_EQ(SommaArrotondata(0.2, 0.2), 0);
    // 1.499 is first rounded to 1.50, which then gives 2.
    EXPECT_EQ(SommaArrotondata(1.004, 0.495), 2);
}

}  // namespace
}  // namespace xfr::transfer
