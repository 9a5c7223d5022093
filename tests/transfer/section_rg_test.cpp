// Section RG: a whole RG-ENTI line into fake archives 44, 63, 315 and 244.
#include "transfer/section_rg.hpp"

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

// What a field of the input layout expects at its target.
struct Target {
    int archive = 0;
    int position = 0;
    const LayoutField* input = nullptr;
};

class RgTest : public ::testing::Test {
  protected:
    // Members are initialised in declaration order, not in the order of this list, so env must
    // stay declared after archives, marks, rc and input, since it is built from all four.
    RgTest() : input(LoadLayout("TCO", 806)), env{input, archives, marks, rc, test::FixedClock()} {
        // Registers the archives the section touches; 1 and 88 are the records read below, and the
        // rest are targets.
        for (int a : {1, 44, 63, 88, 244, 315}) archives.Add(a);
        rc.ReturnTypeCode = 2;
        rc.RecordingForced = true;
        // The run has read the return's front page and status record.
        archives.ReadKey1(1);
        archives.ReadKey1(88);
    }

    // Every input field named after its target ("A044_328") with a value of
    // its own; the presence flags set.
    std::vector<Target> FillWholeLine() {
        std::vector<Target> targets;
        // Splits a target name into archive and position: "A044_328" gives archive 44 and position
        // 328.
        static const std::regex name("A(\\d{3})_(\\d+)");
        for (const auto& [n, f] : input.layout().fields) {
            std::smatch m;
            // A prefix test, since rfind from index 0 only matches at the start; presence flags
            // get a value but do not count as targets.
            if (f.name.rfind("PRES_", 0) == 0) {
                input.Set(f.position, "x");
                continue;
            }
            // Input fields whose name fits neither pattern stay blank and are not checked.
            if (!std::regex_match(f.name, m, name)) continue;
            // Keeps a pointer into the input layout's field table, so the layout must not change
            // while the targets are in use.
            targets.push_back({std::stoi(m[1]), std::stoi(m[2]), &f});
            input.Set(f.position, ValueFor(f));
        }
        return targets;
    }
    // The value depends only on the field, so a test can rebuild the expected text later from the
    // same field.
    static std::string ValueFor(const LayoutField& f) {
        char buf[64];
        // Long numerics are amounts: width is the field length, with 3 decimals at length 15 and 2
        // otherwise. Field number 7 at length 12 with decimals 3 gives 7000.25 right-aligned in 12
        // characters.
        if (f.type == 2 && f.length >= 12) {
            // Cents only where the row keeps them (decimals 3): with decimals
            // 0 a stored fraction never compares equal and the record would
            // count as changed on every transfer.
            std::snprintf(buf, sizeof buf, "%*.*f", f.length, f.length == 15 ? 3 : 2,
                          f.number * 1000 + (f.decimals == 3 ? 0.25 : 0));
        } else if (f.type == 2) {
            // Short numerics stay small: 1 to 9 at length 1, otherwise 1 to 90. Number 95 at
            // length 3 gives "  6".
            std::snprintf(buf, sizeof buf, "%*d", f.length,
                          f.number % (f.length == 1 ? 9 : 90) + 1);
        } else if (f.length == 1) {
            // One-character text fields get a lower-case flag; the check compares them through
            // NormX.
            return "x";
        } else {
            // Other text is the field number zero-padded to the field length, so number 42 at
            // length 5 gives "00042".
            std::snprintf(buf, sizeof buf, "%0*d", f.length, f.number);
        }
        return buf;
    }

    FakeArchives archives;
    FakeMarks marks;
    ReturnContext rc;
    FakeInput input;
    SectionEnv env;
};

TEST_F(RgTest, AWholeLineReachesEveryTargetOfItsLayout) {
    const auto targets = FillWholeLine();
    TrasfQuadroRG(env);

    EXPECT_EQ(rc.SectionStatus, 0);
    // On an empty store, each of 44, 63, 315 and 244 is inserted once, in that order, with resets
    // around the writes.
    EXPECT_EQ(archives.log, (std::vector<std::string>{
                                "reset 63", "reset 44", "insert 44", "reset 44", "insert 63",
                                "reset 63", "reset 315", "insert 315", "reset 44", "reset 315",
                                "reset 244", "insert 244", "reset 44", "reset 244"}));
    // Guards against a layout that yields few targets, which would let the loop below pass without
    // checking anything.
    ASSERT_GT(targets.size(), 150u);
    for (const Target& t : targets) {
        const auto& layout = archives.LayoutOf(t.archive);
        const LayoutField* field = nullptr;
        // Takes the last field at that position with a length and a base type other than 0 or 12,
        // so a target is only compared against a real data field.
        for (const auto& [n, f] : layout.fields)
            if (f.position == t.position && f.length > 0 && test::BaseType(f.type) != 12 &&
                test::BaseType(f.type) != 0)
                field = &f;
        ASSERT_NE(field, nullptr) << t.input->name;
        const std::string in = ValueFor(*t.input);
        // Base types 8 and 28 are compared as doubles, 6 as an integer, and everything else as
        // trimmed text.
        switch (test::BaseType(field->type)) {
            case 8:
            case 28:
                EXPECT_DOUBLE_EQ(archives.StoredDouble(t.archive, t.position), ParseAmount(in))
                    << t.input->name;
                break;
            case 6:
                EXPECT_EQ(archives.StoredInteger(t.archive, t.position), ParseAmount(in))
                    << t.input->name;
                break;
            default:
                EXPECT_EQ(Trim(archives.StoredText(t.archive, t.position, field->length)),
                          Trim(t.input->length == 1 ? NormX(in) : in))
                    << t.input->name;
        }
    }
    // Companions of the two guarded amounts, and the data origin.
    EXPECT_EQ(archives.StoredInteger(44, 1972), 1);
    EXPECT_EQ(archives.StoredInteger(44, 1996), 1);
    // The data origin written at 38 is 2 on a full line.
    EXPECT_EQ(archives.StoredInteger(44, 38), 2);

    // The status record: own positions, the common flags, the slot, the stamp.
    for (int pos : {312, 340, 78, 124, 1084}) EXPECT_EQ(archives.Text(88, pos, 1), "X") << pos;
    // Date and time come from test::FixedClock, so the stamp is fixed.
    EXPECT_EQ(archives.Text(88, 3506, 8), "07032020");
    EXPECT_EQ(archives.Text(88, 3522, 6), "090501");
    EXPECT_EQ(rc.TypeSlotA, 2);
    EXPECT_EQ(rc.TypeSlotB, 0);
    EXPECT_FALSE(rc.AreaForced);
    // A full line produces no images.
    EXPECT_TRUE(archives.images.empty());
}

TEST_F(RgTest, MarksFollowTheTablesInCallOrder) {
    FillWholeLine();
    TrasfQuadroRG(env);
    // Expected order for 44: ten fixed marks, then the marks of every RgTable44 group without
    // rules in table order, then 7.
    std::vector<int> want44{12, 11, 15, 16, 18, 14, 17, 67, 145, 148};
    for (const Group& g : RgTable44())
        if (g.rules.empty()) want44.insert(want44.end(), g.marks.begin(), g.marks.end());
    want44.push_back(7);
    EXPECT_EQ(marks.Fields(44), want44);
    // 106 is the number of marks in the rule-free groups, so a change to RgTable44 shows up here.
    EXPECT_EQ(want44.size(), 10u + 106u + 1u);
    EXPECT_EQ(marks.Fields(63),
              (std::vector<int>{18, 19, 20, 21, 22, 23, 24, 25, 94, 96, 98, 99, 160}));
    EXPECT_EQ(marks.Fields(315), (std::vector<int>{8, 9, 10, 11, 12, 13, 15, 18, 16, 19}));
    EXPECT_EQ(marks.Fields(244), (std::vector<int>{72, 73, 63, 64, 65, 66, 61, 62, 75, 76, 77,
                                                   81, 74, 84, 78, 79, 80, 82, 83, 19, 22, 23}));
    // A mark records the value the field holds after the write.
    for (const auto& m : marks.marks) {
        if (m.archive == 44 && m.field == 7) {
            EXPECT_EQ(m.value, "2");
        }
    }
}

TEST_F(RgTest, ALockedRecordGivesStatus18AndWritesNothing) {
    FillWholeLine();
    // An "X" at position 44 of the RG record locks it.
    archives.StoreText(44, 44, "X");
    const auto before = archives.stored;
    // The status record is saved too, so the check can show that a locked record leaves 88
    // untouched.
    const std::string status = archives.Record(88);
    TrasfQuadroRG(env);
    EXPECT_EQ(rc.SectionStatus, kStatusRgBlocked);
    EXPECT_EQ(archives.stored, before);
    EXPECT_EQ(archives.Record(88), status);
    EXPECT_TRUE(marks.marks.empty());
    EXPECT_EQ(rc.TypeSlotA, 0);
}

TEST_F(RgTest, BlockedDataKeepsTheGuardedFields) {
    // positions of the rows guarded by the block, with their input
    const struct {
        int position, length;
    } guarded[] = {{62, 46}, {50, 6}, {218, 4}, {226, 28}, {292, 2}, {158, 30}, {282, 5}};
    // Not blocked writes everything; blocked writes none of the guarded rows; blocked but
    // overridden writes only the address rows.
    const struct {
        bool blocked, overridden;
        bool identity_written, address_written, amount_4562_written;
    } cases[] = {
        {false, false, true, true, true},
        {true, false, false, false, false},
        {true, true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blocked << c.overridden);
        // Each case starts from an empty store. Marks are not cleared, but these cases do not
        // check them.
        archives.stored.clear();
        FillWholeLine();
        // An existing RG record holding "OLD" texts and 7 at 4562.
        archives.ReadKey1(44);
        // Seeds every guarded row with "111", so any change shows that the transfer wrote it.
        for (const auto& g : guarded) archives.SetText(44, g.position, g.length, false, "111");
        archives.SetDouble(44, 4562, 0, false, 7);
        archives.Insert(44);
        rc.DataBlocked = c.blocked;
        rc.BlockOverridden = c.overridden;

        TrasfQuadroRG(env);
        EXPECT_EQ(Trim(archives.StoredText(44, 62, 46)) != "111", c.identity_written);
        EXPECT_EQ(Trim(archives.StoredText(44, 50, 6)) != "111", c.identity_written);
        // Only the first two characters are read, so "11" here stands for the seeded "111".
        for (int pos : {218, 226, 292, 158, 282})
            EXPECT_EQ(Trim(archives.StoredText(44, pos, 2)) != "11", c.address_written) << pos;
        EXPECT_EQ(archives.StoredDouble(44, 4562) != 7, c.amount_4562_written);
        EXPECT_NE(archives.StoredDouble(44, 328), 0);  // unguarded rows are written
    }
}

// The flag at 66 is only checked on an existing record, and it needs the code at 160 to be
// non-blank. A new record is filled whatever the flag says.
TEST_F(RgTest, PresenceFlagOnlyCountsOnAnExistingRecord) {
    const struct {
        bool existing;
        const char* flag;
        const char* code;
        bool written;
    } cases[] = {
        {false, " ", "ABC123", true},  // a new record is always filled
        {true, " ", "ABC123", false},  // flag blank
        {true, "x", "ABC123", true},   // flag, lower case
        {true, "X", "      ", false},  // flag without the code at 160
        {false, "X", "      ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.existing << '"' << c.flag << '"' << c.code);
        archives.stored.clear();
        // Blanks the whole line, so only the flag, the name and the code below carry data.
        input.line().assign(input.line().size(), ' ');
        input.Set(66, c.flag);
        input.Set(68, "NAME");
        input.Set(160, c.code);
        if (c.existing) {
            archives.ReadKey1(44);
            archives.SetText(44, 62, 46, false, "OLD");
            archives.Insert(44);
        }
        TrasfQuadroRG(env);
        EXPECT_EQ(Trim(archives.StoredText(44, 62, 46)) == "NAME", c.written);
    }
}

TEST_F(RgTest, AGuardedAmountWritesItsCompanionOnlyWhenNotZero) {
    for (const char* amount : {"           0", "      150.00"}) {
        SCOPED_TRACE(amount);
        archives.stored.clear();
        archives.ReadKey1(44);
        // The companion at 1972 and the amount at 1976 are preset to 5 and 99, so a write shows up
        // as 1 and 150.
        archives.SetInteger(44, 1972, 5);
        archives.SetDouble(44, 1976, 0, false, 99);
        archives.SetText(44, 62, 46, false, "KEEP");
        archives.Insert(44);
        input.Set(1912, amount);
        TrasfQuadroRG(env);
        const bool zero = ParseAmount(amount) == 0;
        EXPECT_EQ(archives.StoredInteger(44, 1972), zero ? 5 : 1);
        EXPECT_DOUBLE_EQ(archives.StoredDouble(44, 1976), zero ? 99 : 150);
        const auto fields = marks.Fields(44);
        EXPECT_EQ(std::count(fields.begin(), fields.end(), 145), zero ? 0 : 1);
        // Cleared so the second amount's mark count is not mixed with the first.
        marks.marks.clear();
    }
}

TEST_F(RgTest, AnUnchangedRecordIsNotWrittenButTheStampIs) {
    FillWholeLine();
    TrasfQuadroRG(env);
    // The same line again, on a fresh status record.
    archives.log.clear();
    // Zero-fills the status record to its table length, so flags from the first run cannot hide a
    // missing write.
    archives.Rs(88).SetValue(
        std::string(static_cast<std::size_t>(archives.Rs(88).LenTable()), '\0'));
    rc.TypeSlotA = 0;
    TrasfQuadroRG(env);
    // Only resets appear, so no insert or merge happened for an identical line.
    for (const auto& entry : archives.log) EXPECT_EQ(entry.rfind("reset", 0), 0u) << entry;
    // The change flags stay blank because no record changed, yet the stamp below is still written.
    for (int pos : {312, 340, 78, 124, 1084}) EXPECT_EQ(archives.Text(88, pos, 1), " ") << pos;
    EXPECT_EQ(archives.Text(88, 3506, 8), "07032020");
    EXPECT_EQ(archives.Text(88, 3522, 6), "090501");
    EXPECT_EQ(rc.TypeSlotA, 0);
}

TEST_F(RgTest, ChildDataCreatesTheParentRecordFirst) {
    // One amount for archive 315 alone; its parent record in 44 must be inserted before the child
    // is.
    input.Set(3694, "       12.50");
    TrasfQuadroRG(env);
    EXPECT_EQ(archives.log,
              (std::vector<std::string>{"reset 63", "reset 44", "reset 44", "reset 63", "reset 315",
                                        "insert 44", "insert 315", "reset 44", "reset 315",
                                        "reset 244", "reset 44", "reset 244"}));
    EXPECT_DOUBLE_EQ(archives.StoredDouble(315, 46), 12.5);
    // The parent is created empty but for its key; no data origin.
    EXPECT_EQ(archives.StoredInteger(44, 38), 0);
    EXPECT_EQ(archives.Text(88, 312, 1), "X");
    // Flag 312 is set because a record was written, while 340 stays blank.
    EXPECT_EQ(archives.Text(88, 340, 1), " ");
}

TEST_F(RgTest, TheIsaBlockFollowsTheStatusRecord) {
    for (const char* status : {" ", "X"}) {
        archives.stored.clear();
        // The status flag at 1066 decides whether input 4008 reaches 244 at 1076; input 4104
        // reaches 1220 either way.
        archives.SetText(88, 1066, 1, false, status);
        input.Set(4008, "         300");
        input.Set(4104, "         400");
        TrasfQuadroRG(env);
        EXPECT_DOUBLE_EQ(archives.StoredDouble(244, 1076), *status == ' ' ? 300 : 0) << status;
        EXPECT_DOUBLE_EQ(archives.StoredDouble(244, 1220), 400);
    }
}

TEST_F(RgTest, TheForceDataCheckBoxEnablesTheMergeOfItsRecordOnly) {
    FillWholeLine();
    // The force check box at 42 of record 63 enables a merge for 63 only; 44 is not merged and the
    // area stays unforced.
    archives.StoreText(63, 42, "X");
    TrasfQuadroRG(env);
    const auto& log = archives.log;
    EXPECT_EQ(std::count(log.begin(), log.end(), "merge 63"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "merge 44"), 0);
    EXPECT_FALSE(rc.AreaForced);
}

}  // namespace
}  // namespace xfr::transfer
