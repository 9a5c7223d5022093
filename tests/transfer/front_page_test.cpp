// The front page: a whole 760-ANA line into a new return, and the updates of
// an existing one.
#include "transfer/front_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "transfer/fakes.hpp"

namespace xfr::transfer {
namespace {

using test::FakeArchives;
using test::FakeInput;
using test::FakeMarks;
using test::LayoutField;
using test::LoadLayout;

class FrontTest : public ::testing::Test {
  protected:
    // env is built from input, archives, marks and rc; they are declared before env, so C++
    // constructs them first and they already exist when env is made. Every archive of
    // FrontDocumentArchives is added before any test body runs.
    FrontTest()
        : input(LoadLayout("TCO", 801)), env{input, archives, marks, rc, test::FixedClock()} {
        for (int a : FrontDocumentArchives()) archives.Add(a);
        rc.RecordingForced = true;
        // Each region code asked for is recorded, so a test can check the service was called once
        // and with which code; only "03" gets a name, any other code gets an empty one.
        services.region = [this](const std::string& code) {
            region_codes.push_back(code);
            return code == "03" ? std::string("LOMBARDIA") : std::string();
        };
        services.user_name = "MARIO";
    }

    // Gives each field a value derived from its own number, so two targets rarely share one.
    // Numeric, length 3, number 250: 250 % 90 + 1 = 71, right-aligned as " 71"; numeric of length
    // 1 gives 1 to 9. Text of length 3, number 12345: "%0*d" gives "12345" and the last three
    // characters "345" are kept; number 7 gives "007".
    static std::string ValueFor(const LayoutField& f) {
        char buf[80];
        if (f.name == "A001_1092") return "1";  // a numeric-text list field
        if (f.type == 2) {
            std::snprintf(buf, sizeof buf, "%*d", f.length,
                          f.number % (f.length == 1 ? 9 : 90) + 1);
        } else if (f.length == 1) {
            return "x";
        } else {
            std::snprintf(buf, sizeof buf, "%0*d", f.length, f.number);
            const std::string s(buf);
            return s.substr(s.size() - static_cast<std::size_t>(f.length));
        }
        return buf;
    }

    // Archive and position are read from the input field's name; input points into the layout
    // owned by the FakeInput.
    struct Target {
        int archive, position;
        const LayoutField* input;
    };
    // Every field named after its target gets a value of its own; the update
    // flags are set; a company's return with a full period and region 3.
    std::vector<Target> FillWholeLine() {
        std::vector<Target> targets;
        // "A001_708" matches as archive 1, position 708; names without this form set no target.
        static const std::regex name("A(\\d{3})_(\\d+)");
        for (const auto& [n, f] : input.layout().fields) {
            std::smatch m;
            // Checked before the regex, so every AGG_ update flag is set to "x" although none of
            // them is a target.
            if (f.name.rfind("AGG_", 0) == 0) input.Set(f.position, "x");
            if (!std::regex_match(f.name, m, name)) continue;
            targets.push_back({std::stoi(m[1]), std::stoi(m[2]), &f});
            input.Set(f.position, ValueFor(f));
        }
        // Set after the loop, so these fixed values replace whatever the loop put at the same
        // positions.
        input.Set(6, "  123456789");
        input.Set(28, "a");
        input.Set(30, "01012019");
        input.Set(46, "31122019");
        input.Set(62, "x");
        input.Set(66, "0");
        input.Set(68, "X");
        input.Set(116, "Rossi spa");
        input.Set(412, "Via Roma 1, Milano" + std::string(32, ' '));
        input.Set(814, "3 ");
        return targets;
    }

    FakeArchives archives;
    FakeMarks marks;
    ReturnContext rc;
    FakeInput input;
    SectionEnv env;
    FrontPageServices services;
    std::vector<std::string> region_codes;
};

TEST_F(FrontTest, ANewReturnTakesTheWholeLine) {
    const auto targets = FillWholeLine();
    CreaFrontespizio(env, services);

    // Makes sure the regex found real targets, so the loop below cannot pass with nothing to
    // check.
    ASSERT_GT(targets.size(), 100u);
    for (const Target& t : targets) {
        if (t.input->name == "A001_708") continue;  // mixed case, checked below
        const LayoutField* field = nullptr;
        // The target archive's field at that position with a length and a base type other than 0
        // or 12; when several match, the last one is kept.
        for (const auto& [n, f] : archives.LayoutOf(t.archive).fields)
            if (f.position == t.position && f.length > 0 && test::BaseType(f.type) != 12 &&
                test::BaseType(f.type) != 0)
                field = &f;
        ASSERT_NE(field, nullptr) << t.input->name;
        const std::string in = ValueFor(*t.input);
        // Base type 6 is stored as an integer and compared with ParseAmount of the input; other
        // fields are compared as trimmed text, a lone "x" expected as "X".
        if (test::BaseType(field->type) == 6) {
            EXPECT_EQ(archives.StoredInteger(t.archive, t.position), ParseAmount(in))
                << t.input->name;
        } else {
            const std::string want = in == "x" ? "X" : in;
            EXPECT_EQ(Trim(archives.StoredText(t.archive, t.position, field->length)), Trim(want))
                << t.input->name;
        }
    }
    // The identification group.
    EXPECT_EQ(archives.StoredText(1, 286, 8), "20190101");
    EXPECT_EQ(archives.StoredText(1, 302, 8), "20191231");
    EXPECT_EQ(archives.StoredText(1, 318, 1), "X");
    EXPECT_EQ(archives.StoredInteger(1, 184), 0);
    EXPECT_EQ(archives.StoredText(1, 192, 1), "X");
    // "  123456789" from position 6 is stored left-aligned as "123456789  ".
    EXPECT_EQ(archives.StoredText(1, 336, 11), "123456789  ");
    EXPECT_EQ(archives.StoredText(1, 146, 1), "A");
    EXPECT_EQ(Trim(archives.StoredText(1, 468, 60)), "ROSSI SPA");
    EXPECT_EQ(Trim(archives.StoredText(1, 708, 50)), "Via Roma 1, Milano");
    // The region and its name.
    EXPECT_EQ(archives.StoredText(1, 1084, 2), "03");
    // The "3 " set at 814 reaches the service as "03", and the service is called only once.
    EXPECT_EQ(region_codes, std::vector<std::string>{"03"});
    EXPECT_EQ(Trim(archives.StoredText(1, 4052, 25)), "LOMBARDIA");
    // The status record: companies' flags, starting state, flags of field 19,
    // the periods.
    for (int pos : {168, 172, 212, 3652, 1016, 1058, 4182, 1182, 1200})
        EXPECT_EQ(archives.StoredText(88, pos, 1), "X") << pos;
    for (int pos : {328, 332, 360, 1012, 1014, 1184, 1202, 1100})
        EXPECT_EQ(archives.StoredText(88, pos, 1), " ") << pos;
    // Fields 339, 340 and 343 of the status record, at their places in the
    // sample catalogue.
    EXPECT_EQ(archives.StoredText(88, 1300, 1), "X");  // field 339
    EXPECT_EQ(archives.StoredText(88, 1302, 1), " ");  // field 340: only for i = 2 to 6
    EXPECT_EQ(archives.StoredText(88, 1308, 1), "X");  // field 343 = 340 + 3
    EXPECT_EQ(archives.StoredText(88, 3684, 6), "201901");
    EXPECT_EQ(archives.StoredText(88, 3696, 6), "202006");
    // The change stamp.
    EXPECT_EQ(archives.StoredText(100, 620, 8), "07032020");
    EXPECT_EQ(archives.StoredText(100, 636, 6), "090501");
    EXPECT_EQ(Trim(archives.StoredText(100, 648, 10)), "MARIO");
    // Written as a new document: archive 1 updated, the others inserted, and
    // every work area left empty.
    EXPECT_NE(std::find(archives.log.begin(), archives.log.end(), "update 1"), archives.log.end());
    EXPECT_NE(std::find(archives.log.begin(), archives.log.end(), "insert 155"),
              archives.log.end());
    for (int a : FrontDocumentArchives()) EXPECT_EQ(archives.Rs(a).LenBuffer(), 0) << a;
}

TEST_F(FrontTest, MarksOfANewReturnInCallOrder) {
    FillWholeLine();
    CreaFrontespizio(env, services);
    std::vector<int> want{34,  35,  36, 14, 16, 41,  19,  42, 49, 50, 45, 46, 47, 48, 51,  // 3
                          319, 52,  53, 54, 56, 55,  320, 57, 58, 59, 61, 60,              // 4, 5
                          62,  217,                                                        // 6
                          25,  63,  64, 65, 66, 227, 70,  71, 72, 68, 69, 43, 44,          // 7
                          79,  82,  83, 84, 85, 86,  87,  88, 89, 90, 81, 91, 92,          // 8, 9
                          207, 208, 209};                                                  // 10
    // Five groups 21 field numbers apart: k = 1 gives 127 to 135, then 136, 137, 138, 140, 139,
    // 141, 142, with the same swap of the fourth and fifth as in k = 0.
    for (int k = 0; k < 5; ++k)
        for (int f = 106; f <= 114; ++f) want.push_back(f + 21 * k);
    for (int k = 0; k < 5; ++k)
        for (int f : {115, 116, 117, 119, 118, 120, 121}) want.push_back(f + 21 * k);
    EXPECT_EQ(marks.Fields(1), want);
    EXPECT_EQ(marks.Fields(88), (std::vector<int>{19, 22, 13}));
}

TEST_F(FrontTest, ABlankEndDateGivesTheDefaultPeriod) {
    // Only a start date is set, in the middle of the year; the stored period is still the whole of
    // 2019, not the date given.
    input.Set(30, "01072019");
    CreaFrontespizio(env, services);
    EXPECT_EQ(archives.StoredText(1, 286, 8), "20190101");
    EXPECT_EQ(archives.StoredText(1, 302, 8), "20191231");
}

TEST_F(FrontTest, AnEntitysReturnLeavesTheCompanyCodesAlone) {
    FillWholeLine();
    // "1" at 66 is an entity's return: 1,184 holds 1, the company flags stay blank and the other
    // three are set.
    input.Set(66, "1");
    CreaFrontespizio(env, services);
    EXPECT_EQ(archives.StoredInteger(1, 184), 1);
    EXPECT_EQ(archives.StoredInteger(88, 98), 0);
    EXPECT_EQ(archives.StoredInteger(88, 106), 0);
    EXPECT_NE(archives.StoredInteger(88, 84), 0);
    for (int pos : {328, 332, 360}) EXPECT_EQ(archives.StoredText(88, pos, 1), "X") << pos;
    for (int pos : {168, 172, 212}) EXPECT_EQ(archives.StoredText(88, pos, 1), " ") << pos;
    // field 19 is 0: the flags of the other branch
    EXPECT_EQ(archives.StoredText(88, 1184, 1), "X");
    EXPECT_EQ(archives.StoredText(88, 1182, 1), " ");
    EXPECT_EQ(marks.Fields(88), std::vector<int>{13});
}

TEST_F(FrontTest, ABlankRegionStoresAnEmptyCodeAndName) {
    // Without FillWholeLine the region is blank: the code is stored as two spaces and the name is
    // left empty.
    CreaFrontespizio(env, services);
    EXPECT_EQ(archives.StoredText(1, 1084, 2), "  ");
    EXPECT_EQ(Trim(archives.StoredText(1, 4052, 25)), "");
}

// An existing return: the stored records of the update's archives.
class FrontUpdateTest : public FrontTest {
  protected:
    // The fixture builds a new return first, then clears new_document, the log and the marks, so
    // each test sees only what the update does.
    FrontUpdateTest() {
        FillWholeLine();
        CreaFrontespizio(env, services);
        archives.new_document = false;
        archives.log.clear();
        marks.marks.clear();
        // A second line: other values everywhere, no update flag yet.
        for (const auto& [n, f] : input.layout().fields)
            if (f.position >= 62)
                input.Set(f.position,
                          std::string(static_cast<std::size_t>(f.length), f.type == 2 ? '2' : 'Z'));
        // Run after the second-line loop, which gave the AGG_ fields at 62 or beyond a 'Z'; here
        // they are blanked so no update flag is set.
        for (const auto& [n, f] : input.layout().fields)
            if (f.name.rfind("AGG_", 0) == 0) input.Set(f.position, " ");
        // Block numbers zeroed; 512 is the one stored at 1,4918 when set.
        input.Set(512, "000000");
        input.Set(662, "000000");
    }
};

TEST_F(FrontUpdateTest, OnlyTheFlaggedBlockIsRewritten) {
    const std::string before = archives.stored.at(1);
    input.Set(2056, "x");
    AggiornaFrontespizio(env, services);
    const std::string after = archives.stored.at(1);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Stored bytes sit at half the position: the block from 2630, 484 long, covers bytes 1315
        // up to 1557, and every byte outside it must be unchanged.
        const bool in_block = i >= 2630 / 2 && i < (2630 + 484) / 2;
        if (!in_block) {
            EXPECT_EQ(before[i], after[i]) << "byte " << i;
        }
    }
    EXPECT_NE(before.substr(2630 / 2, 16), after.substr(2630 / 2, 16));
    std::vector<int> want;
    // 148 is 106 + 2 * 21 and 157 is 115 + 2 * 21: the third of the repeated groups marked for a
    // new return, here alone.
    for (int f = 148; f <= 156; ++f) want.push_back(f);
    for (int f : {157, 158, 159, 161, 160, 162, 163}) want.push_back(f);
    EXPECT_EQ(marks.Fields(1), want);
    EXPECT_TRUE(marks.Fields(88).empty());
    EXPECT_EQ(Trim(archives.StoredText(100, 648, 10)), "MARIO");
    EXPECT_EQ(archives.Rs(1).LenBuffer(), 0);
    EXPECT_NE(archives.Rs(88).LenBuffer(), 0);  // the run writes 88 and 100 afterwards
    EXPECT_TRUE(archives.images.empty());
}

TEST_F(FrontUpdateTest, ZeroBlockNumbersLeaveTheBlocksAndFlagsDecideTheRest) {
    const std::string before = archives.stored.at(1);
    // No update flag and zero block numbers: the stored record and the marks stay untouched.
    AggiornaFrontespizio(env, services);
    EXPECT_EQ(archives.stored.at(1), before);
    EXPECT_TRUE(marks.marks.empty());

    // Block number 1 is stored at 4918 while 662 stays zero, so the block at 4930 keeps its old
    // bytes.
    input.Set(512, "000001");
    input.Set(812, "X");
    input.Set(814, "3 ");
    input.Set(1240, "x");
    input.Set(66, "0");
    AggiornaFrontespizio(env, services);
    EXPECT_EQ(archives.StoredText(1, 4918, 6), "000001");
    EXPECT_EQ(Trim(archives.StoredText(1, 808, 4)), "ZZZZ");
    EXPECT_EQ(archives.StoredText(1, 4930, 6), before.substr(4930 / 2, 6));
    // The same field order as the new-return groups 4 and 6, marked without the rest of the line.
    EXPECT_EQ(marks.Fields(1), (std::vector<int>{319, 52, 53, 54, 56, 55, 62, 217}));
    EXPECT_EQ(marks.Fields(88), (std::vector<int>{19, 22, 13}));
    // The identification group is never rewritten on an existing return.
    EXPECT_EQ(archives.StoredText(1, 202, 12), before.substr(202 / 2, 12));
}

TEST_F(FrontUpdateTest, TheForceDataCheckBoxOfTheFrontPageEnablesTheMerge) {
    // The front page's force-data box is set in the stored record before the update, so the merge
    // is logged while AreaForced stays false.
    archives.StoreText(1, 4112, "X");
    input.Set(2056, "x");
    AggiornaFrontespizio(env, services);
    EXPECT_NE(std::find(archives.log.begin(), archives.log.end(), "merge 1"), archives.log.end());
    EXPECT_FALSE(rc.AreaForced);
}

}  // namespace
}  // namespace xfr::transfer
