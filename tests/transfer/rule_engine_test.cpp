// The interpreter and the standard section transaction on small tables.
#include "transfer/rule_engine.hpp"

#include <gtest/gtest.h>

#include "transfer/fakes.hpp"

namespace xfr::transfer {
namespace {

using test::FakeArchives;
using test::FakeInput;
using test::FakeMarks;
using test::Layout;

// A small input layout: a presence flag, a text, an amount, a code, and two
// fields that apply to one subject type only.
Layout SmallInput() {
    Layout l;
    l.archive = 899;
    l.record_length = 80;
    // Positions count two units per character, so each field starts where the previous one ends:
    // the text at 2 with 6 characters reaches 14, where the 12-character amount starts and runs to
    // 38. The last argument is the subject mask that the value filter reads: 3 for both subject
    // types, 1 for subject 0 only, 2 for subject 1 only.
    auto add = [&](int n, int pos, int type, int len, int bits) {
        l.fields[n] = {n, pos, type, len, 0, bits, ""};
    };
    add(1, 0, 1, 1, 3);    // flag
    add(2, 2, 1, 6, 3);    // text
    add(3, 14, 2, 12, 3);  // amount
    add(4, 38, 2, 2, 3);   // list code
    add(5, 42, 2, 12, 1);  // amount, companies only
    add(6, 66, 1, 6, 2);   // text, entities only
    return l;
}

class EngineTest : public ::testing::Test {
  protected:
    // Archives 1 and 88 get a current record by key 1 before any test runs; 44, the target of the
    // rules, is left to each test to read or create.
    EngineTest() : input(SmallInput()), env{input, archives, marks, rc, test::FixedClock()} {
        for (int a : {1, 44, 88}) archives.Add(a);
        archives.ReadKey1(1);
        archives.ReadKey1(88);
    }
    FakeArchives archives;
    FakeMarks marks;
    ReturnContext rc;
    FakeInput input;
    // Declared last so that input, archives, marks and rc, which it refers to, are all constructed
    // before it.
    SectionEnv env;
};

// Each case rebuilds the line, the block switches and the status text at 1066 of archive 88, then
// applies one text group under the case's guard; whether the group ran is read from the text at 62
// and from the single mark.
TEST_F(EngineTest, GuardsDecideWhetherAGroupRuns) {
    // The last member lists the group's mark fields; with one entry a run leaves exactly one mark.
    const Group text{44, {}, {Text(2, 6, 62)}, {12}};
    const struct {
        const char* name;
        Guard guard;
        bool existing;
        const char* flag;
        const char* amount;
        bool blocked, overridden;
        const char* status1066;
        bool runs;
    } cases[] = {
        {"presence, flag", Present(0), true, "x", "", false, false, " ", true},
        {"presence, no flag", Present(0), true, " ", "", false, false, " ", false},
        {"presence, new", Present(0), false, " ", "", false, false, " ", true},
        {"flag only, new", Flagged(0), false, " ", "", false, false, " ", false},
        {"not blocked", Unblocked(Block::NotBlocked), true, " ", "", true, true, " ", false},
        {"overridable, overridden", Unblocked(Block::Overridable), true, " ", "", true, true, " ",
         true},
        {"overridable, blocked", Unblocked(Block::Overridable), true, " ", "", true, false, " ",
         false},
        {"presence and block", Present(0, Block::NotBlocked), false, "X", "", true, false, " ",
         false},
        {"amount 0", AmountNotZero(14), true, " ", "0.00", false, false, " ", false},
        {"amount", AmountNotZero(14), true, " ", "-3", false, false, " ", true},
        {"positive, negative", NumberIs(NumberTest::Positive, 14, 12), true, " ", "-3", false,
         false, " ", false},
        {"positive", NumberIs(NumberTest::Positive, 14, 12), true, " ", "000001", false, false, " ",
         true},
        {"zero", NumberIs(NumberTest::Zero, 14, 12), true, " ", "", false, false, " ", true},
        {"status blank", StatusBlank(1066), true, " ", "", false, false, " ", true},
        {"status set", StatusBlank(1066), true, " ", "", false, false, "X", false},
        {"new only, new", NewOnly(), false, "X", "", false, false, " ", true},
        {"new only, existing, flag", NewOnly(), true, "X", "", false, false, " ", false},
        {"new only, blocked", NewOnly(Block::Overridable), false, " ", "", true, false, " ", false},
        {"new only, overridden", NewOnly(Block::Overridable), false, " ", "", true, true, " ",
         true},
    };
    // Reading the table: Present(0) runs on a new record whatever the flag and on an existing one
    // only with a non-blank flag at 0; Flagged(0) does not run on a new record with a blank flag;
    // NotBlocked groups stop on any block, Overridable ones only while the block is not
    // overridden; "0.00" counts as zero for AmountNotZero and a blank amount passes NumberIs Zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying the stored records makes 44 new on the read below unless the case stores one.
        archives.stored.clear();
        if (c.existing) archives.StoreText(44, 0, "I");
        // Blanking the whole line keeps the previous case's flag and amount from leaking into this
        // one.
        input.line().assign(input.line().size(), ' ');
        input.Set(0, c.flag);
        input.Set(2, "ABCDEF");
        // SetRight right-aligns the amount in its 12 characters, so "-3" ends at the field's last
        // place.
        input.SetRight(14, 12, c.amount);
        rc.DataBlocked = c.blocked;
        rc.BlockOverridden = c.overridden;
        archives.SetText(88, 1066, 1, false, c.status1066);
        // Cleared so that the mark count checks this case only.
        marks.marks.clear();

        SectionTransaction tx(env);
        // Reset names 44 as part of the transaction and Read loads its stored record, or leaves it
        // new when none is stored, which is what the new-record guards depend on.
        tx.Reset({44});
        tx.Read(44);
        // Only the guard changes between cases, so the rule and the marks stay the same.
        Group g = text;
        g.guard = c.guard;
        tx.Apply(g);
        EXPECT_EQ(archives.Text(44, 62, 6) == "ABCDEF", c.runs);
        EXPECT_EQ(marks.marks.size(), c.runs ? 1u : 0u);  // marks run with their group
    }
}

TEST_F(EngineTest, SubjectAndSwitchGuardsCompareTheSectionsArguments) {
    const struct {
        Guard guard;
        int subject;
        const char *switch1, *switch2;
        bool blocked;
        bool runs;
    } cases[] = {
        {ForSubject(1), 1, "", "", false, true},
        {ForSubject(1), 0, "", "", false, false},
        {ForSubject(0), 0, "", "", false, true},
        {ForSubject(0), -1, "", "", false, false},  // no subject given
        {ForSubject(1, Block::NotBlocked), 1, "", "", true, false},
        {WithSwitch(Always(), Switch::S1ZeroOrOne), 0, "0", "", false, true},
        {WithSwitch(Always(), Switch::S1ZeroOrOne), 0, "1", "", false, true},
        {WithSwitch(Always(), Switch::S1ZeroOrOne), 0, "2", "", false, false},
        {WithSwitch(Always(), Switch::S1ZeroOrOne), 0, " 1", "", false, false},
        {WithSwitch(Always(), Switch::S1Zero), 0, "1", "", false, false},
        {WithSwitch(Always(), Switch::S1One), 0, "1", "", false, true},
        {WithSwitch(Always(), Switch::S2One), 0, "1", "0", false, false},
        {WithSwitch(Always(), Switch::S2One), 0, "", "1", false, true},
        {WithSwitch(Unblocked(Block::NotBlocked), Switch::S1One), 0, "1", "", true, false},
        {WithSwitch(Present(0), Switch::S2One), 0, "", "1", false, true},  // new record
    };
    // Origin guards compare the procedure's input origin.
    const struct {
        Guard guard;
        int origin;
        bool runs;
    } origins[] = {
        {Always(), -1, true},
        {Always(), 1, true},
        {ForOrigin(Always(), 0), 0, true},
        {ForOrigin(Always(), 0), 1, false},
        {ForOrigin(Always(), 0), -1, false},  // no origin given
        {ForOrigin(NewOnly(), 0), 0, true},
    };
    // Always() ignores the origin; ForOrigin needs an exact match, so no origin (-1) fails like a
    // different one, and the guard it wraps still applies, as NewOnly on a fresh record shows.
    for (const auto& c : origins) {
        SCOPED_TRACE(testing::Message() << "origin " << c.origin << " guard " << c.guard.origin);
        // Each case starts with no stored record, so 44 is new when read.
        archives.stored.clear();
        input.Set(2, "ABCDEF");
        env.origin = c.origin;
        SectionTransaction tx(env);
        tx.Reset({44});
        tx.Read(44);
        tx.Apply(Group{44, c.guard, {Text(2, 6, 62)}, {}});
        EXPECT_EQ(archives.Text(44, 62, 6) == "ABCDEF", c.runs);
    }
    // Back to no origin, so the last origin case does not decide the subject and switch cases.
    env.origin = -1;
    int i = 0;
    // ForSubject compares env.subject exactly, -1 matching nothing; S1ZeroOrOne accepts "0" or "1"
    // as they stand, so " 1" fails; S2One reads switch2 only; a block stops NotBlocked guards both
    // alone and wrapped in WithSwitch.
    for (const auto& c : cases) {
        SCOPED_TRACE(i++);
        archives.stored.clear();
        input.Set(2, "ABCDEF");
        env.subject = c.subject;
        env.switch1 = c.switch1;
        env.switch2 = c.switch2;
        rc.DataBlocked = c.blocked;
        SectionTransaction tx(env);
        tx.Reset({44});
        tx.Read(44);
        tx.Apply(Group{44, c.guard, {Text(2, 6, 62)}, {}});
        EXPECT_EQ(archives.Text(44, 62, 6) == "ABCDEF", c.runs);
    }
}

TEST_F(EngineTest, TheCommitPartsInsertWhileNewAndUpdateOtherwise) {
    // 72 is added only here, as a second archive inside one transaction.
    archives.Add(72);
    SectionTransaction tx(env);
    tx.Reset({44, 72});
    tx.Read(44);
    tx.Read(72);
    // Right after the reads nothing differs, so Changed is false.
    EXPECT_FALSE(tx.Changed(44));
    tx.InsertIfNew(72);
    // The second call finds 72 inserted already and logs nothing, so the log holds one insert.
    tx.InsertIfNew(72);  // no longer new
    // Once inserted, Write updates.
    tx.Write(72);
    archives.SetText(44, 62, 6, false, "ABC");
    EXPECT_TRUE(tx.Changed(44));
    // Origin writes 2 at position 38 of 44 and a mark on field 7 with the same value, as the
    // checks below show.
    tx.Origin(44, 38, 7);
    // 44 was never inserted, so Write inserts it and ends its new state.
    tx.Write(44);
    EXPECT_EQ(archives.log, (std::vector<std::string>{"reset 44", "reset 72", "insert 72",
                                                      "update 72", "insert 44"}));
    EXPECT_EQ(archives.StoredInteger(44, 38), 2);
    ASSERT_EQ(marks.marks.size(), 1u);
    EXPECT_EQ(marks.marks[0].field, 7);
    EXPECT_EQ(marks.marks[0].value, "2");
    EXPECT_FALSE(tx.IsNew(44));
    // The changed-test runs the force-data merge with both switches on.
    rc.RecordingForced = true;
    rc.AreaForced = true;
    // Changed is called here only for its effect; the merge is logged last.
    tx.Changed(44);
    EXPECT_EQ(archives.log.back(), "merge 44");
}

TEST_F(EngineTest, ShapesConvertAndWrite) {
    // 44 is read straight through the fake, so the table applies to that current record without
    // Reset or Read.
    archives.ReadKey1(44);
    input.Set(0, "x");
    input.Set(2, "ab12  ");
    // The inner space in "1 234.5" does not stop Amount or Amount3, both of which read 1234.5.
    input.SetRight(14, 12, "1 234.5");
    // " 7" is read by two rules: Integer stores 7 and Code stores the zero-padded text "07".
    input.Set(38, " 7");
    // Check turns the non-blank flag at 0 into "X"; PutText and PutInteger write constants without
    // reading the line.
    const Table table{
        {44,
         Always(),
         {Check(0, 3658), Text(2, 6, 62), Amount(14, 328), Amount3(14, 348), Integer(38, 2, 2016),
          Code(38, 2, 282), PutText(1084, "X"), PutInteger(1972, 1)},
         {}}};
    SectionTransaction tx(env);
    tx.Apply(table);
    auto& rs = archives.Rs(44);
    EXPECT_EQ(rs.CampoString(3658, 1), "X");
    EXPECT_EQ(rs.CampoString(62, 6), "AB12  ");              // upper-cased on reading
    EXPECT_DOUBLE_EQ(rs.CampoDouble(328, 0, true), 1234.5);  // stored as read
    EXPECT_DOUBLE_EQ(rs.CampoDouble(348, 0, true), 1234.5);
    EXPECT_EQ(rs.CampoInteger(2016), 7);
    EXPECT_EQ(rs.CampoString(282, 2), "07");
    EXPECT_EQ(rs.CampoString(1084, 1), "X");
    EXPECT_EQ(rs.CampoInteger(1972), 1);
}

TEST_F(EngineTest, AListValueOutsideItsListBecomesTheFirstAllowedValue) {
    // Field 13 of the RG record allows 1 and 2 (two-byte images).
    archives.combos[{44, 13}] = std::string("\x01\x00\x02\x00", 4);
    archives.ReadKey1(44);
    // A code in the list is stored as its number; "99" and a blank code are outside it, so both
    // become 1.
    for (const auto& [code, stored] : {std::pair{"2", 2}, std::pair{"99", 1}, std::pair{"  ", 1}}) {
        // Left-pads the code with spaces to two characters: "2" becomes " 2".
        input.Set(38, std::string(2 - std::string(code).size(), ' ') + code);
        // ApplyRule applies one rule to the current record of 44 without a transaction.
        ApplyRule(env, 44, Combo(13, 38, 2, 154));
        EXPECT_EQ(archives.Rs(44).CampoInteger(154), stored) << code;
    }
}

TEST_F(EngineTest, TheValueFilterDropsValuesOfTheOtherSubjectAndStopsTheCommit) {
    // Each Filtered rule names the layout field whose subject mask decides: field 5 is for subject
    // 0 only, field 6 for subject 1 only and field 2 for both, so subject 0 keeps the amount and
    // loses the text at 62, subject 1 the reverse, and the text at 50 is always kept.
    const Table table{
        {44,
         Always(),
         {Filtered(Amount(42, 328), 5), Filtered(Text(66, 6, 62), 6), Filtered(Text(2, 6, 50), 2)},
         {}}};
    input.SetRight(42, 12, "150");
    input.Set(66, "ENTE");
    input.Set(2, "BOTH");
    // The subject that the filter compares comes from kSubjectTypePosition of archive 1, set per
    // case below.
    env.filter = true;
    const CommitPlan plan{312, "TIPODICH", -1, 0, 0, true};

    for (int16_t subject : {0, 1}) {
        SCOPED_TRACE(subject);
        archives.stored.clear();
        archives.log.clear();
        archives.SetInteger(1, kSubjectTypePosition, subject);
        // Set before each run so that the false seen after Apply comes from this run's dropped
        // value.
        rc.ValuesCongruent = true;
        SectionTransaction tx(env);
        tx.Reset({44});
        tx.Read(44);
        tx.Apply(table);
        EXPECT_DOUBLE_EQ(archives.Rs(44).CampoDouble(328, 0, true), subject == 0 ? 150 : 0);
        EXPECT_EQ(Trim(archives.Rs(44).CampoString(62, 6)), subject == 1 ? "ENTE" : "");
        EXPECT_EQ(Trim(archives.Rs(44).CampoString(50, 6)), "BOTH");
        EXPECT_FALSE(rc.ValuesCongruent);  // each subject drops the other's value
        // With a dropped value the commit returns false and stores nothing, though the record
        // changed.
        EXPECT_FALSE(tx.Commit(44, plan));
        EXPECT_EQ(archives.stored.count(44), 0u);
    }
}

TEST_F(EngineTest, CommitWritesOnlyAChangedRecordThenItsFlags) {
    rc.ReturnTypeCode = 5;
    // A stored record makes the read below find it, so a later write is an update.
    archives.StoreText(44, 0, "I");
    SectionTransaction tx(env);
    tx.Read(44);
    // The plan's first member is the own flag position in archive 88; the next two are the origin
    // position in 44 and its mark field, as the checks below show.
    const CommitPlan plan{312, "TIPODICH_IRAP", 38, 7, 0, false};
    // The record is unchanged, so Commit returns false and writes no origin, flag or mark.
    EXPECT_FALSE(tx.Commit(44, plan));
    EXPECT_EQ(archives.Rs(44).CampoInteger(38), 0);  // no data origin without a change
    EXPECT_EQ(archives.Text(88, 312, 1), " ");
    EXPECT_TRUE(marks.marks.empty());

    // This change is what makes the second commit write.
    archives.SetText(44, 62, 4, false, "NEW");
    EXPECT_TRUE(tx.Commit(44, plan));
    EXPECT_EQ(archives.log.back(), "update 44");
    EXPECT_EQ(archives.StoredInteger(44, 38), 2);
    ASSERT_EQ(marks.marks.size(), 1u);
    EXPECT_EQ(marks.marks[0].field, 7);
    // Beside the own position 312, positions 78, 124 and 1084 of the status record are set too.
    for (int pos : {312, 78, 124, 1084}) EXPECT_EQ(archives.Text(88, pos, 1), "X") << pos;
    // The return type code is copied to TypeSlotB with this plan, while TypeSlotA keeps 0.
    EXPECT_EQ(rc.TypeSlotB, 5);
    EXPECT_EQ(rc.TypeSlotA, 0);
}

TEST_F(EngineTest, ACommitWithoutAnOwnPositionWritesOnlyTheCommonFlags) {
    SectionTransaction tx(env);
    tx.Read(44);
    // The status record's image before the commit, compared character by character below.
    const std::string before = archives.Record(88);
    archives.SetText(44, 62, 4, false, "NEW");
    // -1 gives the plan no own position; no record is stored, so Commit inserts.
    EXPECT_TRUE(tx.Commit(44, CommitPlan{-1, "TIPODICH", -1, 0, 0, false}));
    EXPECT_EQ(archives.log.back(), "insert 44");
    const std::string after = archives.Record(88);
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Each character covers two position units, so character i sits at position 2*i; positions
        // 1086 and 1088 are not compared.
        const int pos = static_cast<int>(i) * 2;
        if (pos == 78 || pos == 124 || pos == 1084) {
            EXPECT_EQ(after[i], 'X') << pos;
        } else if (pos != 1086 && pos != 1088) {
            EXPECT_EQ(after[i], before[i]) << pos;
        }
    }
}

TEST_F(EngineTest, AThirteenCharacterAmountKeepsItsDecimals) {
    Layout l = SmallInput();
    // Field 7 takes field 5's starting place but is 13 characters long and differs in its fifth
    // member, 3.
    l.fields[7] = {7, 42, 2, 13, 3, 3, ""};
    // A separate input and env on the widened layout, sharing the fixture's archives, marks and
    // return context.
    FakeInput wide(l);
    SectionEnv wide_env{wide, archives, marks, rc, test::FixedClock()};
    // Thirteen characters hold the sign, eight digits, the point and three decimals.
    wide.SetRight(42, 13, "-12345678.125");
    archives.ReadKey1(44);
    ApplyRule(wide_env, 44, Amount13(42, 328));
    // Read back with three decimals, the .125 survives.
    EXPECT_DOUBLE_EQ(archives.Rs(44).CampoDouble(328, 3, true), -12345678.125);
}

}  // namespace
}  // namespace xfr::transfer
