// Section RF on fake archives: every row of the RF tables, one case each,
// generated from the tables; then the phases of TrasferisciRF, the value
// filter's effect on the commits, the skip mark, the lock, the guards of the
// switches and of the blocked data, and the rows of RF-ALTA and RF-EROG.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "transfer/QUADROF_.hpp"
#include "transfer/fakes.hpp"
#include "transfer/section_fixture.hpp"

namespace xfr::transfer {
namespace {

using test::FakeArchives;
using test::FakeInput;
using test::FakeMarks;
using test::LoadLayout;

// Every archive the RF procedures read or write; the fixture prepares them all.
constexpr int kAllArchives[] = {1, 39, 63, 72, 88, 92, 128, 280, 302, 326};

class RfTest : public test::SectionFixture {
  protected:
    RfTest()
        : SectionFixture(kAllArchives),
          input(LoadLayout("TCO", kRfInput)),
          alta(LoadLayout("TCO", kRfAltaInput)),
          erog(LoadLayout("TCO", kRfErogInput)),
          env{input, archives, marks, rc, test::FixedClock()} {
        Fresh(0);
    }

    // A new return of the subject type: nothing stored, the front page and
    // the status record in their work areas as the run leaves them.
    void Fresh(int subject) {
        // Also clears the input line, so each case adds only what it sets.
        NewReturn(3, true);
        archives.SetInteger(1, kSubjectTypePosition, static_cast<int16_t>(subject));
        input.line().assign(input.line().size(), ' ');
    }

    // Both section switches default to "1".
    void Run(int subject, const std::string& s1 = "1", const std::string& s2 = "1") {
        TrasferisciRF(env, s1, s2, subject);
    }

    // An existing record of `archive` holding `text` at `position`.
    void Existing(int archive, int position = 0, const std::string& text = "I") {
        // Makes the stored record exist, so the run finds an existing record holding the text.
        archives.StoreText(archive, position, text);
    }

    FakeInput input;
    FakeInput alta;
    FakeInput erog;
    SectionEnv env;
};

// ---- One case per table row --------------------------------------------

// The input text a row is given, and what its target must hold afterwards.
struct RowValue {
    // The input put on the line, with the expected text for texts and the expected number for
    // amounts, integers and list integers.
    std::string input;
    std::string text;   // texts
    double number = 0;  // amounts, integers, list integers
};

// Amount row 205 gives "305", right-aligned in srcLen. Numeric text uses 10 + i % 80, so row 205
// gives "55"; other texts become "T" plus the row number, cut to srcLen. A code "7" is expected as
// "07", and a check "x" as "X".
RowValue ValueFor(const Rule& r, int i) {
    RowValue v;
    switch (r.shape) {
        case Shape::Amount:
            v.number = 100 + i;
            v.input = std::to_string(100 + i);
            v.input.insert(0, static_cast<std::size_t>(r.srcLen) - v.input.size(), ' ');
            break;
        case Shape::Text: {
            std::string t = r.numAscii ? std::to_string(10 + i % 80) : "T" + std::to_string(i);
            t.resize(std::min<std::size_t>(t.size(), static_cast<std::size_t>(r.srcLen)));
            v.input = v.text = t;
            break;
        }
        case Shape::Code:
            v.input = "7";
            v.text = "07";
            break;
        case Shape::Check:
            v.input = "x";
            v.text = "X";
            break;
        case Shape::Integer:
        case Shape::Combo:
            v.input = "3";
            v.number = 3;
            break;
        default:
            break;
    }
    return v;
}

// What a row's target holds in the stored record.
bool Holds(FakeArchives& archives, int archive, const Rule& r, const RowValue& v) {
    // A value counts as held only if the record was stored. Texts are compared trimmed.
    if (!archives.stored.count(archive)) return false;
    switch (r.shape) {
        case Shape::Amount:
            return archives.StoredDouble(archive, r.dst) == v.number;
        case Shape::Integer:
        case Shape::Combo:
            return archives.StoredInteger(archive, r.dst) == v.number;
        default:
            return Trim(archives.StoredText(archive, r.dst, r.dstLen)) == v.text;
    }
}

// Runs every row of `table` alone on a new return and checks where its value
// went: the record the subject's return keeps, or nowhere (the other model
// record); a value of a field that does not apply to the subject type is
// dropped and stops every commit.
void CheckRows(FakeArchives& archives, ReturnContext& rc, FakeInput& input, const std::string& name,
               const Table& table, int table_subject,
               const std::function<void(const Group&)>& run) {
    int cases = 0;
    for (std::size_t gi = 0; gi < table.size(); ++gi) {
        const Group& g = table[gi];
        for (std::size_t ri = 0; ri < g.rules.size(); ++ri) {
            const Rule& r = g.rules[ri];
            // Companion integers have no input of their own; they are checked with their amount
            // below.
            if (r.shape == Shape::PutInteger) continue;
            SCOPED_TRACE(testing::Message()
                         << name << " group " << gi << " row " << ri << " field " << r.srcField
                         << " " << r.src << " -> " << g.archive << "/" << r.dst);
            // gi * 100 + ri gives each row of a table its own value.
            const RowValue v = ValueFor(r, static_cast<int>(gi * 100 + ri));
            input.Set(r.src, v.input);
            run(g);
            ++cases;
            // Field flags say which subject types a field applies to: bit 1 for companies (subject
            // 0) and bit 2 for entities. A row with no source field counts as 3, both. Flags of 2
            // on a companies' return mean the value is dropped.
            const int bits = r.srcField ? input.Field(r.srcField).flags : 3;
            // Rows guarded by the other subject type are run on a return of theirs.
            const int subject = g.guard.subject >= 0 ? g.guard.subject : table_subject;
            const bool applies = (bits & (subject == 1 ? 2 : 1)) != 0;
            // Archives 72, 302, 92, 280, 326 and 128 are kept on either return. Archive 39 is kept
            // only on a companies' return and 63 only on an entities' return.
            const bool kept = g.archive == 72 || g.archive == 302 || g.archive == 92 ||
                              g.archive == 280 || g.archive == 326 || g.archive == 128 ||
                              (g.archive == 39 && subject != 1) ||
                              (g.archive == 63 && subject == 1);
            if (!applies) {
                EXPECT_FALSE(rc.ValuesCongruent);
                EXPECT_FALSE(archives.stored.count(g.archive)) << "written though dropped";
            } else if (kept) {
                EXPECT_TRUE(rc.ValuesCongruent);
                EXPECT_TRUE(Holds(archives, g.archive, r, v));
                // Amount guards: the companion 1 goes with the amount.
                for (const Rule& c : g.rules) {
                    // Each companion in the group must hold its fixed value next to the amount.
                    if (c.shape == Shape::PutInteger) {
                        EXPECT_EQ(archives.StoredInteger(g.archive, c.dst), c.value);
                    }
                }
            } else {
                EXPECT_TRUE(rc.ValuesCongruent);
                EXPECT_FALSE(archives.stored.count(g.archive)) << "the other model record";
            }
        }
    }
    EXPECT_GT(cases, 0) << name;
}

TEST_F(RfTest, EveryRowOfTheRfQuaTablesReachesItsTarget) {
    for (int subject : {0, 1}) {
        // The table, and the subjects its rows are run for (the rows guarded
        // by a subject type only for that one).
        const std::pair<std::string, const Table*> tables[] = {
            {"72", &RfTable72()},           {"options", &RfOpzioni()},
            {"model", &RfModello(subject)}, {"columns", &RfColonne(subject)},
            {"302", &RfTable302()},         {"92", &RfTable92()},
            {"280", &RfTable280()},
        };
        for (const auto& [name, table] : tables) {
            CheckRows(archives, rc, input, name + (subject ? " entities" : " companies"), *table,
                      subject, [&](const Group& g) {
                          // Fresh blanks the input, so the line set by CheckRows is saved and put
                          // back.
                          const std::string line = input.line();
                          Fresh(subject);
                          input.line() = line;
                          // A row guarded by the other subject type runs with that type in the
                          // front page and in the call. The type is then restored for the rest of
                          // the table.
                          if (g.guard.subject >= 0 && g.guard.subject != subject) {
                              // Not this subject's row: run it on its own.
                              archives.SetInteger(1, kSubjectTypePosition,
                                                  static_cast<int16_t>(g.guard.subject));
                              // A group guarded by S1Zero needs section switch 1 to be "0"; every
                              // other group runs with "1".
                              Run(g.guard.subject, g.guard.sw == Switch::S1Zero ? "0" : "1");
                              archives.SetInteger(1, kSubjectTypePosition,
                                                  static_cast<int16_t>(subject));
                          } else {
                              Run(subject, g.guard.sw == Switch::S1Zero ? "0" : "1");
                          }
                          // The line is blanked again, so the next row's value is the only one on
                          // it.
                          input.line().assign(input.line().size(), ' ');
                      });
        }
    }
}

TEST_F(RfTest, EveryRowOfTheRowFilesReachesItsRow) {
    struct RowFile {
        const char* name;
        const Table& table;
        FakeInput& line;
        int rows;
        void (*procedure)(SectionEnv&, int);
    } files[] = {{"RF-ALTA", RfAltaRow(), alta, kRfAltaRows, &TrasferisciRFAlta},
                 {"RF-EROG", RfErogRow(), erog, kRfErogRows, &TrasferisciRFErog}};
    for (const RowFile& f : files) {
        // Each row file gets its own environment on its line.
        SectionEnv row_env{f.line, archives, marks, rc, test::FixedClock()};
        CheckRows(archives, rc, f.line, f.name, f.table, 0, [&](const Group&) {
            const std::string line = f.line.line();
            Fresh(0);
            f.line.line() = line;
            f.procedure(row_env, 0);
            f.line.line().assign(f.line.line().size(), ' ');
            // The row as the stored record of its archive.
            ASSERT_EQ(archives.rows[f.rows].size(), 1u);
            // The row is copied in as the stored record so that Holds can read it.
            archives.stored[f.rows] = archives.rows[f.rows][0];
        });
    }
}

// ---- The phases ---------------------------------------------------------

// A line with one value in each phase's records.
void OneValueEach(FakeInput& in) {
    in.SetRight(9770, 12, "1000");   // 428 -> 72/8874
    in.SetRight(10270, 3, "5");      // 452 -> 63/120, 39/2954
    in.SetRight(10276, 12, "2000");  // 453 -> 63/124, 39/2958
    in.SetRight(12520, 12, "3000");  // 557 -> 302/46
    in.SetRight(12760, 12, "4000");  // 567 -> 92/102
    in.SetRight(12930, 12, "5000");  // 575 -> 280/894
}

TEST_F(RfTest, ACompanysNewReturnGetsItsModelRecordBeforeTheRfRecord) {
    OneValueEach(input);
    Run(0);
    EXPECT_EQ(rc.SectionStatus, 0);
    EXPECT_TRUE(rc.ValuesCongruent);
    std::vector<std::string> writes;
    for (const auto& e : archives.log)
        if (e.rfind("insert", 0) == 0 || e.rfind("update", 0) == 0) writes.push_back(e);
    // On a companies' return, record 39 is inserted before the RF record 72 and updated after it,
    // followed by 302, 92 and 280. No 63 is written.
    EXPECT_EQ(writes, (std::vector<std::string>{"insert 39", "insert 72", "update 39", "insert 302",
                                                "insert 92", "insert 280"}));
    EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 8874), 1000);
    EXPECT_EQ(archives.StoredInteger(39, 2954), 5);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(39, 2958), 2000);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(302, 46), 3000);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(92, 102), 4000);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(280, 894), 5000);
    EXPECT_FALSE(archives.stored.count(63));
    // The data origin of both records of the group that carry it.
    EXPECT_EQ(archives.StoredInteger(72, 38), 2);
    EXPECT_EQ(archives.StoredInteger(39, 38), 2);
    for (int pos : {144, 146, 78, 124, 1084}) EXPECT_EQ(archives.Text(88, pos, 1), "X") << pos;
    // The entities' flags in the status record stay blank.
    for (int pos : {310, 340}) EXPECT_EQ(archives.Text(88, pos, 1), " ") << pos;
    EXPECT_EQ(archives.Text(88, 3506, 8), "07032020");
    EXPECT_EQ(rc.TypeSlotA, 3);
    EXPECT_FALSE(rc.AreaForced);
    // No image is made on this path.
    EXPECT_TRUE(archives.images.empty());
}

TEST_F(RfTest, AnEntitysNewReturnGetsItsOwnModelRecordAndNoCompanysOne) {
    Fresh(1);
    OneValueEach(input);
    input.SetRight(10894, 12, "600");  // 481 -> 72/9126 on entities' returns
    Run(1);
    std::vector<std::string> writes;
    for (const auto& e : archives.log)
        if (e.rfind("insert", 0) == 0 || e.rfind("update", 0) == 0) writes.push_back(e);
    // On an entities' return, 63 takes the place of 39 and comes after 72.
    EXPECT_EQ(writes, (std::vector<std::string>{"insert 72", "insert 63", "insert 302", "insert 92",
                                                "insert 280"}));
    EXPECT_EQ(archives.StoredInteger(63, 120), 5);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(63, 124), 2000);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 9126), 600);
    // Record 63 has no data origin, so its position 38 stays 0.
    EXPECT_EQ(archives.StoredInteger(63, 38), 0);  // no data origin on 63
    for (int pos : {310, 340, 78, 124}) EXPECT_EQ(archives.Text(88, pos, 1), "X") << pos;
    for (int pos : {144, 146}) EXPECT_EQ(archives.Text(88, pos, 1), " ") << pos;
}

TEST_F(RfTest, ALockedRfRecordGives17AndChangesNothing) {
    OneValueEach(input);
    // An "X" at position 44 of an existing RF record is the lock.
    Existing(72, 44, "X");
    Existing(280, 894, "OLD");
    const auto before = archives.stored;
    const std::string status = archives.Record(88);
    Run(0);
    EXPECT_EQ(rc.SectionStatus, kStatusRfBlocked);
    // The stored records, the status record and the marks are all unchanged.
    EXPECT_EQ(archives.stored, before);
    EXPECT_EQ(archives.Record(88), status);
    EXPECT_TRUE(marks.marks.empty());
}

TEST_F(RfTest, TheSkipMarkTransfersArchive280OnlyOnACompanysReturn) {
    OneValueEach(input);
    // kRfSkipPosition is the skip mark. With records 72 and 39 existing, only archive 280 is
    // written.
    input.Set(kRfSkipPosition, "x");
    Existing(72, 0, "I");
    Existing(39, 0, "I");
    Run(0);
    EXPECT_TRUE(rc.ValuesCongruent);
    std::vector<std::string> writes;
    for (const auto& e : archives.log)
        if (e.rfind("insert", 0) == 0 || e.rfind("update", 0) == 0) writes.push_back(e);
    EXPECT_EQ(writes, (std::vector<std::string>{"insert 280"}));
    EXPECT_DOUBLE_EQ(archives.StoredDouble(280, 894), 5000);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 8874), 0);

    // On an entities' return the mark does not apply: it is dropped, and no
    // record of the group is written.
    Fresh(1);
    OneValueEach(input);
    // The entities' case uses an upper-case "X", also read as set.
    input.Set(kRfSkipPosition, "X");
    Run(1);
    // On an entities' return the mark is a dropped value and nothing of the group is stored.
    EXPECT_FALSE(rc.ValuesCongruent);
    for (int a : {39, 63, 72, 92, 280, 302}) EXPECT_FALSE(archives.stored.count(a)) << a;
}

TEST_F(RfTest, ADroppedValueStopsTheLaterCommitsAndKeepsTheEarlierOnes) {
    // 460 applies to entities only; it is read in phase 2, after the RF
    // record was committed.
    OneValueEach(input);
    // 10390 carries field 460, which applies to entities only.
    input.SetRight(10390, 12, "700");
    Run(0);
    EXPECT_FALSE(rc.ValuesCongruent);
    // The phase-1 RF record keeps its amount. Phase 2 and later are not committed, and only the
    // flag at 144 is set.
    EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 8874), 1000);
    EXPECT_EQ(archives.StoredInteger(39, 2954), 0) << "phase 2 not committed";
    for (int a : {63, 92, 280, 302}) EXPECT_FALSE(archives.stored.count(a)) << a;
    for (int pos : {146}) EXPECT_EQ(archives.Text(88, pos, 1), " ");
    EXPECT_EQ(archives.Text(88, 144, 1), "X");
    // On an entities' return, 489 (companies only) in phase 2.
    Fresh(1);
    OneValueEach(input);
    // The same holds in reverse: a companies-only field in phase 2 on an entities' return.
    input.SetRight(10998, 12, "800");  // 489, companies only, phase 2
    Run(1);
    EXPECT_FALSE(rc.ValuesCongruent);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 8874), 1000);
    EXPECT_FALSE(archives.stored.count(63));
}

TEST_F(RfTest, AZeroOrBlankValueNeverDropsAnything) {
    // A zero amount in a field that does not apply is not counted as a dropped value.
    input.SetRight(10390, 12, "0.00");  // entities only, but zero
    input.SetRight(9770, 12, "10");
    Run(0);
    EXPECT_TRUE(rc.ValuesCongruent);
    EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 8874), 10);
}

TEST_F(RfTest, SwitchesAndBlockedDataDecideTheGuardedFields) {
    // An existing RF record, so that the presence flags count.
    const struct {
        const char *s1, *s2;
        bool blocked, overridden;
        bool options, s2rows, guarded437, identity, address, f424, f642;
    } cases[] = {
        {"1", "1", false, false, true, true, true, true, true, true, true},
        {"0", "1", true, false, true, true, false, false, false, false, false},
        {"0", "1", true, true, true, true, false, false, true, false, false},
        {"2", "0", false, false, false, false, false, true, true, false, true},
        {"", "", false, false, false, false, false, true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s1 << "/" << c.s2 << c.blocked << c.overridden);
        Fresh(0);
        // The existing RF record makes the presence flags at 68 and 180 count.
        Existing(72);
        rc.DataBlocked = c.blocked;
        rc.BlockOverridden = c.overridden;
        // The flag at 68 with the code at 162 guards the identity, and the flag at 180 guards the
        // address.
        input.Set(68, "X");
        input.Set(70, "NAME");
        input.Set(162, "ABC123");
        input.Set(180, "X");
        input.Set(182, "H501");
        input.SetRight(320, 12, "21");     // 21 -> 2404
        input.SetRight(9674, 12, "424");   // 424 -> 7520
        input.SetRight(14506, 12, "642");  // 642 -> 7408
        // The check at 9962 goes with field 437.
        input.Set(9962, "X");
        input.SetRight(9964, 12, "437");   // 437 -> 9190
        input.SetRight(9988, 12, "438");   // 438 -> 9278
        input.SetRight(10132, 12, "444");  // 444 -> 9402
        Run(0, c.s1, c.s2);
        EXPECT_EQ(archives.StoredDouble(72, 2404) == 21, c.options);
        EXPECT_EQ(archives.StoredDouble(72, 9278) == 438, c.s2rows);
        EXPECT_EQ(archives.StoredDouble(72, 9402) == 444, c.s2rows);
        EXPECT_EQ(archives.StoredDouble(72, 9190) == 437, c.guarded437);
        EXPECT_EQ(Trim(archives.StoredText(72, 62, 46)) == "NAME", c.identity);
        EXPECT_EQ(Trim(archives.StoredText(72, 218, 4)) == "H501", c.address);
        EXPECT_EQ(archives.StoredDouble(72, 7520) == 424, c.f424);
        EXPECT_EQ(archives.StoredDouble(72, 7408) == 642, c.f642);
    }
}

TEST_F(RfTest, PresenceFlagsCountOnAnExistingRfRecordOnly) {
    const struct {
        bool existing;
        const char *flag, *code;
        bool written;
    } cases[] = {
        {false, " ", "      ", true},  // a new record is always filled
        {true, " ", "ABC123", false},
        {true, "x", "ABC123", true},
        {true, "X", "      ", false},  // the flag needs the code at 162
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.existing << c.flag << c.code);
        Fresh(0);
        if (c.existing) Existing(72);
        input.Set(68, c.flag);
        input.Set(70, "NAME");
        input.Set(162, c.code);
        input.SetRight(6026, 12, "261");  // guarded by 6024
        Run(0);
        EXPECT_EQ(Trim(archives.StoredText(72, 62, 46)) == "NAME", c.written);
        // Field 261 is written only on a new record, as its guard at 6024 is never set.
        EXPECT_EQ(archives.StoredDouble(72, 2388) == 261, !c.existing);
    }
}

TEST_F(RfTest, TheTwoColumnTableFollowsSectionSwitch1) {
    const struct {
        const char* s1;
        bool blocked;
        bool first, second, further, marks;
    } cases[] = {
        {"0", false, false, true, true, true},
        {"1", false, true, true, true, false},
        {"1", true, false, true, true, false},
        {"9", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s1 << c.blocked);
        Fresh(0);
        rc.DataBlocked = c.blocked;
        input.SetRight(452, 12, "26");    // first amount of the first row -> 39/50
        input.SetRight(476, 12, "27");    // its second amount -> 39/66
        input.SetRight(3528, 12, "156");  // second amount of the last row -> 39/1890
        input.SetRight(1750, 12, "81");   // a further row -> 39/1908
        input.SetRight(10998, 12, "1");   // keeps archive 39 written in any case
        // Switch 2 is "0" in every case, so only switch 1 and the block decide.
        Run(0, c.s1, "0");
        EXPECT_EQ(archives.StoredDouble(39, 50) == 26, c.first);
        EXPECT_EQ(archives.StoredDouble(39, 66) == 27, c.second);
        EXPECT_EQ(archives.StoredDouble(39, 1890) == 156, c.second);
        EXPECT_EQ(archives.StoredDouble(39, 1908) == 81, c.further);
        const auto f = marks.Fields(39);
        EXPECT_EQ(std::count(f.begin(), f.end(), 126) == 1, c.marks);
    }
}

TEST_F(RfTest, AGuardedAmountWritesItsCompanionOnlyWhenNotZero) {
    for (const char* amount : {"0", "150"}) {
        SCOPED_TRACE(amount);
        Fresh(0);
        // An existing record 72 holds the integer 5 at 8078, the companion of the amount at 7130.
        Existing(72, 8078, std::string("\x05\x00", 2));
        input.SetRight(7130, 12, amount);
        input.SetRight(9770, 12, "1");
        Run(0);
        const bool zero = std::string(amount) == "0";
        // A zero amount leaves the companion at 5 and makes no mark 629. A non-zero amount writes
        // companion 1, the amount and one mark 629.
        EXPECT_EQ(archives.StoredInteger(72, 8078), zero ? 5 : 1);
        EXPECT_DOUBLE_EQ(archives.StoredDouble(72, 8082), zero ? 0 : 150);
        const auto f = marks.Fields(72);
        EXPECT_EQ(std::count(f.begin(), f.end(), 629), zero ? 0 : 1);
    }
}

TEST_F(RfTest, MarksFollowTheTablesInCallOrder) {
    // On a new companies' return with both switches "1" every group runs.
    input.SetRight(7130, 12, "1");
    input.SetRight(7154, 12, "1");
    input.SetRight(9770, 12, "1");
    // Archive 39 exists once phase 1 has written it: its presence flags.
    for (int flag : {11022, 12274, 12492}) input.Set(flag, "X");
    input.SetRight(10998, 12, "1");  // archive 39 changed: its commit marks the data origin
    // Switch 1 "0" leaves out the groups guarded by S1One, which is why marks_of skips them.
    Run(0, "0", "1");
    // Gathers, in table order, the marks of every group on the archive, except those guarded by
    // S1One.
    auto marks_of = [](std::initializer_list<const Table*> tables, int archive) {
        std::vector<int> out;
        for (const Table* t : tables)
            for (const Group& g : *t)
                if (g.archive == archive && g.guard.sw != Switch::S1One)
                    out.insert(out.end(), g.marks.begin(), g.marks.end());
        return out;
    };
    std::vector<int> want72 = marks_of({&RfTable72(), &RfOpzioni()}, 72);
    want72.push_back(7);  // the data origin, at the commit
    EXPECT_EQ(marks.Fields(72), want72);
    std::vector<int> want39 = marks_of({&RfModello(0), &RfColonne(0)}, 39);
    want39.push_back(7);
    EXPECT_EQ(marks.Fields(39), want39);
    // The marks of 302 and 92 are listed as literal lists.
    EXPECT_EQ(marks.Fields(302), (std::vector<int>{8, 9, 10, 11, 12, 13, 15, 18, 16, 19}));
    EXPECT_EQ(marks.Fields(92), (std::vector<int>{13, 15, 16, 36, 30, 34, 35}));
    EXPECT_EQ(marks.Fields(280), marks_of({&RfTable280()}, 280));
}

TEST_F(RfTest, Archive280KeepsItsIsaBlockWhileTheStatusRecordSaysSo) {
    for (const char* status : {" ", "X"}) {
        Fresh(0);
        // Position 1066 of the status record decides whether the ISA block of archive 280 is
        // written.
        archives.SetText(88, 1066, 1, false, status);
        input.SetRight(14204, 12, "629");  // -> 1468, under the status test
        input.SetRight(14300, 12, "633");  // -> 1612, always
        TrasferisciRF280(env, 0);
        // A blank status writes 629 at 1468; an "X" leaves it 0. The amount at 1612 is written
        // either way.
        EXPECT_DOUBLE_EQ(archives.StoredDouble(280, 1468), *status == ' ' ? 629 : 0) << status;
        EXPECT_DOUBLE_EQ(archives.StoredDouble(280, 1612), 633);
        // The parents are created first, the RF record with its data origin.
        EXPECT_EQ(archives.StoredInteger(72, 38), 2);
        EXPECT_TRUE(archives.stored.count(39));
    }
}

TEST_F(RfTest, AnUnchangedGroupIsNotWrittenButStamped) {
    OneValueEach(input);
    Run(0);
    archives.log.clear();
    // The status work area is zeroed, so flags from the first run cannot be mistaken for flags of
    // the second.
    archives.Rs(88).SetValue(
        std::string(static_cast<std::size_t>(archives.Rs(88).LenTable()), '\0'));
    Run(0);
    std::vector<std::string> writes;
    for (const auto& e : archives.log)
        if (e.rfind("insert", 0) == 0 || e.rfind("update", 0) == 0) writes.push_back(e);
    EXPECT_TRUE(writes.empty()) << writes.front();
    // With no group changed, the status flags are not set again, while the stamp at 3522 is
    // written.
    for (int pos : {144, 146, 78, 124}) EXPECT_EQ(archives.Text(88, pos, 1), " ") << pos;
    EXPECT_EQ(archives.Text(88, 3522, 6), "090501");
}

TEST_F(RfTest, TheForceDataCheckBoxesEnableTheMergeOfTheirRecords) {
    OneValueEach(input);
    // The force-data checks sit at 42 on 72, 46 on 39 and 190 on 302. Each record with its check
    // set is merged once, and the others are not merged.
    Existing(72, 42, "X");
    Existing(39, 46, "X");
    Existing(302, 190, "X");
    Run(0);
    const auto& log = archives.log;
    for (const char* m : {"merge 72", "merge 39", "merge 302"})
        EXPECT_EQ(std::count(log.begin(), log.end(), m), 1) << m;
    for (const char* m : {"merge 92", "merge 280", "merge 63"})
        EXPECT_EQ(std::count(log.begin(), log.end(), m), 0) << m;
}

// ---- Rows ---------------------------------------------------------------

TEST_F(RfTest, AnAltaLineAddsOneRowUnderTheReturnsRecords) {
    // The row procedures take an environment on their own line.
    SectionEnv row_env{alta, archives, marks, rc, test::FixedClock()};
    alta.Set(66, "01012019");
    alta.SetRight(82, 12, "1500");
    TrasferisciRFAlta(row_env, 0);
    alta.Set(66, "02022019");
    TrasferisciRFAlta(row_env, 0);
    ASSERT_EQ(archives.rows[326].size(), 2u);
    // The second row is copied in as the stored record 326 to read its fields.
    archives.stored[326] = archives.rows[326][1];
    EXPECT_EQ(archives.StoredInteger(326, kRfAltaOriginPosition), kRfAltaOrigin);
    EXPECT_EQ(archives.StoredText(326, 52, 8), "02022019");
    EXPECT_DOUBLE_EQ(archives.StoredDouble(326, 68), 1500);
    // The parents were created by the first row, the RF record with its
    // data origin; no value filter.
    std::vector<std::string> inserts;
    for (const auto& e : archives.log)
        if (e.rfind("insert", 0) == 0) inserts.push_back(e);
    // Only the first row creates the parents. Each row appends to 326 through its own insert.
    EXPECT_EQ(inserts, (std::vector<std::string>{"insert 72", "insert 39", "insert row 326",
                                                 "insert row 326"}));
    EXPECT_EQ(archives.StoredInteger(72, 38), 2);
    // The data origin is marked on 72 once for each row.
    EXPECT_EQ(marks.Fields(72), (std::vector<int>{7, 7}));
    for (int pos : {144, 78, 124, 1084}) EXPECT_EQ(archives.Text(88, pos, 1), "X") << pos;
    EXPECT_EQ(rc.TypeSlotA, 3);

    // An empty line adds no row.
    alta.line().assign(alta.line().size(), ' ');
    // A blank line adds no row.
    TrasferisciRFAlta(row_env, 0);
    EXPECT_EQ(archives.rows[326].size(), 2u);
}

TEST_F(RfTest, AnErogLineOnALockedRfAddsNothing) {
    SectionEnv row_env{erog, archives, marks, rc, test::FixedClock()};
    erog.Set(66, "12345678901");
    erog.SetRight(88, 12, "250");
    // A locked RF record stops the row with the blocked status, and no row list is made.
    Existing(72, 44, "X");
    const auto before = archives.stored;
    TrasferisciRFErog(row_env, 1);
    EXPECT_EQ(rc.SectionStatus, kStatusRfBlocked);
    EXPECT_TRUE(archives.rows.empty());
    EXPECT_EQ(archives.stored, before);

    // The status is reset by hand before the second run.
    rc.SectionStatus = 0;
    // A blank at 44 unlocks the existing RF record.
    Existing(72, 44, " ");
    TrasferisciRFErog(row_env, 1);
    ASSERT_EQ(archives.rows[128].size(), 1u);
    archives.stored[128] = archives.rows[128][0];
    EXPECT_EQ(archives.StoredInteger(128, kRfErogOriginPosition), kRfErogOrigin);
    EXPECT_EQ(archives.StoredText(128, 44, 11), "12345678901");
    EXPECT_DOUBLE_EQ(archives.StoredDouble(128, 66), 250);
    // Position 310 is the entities' flag, set because subject 1 is passed.
    EXPECT_EQ(archives.Text(88, 310, 1), "X");  // entities' own position
}

TEST_F(RfTest, RfBloccatoReadsTheLockAndLeavesTheAreaEmpty) {
    // False when no RF record exists.
    EXPECT_FALSE(RfBloccato(archives));
    Existing(72, 44, "X");
    EXPECT_TRUE(RfBloccato(archives));
    // After the check, the work area of 72 reads blank at the lock position, even though the
    // stored record is locked.
    EXPECT_EQ(archives.Text(72, 44, 1), " ");
}

}  // namespace
}  // namespace xfr::transfer
