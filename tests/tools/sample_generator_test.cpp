// The sample installation generator: the check digits of the fiscal codes,
// the export records against the catalogue's input layouts, determinism by
// seed, the JSON it prints, and the installation it lays out read back the
// way the run reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/catalogue.hpp"
#include "archive/sql_access.hpp"
#include "platform/ini.hpp"
#include "platform/message_box.hpp"
#include "platform/registry.hpp"
#include "run/startup.hpp"
#include "run/startup_fixture.hpp"
#include "services/message_table.hpp"
#include "services/table_update.hpp"
#include "services/user_store.hpp"
#include "transfer/description_lookups.hpp"

// The generator lives in the admin tool's folder, which is not a library.
#include "services/message_file.hpp"
#include "tools/admin/archive_moves.cpp"
#include "tools/admin/cmd_sample.cpp"
#include "tools/admin/sample_exports.cpp"
#include "tools/admin/sample_sources.cpp"

namespace xfr::tools::sample {
namespace {

namespace fs = std::filesystem;
using xfr::testing::ReadWholeFile;

// The sample sources, catalogue included, come from the "sample" folder under the directory the
// build passes in XFR760_SOURCE_DIR. The tests therefore read the repository checkout and do not
// depend on the working directory.
const fs::path kSources = fs::path(XFR760_SOURCE_DIR) / "sample";

// A valid number has exactly eleven digits, and its last digit must match the check digit computed
// from the first ten. Length, non-digits and a wrong or swapped last place are each rejected.
TEST(SampleCheckDigits, VatNumbers) {
    struct Case {
        const char* number;
        bool valid;
    };
    const Case cases[] = {
        {"00488410010", true},  // a registered company
        {"01114601006", true},  // even-place digit 6 doubled to 12, counted as 3
        {"12345678903", true},  // every even-place digit above 4
        {"00000000000", true},   {"00488410011", false},  // wrong check digit
        {"12345678930", false},                           // two digits swapped
        {"1234567890", false},                            // ten digits
        {"123456789031", false}, {"0048841001O", false},  // letter O for zero
        {"ABCDEFGHIJK", false},  {"", false},
    };
    // Each number is streamed into the failure message, so a failing case names itself.
    for (const Case& c : cases) EXPECT_EQ(IsValidVatNumber(c.number), c.valid) << c.number;
    // Worked through with the doubling rule the cases describe, for 0048841001: the odd places
    // 0,4,8,1,0 sum to 13. The even places 0,8,4,0,1 double to 0,16,8,0,2, and 16 counts as 7, so
    // they sum to 17. The total is 30, which leaves check digit 0.
    EXPECT_EQ(VatCheckDigit("0048841001"), '0');
    // VatCheckDigit wants exactly ten digits and answers '\0' otherwise, both for a short input
    // and for one holding a letter.
    EXPECT_EQ(VatCheckDigit("123456789"), '\0');
    EXPECT_EQ(VatCheckDigit("12345X7890"), '\0');
}

// A personal code is sixteen characters in upper case, ending in a letter computed from the first
// fifteen. Lower case, fifteen characters, a digit in the last place and a hyphen inside are each
// refused.
TEST(SampleCheckDigits, PersonalFiscalCodes) {
    struct Case {
        const char* code;
        bool valid;
    };
    const Case cases[] = {
        {"RSSMRA85T10A562S", true},  {"RSSMRA85T10A562T", false},
        {"rssmra85t10a562s", false},                               // lower case is not a code
        {"RSSMRA85T10A562", false},  {"RSSMRA85T10A5629", false},  // a digit as check character
        {"RSSMRA85T1-A562S", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidPersonalCode(c.code), c.valid) << c.code;
    // Given the fifteen-character body, the check character comes back as the letter that closes
    // the valid case above.
    EXPECT_EQ(PersonalCodeCheckChar("RSSMRA85T10A562"), 'S');
}

// The first argument is read like a layout position and halved to a zero-based offset. Put(2,3)
// fills offsets 1-3 with "ABC". PutRight(10,4,"7") puts the 7 at offset 8. PutRight(18,4,"123456")
// keeps the rightmost four, "3456", from offset 9, and only the 3 lands inside the ten columns.
TEST(SampleRecords, PutAlignsAndCutsWithinTheRecord) {
    FixedRecord r(10);
    r.Put(2, 3, "ABCDEF");        // columns 2-4, cut
    r.PutRight(10, 4, "7");       // columns 6-9, right-aligned
    r.PutRight(18, 4, "123456");  // runs past the end: only what fits is written
    EXPECT_EQ(r.Text(), " ABC    73");
    EXPECT_EQ(r.Line(), " ABC    73\r\n");
    // Offset 20 is past the end, so nothing is written and the record keeps its ten columns.
    r.Put(40, 2, "ZZ");  // outside: nothing
    EXPECT_EQ(r.Text().size(), 10u);
}

// The exports made against the repository's sample catalogue.
class SampleExportsTest : public ::testing::Test {
  protected:
    // The catalogue is read once for the whole suite. The layouts are derived from it and kept on
    // the heap until TearDownTestSuite. The assertion message is built only on failure, so
    // errors.front() is read only when at least one error exists.
    static void SetUpTestSuite() {
        std::vector<std::string> errors;
        source_ = new archive::CatalogueSource(
            archive::ReadCatalogueSource(kSources / "catalog", errors));
        ASSERT_TRUE(errors.empty()) << errors.front();
        layouts_ = new ExportLayouts(LayoutsOf(*source_));
    }
    static void TearDownTestSuite() {
        // The objects are deleted in the reverse order of their creation.
        delete layouts_;
        delete source_;
    }

    // Every catalogue of the source is searched, and the first table with the number is returned.
    // An unknown number throws, which gtest reports as a failure of the running test.
    static const archive::SourceTable& Table(int number) {
        for (const auto& c : source_->catalogues) {
            for (const auto& t : c.tables) {
                if (t.number == number) return t;
            }
        }
        throw std::runtime_error("no layout");
    }
    // The text of a named field of an input line.
    static std::string Field(const std::string& line, int table, const std::string& name) {
        // Layout positions are halved to get the zero-based offset into the line, the same rule
        // FixedRecord::Put follows. An unknown name adds a failure and yields an empty string, so
        // the test goes on.
        for (const auto& f : Table(table).fields) {
            if (f.name == name) return line.substr(f.position / 2, f.length);
        }
        ADD_FAILURE() << "no field " << name;
        return {};
    }
    // Each record on file is the layout length plus CR LF. A tail shorter than a whole record is
    // dropped, such as the single end-of-file byte of RG-ENTI. With length 10, a 25-byte file
    // yields the records at 0 and 12, and the last byte is left out.
    static std::vector<std::string> Records(const std::string& file, std::size_t length) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at + length + 2 <= file.size(); at += length + 2) {
            out.push_back(file.substr(at, length + 2));
        }
        return out;
    }
    static std::string Trim(std::string s) {
        // On an all-blank string find_last_not_of gives npos, npos + 1 wraps to 0, and everything
        // is erased. The next line then erases nothing from the empty string.
        s.erase(s.find_last_not_of(' ') + 1);
        s.erase(0, s.find_first_not_of(' '));
        return s;
    }

    static archive::CatalogueSource* source_;
    static ExportLayouts* layouts_;
};
// Both stay null until SetUpTestSuite runs.
archive::CatalogueSource* SampleExportsTest::source_ = nullptr;
ExportLayouts* SampleExportsTest::layouts_ = nullptr;

TEST_F(SampleExportsTest, RecordsHaveTheLayoutLengthAndLineEnds) {
    const std::size_t ana_len = static_cast<std::size_t>(Table(801).record_length);
    const std::size_t rg_len = static_cast<std::size_t>(Table(806).record_length);
    // The counts run from a single return up to sixty-one. The second value given to MakeExports
    // is the seed, as the determinism test below shows.
    for (int returns : {1, 2, 20, 61}) {
        SampleExports e = MakeExports(*layouts_, {returns, 5});
        // 760-ANA: whole records; RG-ENTI: whole records and the end-of-file mark.
        EXPECT_EQ(e.front_page.size() % (ana_len + 2), 0u) << returns;
        // This is an assertion because the remainder of one is the end-of-file byte read on the
        // next line.
        ASSERT_EQ(e.rg.size() % (rg_len + 2), 1u) << returns;
        EXPECT_EQ(e.rg.back(), '\x1A');
        for (const auto& file :
             {std::make_pair(&e.front_page, ana_len), std::make_pair(&e.rg, rg_len)}) {
            for (const std::string& rec : Records(*file.first, file.second)) {
                EXPECT_EQ(rec.substr(rec.size() - 2), "\r\n");
                // The explicit length of 4 keeps the NUL inside the set. The first hit must be the
                // CR at size - 2, so no line end, NUL or end-of-file byte appears inside a record
                // body.
                EXPECT_EQ(rec.find_first_of(std::string("\r\n\0\x1A", 4)), rec.size() - 2);
            }
        }
        EXPECT_EQ(e.returns.size(), static_cast<std::size_t>(returns));
    }
}

// Forty returns give every declaration type and both subjects a chance to appear. Subject 1
// returns are the ones expected to start with 8 or 9 and to carry an RG-ENTI record.
TEST_F(SampleExportsTest, EveryReturnHasAValidCodeAndTheFirmCoversTheTypes) {
    SampleExports e = MakeExports(*layouts_, {40, 11});
    std::set<std::string> codes;
    std::set<int> types;
    std::set<int> subjects;
    for (const ReturnPlan& p : e.returns) {
        EXPECT_TRUE(IsValidVatNumber(p.fiscal_code)) << p.fiscal_code;
        if (p.subject == 1) {
            EXPECT_TRUE(p.fiscal_code[0] == '8' || p.fiscal_code[0] == '9');
        }
        codes.insert(p.fiscal_code);
        types.insert(p.declaration_type);
        subjects.insert(p.subject);
        EXPECT_EQ(p.has_rg, p.subject == 1);
    }
    // A set as large as the list means no two returns share a fiscal code. The RG lookups below
    // rely on this.
    EXPECT_EQ(codes.size(), e.returns.size());
    EXPECT_EQ(types, (std::set<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(subjects, (std::set<int>{0, 1}));
}

TEST_F(SampleExportsTest, FieldsLieWhereTheLayoutsPutThem) {
    SampleExports e = MakeExports(*layouts_, {12, 3});
    const std::size_t ana_len = static_cast<std::size_t>(Table(801).record_length);
    const std::vector<std::string> ana = Records(e.front_page, ana_len);
    // The firm's records come first, in the order of the returns. The records aimed at other
    // statuses follow them, so the front page can hold more lines than there are returns.
    ASSERT_GE(ana.size(), e.returns.size());
    for (std::size_t i = 0; i < e.returns.size(); ++i) {
        const ReturnPlan& p = e.returns[i];
        const std::string& line = ana[i];
        EXPECT_EQ(Field(line, 801, "CODICE_FISCALE"), p.fiscal_code);
        EXPECT_EQ(Field(line, 801, "CARATTERE_CF"), " ");
        EXPECT_EQ(Trim(Field(line, 801, "INIZIO_PERIODO")), p.period_start);
        EXPECT_EQ(Trim(Field(line, 801, "FINE_PERIODO")), p.period_end);
        // The type and the subject are each written as their decimal text, a single digit for the
        // values used here.
        EXPECT_EQ(Field(line, 801, "TIPO_DICHIARAZIONE"), std::to_string(p.declaration_type));
        EXPECT_EQ(Field(line, 801, "MODELLO"), std::to_string(p.subject));
        // The representative's and the persons' personal fiscal codes.
        EXPECT_TRUE(IsValidPersonalCode(Field(line, 801, "A001_1236"))) << i;
        EXPECT_EQ(Field(line, 801, "AGG_BLOCCO_1"), "X");
        EXPECT_TRUE(IsValidPersonalCode(Field(line, 801, "A001_1662"))) << i;
        // The mail address keeps its lower case; the region is a form code.
        std::string mail = Trim(Field(line, 801, "A001_708"));
        EXPECT_EQ(mail.rfind("info@", 0), 0u) << mail;
        // stoi reads the field's leading number. The region must lie between 1 and 21 inclusive.
        int region = std::stoi(Field(line, 801, "REGIONE"));
        EXPECT_TRUE(region >= 1 && region <= 21) << region;
    }
    // The default period of the fourth return is left blank.
    EXPECT_TRUE(e.returns[3].period_start.empty());

    const std::size_t rg_len = static_cast<std::size_t>(Table(806).record_length);
    const std::vector<std::string> rg = Records(e.rg, rg_len);
    // The entities are kept in return order, which is the order their RG-ENTI records are expected
    // to follow.
    std::vector<const ReturnPlan*> entities;
    for (const ReturnPlan& p : e.returns) {
        if (p.has_rg) entities.push_back(&p);
    }
    ASSERT_GE(rg.size(), entities.size());
    for (std::size_t i = 0; i < entities.size(); ++i) {
        EXPECT_EQ(Field(rg[i], 806, "CODICE_FISCALE"), entities[i]->fiscal_code);
        EXPECT_EQ(Field(rg[i], 806, "TIPO_DICHIARAZIONE"),
                  std::to_string(entities[i]->declaration_type));
        EXPECT_EQ(Field(rg[i], 806, "PRES_66"), "X");
        // Unused areas stay blank.
        for (const auto& f : Table(806).fields) {
            // Every field whose name starts with NON_USATO must trim to nothing.
            if (f.name.rfind("NON_USATO", 0) == 0) {
                EXPECT_EQ(Trim(rg[i].substr(f.position / 2, f.length)), "") << f.name;
            }
        }
    }
}

TEST_F(SampleExportsTest, RecordsAimedAtOtherStatuses) {
    SampleExports e = MakeExports(*layouts_, {20, 9});
    const std::size_t ana_len = static_cast<std::size_t>(Table(801).record_length);
    const std::size_t rg_len = static_cast<std::size_t>(Table(806).record_length);
    std::set<std::string> planned;
    for (const ReturnPlan& p : e.returns) planned.insert(p.fiscal_code);

    // The else-if order counts each line once, under the first test that matches. The first
    // return's own record has a digit first and a type below 6, so it counts as repeated. The
    // expected two are that record and one extra line with the same code.
    int blank = 0, letter = 0, bad_type = 0, repeated = 0;
    for (const std::string& line : Records(e.front_page, ana_len)) {
        const std::string code = Field(line, 801, "CODICE_FISCALE");
        // The type is the first character of the field less '0'.
        const int type = Field(line, 801, "TIPO_DICHIARAZIONE")[0] - '0';
        if (Trim(code).empty()) {
            ++blank;
        } else if (code[0] >= 'A' && code[0] <= 'Z') {
            ++letter;
        } else if (type >= 6) {
            ++bad_type;
        } else if (code == e.returns[0].fiscal_code) {
            ++repeated;
        }
    }
    EXPECT_EQ(blank, 1);
    EXPECT_EQ(letter, 1);
    EXPECT_EQ(bad_type, 1);
    EXPECT_EQ(repeated, 2);  // created, then updated

    // Firm records have matching codes and types and fall through every branch. Only the extra
    // lines are counted: one code outside the plan but still a valid VAT number, one company's
    // code, and one entity's code under another declaration type.
    int unknown = 0, company = 0, other_type = 0;
    for (const std::string& line : Records(e.rg, rg_len)) {
        const std::string code = Field(line, 806, "CODICE_FISCALE");
        // Codes are unique per return, so the first match is the only one.
        auto plan = std::find_if(e.returns.begin(), e.returns.end(),
                                 [&](const ReturnPlan& p) { return p.fiscal_code == code; });
        if (plan == e.returns.end()) {
            ++unknown;
            EXPECT_TRUE(IsValidVatNumber(code));
        } else if (plan->subject == 0) {
            ++company;
        } else if (Field(line, 806, "TIPO_DICHIARAZIONE") !=
                   std::to_string(plan->declaration_type)) {
            ++other_type;
        }
    }
    EXPECT_EQ(unknown, 1);
    EXPECT_EQ(company, 1);
    EXPECT_EQ(other_type, 1);
    // The front page's, RG's and RF's (the other sections count their own).
    int notes = 0;
    // Each special record is a note that starts with its file's name and a colon. Only five file
    // names are counted here, and twelve notes are expected among them.
    for (const std::string& n : e.special_records)
        for (const char* f : {"760-ANA:", "RG-ENTI:", "RF-QUA:", "RF-ALTA:", "RF-EROG:"})
            notes += n.rfind(f, 0) == 0 ? 1 : 0;
    EXPECT_EQ(notes, 12);
}

TEST_F(SampleExportsTest, RfExportsFillEveryFieldTheReturnAllows) {
    SampleExports e = MakeExports(*layouts_, {12, 5});
    const std::size_t rf_len = static_cast<std::size_t>(Table(802).record_length);
    const std::size_t alta_len = static_cast<std::size_t>(Table(831).record_length);
    const std::size_t erog_len = static_cast<std::size_t>(Table(833).record_length);
    const std::vector<std::string> rf = Records(e.rf, rf_len);
    EXPECT_EQ(e.rf.size() % (rf_len + 2), 0u);
    // The firm has one line per return, in return order. The four extra lines follow it.
    ASSERT_EQ(rf.size(), e.returns.size() + 4);  // one each, and four aimed at 15, 6, 280 only
    int alta = 0, erog = 0;
    for (std::size_t i = 0; i < e.returns.size(); ++i) {
        const ReturnPlan& p = e.returns[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(Field(rf[i], 802, "CODICE_FISCALE"), p.fiscal_code);
        EXPECT_EQ(Field(rf[i], 802, "TIPO_SOGGETTO"), std::to_string(p.subject));
        EXPECT_EQ(Field(rf[i], 802, "SALTA_RF"), " ");
        // The layout's bits mark which subject may fill a field. Bit 1 is the company's and bit 2
        // the entity's. Fields 1-9 are skipped, and SALTA_RF is checked above.
        const int own = p.subject == 1 ? 2 : 1;
        for (const auto& f : Table(802).fields) {
            if (f.number <= 9) continue;
            const std::string v = Trim(rf[i].substr(f.position / 2, f.length));
            const bool unused = f.name.rfind("NON_USATO", 0) == 0 || f.name == "SALTA_RF";
            if (unused || (f.bits & own) == 0) {
                // A field the subject may not fill, or a NON_USATO one, must be blank. Only fields
                // longer than one character must be filled, so a single-character mark may stay
                // blank.
                EXPECT_EQ(v, "") << f.name;  // nothing the filter would drop
            } else if (f.length > 1) {
                EXPECT_NE(v, "") << f.name;
            }
        }
        // The expression is zero only when a return with ALTA or EROG rows is a company, subject
        // 0. Rows therefore go to companies alone.
        EXPECT_EQ(p.rf_alta_rows > 0 || p.rf_erog_rows > 0 ? p.subject : 0, 0);
        alta += p.rf_alta_rows;
        erog += p.rf_erog_rows;
    }
    EXPECT_GT(alta, static_cast<int>(e.returns.size()) / 2);  // several rows for some returns
    EXPECT_GT(erog, 0);
    // The ALTA file holds one row beyond the companies' rows, on an entity's return. The EROG file
    // holds exactly the rows the plans count.
    EXPECT_EQ(e.rf_alta.size(), (alta + 1) * (alta_len + 2));  // and one of an entity's return
    EXPECT_EQ(e.rf_erog.size(), erog * (erog_len + 2));
    for (const std::string& line : Records(e.rf_alta, alta_len)) {
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        EXPECT_NE(Trim(Field(line, 831, "A326_52")), "");
        EXPECT_NE(Trim(Field(line, 831, "A326_68")), "");
    }
    for (const std::string& line : Records(e.rf_erog, erog_len)) {
        EXPECT_TRUE(IsValidVatNumber(Field(line, 833, "A128_44")));
    }
}

TEST_F(SampleExportsTest, ReRdEcExportsFillEveryFieldTheRulesRead) {
    SampleExports e = MakeExports(*layouts_, {12, 5});
    int entities = 0;
    // Subject is 0 or 1, so summing it counts the entities, and the rest are companies.
    for (const ReturnPlan& p : e.returns) entities += p.subject;
    const int companies = static_cast<int>(e.returns.size()) - entities;
    const struct {
        const char* name;
        const std::string* file;
        int table;
        int lines;    // one per return of the file's subject type ...
        int special;  // ... and the lines aimed at other outcomes
    } files[] = {{"RE-ENTI", &e.re, 807, entities, 2},
                 {"RD-ENTI", &e.rd, 818, entities, 1},
                 {"EC-SOC", &e.ec_soc, 812, companies, 2},
                 {"EC-ENTI", &e.ec_enti, 813, entities, 2}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::size_t len = static_cast<std::size_t>(Table(f.table).record_length);
        EXPECT_EQ(f.file->size() % (len + 2), 0u);
        const std::vector<std::string> lines = Records(*f.file, len);
        // This is an assertion because lines[i] is indexed below for the first f.lines entries.
        ASSERT_EQ(static_cast<int>(lines.size()), f.lines + f.special);
        for (int i = 0; i < f.lines; ++i) {
            for (const auto& field : Table(f.table).fields) {
                // Fields 1-8 are skipped. From field 9 on, every field other than NON_USATO must
                // hold something in the firm's lines, while the special lines are left unchecked.
                if (field.number <= 8) continue;
                const std::string v = Trim(lines[i].substr(field.position / 2, field.length));
                if (field.name.rfind("NON_USATO", 0) == 0) {
                    EXPECT_EQ(v, "") << field.name;
                } else {
                    EXPECT_NE(v, "") << field.name;
                }
            }
        }
    }
    int notes = 0;
    for (const std::string& n : e.special_records)
        for (const char* f : {"RE-ENTI:", "RD-ENTI:", "EC-SOC:", "EC-ENTI:"})
            notes += n.rfind(f, 0) == 0 ? 1 : 0;
    // The special lines listed above add up to seven notes: 2 + 1 + 2 + 2.
    EXPECT_EQ(notes, 7);
}

// The IRAP files: one IC-SOC and IC2-SOC line per company, one IE-ENTI line
// per entity that is not a public administration, five IR-PUBBL lines of
// both entity kinds per public administration (one official named twice,
// in another case), two or three IS-QUA rows and one IS-EXP line per
// return, negative amounts in the checked fields, and the lines aimed at
// the IRAP statuses.
TEST_F(SampleExportsTest, IrapExportsCoverEveryFileAndTheirStatuses) {
    SampleExports e = MakeExports(*layouts_, {20, 3});
    int companies = 0, entities = 0, publics = 0, is_rows = 0;
    for (std::size_t i = 0; i < e.returns.size(); ++i) {
        const ReturnPlan& p = e.returns[i];
        // Booleans add as 0 or 1. Companies, ordinary entities and public administrations are
        // counted apart, and every public administration must be an entity.
        companies += p.subject == 0;
        entities += p.subject == 1 && !p.public_entity;
        publics += p.public_entity;
        EXPECT_TRUE(!p.public_entity || p.subject == 1);
        // Even-indexed returns get two IS-QUA rows and odd ones three, so twenty returns expect 10
        // × 2 + 10 × 3 = 50.
        is_rows += 2 + static_cast<int>(i % 2);
    }
    // Pinning two public administrations fixes the counts below. For example, IR-PUBBL expects 5 ×
    // 2 + 3 = 13 lines.
    ASSERT_EQ(publics, 2);
    // The public administrations carry the mark of their front page.
    const std::size_t ana_len = static_cast<std::size_t>(Table(801).record_length);
    int marked = 0;
    for (const std::string& line : Records(e.front_page, ana_len))
        marked += Field(line, 801, "IRAP_ENTI_PUBBLICI") == "X";
    EXPECT_EQ(marked, publics);

    const struct {
        const char* name;
        int table;
        int lines;  // the firm's lines and those aimed at other statuses
    } files[] = {{"IC-SOC", 803, companies},     {"IC2-SOC", 804, companies},
                 {"IE-ENTI", 808, entities + 1}, {"IR-PUBBL", 830, 5 * publics + 3},
                 {"IS-QUA", 832, is_rows},       {"IS-EXP", 835, 20}};
    // Each line count covers the firm's lines and the special ones together. IS-EXP expects one
    // line per return.
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string& file = e.sections[f.name];
        const std::size_t len = static_cast<std::size_t>(Table(f.table).record_length);
        EXPECT_EQ(file.size() % (len + 2), 0u);
        const std::vector<std::string> lines = Records(file, len);
        ASSERT_EQ(static_cast<int>(lines.size()), f.lines);
        for (const std::string& line : lines) {
            // Each line starts with the last two digits of its table number, so table 803 lines
            // begin with "03".
            EXPECT_EQ(line.substr(0, 2), std::to_string(f.table).substr(1));
            // Every amount the rules read holds a number.
            for (const auto& field : Table(f.table).fields) {
                // Only fields from 9 on, of type 2, at least twelve long and not NON_USATO are
                // checked. Each must hold only digits, minus signs and points.
                if (field.number <= 8 || field.type != 2 || field.length < 12 ||
                    field.name.rfind("NON_USATO", 0) == 0)
                    continue;
                const std::string v = Trim(line.substr(field.position / 2, field.length));
                EXPECT_FALSE(v.empty()) << field.name;
                EXPECT_EQ(v.find_first_not_of("-0123456789."), std::string::npos) << v;
            }
        }
    }
    // Negative amounts: fields 9 and 20 of IC-SOC, 13 of IE-ENTI.
    auto negatives = [&](const char* file, int table, int field) {
        int n = 0;
        const std::size_t len = static_cast<std::size_t>(Table(table).record_length);
        for (const std::string& line : Records(e.sections[file], len)) {
            for (const auto& f : Table(table).fields)
                if (f.number == field) n += Trim(line.substr(f.position / 2, f.length))[0] == '-';
        }
        return n;
    };
    // The expected count is a third of the companies, rounded up: with 7 companies, (7 + 2) / 3 =
    // 3. The entity field expects half the entities, rounded up.
    EXPECT_EQ(negatives("IC-SOC", 803, 9), (companies + 2) / 3);
    EXPECT_EQ(negatives("IC-SOC", 803, 20), (companies + 2) / 3);
    EXPECT_EQ(negatives("IE-ENTI", 808, 13), (entities + 1) / 2);
    // IR-PUBBL: kinds 0, 1 and 2; officials with and without a fiscal code,
    // one named in upper and lower case.
    std::map<std::string, int> kinds;
    std::set<std::string> officials;
    int blank_officer = 0;
    for (const std::string& line :
         Records(e.sections["IR-PUBBL"], static_cast<std::size_t>(Table(830).record_length))) {
        const std::string kind = Field(line, 830, "TIPO_ENTE");
        ++kinds[kind];
        const std::string code = Trim(Field(line, 830, "CF_FUNZIONARIO"));
        if (kind == "1" && code.empty()) ++blank_officer;
        if (kind == "1" && !code.empty()) officials.insert(code);
    }
    // With two public administrations this expects 5 lines of kind 0, 7 of kind 1 and 1 of kind 2.
    // That totals the 13 lines checked above.
    EXPECT_EQ(kinds["0"], 2 * publics + 1);
    EXPECT_EQ(kinds["1"], 3 * publics + 1);
    EXPECT_EQ(kinds["2"], 1);
    EXPECT_EQ(blank_officer, 1);
    // Of the 3p + 1 kind-1 lines, one has a blank code. The remaining 3p codes must all differ.
    EXPECT_EQ(officials.size(), static_cast<std::size_t>(3 * publics));
    int notes = 0;
    for (const std::string& n : e.special_records)
        for (const char* f : {"IE-ENTI:", "IR-PUBBL:"}) notes += n.rfind(f, 0) == 0 ? 1 : 0;
    EXPECT_EQ(notes, 4);
}

TEST_F(SampleExportsTest, ChosenDeclarationTypesTakeTurns) {
    const std::size_t ana_len = static_cast<std::size_t>(Table(801).record_length);
    const std::size_t rg_len = static_cast<std::size_t>(Table(806).record_length);
    struct Case {
        std::vector<int> types;
    };
    // Each list is dealt in turn: with {4, 1}, even-indexed returns get type 4 and odd ones type
    // 1.
    const Case cases[] = {{{0}}, {{3}}, {{4, 1}}};
    for (const Case& c : cases) {
        SampleExports e = MakeExports(*layouts_, {15, 6, c.types});
        for (std::size_t i = 0; i < e.returns.size(); ++i) {
            EXPECT_EQ(e.returns[i].declaration_type, c.types[i % c.types.size()]) << i;
        }
        // The firm's records carry only the chosen types; the records aimed at
        // other statuses keep theirs (type 7, another type for an entity).
        std::set<int> in_firm;
        // Only the first returns.size() front-page records and the first `entities` RG records
        // belong to the firm. The special lines after them are left out of in_firm.
        const std::vector<std::string> ana = Records(e.front_page, ana_len);
        for (std::size_t i = 0; i < e.returns.size(); ++i) {
            in_firm.insert(Field(ana[i], 801, "TIPO_DICHIARAZIONE")[0] - '0');
        }
        const std::vector<std::string> rg = Records(e.rg, rg_len);
        std::size_t entities = 0;
        for (const ReturnPlan& p : e.returns) entities += p.has_rg ? 1 : 0;
        for (std::size_t i = 0; i < entities; ++i) {
            in_firm.insert(Field(rg[i], 806, "TIPO_DICHIARAZIONE")[0] - '0');
        }
        EXPECT_EQ(in_firm, std::set<int>(c.types.begin(), c.types.end()));
    }
    // The default is the full round, byte for byte.
    EXPECT_EQ(MakeExports(*layouts_, {14, 2}).front_page,
              MakeExports(*layouts_, {14, 2, {0, 1, 2, 3, 4, 5}}).front_page);
}

TEST(SampleOptions, DeclarationTypes) {
    struct Case {
        const char* text;
        std::optional<std::vector<int>> types;
    };
    const Case cases[] = {
        {"012345", std::vector<int>{0, 1, 2, 3, 4, 5}},
        {"0", std::vector<int>{0}},
        {"51", std::vector<int>{5, 1}},
        {"", std::nullopt},
        {"6", std::nullopt},        // not a declaration type the run accepts
        {"00", std::nullopt},       // each type once
        {"0123450", std::nullopt},  // seven
        {"1 2", std::nullopt},
        {"-1", std::nullopt},
    };
    // The text must be distinct digits 0-5 with no other characters, kept in the order given.
    // Anything else, the empty string included, yields nullopt.
    for (const Case& c : cases) EXPECT_EQ(DeclarationTypes(c.text), c.types) << c.text;
}

TEST_F(SampleExportsTest, OneSeedAlwaysGivesTheSameBytes) {
    SampleExports a = MakeExports(*layouts_, {25, 42});
    SampleExports b = MakeExports(*layouts_, {25, 42});
    // Changing only the seed by one must change both files.
    SampleExports c = MakeExports(*layouts_, {25, 43});
    EXPECT_EQ(a.front_page, b.front_page);
    EXPECT_EQ(a.rg, b.rg);
    EXPECT_NE(a.front_page, c.front_page);
    EXPECT_NE(a.rg, c.rg);
    // The generator's sequence is fixed by its definition, not by the library.
    Rng rng(0);
    // The first draw of seed zero is pinned. Any change to the generator's arithmetic therefore
    // shows up here, whatever the standard library's own engines do.
    EXPECT_EQ(rng.Next(), 0xE220A8397B1DCDAFULL);
    // Nor by the compiler: the draws are made in an order the program fixes
    // (the fuzz build, made by another compiler, cuts its seeds from the
    // same firm as xfr760-admin sample --returns 8 --seed 7).
    SampleExports firm = MakeExports(*layouts_, {8, 7});
    std::vector<std::string> codes;
    for (const ReturnPlan& p : firm.returns) codes.push_back(p.fiscal_code);
    // The eight codes of seed 7 are pinned in order. Any change in the order of the draws would
    // alter them.
    EXPECT_EQ(codes, (std::vector<std::string>{"07463450978", "85536040018", "00717031009",
                                               "95056951007", "02028110589", "09713580588",
                                               "80708660586", "08293670587"}));
    const std::size_t ana_len = static_cast<std::size_t>(Table(801).record_length);
    const std::vector<std::string> fronts = Records(firm.front_page, ana_len);
    ASSERT_GE(fronts.size(), 2u);
    // The 60 characters read from offset 58 of the second front-page record are pinned directly,
    // without a field name.
    EXPECT_EQ(Trim(fronts[1].substr(58, 60)), "CIRCOLO CULTURALE VALLE VERDE");
    // The eight characters from offset 33 of the first ALTA row are pinned as well.
    EXPECT_EQ(firm.rf_alta.substr(33, 8), "09082017");
}

TEST(SampleJson, StringsAreEscaped) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"I:\\EXPORT", "\"I:\\\\EXPORT\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {"caff\xC3\xA8", "\"caff\xC3\xA8\""},  // UTF-8 passes as it is
    };
    for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out);
}

TEST(SampleRunScript, ShellWordsAreQuoted) {
    EXPECT_EQ(ShellQuote("I:\\EXPORT"), "'I:\\EXPORT'");
    // Each embedded single quote closes the quoted word, adds an escaped quote, and opens a new
    // quoted part. Backslashes and $ need no escape inside single quotes.
    EXPECT_EQ(ShellQuote("it's $HOME"), "'it'\\''s $HOME'");
    EXPECT_EQ(ShellQuote(""), "''");
}

TEST(SampleRunScript, PathsOfTheInstallationAreTakenFromTheScriptsFolder) {
    const fs::path prefix = "/srv/x760";
    // The prefix itself becomes "$here", so the script finds its paths relative to its own folder.
    // A path below the prefix adds the quoted remainder, which starts with its slash.
    EXPECT_EQ(ShellPathWord(prefix, "/srv/x760"), "\"$here\"");
    EXPECT_EQ(ShellPathWord(prefix, "/srv/x760/tmp"), "\"$here\"'/tmp'");
    EXPECT_EQ(ShellPathWord(prefix, "/srv/x760/dosdevices/c:/it's"),
              "\"$here\"'/dosdevices/c:/it'\\''s'");
    // Not below the prefix: as it is.
    EXPECT_EQ(ShellPathWord(prefix, "/srv/x7600/tmp"), "'/srv/x7600/tmp'");
    EXPECT_EQ(ShellPathWord(prefix, "xfr760-sample"), "'xfr760-sample'");
}

// The installation the generator lays out, read back through the run's
// own libraries.
class SampleInstallationTest : public ::testing::Test {
  protected:
    // Members are initialised in declaration order. prefix therefore exists before inst uses its
    // path, and sink before messages is bound to it. The sample is then laid out with eight
    // returns on seed 2.
    SampleInstallationTest() : inst(prefix.Path() / "inst"), messages(sink) {
        Options o;
        o.dir = prefix.Path() / "inst";
        o.returns = 8;
        o.seed = 2;
        o.sources = kSources;
        run = CreateSample(o);
    }

    xfr::testing::TempPrefix prefix;
    platform::Installation inst;
    platform::CapturingMessageSink sink;
    services::MessageTable messages;
    SampleRun run;
};

TEST_F(SampleInstallationTest, RootUserStoreAndRunFolders) {
    platform::Registry reg(inst.RegistryFile());
    // The root-path key read from the registry under X: must name SUITE.
    EXPECT_EQ(reg.GetString(kRootPathKey, "X:"), "SUITE");
    EXPECT_EQ(inst.HostPath("C:\\SUITE\\2020\\760-2020"), run.cwd);
    EXPECT_EQ(inst.HostPath("I:\\EXPORT"), run.input_dir);
    EXPECT_EQ(inst.HostPath("X:\\SUITE\\2020\\760-2020\\ARCHIVI\\001"), run.company_dir);
    EXPECT_TRUE(fs::is_directory(run.company_dir));
    EXPECT_TRUE(fs::is_regular_file(run.input_dir / "760-ANA"));
    EXPECT_TRUE(fs::is_regular_file(run.input_dir / "RG-ENTI"));
    EXPECT_EQ(run.args.size(), 10u);

    // DrvUte.ini in the root of the working folder points at the store.
    EXPECT_EQ(
        platform::ReadProfileString(*inst.HostPath("C:\\SUITE\\DrvUte.ini"), "Drive", "DbUtenti"),
        "X:");
    std::string error;
    auto store = services::UserStore::Open(*inst.HostPath("X:\\SUITE"), &error);
    ASSERT_TRUE(store) << error;
    EXPECT_TRUE(store->CheckAccessCode(services::ReadAccessCode(inst)));
    auto p2020 = store->ProgramByKey("7602020");
    ASSERT_TRUE(p2020);
    EXPECT_EQ(p2020->drive, "C:");
    EXPECT_EQ(p2020->archive_drive, "X:");
    EXPECT_EQ(p2020->complete_path, "\\SUITE\\2020\\760-2020");
    EXPECT_TRUE(store->ProgramByKey("7602019"));
    auto shared = store->ProgramByKey("QSBD");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->id, 16);
    auto user = store->UserByNumber(kUserNumber);
    ASSERT_TRUE(user);
    EXPECT_EQ(store->GrantedPrograms(kUserNumber).size(), 2u);
    EXPECT_TRUE(store->FolderAllowed(*user, "760", "001"));

    // The stand-in link program is where the run looks for it, and runs.
    auto link = inst.HostPath("C:\\SUITE\\2020\\IMP-2020\\XFRIMPMINI.EXE");
    ASSERT_TRUE(link);
    // The C++ literal gives the shell I:\\EXPORT unquoted, and the shell passes I:\EXPORT to the
    // program. The exit status must be zero, and the log must record the drive arguments.
    EXPECT_EQ(std::system(("'" + link->string() + "' C: X: I:\\\\EXPORT 1 1 0").c_str()), 0);
    EXPECT_NE(ReadWholeFile(link->parent_path() / "XFRIMPMINI.LOG").find("C: X:"),
              std::string::npos);
}

TEST_F(SampleInstallationTest, CatalogueLoadsFromTheRunsFolders) {
    btrieve::Engine engine;
    // The catalogue reads field vectors from the program-year folder and catalogues from TABELLE.
    // No message may be shown to the sink.
    archive::Catalogue catalogue(engine, messages, services::MessageLoader(engine, messages));
    const fs::path program_year = *inst.HostPath("C:\\SUITE\\2020\\760-2020");
    const fs::path tables = *inst.HostPath("X:\\SUITE\\2020\\760-2020\\TABELLE");
    ASSERT_TRUE(catalogue.LoadFieldVector("760", program_year));
    ASSERT_TRUE(catalogue.LoadFieldVector("TCO", program_year));
    ASSERT_TRUE(catalogue.LoadCatalogue("760", tables));
    ASSERT_TRUE(catalogue.LoadCatalogue("TCO", tables));
    EXPECT_TRUE(sink.shown.empty());
    EXPECT_EQ(catalogue.TableRecordLength(801), 1634);
    // The record lengths found must be the ones the exports are cut to: 1634 for table 801 and
    // 2337 for table 806.
    EXPECT_EQ(catalogue.TableRecordLength(806), 2337);
    EXPECT_GT(catalogue.GetFileDescriptor(1).record_length, 0);
}

TEST_F(SampleInstallationTest, TableUpdateFindsNothingToDoThenCopiesOnce) {
    services::SetupUpdateContext ctx;
    ctx.installation = inst;
    ctx.messages = &messages;
    ctx.archive_drive = "X:";
    run::RunPaths paths = run::MakeRunPaths("SUITE");
    ctx.year_folder = paths.YearFolder;
    ctx.archive_folder = paths.ArchiveFolder;
    ctx.tables_folder = paths.TablesFolder;
    ctx.log_file = "X:\\SUITE\\2020\\760-2020\\ARCHIVI\\LOG\\COPYTAB.LOG";
    ctx.shared_target = "X:\\SUITE\\QSBD";
    ctx.shared_source = "C:\\SUITE\\QSBD_SETUP";
    int locks = 0;
    // The lock callback counts its calls and always grants the lock. The count shows whether an
    // update was attempted.
    ctx.lock_program = [&] { return ++locks > 0; };
    ctx.unlock_program = [] {};

    ASSERT_TRUE(services::UpdateTablesFromSetup(ctx, "C:"));
    // A freshly laid-out installation already holds the current build, so the update returns true
    // without locking.
    EXPECT_EQ(locks, 0);  // same build: nothing done

    // An installation whose archives never saw the build copies every table.
    const fs::path archives = *inst.HostPath("X:\\SUITE\\2020\\760-2020\\ARCHIVI");
    // Removing the build marker makes the archives look unupdated, and removing FIL_760.BTR shows
    // that the copy really happens. One lock is expected, then the table reappears and the marker
    // holds kBuild.
    fs::remove(archives / "ArcVer.Ini");
    fs::remove(*inst.HostPath("X:\\SUITE\\2020\\760-2020\\TABELLE\\FIL_760.BTR"));
    ASSERT_TRUE(services::UpdateTablesFromSetup(ctx, "C:"));
    EXPECT_TRUE(sink.shown.empty());
    EXPECT_EQ(locks, 1);
    EXPECT_TRUE(
        fs::is_regular_file(*inst.HostPath("X:\\SUITE\\2020\\760-2020\\TABELLE\\FIL_760.BTR")));
    EXPECT_EQ(platform::ReadProfileString(archives / "ArcVer.Ini", "ARCHIVE", "BUILD"), kBuild);
    const std::string log = ReadWholeFile(archives / "LOG" / "COPYTAB.LOG");
    EXPECT_NE(log.find("OK: copia del file FIL_760.BTR avvenuta correttamente"), std::string::npos);
    // The log must hold the success line for the table and no line containing "Errore".
    EXPECT_EQ(log.find("Errore"), std::string::npos) << log;
}

TEST_F(SampleInstallationTest, SharedTablesAnswerTheRegionLookup) {
    auto context = archive::SqlContextForInstallation(
        inst, messages, [](int, int) -> std::optional<archive::SqlProgramInfo> {
            return archive::SqlProgramInfo{"X:", "\\SUITE\\2020\\760-2020", "Redditi"};
        });
    EXPECT_EQ(transfer::DescrizioneRegione(context, "08"), "Lazio");
    EXPECT_TRUE(sink.shown.empty());
}

TEST(SampleInstallation, RefusesAFolderInUse) {
    xfr::testing::TempPrefix prefix;  // holds dosdevices already
    Options o;
    o.dir = prefix.Path();
    o.sources = kSources;
    // The fixture prefix already holds dosdevices, so CreateSample must throw Failure. It must
    // also leave no system.reg behind.
    EXPECT_THROW(CreateSample(o), Failure);
    EXPECT_FALSE(fs::exists(prefix.Path() / "system.reg"));
}

}  // namespace
}  // namespace xfr::tools::sample
