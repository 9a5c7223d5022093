// Section AC on fake archives that keep the AC rows (81) and AC-For rows (82)
// as row lists and find them by their key-2 parts: every column of the input
// lines at the place the rule list names; the rows made once, the amounts
// updated, the AC row made with an AC-For row, the province names.
#include "transfer/section_ac.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "transfer/fakes.hpp"
#include "transfer/section_rows.hpp"

namespace xfr::transfer {
namespace {

using test::FakeArchives;
using test::FakeInput;
using test::FakeMarks;
using test::LoadLayout;

// Rows keep, like the archive, the return number (byte 12), "081"/"082" and,
// for 81, the row number (byte 19); 82 rows keep their AC row's key part.
class AcArchives : public FakeArchives {
  public:
    // A new row gets its key bytes stamped: an AC row takes the return number from position 24 of
    // archive 1 at byte 12, "081" at 16 and a four-digit row number at 19; an AC-For row copies
    // bytes 12 to 22 of the current AC row and puts "082" at 23, so it belongs to whichever AC row
    // was last loaded or made.
    void NewRow(int archive) override {
        FakeArchives::NewRow(archive);
        std::string rec = Rs(archive).Value();
        if (archive == kAcRow) {
            char row[16];
            // The number is one more than the rows already kept: the first AC row gets "0001", the
            // third "0003".
            std::snprintf(row, sizeof row, "%04d", static_cast<int>(rows[kAcRow].size()) + 1);
            rec.replace(12, 4, Rs(1).CampoString(24, 4, false));
            rec.replace(16, 3, "081");
            rec.replace(19, 4, row);
        } else {
            rec.replace(12, 11, Rs(kAcRow).Value().substr(12, 11));
            rec.replace(23, 3, "082");
        }
        Rs(archive).SetValue(rec);
        Rs(archive).SetAreaUpd(false);
    }
    // Only key 2 is expected. Byte 39 is position 78, where an AC row keeps its fiscal code, and
    // byte 68 is position 136, the AC-For row's code: an AC row is found by return number, "081"
    // and code, an AC-For row by its AC row's key part, "082" and its code.
    bool ReadKey(int archive, int key, const std::string& value) override {
        EXPECT_EQ(key, 2);
        auto& list = rows[archive];
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string& r = list[i];
            const std::string k = archive == kAcRow ? r.substr(12, 7) + r.substr(39, 16)
                                                    : r.substr(12, 14) + r.substr(68, 16);
            // The first matching row is loaded and true returned; with no match the current record
            // stays as it was and false is returned.
            if (k == value) {
                Load(archive, i);
                return true;
            }
        }
        return false;
    }
    // Remembers a row number for the next ReadKey1 on that archive.
    void SetRow(int archive, const std::string& row) override { row_[archive] = row; }
    bool ReadKey1(int archive) override {
        // Only AC rows with a remembered number are looked up in the row list; everything else
        // goes to the base fake.
        if (archive != kAcRow || !row_.count(archive)) return FakeArchives::ReadKey1(archive);
        auto& list = rows[archive];
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].substr(19, 4) == row_[archive]) {
                Load(archive, i);
                return true;
            }
        }
        // A remembered number that matches no row falls back to the base lookup too.
        return FakeArchives::ReadKey1(archive);
    }
    void Update(int archive) override {
        // Archives never loaded from a row list update through the base fake.
        if (!row_archives.count(archive)) return FakeArchives::Update(archive);
        log.push_back("update row " + std::to_string(archive));
        // found_ holds the index of the last Load, so the update lands on the row last read.
        rows[archive][found_[archive]] = Rs(archive).Value();
        Rs(archive).SetAreaUpd(false);
    }

  private:
    // Marks the archive as row-backed, remembers the index for Update and copies the row into the
    // work area with the update flag cleared.
    void Load(int archive, std::size_t i) {
        row_archives.insert(archive);
        found_[archive] = i;
        Rs(archive).SetValue(rows[archive][i]);
        Rs(archive).SetAreaUpd(false);
    }
    // Row number per archive, as given to SetRow.
    std::map<int, std::string> row_;
    // Index in the row list of the row last loaded, per archive.
    std::map<int, std::size_t> found_;
};

class AcTest : public ::testing::Test {
  public:
    AcTest()
        : acp(LoadLayout("TCO", 814)),
          acf(LoadLayout("TCO", 815)),
          acpEnv{acp, archives, marks, rc, test::FixedClock()},
          acfEnv{acf, archives, marks, rc, test::FixedClock()} {
        for (int a : {1, 81, 82, 88}) archives.Add(a);
        archives.ReadKey1(1);
        archives.ReadKey1(88);
        // New AC rows copy these four characters into bytes 12 to 15.
        archives.SetText(1, 24, 4, true, "0001");
        rc.ReturnTypeCode = 4;
    }
    // Runs one ACP line with the fiscal code padded to 16; own is the status-record position
    // flagged with "X" once rows are written, the companies' one by default.
    void Acp(const std::string& cf, int own = kAcOwnCompanies) {
        acp.Set(66, Padded(cf));
        TrasfRigheAC(acpEnv, own, province);
    }
    // Runs one ACF line: the AC row's code at 66, the AC-For code at 98 and the amount
    // right-aligned in 12 characters at 332.
    void Acf(const std::string& cf, const std::string& forCf, const std::string& amount,
             int own = kAcOwnCompanies) {
        acf.Set(66, Padded(cf));
        acf.Set(98, Padded(forCf));
        acf.SetRight(332, 12, amount);
        TrasfRigheACFor(acfEnv, own);
    }
    static std::string Padded(std::string s) {
        // resize pads with spaces and cuts anything past 16 characters.
        s.resize(16, ' ');
        return s;
    }
    // Halves the position to get the byte offset, since a row stores one character per two
    // position units; NUL bytes read as spaces so unwritten parts compare as blanks.
    static std::string Text(const std::string& rec, int pos, int len) {
        std::string t =
            rec.substr(static_cast<std::size_t>(pos / 2), static_cast<std::size_t>(len));
        for (char& c : t)
            if (c == '\0') c = ' ';
        return t;
    }
    // Loads the row into the archive's work area to read its amount with three decimals, replacing
    // that archive's current record.
    double Double(int archive, const std::string& rec, int pos) {
        archives.Rs(archive).SetValue(rec);
        return archives.Rs(archive).CampoDouble(pos, 3, true);
    }

    AcArchives archives;
    FakeMarks marks;
    ReturnContext rc;
    FakeInput acp;
    FakeInput acf;
    SectionEnv acpEnv;
    SectionEnv acfEnv;
    // " M" keeps its leading space, so its lookup shows the code is used without trimming.
    std::map<std::string, std::string> provinces = {{"MI", "MILANO"}, {" M", "EMME"}};
    // An unknown code gives an empty name, which the row stores as blanks.
    RegionLookup province = [this](const std::string& code) {
        const auto it = provinces.find(code);
        return it == provinces.end() ? std::string() : it->second;
    };
};

// ---- One case per input column -----------------------------------------

using test::Column;
using test::ExpectedRow;
using test::ExpectedRows;
using test::Kind;

// The columns of an "ACP" line and their places in a new AC row, as the
// rule list names them.
const ExpectedRows& AcpColumns() {
    static const ExpectedRows rows = [] {
        // The province column writes twice: the code at 404 and, from the lookup, the name in 28
        // characters at 408.
        ExpectedRow province = Column(310, 2, Kind::Text, kAcRow, 404);
        province.alsoDst = 408;  // the province's name
        province.alsoLen = 28;
        return ExpectedRows{Column(66, 16, Kind::Text, kAcRow, 78),
                            Column(98, 40, Kind::Text, kAcRow, 110),
                            Column(178, 4, Kind::Text, kAcRow, 246),
                            Column(186, 24, Kind::Text, kAcRow, 256, 35),
                            Column(234, 1, Kind::Integer, kAcRow, 326),
                            Column(236, 3, Kind::Text, kAcRow, 330),
                            Column(242, 4, Kind::Text, kAcRow, 336),
                            Column(250, 5, Kind::Text, kAcRow, 344),
                            Column(260, 4, Kind::Text, kAcRow, 354),
                            Column(268, 4, Kind::Text, kAcRow, 362),
                            Column(276, 8, Kind::Digits, kAcRow, 370),
                            Column(292, 9, Kind::Text, kAcRow, 386),
                            province};
    }();
    return rows;
}

// The columns of an "ACF" line: a new AC-For row under an AC row that the
// line creates with its fiscal code.
const ExpectedRows& AcfColumns() {
    // The first column goes to the AC row the line creates; all others go to the AC-For row.
    static const ExpectedRows rows = {
        Column(66, 16, Kind::Text, kAcRow, 78),        Column(98, 16, Kind::Text, kAcForRow, 136),
        Column(130, 40, Kind::Text, kAcForRow, 168),   Column(210, 18, Kind::Text, kAcForRow, 248),
        Column(246, 1, Kind::Text, kAcForRow, 284),    Column(248, 8, Kind::Digits, kAcForRow, 286),
        Column(264, 4, Kind::Text, kAcForRow, 302),    Column(272, 28, Kind::Text, kAcForRow, 310),
        Column(328, 2, Kind::Text, kAcForRow, 366),    Column(356, 3, Kind::Code, kAcForRow, 386),
        Column(332, 12, Kind::Amount, kAcForRow, 370),
    };
    return rows;
}

TEST_F(AcTest, EveryColumnOfANewAcRowLandsAtItsPlace) {
    // Each case starts with no rows and a fiscal code at 66, so the run makes one new AC row for
    // OnlyRow to return.
    const test::RowRun how{
        [&](const ExpectedRow&) {
            archives.rows.clear();
            acp.Set(66, Padded("CF"));
        },
        [&](const ExpectedRow&) { TrasfRigheAC(acpEnv, kAcOwnCompanies, province); },
        [&](int archive) { return test::OnlyRow(archives, archive); }};
    // CheckRows returns how many columns it tried, 13 as listed, so a dropped entry fails here;
    // the next check runs the other way, requiring every rule to read a listed column.
    EXPECT_EQ(test::CheckRows("ACP", AcpColumns(), acp, how), 13);
    std::vector<const Group*> groups;
    groups.push_back(&AcRowRules());
    test::ExpectEveryRuleReadsAColumn("ACP", AcpColumns(), groups);
}

TEST_F(AcTest, EveryColumnOfANewAcForRowLandsAtItsPlace) {
    // An AC-For code and a nonzero amount keep the line from being empty, which would write no row
    // at all.
    const test::RowRun how{[&](const ExpectedRow&) {
                               archives.rows.clear();
                               acf.Set(66, Padded("AC"));
                               acf.Set(98, Padded("FOR"));
                               acf.SetRight(332, 12, "1");
                           },
                           [&](const ExpectedRow&) { TrasfRigheACFor(acfEnv, kAcOwnCompanies); },
                           [&](int archive) { return test::OnlyRow(archives, archive); }};
    EXPECT_EQ(test::CheckRows("ACF", AcfColumns(), acf, how), 11);
    // The new-row rules and the amount group together must read every ACF column.
    std::vector<const Group*> groups{&AcForNewRules(), &AcForAmount()};
    test::ExpectEveryRuleReadsAColumn("ACF", AcfColumns(), groups);
}

TEST_F(AcTest, RowsAreMadeOnceAndAmountsUpdated) {
    struct Step {
        const char* what;
        std::function<void(AcTest&)> run;
        std::size_t ac, acFor;
        std::vector<double> amounts;
    };
    // Steps run in order on the same archives, so counts and amounts are cumulative: repeating AAA
    // and BBB adds no row, CCC makes a third AC row for its AC-For row, the second round changes
    // amounts in place, and F2 under AAA is a new AC-For row because its key holds the AC row's
    // part.
    const Step steps[] = {
        {"two AC rows",
         [](AcTest& t) {
             t.Acp("AAA");
             t.Acp("BBB");
         },
         2,
         0,
         {}},
        {"the same again",
         [](AcTest& t) {
             t.Acp("AAA");
             t.Acp("BBB");
         },
         2,
         0,
         {}},
        {"AC-For rows under both and under a new AC row",
         [](AcTest& t) {
             t.Acf("AAA", "F1", "10");
             t.Acf("BBB", "F2", "20");
             t.Acf("CCC", "F3", "30");
         },
         3,
         3,
         {10, 20, 30}},
        {"the same with other amounts",
         [](AcTest& t) {
             t.Acf("AAA", "F1", "11");
             t.Acf("BBB", "F2", "20");
             t.Acf("CCC", "F3", "-3");
         },
         3,
         3,
         {11, 20, -3}},
        {"a second AC-For row under AAA",
         [](AcTest& t) { t.Acf("AAA", "F2", "5"); },
         3,
         4,
         {11, 20, -3, 5}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.run(*this);
        EXPECT_EQ(archives.rows[kAcRow].size(), s.ac);
        ASSERT_EQ(archives.rows[kAcForRow].size(), s.acFor);
        // Row i of the AC-For list is checked against the step's i-th amount.
        for (std::size_t i = 0; i < s.amounts.size(); ++i)
            EXPECT_EQ(Double(kAcForRow, archives.rows[kAcForRow][i], 370), s.amounts[i]) << i;
    }
    // The AC row made by an ACF record holds its fiscal code only.
    const std::string made = archives.rows[kAcRow][2];
    // Only the code at 78 is set; the name at 110 stays blank.
    EXPECT_EQ(Text(made, 78, 16), Padded("CCC"));
    EXPECT_EQ(Text(made, 110, 40), std::string(40, ' '));
    // Each AC-For row under its own AC row: row numbers 1, 2, 3, 1.
    const char* parents[] = {"0001", "0002", "0003", "0001"};
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(archives.rows[kAcForRow][i].substr(19, 4), parents[i]) << i;
    // Writing rows flags the companies' own position in the status record.
    EXPECT_EQ(archives.Text(88, kAcOwnCompanies, 1), "X");
}

TEST_F(AcTest, AnExistingAcForRowGetsOnlyItsAmount) {
    acf.Set(130, "FIRST NAME");
    Acf("AAA", "F1", "10");
    acf.Set(130, "OTHER NAME");
    // The name at 130 differs between the two lines; only the first reaches the row, while the
    // second line's amount replaces the first.
    Acf("AAA", "F1", "12");
    ASSERT_EQ(archives.rows[kAcForRow].size(), 1u);
    EXPECT_EQ(Text(archives.rows[kAcForRow][0], 168, 10), "FIRST NAME");
    EXPECT_EQ(Double(kAcForRow, archives.rows[kAcForRow][0], 370), 12);
}

TEST_F(AcTest, ProvinceNames) {
    struct Case {
        const char* code;
        const char* stored;
        const char* name;
    };
    int n = 0;
    // Each case makes a fresh AC row, P0 to P3, under the entities' position; the code is stored
    // as given even when unknown or blank, and the name is padded to 28 characters.
    for (const Case k : {Case{"MI", "MI", "MILANO"}, Case{"ZZ", "ZZ", ""}, Case{"  ", "  ", ""},
                         Case{" M", " M", "EMME"}}) {
        SCOPED_TRACE(k.code);
        acp.Set(310, k.code);
        Acp("P" + std::to_string(n++), kAcOwnEntities);
        const std::string rec = archives.rows[kAcRow].back();
        EXPECT_EQ(Text(rec, 404, 2), k.stored);
        std::string want = k.name;
        want.resize(28, ' ');
        EXPECT_EQ(Text(rec, 408, 28), want);
    }
    EXPECT_EQ(archives.Text(88, kAcOwnEntities, 1), "X");
    // Only the own position passed in is flagged.
    EXPECT_NE(archives.Text(88, kAcOwnCompanies, 1), "X");
}

TEST_F(AcTest, AnEmptyAcForRowWritesNothing) {
    // With neither an AC-For code nor an amount, no row is made, not even the AC row for AAA, and
    // the own flag stays unset.
    Acf("AAA", "", "");
    EXPECT_TRUE(archives.rows[kAcRow].empty());
    EXPECT_TRUE(archives.rows[kAcForRow].empty());
    EXPECT_NE(archives.Text(88, kAcOwnCompanies, 1), "X");
    // Position 3506 of the status record is written even so.
    EXPECT_EQ(archives.Text(88, 3506, 8), "07032020");
}

}  // namespace
}  // namespace xfr::transfer
