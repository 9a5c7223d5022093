// Section AC on fake archives that keep the AC rows (81) and AC-For rows (82)
// as row lists and find them by their key-2 parts: every row of the tables,
// one case each, generated from the tables; the rows made once, the amounts
// updated, the AC row made with an AC-For row, the province names.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "transfer/QUADROAC_.hpp"
#include "transfer/fakes.hpp"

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
    // Stamps each new row with the key parts the real archive would hold, so that ReadKey below
    // can find it later. The base class makes the row first, and then the work area is rewritten.
    void NewRow(int archive) override {
        FakeArchives::NewRow(archive);
        std::string rec = Rs(archive).Value();
        if (archive == kAcRow) {
            char row[16];
            // The row number is the count of AC rows already kept plus one. The base NewRow has
            // not yet added this row to the list, so the first AC row gets 0001 and the third gets
            // 0003. The parents checked in RowsAreMadeOnceAndAmountsUpdated rely on this.
            std::snprintf(row, sizeof row, "%04d", static_cast<int>(rows[kAcRow].size()) + 1);
            // The return number comes from archive 1 at position 24, which the fixture sets to
            // "0001".
            rec.replace(12, 4, Rs(1).CampoString(24, 4, false));
            rec.replace(16, 3, "081");
            rec.replace(19, 4, row);
        } else {
            // An AC-For row copies bytes 12 to 22 of whatever AC row is in the work area: return
            // number, "081" and row number. The transfer must therefore read or create its AC row
            // before it makes the AC-For row.
            rec.replace(12, 11, Rs(kAcRow).Value().substr(12, 11));
            rec.replace(23, 3, "082");
        }
        Rs(archive).SetValue(rec);
        // The key parts are put without marking the area as changed.
        Rs(archive).SetAreaUpd(false);
    }
    // Matches key 2 by concatenation. For AC rows the key is bytes 12–18 (return number and "081")
    // plus the 16-byte fiscal code at byte 39. For AC-For rows it is bytes 12–25 (the whole parent
    // key and "082") plus the 16-byte code at byte 68. The first matching row is loaded. With no
    // match the result is false and the work area is left as it was.
    bool ReadKey(int archive, int key, const std::string& value) override {
        EXPECT_EQ(key, 2);
        auto& list = rows[archive];
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string& r = list[i];
            const std::string k = archive == kAcRow ? r.substr(12, 7) + r.substr(39, 16)
                                                    : r.substr(12, 14) + r.substr(68, 16);
            if (k == value) {
                Load(archive, i);
                return true;
            }
        }
        return false;
    }
    // Only remembers the row number; ReadKey1 consumes it.
    void SetRow(int archive, const std::string& row) override { row_[archive] = row; }
    // For the AC archive with a remembered row number, the row whose bytes 19–22 equal it is
    // loaded. Other archives, a missing number or no matching row fall back to the base read.
    bool ReadKey1(int archive) override {
        if (archive != kAcRow || !row_.count(archive)) return FakeArchives::ReadKey1(archive);
        auto& list = rows[archive];
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].substr(19, 4) == row_[archive]) {
                Load(archive, i);
                return true;
            }
        }
        return FakeArchives::ReadKey1(archive);
    }
    // Archives that Load has read from the row lists write the work area back in place, at the
    // index last found. Updating such an archive therefore changes an existing row instead of
    // adding one, which is what keeps the row counts stable when the same codes are sent again.
    void Update(int archive) override {
        if (!row_archives.count(archive)) return FakeArchives::Update(archive);
        log.push_back("update row " + std::to_string(archive));
        rows[archive][found_[archive]] = Rs(archive).Value();
        Rs(archive).SetAreaUpd(false);
    }

  private:
    // Remembers which archive and which list index the work area came from, so that Update can
    // write back to the same row.
    void Load(int archive, std::size_t i) {
        row_archives.insert(archive);
        found_[archive] = i;
        Rs(archive).SetValue(rows[archive][i]);
        Rs(archive).SetAreaUpd(false);
    }
    // Row numbers set through SetRow, keyed by archive.
    std::map<int, std::string> row_;
    // Index of the row last loaded for each archive.
    std::map<int, std::size_t> found_;
};

class AcTest : public ::testing::Test {
  public:
    // The two environments share the archives, marks and return context, so AC and AC-For runs see
    // each other's rows.
    AcTest()
        : acp(LoadLayout("TCO", 814)),
          acf(LoadLayout("TCO", 815)),
          acpEnv{acp, archives, marks, rc, test::FixedClock()},
          acfEnv{acf, archives, marks, rc, test::FixedClock()} {
        // Archive 88 is the status record whose flags the tests read; 81 and 82 hold the rows.
        for (int a : {1, 81, 82, 88}) archives.Add(a);
        // Archives 1 and 88 are read before any run, so their work areas are loaded when the
        // transfer reads from or writes to them.
        archives.ReadKey1(1);
        archives.ReadKey1(88);
        // NewRow copies this return number into every AC row key.
        archives.SetText(1, 24, 4, true, "0001");
        rc.ReturnTypeCode = 4;
    }
    // Puts the fiscal code at input position 66, padded to 16 characters, then transfers one AC
    // line with the given own-records kind and the test's province lookup.
    void Acp(const std::string& cf, int own = kAcOwnCompanies) {
        acp.Set(66, Padded(cf));
        TrasfRigheAC(acpEnv, own, province);
    }
    // Sets the AC fiscal code (66), the AC-For fiscal code (98) and the amount right-aligned in 12
    // characters at 332, then transfers one AC-For line.
    void Acf(const std::string& cf, const std::string& forCf, const std::string& amount,
             int own = kAcOwnCompanies) {
        acf.Set(66, Padded(cf));
        acf.Set(98, Padded(forCf));
        acf.SetRight(332, 12, amount);
        TrasfRigheACFor(acfEnv, own);
    }
    // resize also cuts a longer string to 16 characters, the width of the fiscal-code fields.
    static std::string Padded(std::string s) {
        s.resize(16, ' ');
        return s;
    }
    // Positions are halved to get the byte offset: position 78 is byte 39. NUL bytes read as
    // blanks, so a field never written compares equal to spaces.
    static std::string Text(const std::string& rec, int pos, int len) {
        std::string t =
            rec.substr(static_cast<std::size_t>(pos / 2), static_cast<std::size_t>(len));
        for (char& c : t)
            if (c == '\0') c = ' ';
        return t;
    }
    // Decodes through the archive's own record object. This overwrites that archive's work area,
    // so it is only used after the run has finished with it.
    double Double(int archive, const std::string& rec, int pos) {
        archives.Rs(archive).SetValue(rec);
        return archives.Rs(archive).CampoDouble(pos, 3, true);
    }
    int Integer(int archive, const std::string& rec, int pos) {
        archives.Rs(archive).SetValue(rec);
        return archives.Rs(archive).CampoInteger(pos);
    }

    AcArchives archives;
    FakeMarks marks;
    ReturnContext rc;
    FakeInput acp;
    FakeInput acf;
    SectionEnv acpEnv;
    SectionEnv acfEnv;
    // The " M" entry, with its leading blank, shows that codes are looked up as stored and are not
    // trimmed.
    std::map<std::string, std::string> provinces = {{"MI", "MILANO"}, {" M", "EMME"}};
    // An unknown code gives an empty name, which the row then stores as blanks.
    RegionLookup province = [this](const std::string& code) {
        const auto it = provinces.find(code);
        return it == provinces.end() ? std::string() : it->second;
    };
};

// What a generated row puts in and expects out.
struct Value {
    // in is put on the input line, out is the text expected at the target, and number is the
    // expected numeric value.
    std::string in, out;
    double number = 0;
};
// Picks a value by the rule's shape. Amount row 5 gives "105" and 105. Code with srcLen 3 gives
// "7" in and "007" out. For any other shape a non-numeric text at row 3 with srcLen 4 becomes
// "T3AB", cut to the source width.
Value ValueFor(const Rule& r, int i) {
    Value v;
    switch (r.shape) {
        case Shape::Amount:
            v.in = std::to_string(100 + i);
            v.number = 100 + i;
            break;
        case Shape::Combo:
            v.in = "1";
            v.number = 1;
            break;
        case Shape::ComboText:
            v.in = v.out = "2";
            break;
        case Shape::Code:
            v.in = "7";
            v.out = std::string(static_cast<std::size_t>(r.srcLen) - 1, '0') + "7";
            break;
        default: {
            std::string t = r.numAscii ? "1234567890" : "T" + std::to_string(i) + "ABCDEFGH";
            t.resize(std::min<std::size_t>(t.size(), static_cast<std::size_t>(r.srcLen)));
            v.in = v.out = t;
        }
    }
    return v;
}

// Compares text targets only. The expected text is padded with blanks to dstLen, and the stored
// bytes are read at dst/2 with NULs as blanks.
void Check(AcTest* t, int archive, const std::string& rec, const Rule& r, const Value& v) {
    (void)t;
    SCOPED_TRACE(testing::Message() << r.src << " -> " << r.dst);
    switch (r.shape) {
        case Shape::Amount:
        case Shape::Combo:
            break;  // checked by the callers with the record objects
        default: {
            std::string want = v.out;
            want.resize(static_cast<std::size_t>(r.dstLen), ' ');
            std::string got =
                rec.substr(static_cast<std::size_t>(r.dst / 2), static_cast<std::size_t>(r.dstLen));
            for (char& c : got)
                if (c == '\0') c = ' ';
            EXPECT_EQ(got, want) << archive;
        }
    }
}

// Each rule runs alone, on an empty row list and a blank line, so exactly one AC row can result.
TEST_F(AcTest, EveryRowOfANewAcRowReachesItsTarget) {
    const Group& g = AcRowRules();
    for (std::size_t i = 0; i < g.rules.size(); ++i) {
        const Rule& r = g.rules[i];
        if (r.src == 66) continue;  // the fiscal code: every case has one
        archives.rows.clear();
        acp.line().assign(acp.line().size(), ' ');
        const Value v = ValueFor(r, static_cast<int>(i));
        // Combo values are right-aligned across the whole source width; other values across their
        // own length.
        acp.SetRight(r.src, r.shape == Shape::Combo ? r.srcLen : static_cast<int>(v.in.size()),
                     v.in);
        // Non-numeric texts are written again left-aligned over the right-aligned put.
        if (r.shape == Shape::Text && !r.numAscii) acp.Set(r.src, v.in);
        // A different fiscal code for each case, although the row list is cleared anyway.
        Acp("CF" + std::to_string(i));
        ASSERT_EQ(archives.rows[kAcRow].size(), 1u) << r.src;
        const std::string rec = archives.rows[kAcRow][0];
        if (r.shape == Shape::Combo) {
            // A Combo input of "1" must arrive as the integer 1.
            EXPECT_EQ(Integer(kAcRow, rec, r.dst), 1);
        } else {
            Check(this, kAcRow, rec, r, v);
        }
        // The fiscal code sits at position 78, the part of the key that ReadKey matches.
        EXPECT_EQ(Text(rec, 78, 16), Padded("CF" + std::to_string(i)));
    }
}

TEST_F(AcTest, EveryRowOfANewAcForRowReachesItsTarget) {
    // The amount rule is kept in a separate group and is added here, so that it also gets a case.
    std::vector<Rule> all = AcForNewRules().rules;
    all.push_back(AcForAmount().rules.front());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Rule& r = all[i];
        if (r.src == 98) continue;  // the fiscal code: every case has one
        archives.rows.clear();
        acf.line().assign(acf.line().size(), ' ');
        const Value v = ValueFor(r, static_cast<int>(i));
        // An amount reaches the line through Acf's amount argument. Every other case passes "1" as
        // the amount.
        if (r.shape == Shape::Amount) {
            // set below by Acf
        } else if (r.shape == Shape::Text && !r.numAscii) {
            acf.Set(r.src, v.in);
        } else {
            acf.SetRight(r.src, r.srcLen, v.in);
        }
        Acf("AC" + std::to_string(i), "FOR" + std::to_string(i),
            r.shape == Shape::Amount ? v.in : "1");
        ASSERT_EQ(archives.rows[kAcForRow].size(), 1u) << r.src;
        const std::string rec = archives.rows[kAcForRow][0];
        if (r.shape == Shape::Amount) {
            // The amount is decoded at the rule's target position, for example 104 for case 4.
            EXPECT_EQ(Double(kAcForRow, rec, r.dst), v.number);
        } else {
            Check(this, kAcForRow, rec, r, v);
        }
        // Position 136 (byte 68) is the AC-For fiscal code that ReadKey matches for archive 82.
        EXPECT_EQ(Text(rec, 136, 16), Padded("FOR" + std::to_string(i)));
    }
}

TEST_F(AcTest, RowsAreMadeOnceAndAmountsUpdated) {
    // Steps run in order on the same archives, so each step sees the rows left by the earlier
    // ones. ac and acFor are the row counts expected afterwards; amounts are the AC-For amounts in
    // list order.
    struct Step {
        const char* what;
        std::function<void(AcTest&)> run;
        std::size_t ac, acFor;
        std::vector<double> amounts;
    };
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
             // The same codes are found through ReadKey, so no new AC row is made.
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
             // CCC has no AC row yet, so one is created for it, the third, with row number 0003.
             t.Acf("CCC", "F3", "30");
         },
         3,
         3,
         {10, 20, 30}},
        {"the same with other amounts",
         [](AcTest& t) {
             // The same keys are found again, so the amounts are replaced in place, including a
             // negative one.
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
        for (std::size_t i = 0; i < s.amounts.size(); ++i)
            EXPECT_EQ(Double(kAcForRow, archives.rows[kAcForRow][i], 370), s.amounts[i]) << i;
    }
    // The AC row made by an ACF record holds its fiscal code only.
    const std::string made = archives.rows[kAcRow][2];
    // The created AC row carries the fiscal code of the AC-For line and nothing at 110.
    EXPECT_EQ(Text(made, 78, 16), Padded("CCC"));
    EXPECT_EQ(Text(made, 110, 40), std::string(40, ' '));
    // Each AC-For row under its own AC row: row numbers 1, 2, 3, 1.
    const char* parents[] = {"0001", "0002", "0003", "0001"};
    // Bytes 19–22 of each AC-For row hold the row number of the AC row it was made under.
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(archives.rows[kAcForRow][i].substr(19, 4), parents[i]) << i;
    // The status record flags the own-companies kind once AC-For rows exist.
    EXPECT_EQ(archives.Text(88, kAcOwnCompanies, 1), "X");
}

TEST_F(AcTest, AnExistingAcForRowGetsOnlyItsAmount) {
    // Position 130 is changed between the two runs to show which fields an existing row keeps.
    acf.Set(130, "FIRST NAME");
    Acf("AAA", "F1", "10");
    acf.Set(130, "OTHER NAME");
    Acf("AAA", "F1", "12");
    ASSERT_EQ(archives.rows[kAcForRow].size(), 1u);
    // Position 168 (byte 84) keeps the first name, because the second run finds the row and only
    // updates its amount.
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
    // Each code is stored as given at 404, even when unknown or blank. The name at 408 is the
    // lookup result, padded to 28 characters, and it is blank when the lookup gives nothing.
    for (const Case k : {Case{"MI", "MI", "MILANO"}, Case{"ZZ", "ZZ", ""}, Case{"  ", "  ", ""},
                         Case{" M", " M", "EMME"}}) {
        SCOPED_TRACE(k.code);
        acp.Set(310, k.code);
        // A new fiscal code for each case, so each case appends a row and back() is that case's
        // row.
        Acp("P" + std::to_string(n++), kAcOwnEntities);
        const std::string rec = archives.rows[kAcRow].back();
        EXPECT_EQ(Text(rec, 404, 2), k.stored);
        std::string want = k.name;
        want.resize(28, ' ');
        EXPECT_EQ(Text(rec, 408, 28), want);
    }
    // Only the entities' flag in the status record is set for this kind; the companies' flag is
    // not.
    EXPECT_EQ(archives.Text(88, kAcOwnEntities, 1), "X");
    EXPECT_NE(archives.Text(88, kAcOwnCompanies, 1), "X");
}

TEST_F(AcTest, AnEmptyAcForRowWritesNothing) {
    // With no AC-For code and no amount, no row is written, not even the parent AC row.
    Acf("AAA", "", "");
    EXPECT_TRUE(archives.rows[kAcRow].empty());
    EXPECT_TRUE(archives.rows[kAcForRow].empty());
    EXPECT_NE(archives.Text(88, kAcOwnCompanies, 1), "X");
    EXPECT_EQ(archives.Text(88, 3506, 8), "07032020");
}

}  // namespace
}  // namespace xfr::transfer
