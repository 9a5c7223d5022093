// The IRAP sections on fake archives: every row of the IC, IE, IS and IR
// tables, one case each, generated from the tables; then the lock, the
// negative amounts, the amount with its code, the model combo, the "unless"
// flags, the blocked data, the marks and the rows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "transfer/QUAIRAP_.hpp"
#include "transfer/fakes.hpp"
#include "transfer/section_fixture.hpp"

namespace xfr::transfer {
namespace {

using test::FakeArchives;
using test::FakeInput;
using test::FakeMarks;
using test::LoadLayout;

constexpr int kArchives[] = {1, 40, 49, 50, 88, 135, 281, 290};

// Fixture with one fake input per IRAP layout, all loaded from the "TCO" layout set, and a list of
// the negative amounts that transfers report; the constructor calls Fresh(0), so each test starts
// on a subject-0 return with blank lines.
class IrapTest : public test::SectionFixture {
  protected:
    IrapTest()
        : SectionFixture(kArchives),
          ic1(LoadLayout("TCO", kIcInput)),
          ic2(LoadLayout("TCO", kIc2Input)),
          ie(LoadLayout("TCO", kIeInput)),
          ir(LoadLayout("TCO", kIrInput)),
          is(LoadLayout("TCO", kIsInput)),
          isexp(LoadLayout("TCO", kIsExpInput)) {
        Fresh(0);
    }

    // Starts a new return and clears the reported negatives. Writes the subject type into archive
    // 1; the tests use 0 with IC and IC2 and 1 with IE and IR. Then blanks every input line.
    void Fresh(int subject) {
        NewReturn(3, true);
        negatives.clear();
        archives.SetInteger(1, kSubjectTypePosition, static_cast<int16_t>(subject));
        // Lines are blanked in place, keeping their length, so the positions later written by Set
        // and SetRight still fall inside the line.
        for (FakeInput* in : {&ic1, &ic2, &ie, &ir, &is, &isexp})
            in->line().assign(in->line().size(), ' ');
    }

    // A new environment is built for each call; it shares the fixture's archives, marks and rc, so
    // effects build up until Fresh.
    SectionEnv Env(FakeInput& in) {
        return SectionEnv{in, archives, marks, rc, test::FixedClock()};
    }

    // The callback appends each (layout, field) pair in report order; the negative-amount test
    // expects pairs such as (kIcInput, 9).
    NegativeReport Report() {
        return [this](int a, int f) { negatives.emplace_back(a, f); };
    }

    // The run's IRAP transaction around a transfer and marking procedure.
    using Proc = std::function<void(SectionEnv&, bool)>;
    // Runs a section as one IRAP transaction. It clears the record area and reads the key; nuovo
    // is true when no record exists. The transfer runs first. If it sets the section status to
    // kStatusIrapBlocked, marking and writing are both skipped. Otherwise the record is marked,
    // then inserted when new or updated when old, but only if Changed reports a difference. The
    // final reset keeps one section's record data out of the next call.
    void Irap(FakeInput& in, const Proc& transfer, const Proc& mark) {
        SectionEnv env = Env(in);
        archives.ResetArea(kIrapRecord);
        const bool nuovo = !archives.ReadKey1(kIrapRecord);
        transfer(env, nuovo);
        // The status is read after the transfer, so only a transfer can block its own marking.
        const bool locked = rc.SectionStatus == kStatusIrapBlocked;
        if (!locked) mark(env, nuovo);
        if (!locked && archives.Changed(kIrapRecord, false)) {
            if (nuovo) {
                archives.Insert(kIrapRecord);
            } else {
                archives.Update(kIrapRecord);
            }
        }
        archives.ResetArea(kIrapRecord);
    }
    // IC1 and IE pass the fixture's Report, so their negatives land in `negatives`; IC2 reports
    // none.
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
    // IS-EXP, IS rows and IR rows bypass the Irap wrapper. Any key read, lock check and write
    // comes from the section function itself; the lock test expects IS-EXP and IS-QUA to set the
    // blocked status on their own.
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
        // The lookup supplies the description written beside the region code; the IR test expects
        // "REGIONE 07" for code 7.
        TrasfIrRighe(env, [](const std::string& code) { return "REGIONE " + code; });
    }

    // Reads an amount back from an archive's stored record, three decimals unless told otherwise.
    double Stored(int archive, int iPrg, int dec = 3) {
        return archives.StoredDouble(archive, iPrg, dec);
    }

    FakeInput ic1, ic2, ie, ir, is, isexp;
    std::vector<std::pair<int, int>> negatives;
};

// ---- One case per table row --------------------------------------------

struct RowValue {
    // Text typed into the input line at the rule's source.
    std::string input;
    // Expected trimmed text at the destination, for non-amount shapes.
    std::string text;
    // Expected amount at the destination, for Amount rules.
    double number = 0;
};

// Builds a distinct value per rule from its index i. For an Amount with dec 3 and srcLen 15, i =
// 203 gives 303.125, typed as "303.125" with 8 leading spaces. With dec 0 and srcLen 12, i = 5
// gives "105", right-aligned in 12 characters.
RowValue ValueFor(const Rule& r, int i) {
    RowValue v;
    switch (r.shape) {
        case Shape::Amount: {
            // 15-character amounts keep three decimals; the others are whole.
            char buf[32];
            v.number = r.dec == 3 && r.srcLen >= 12 ? 100 + i + 0.125 : 100 + i;
            std::snprintf(buf, sizeof buf, r.dec == 3 && r.srcLen >= 12 ? "%.3f" : "%.0f",
                          v.number);
            v.input = buf;
            // Left padding right-aligns the amount in its source field, as SetRight does elsewhere
            // in these tests.
            v.input.insert(0, static_cast<std::size_t>(r.srcLen) - v.input.size(), ' ');
            break;
        }
        // A one-digit code is expected back zero-padded to two characters.
        case Shape::Code:
            v.input = "7";
            v.text = "07";
            break;
        case Shape::Text:
            // Text is cut to the source width; i = 102 with srcLen 2 gives "T1".
            v.input = v.text =
                ("T" + std::to_string(i)).substr(0, static_cast<std::size_t>(r.srcLen));
            break;
        // A lowercase check mark is expected stored as uppercase "X".
        case Shape::Check:
            v.input = "x";
            v.text = "X";
            break;
        // Any other shape types nothing and expects empty text and amount 0.
        default:
            break;
    }
    return v;
}

// Decodes a record by copying it into the scratch slot -1 and reading it with the normal stored
// accessors. Amounts are compared exactly at three decimals; everything else is compared as
// trimmed text of the destination length.
bool Holds(FakeArchives& a, const std::string& record, int archive, const Rule& r,
           const RowValue& v) {
    a.stored[-1] = record;
    (void)archive;
    switch (r.shape) {
        case Shape::Amount:
            return a.StoredDouble(-1, r.dst, 3) == v.number;
        default:
            return Trim(a.StoredText(-1, r.dst, r.dstLen)) == v.text;
    }
}

// Every row of an IRAP table alone on a new IRAP record; the guards' flags
// are set so that each row runs.
void CheckIrapRows(IrapTest& t, FakeArchives& archives, FakeInput& in, const std::string& name,
                   const IrapTable& table, const std::function<void()>& run) {
    // Runs each rule of each step alone. PutInteger rules are skipped because they have no source
    // field to type into.
    int cases = 0;
    for (std::size_t si = 0; si < table.size(); ++si) {
        const Group& g = table[si].group;
        for (std::size_t ri = 0; ri < g.rules.size(); ++ri) {
            const Rule& r = g.rules[ri];
            if (r.shape == Shape::PutInteger) continue;
            SCOPED_TRACE(testing::Message() << name << " step " << si << " row " << ri << " "
                                            << r.src << " -> " << r.dst);
            (void)t;
            // The line is saved and restored after each case, so the input is unchanged once the
            // loop ends.
            const std::string keep = in.line();
            in.line().assign(in.line().size(), ' ');
            // A negative guard flag means the step is unguarded; otherwise "X" opens its guard so
            // the row runs.
            if (g.guard.flag >= 0) in.Set(g.guard.flag, "X");
            // si * 100 + ri keeps values from different steps and rows apart, so a value landing
            // at the wrong destination is caught.
            const RowValue v = ValueFor(r, static_cast<int>(si * 100 + ri));
            in.Set(r.src, v.input);
            // Erasing the stored record means the assertion below can only see what this run
            // wrote.
            archives.stored.erase(kIrapRecord);
            run();
            ++cases;
            ASSERT_TRUE(archives.stored.count(kIrapRecord)) << "nothing written";
            EXPECT_TRUE(Holds(archives, archives.stored.at(kIrapRecord), kIrapRecord, r, v));
            // Position 42 of the IRAP record is expected to hold 2 after every row. The IS-row
            // test expects the same value on a record that the row creates.
            EXPECT_EQ(archives.StoredInteger(kIrapRecord, 42), 2) << "origin";
            in.line() = keep;
        }
    }
    // Fails if a table produced no case, which would make the loop pass vacuously.
    EXPECT_GT(cases, 0) << name;
}

TEST_F(IrapTest, EveryRowOfTheIcAndIeTablesReachesTheIrapRecord) {
    CheckIrapRows(*this, archives, ic1, "IC-SOC", IrapTableIC1(), [&] { IC1(); });
    CheckIrapRows(*this, archives, ic2, "IC2-SOC", IrapTableIC2(), [&] { IC2(); });
    // The "after" tables run through the same IC2 and IE calls as the main tables.
    CheckIrapRows(*this, archives, ic2, "IC2-SOC after", IrapTableIC2After(), [&] { IC2(); });
    CheckIrapRows(*this, archives, ie, "IE-ENTI", IrapTableIE(), [&] { IE(); });
    CheckIrapRows(*this, archives, ie, "IE-ENTI after", IrapTableIEAfter(), [&] { IE(); });
}

// Each IS-EXP rule runs on a fresh return. Groups guarded by subject 1 get subject 1 and tipo 1;
// every other group gets 0. Every rule is checked, including PutInteger ones.
TEST_F(IrapTest, EveryRowOfIsExpReachesTheIrapRecord) {
    int cases = 0;
    for (std::size_t gi = 0; gi < IsExpTable().size(); ++gi) {
        const Group& g = IsExpTable()[gi];
        for (std::size_t ri = 0; ri < g.rules.size(); ++ri) {
            const Rule& r = g.rules[ri];
            SCOPED_TRACE(testing::Message() << "IS-EXP " << r.src << " -> " << r.dst);
            Fresh(g.guard.subject == 1 ? 1 : 0);
            const RowValue v = ValueFor(r, static_cast<int>(gi * 100 + ri));
            isexp.Set(r.src, v.input);
            IsExp(g.guard.subject == 1 ? 1 : 0);
            ++cases;
            ASSERT_TRUE(archives.stored.count(kIrapRecord));
            EXPECT_TRUE(Holds(archives, archives.stored.at(kIrapRecord), 40, r, v));
        }
    }
    EXPECT_GT(cases, 0);
}

// The rows of the row files: one input line, one row.
void CheckRowTable(FakeArchives& archives, FakeInput& in, const std::string& name,
                   const Table& table, int rows, const std::function<void()>& fresh,
                   const std::function<void()>& run) {
    int cases = 0;
    for (std::size_t gi = 0; gi < table.size(); ++gi) {
        const Group& g = table[gi];
        for (std::size_t ri = 0; ri < g.rules.size(); ++ri) {
            const Rule& r = g.rules[ri];
            if (r.shape == Shape::PutInteger) continue;
            SCOPED_TRACE(testing::Message() << name << " " << r.src << " -> " << r.dst);
            fresh();
            const RowValue v = ValueFor(r, static_cast<int>(gi * 100 + ri));
            in.Set(r.src, v.input);
            run();
            ++cases;
            // Exactly one row is expected, so fresh() must leave no rows from the previous case.
            ASSERT_EQ(archives.rows[rows].size(), 1u) << "one row";
            EXPECT_TRUE(Holds(archives, archives.rows[rows][0], rows, r, v));
            for (const Rule& c : g.rules) {
                if (c.shape == Shape::PutInteger) {
                    // The constants are checked on every case's row, not once per group.
                    archives.stored[-1] = archives.rows[rows][0];
                    EXPECT_EQ(archives.StoredInteger(-1, c.dst), c.value);
                }
            }
        }
    }
    EXPECT_GT(cases, 0) << name;
}

// IS-QUA rows run on subject 0 and IR-PUBBL rows on subject 1.
TEST_F(IrapTest, EveryRowOfIsQuaAndIrPubblReachesItsRow) {
    CheckRowTable(
        archives, is, "IS-QUA", IsRowTable(), kIsRows, [&] { Fresh(0); }, [&] { IsRow(); });
    CheckRowTable(
        archives, ir, "IR-PUBBL", IrRowTable(), kIrRows, [&] { Fresh(1); }, [&] { IrRow(); });
}

// ---- The lock ------------------------------------------------------------

TEST_F(IrapTest, ALockedIrapRecordGives19AndChangesNothing) {
    // Marks the record as locked and snapshots it. Every input then gets a nonzero amount, so any
    // read or write would show up in the checks below.
    archives.StoreText(kIrapRecord, kIrapLockPosition, "X");
    const std::string before = archives.stored.at(kIrapRecord);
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
        // The status is reset before each call, so each expectation sees only that call's blocked
        // status.
        rc.SectionStatus = 0;
        call();
        EXPECT_EQ(rc.SectionStatus, kStatusIrapBlocked);
        EXPECT_EQ(archives.stored.at(kIrapRecord), before);
        EXPECT_TRUE(marks.marks.empty());
        EXPECT_TRUE(negatives.empty()) << "nothing read, nothing reported";
        EXPECT_TRUE(archives.rows[kIsRows].empty());
    }
    // After all calls the record still reads as locked.
    EXPECT_TRUE(IrapBloccato(archives));
}

// ---- Negative amounts ------------------------------------------------------

TEST_F(IrapTest, ANegativeAmountIsWrittenAndReportedUnderItsSourceField) {
    // Source 66 is written to position 74 and reported as field 9 of the IC layout. Source 90 is
    // written but has no field to report.
    ic1.SetRight(66, 12, "-150");
    ic1.SetRight(90, 12, "-20");  // no field number: written, not reported
    IC1();
    EXPECT_EQ(Stored(40, 74), -150);
    EXPECT_EQ(Stored(40, 90), -20);
    ASSERT_EQ(negatives.size(), 1u);
    EXPECT_EQ(negatives[0], std::make_pair(kIcInput, 9));

    // Fresh clears the IC1 report. The two IE negatives are reported in the order fields 13 and
    // 22.
    Fresh(1);
    ie.SetRight(140, 12, "-1");
    ie.SetRight(356, 12, "-2");
    IE();
    EXPECT_EQ(negatives, (std::vector<std::pair<int, int>>{{kIeInput, 13}, {kIeInput, 22}}));
}

// ---- The amount with its code -------------------------------------------

TEST_F(IrapTest, TheAmountWithItsCodeFollowsField219AndTheStatusRecord) {
    // Each case sets the amount (IC2 at 1126, IE at 1428), the combo at position 2770 that the
    // names call field 219, and archive 88's flag at 1090. For example, "zero, field 219 holds 1"
    // keeps the earlier 777 at 2774, leaves the combo at 1 and marks nothing.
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
            // Builds an existing record with 777 at 2774 and the case's combo. The copy into
            // stored makes the run read these values as already on file.
            archives.StoreText(kIrapRecord, 0, "I");
            archives.Load(kIrapRecord);
            archives.SetDouble(40, 2774, 0, false, 777);
            archives.SetInteger(40, 2770, c.combo_before);
            archives.stored[40] = archives.Record(40);
            if (c.status_x) archives.SetText(88, 1090, 1, false, "X");
            FakeInput& in = entity ? ie : ic2;
            in.SetRight(entity ? 1428 : 1126, 12, c.amount);
            entity ? IE() : IC2();
            EXPECT_EQ(Stored(40, 2774), c.expect_2774);
            EXPECT_EQ(archives.StoredInteger(40, 2770), c.expect_combo);
            std::vector<int> got;
            // Only marks 219 and 220 are compared, and in call order: a nonzero amount marks 220
            // before 219.
            for (int f : marks.Fields(40))
                if (f == 219 || f == 220) got.push_back(f);
            EXPECT_EQ(got, c.expect_marks);
        }
    }
}

// ---- IC2's model combo and the "unless" flags ----------------------------

TEST_F(IrapTest, TheModelComboOfIc2) {
    // The model combo at position 54 comes from which IC2 amounts are present. With none it is 1;
    // with 978 alone, 2; with 978 plus 930, or 954 alone, 9.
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

TEST_F(IrapTest, TheBlockFlagKeepsPosition3078OfAnExistingRecordOnly) {
    struct Case {
        FakeInput* in;
        int flag, src;
        bool existing;
        const char* mark;
        double expect;
    };
    // Flag and source are at 1174 and 1176 for IC2, and 1476 and 1478 for IE. The earlier 55 at
    // 3078 survives only on an existing record with flag "x". A new record takes 66 whatever the
    // flag says.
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
                // A second amount is changed so the record differs and is written even when 3078
                // is kept.
                in.SetRight(entity ? 1502 : 1200, 12, "1");  // something else changes
                entity ? IE() : IC2();
                const bool kept = existing && std::string(m) == "x";
                EXPECT_EQ(Stored(40, 3078), kept ? 55 : 66);
            }
        }
    }
}

// The line with presence flag 1026 and amount 1028 writes 2322 and marks 188 unless data is
// blocked and not overridden. The 1078 amount, with its flag 1076 blank on an existing record,
// writes nothing at 2534 and gives no mark 202.
TEST_F(IrapTest, PresenceFlagsAndBlockedDataGuardTheLinesOfStep7) {
    for (bool blocked : {false, true}) {
        for (bool overridden : {false, true}) {
            Fresh(0);
            archives.StoreText(kIrapRecord, 0, "I");
            rc.DataBlocked = blocked;
            // An override is only set together with a block, so the case "not blocked but
            // overridden" never arises.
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

// The amount at 380 always reaches 6514. The amount at 410 reaches 6530, marks 481 and writes "X"
// at 5896 only when the flag at 138 is "x"; otherwise 6530 stays 0 and 5896 stays blank.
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
    // On blank input, marks come out in the tables' call order; each section starts after Fresh,
    // so the lists do not mix.
    IC1();
    EXPECT_EQ(marks.Fields(40),
              (std::vector<int>{9, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 26}));
    Fresh(0);
    // IC2 here includes both 188 and 202, whereas the blocked-data test on an existing record gets
    // only 188.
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
    // One IS-EXP amount yields the whole sequence of marks below, starting with 474.
    isexp.SetRight(186, 12, "5");
    IsExp(1);
    EXPECT_EQ(marks.Fields(40), (std::vector<int>{474, 218, 220, 222, 221, 223, 226, 224, 225, 228,
                                                  229, 230, 231, 232, 233, 235, 239}));
}

// ---- Sections IS and IR ------------------------------------------------------

TEST_F(IrapTest, IsExpOnACompanysReturnLeavesPosition6458AndFlags142) {
    // With tipo 0, the amount at 186 does not reach 6458, while 78 reaches 2774. Archive 88 gets
    // flags 142 and 124 but not 298, and rc.TypeSlotB becomes 3.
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

// The IS row finds no IRAP record, so it first inserts one with 2 at position 42. The log must
// show "insert 40" before the row insert into 290. The row carries 1 at 116, and only mark 9 is
// set.
TEST_F(IrapTest, AnIsRowOnAReturnWithoutIrapRecordCreatesItFirst) {
    is.Set(66, "ABCDEF");
    is.SetRight(98, 12, "300");
    IsRow();
    ASSERT_TRUE(archives.stored.count(40));
    EXPECT_EQ(archives.StoredInteger(40, 42), 2);
    ASSERT_EQ(archives.rows[kIsRows].size(), 1u);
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

// Amounts 148 and 172 (stored at 150 and 166) are dropped whenever data is blocked, even with an
// override. Amount 196 (stored at 322) follows the override. Amount 244 (stored at 198) is always
// written.
TEST_F(IrapTest, IrRowsFollowBlockedDataAndTheirAmountGuard) {
    for (bool blocked : {false, true}) {
        for (bool overridden : {false, true}) {
            Fresh(1);
            rc.DataBlocked = blocked;
            rc.BlockOverridden = blocked && overridden;
            ir.SetRight(116, 4, "0000");
            ir.SetRight(148, 12, "1");
            ir.SetRight(172, 12, "2");
            ir.SetRight(196, 12, "3");
            ir.SetRight(244, 12, "4");
            ir.Set(100, "7");
            IrRow();
            ASSERT_EQ(archives.rows[kIrRows].size(), 1u);
            archives.stored[-1] = archives.rows[kIrRows][0];
            EXPECT_EQ(Stored(-1, 150), blocked ? 0 : 1);
            EXPECT_EQ(Stored(-1, 166), blocked ? 0 : 2);
            EXPECT_EQ(Stored(-1, 322), !blocked || overridden ? 3 : 0);
            EXPECT_EQ(Stored(-1, 198), 4);
            // A code of "0000" at 116 leaves position 302 at 0.
            EXPECT_EQ(archives.StoredInteger(-1, 302), 0) << "0000 writes nothing";
            EXPECT_EQ(archives.StoredText(-1, 48, 2), "07");
            EXPECT_EQ(Trim(archives.StoredText(-1, 52, 25)), "REGIONE 07");
            // The parent, new, got its combo field 7 = 1 and went first.
            EXPECT_EQ(archives.StoredInteger(49, 38), 1);
            EXPECT_EQ(archives.Text(88, 298, 1), "X");
        }
    }
    // A blank IR line creates neither a row nor the parent record in archive 49.
    Fresh(1);
    IrRow();  // a blank line writes no row
    EXPECT_TRUE(archives.rows[kIrRows].empty());
    EXPECT_FALSE(archives.stored.count(49));
}

TEST(IrapBounds, TheRowsOfEachEntityKind) {
    // Kind 0 gives archive 50 and a single key, since the lower and upper bounds are equal. Kind 1
    // gives archive 281 and a range whose bounds differ only in a 0000-to-9999 span.
    const IrRowBounds zero = IrBounds("12", 0);
    EXPECT_EQ(zero.rows, 50);
    EXPECT_EQ(zero.lower, "0012049050");
    EXPECT_EQ(zero.upper, "0012049050");
    const IrRowBounds one = IrBounds("123456", 1);
    EXPECT_EQ(one.rows, 281);
    EXPECT_EQ(one.lower, "34561350000281");
    EXPECT_EQ(one.upper, "34561359999281");
}

}  // namespace
}  // namespace xfr::transfer
