// Sections AC, the advance payments, the non-operating schedule and RX, end
// to end: the real xfr760 runs on copies of one sample installation made by
// xfr760-admin sample, and the returns are read back through the record
// manager and the catalogue. One table-driven test per section holds its
// edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/catalogue.hpp"
#include "archive/documents.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "e2e/json.hpp"
#include "e2e/run_cases_support.hpp"
#include "e2e/spawn.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "run/archives_fixture.hpp"
#include "services/message_file.hpp"
#include "services/message_table.hpp"

namespace {

using xfr::testing::cases::Installation;
using xfr::testing::cases::kAdmin;
using xfr::testing::cases::kFrontLength;
using xfr::testing::cases::kHeaderBytes;
using xfr::testing::cases::kXfr760;
using xfr::testing::cases::Line;
using xfr::testing::cases::Pad;
using xfr::testing::cases::SampleCases;

namespace fs = std::filesystem;
using xfr::testing::Json;
using xfr::testing::JsonReader;
using xfr::testing::ReadWholeFile;
using xfr::testing::TempPrefix;
using Result = xfr::testing::SpawnResult;

// Record lengths without the CR LF that InputLine appends. Every line of a file must be built with
// that file's length, since the run reads each export as fixed-length records.
constexpr std::size_t kRgLength = 2337;  // layout 806, "RG-ENTI"
constexpr std::size_t kAcpLength = 157;  // layouts 814, 816
constexpr std::size_t kAcfLength = 181;  // layouts 815, 817
constexpr std::size_t kAccLength = 413;  // layout 823, "RN-ACC"
constexpr std::size_t kOpeLength = 452;  // layout 827, "RN-OPE"
constexpr std::size_t kRxLength = 34;    // layout 834, "RX-QUA"

// These fiscal codes go in columns 4-14 of every line: kEntity for subject '1', kCompany for
// subject '0'.
const std::string kEntity = "83007040971";
const std::string kCompany = "05905180633";

// ---- Input records ---------------------------------------------------------

struct InputField {
    // The field starts at index position / 2. For example, 66 gives index 33 (column 34) and 98
    // gives index 49 (column 50).
    int position;  // record-object position: column position / 2 + 1
    std::string text;
};

// A right-aligned amount of `width` characters with leading zeros.
InputField Amount(int position, const std::string& value, std::size_t width = 12) {
    // A minus sign stays in front of the zeros. Amount(p, "-4") gives "-", ten zeros and "4",
    // twelve characters in all. "100.50" at width 15 gives nine zeros, then "100.50" with its
    // point kept as written. The digits and the sign must fit in width.
    const bool minus = !value.empty() && value[0] == '-';
    const std::string digits = minus ? value.substr(1) : value;
    return {position,
            (minus ? "-" : "") + std::string(width - digits.size() - minus, '0') + digits};
}

// One line: fiscal code in columns 4-14, the 2019 calendar year, declaration
// type in column 33 and column 34 as given, then the fields, CR LF.
std::string InputLine(std::size_t length, const std::string& code, char type, char col34,
                      const std::vector<InputField>& fields = {}) {
    // The line starts as blanks of the exact record length, so every field not set below reads as
    // spaces.
    std::string r(length, ' ');
    r.replace(3, code.size(), code);
    // Index 15 to 30 (columns 16-31) holds the two dates of the period, 01012019 and 31122019.
    r.replace(15, 16, "0101201931122019");
    r[32] = type;
    r[33] = col34;
    // Fields are written after columns 33 and 34, so a field at position 66 (index 33) replaces
    // the column-34 character. AdvancePayments relies on this to set its two flag columns.
    for (const InputField& f : fields) {
        const auto at = static_cast<std::size_t>(f.position / 2);
        // A field that runs past the end is cut at the line's end, and one that starts past it is
        // dropped, so the record length never changes.
        if (at < r.size()) r.replace(at, std::min(f.text.size(), r.size() - at), f.text);
    }
    // Each record ends in CR LF, so a file of n lines is n × (length + 2) bytes.
    return r + "\r\n";
}

// An AC row (ACP) and an AC-For row (ACF) of the AC row `cf`.
std::string Acp(const std::string& code, const std::string& cf, const std::string& name,
                const std::string& province) {
    // Columns used: fiscal code at 34, name at 50, four fixed characters at 90 and the province at
    // 156.
    return InputLine(kAcpLength, code, '1', ' ',
                     {{66, Pad(cf, 16)}, {98, Pad(name, 40)}, {178, "A944"}, {310, province}});
}
std::string Acf(const std::string& code, const std::string& cf, const std::string& forCf,
                const std::string& amount) {
    // Columns used: row code at 34, for-code at 50, name at 66, a 12-wide amount at index 166 and
    // "7" at column 179.
    return InputLine(kAcfLength, code, '1', ' ',
                     {{66, Pad(cf, 16)},
                      {98, Pad(forCf, 16)},
                      {130, Pad("FORNITORE", 40)},
                      Amount(332, amount),
                      {356, "7"}});
}

// ---- Archives --------------------------------------------------------------

// The archives of company 001, with readers of single fields.
class CompanyArchives : public xfr::testing::cases::CompanyArchives {
  public:
    using xfr::testing::cases::CompanyArchives::CompanyArchives;

    // A field of a record image, through the archive's record object.
    double Double(int archive, const std::string& record, int position) {
        // The image is first loaded into the archive's area, so the read follows that archive's
        // own layout. The area keeps this image afterwards.
        xfr::archive::SetAreaRecord(*ctx_, archive, record);
        return Area(archive).CampoDouble(position, 3, true);
    }
    int Integer(int archive, const std::string& record, int position) {
        xfr::archive::SetAreaRecord(*ctx_, archive, record);
        return Area(archive).CampoInteger(position);
    }
    // The stored record's amount / integer / text of a return; 0 or "" when
    // the return has no such record.
    double Amount(int archive, const std::string& number, int position) {
        // A missing record reads as 0, so a check for 0 passes whether the field holds zero or the
        // return has no such record.
        const auto r = Record(archive, number);
        return r ? Double(archive, *r, position) : 0;
    }
    int Int(int archive, const std::string& number, int position) {
        const auto r = Record(archive, number);
        return r ? Integer(archive, *r, position) : 0;
    }
    std::string Text(int archive, const std::string& number, int position, int len) {
        const auto r = Record(archive, number);
        if (!r) return "";
        // The offset is position / 2, as for input fields. NUL bytes become blanks so that an
        // unset text field compares equal to spaces.
        std::string t =
            r->substr(static_cast<std::size_t>(position / 2), static_cast<std::size_t>(len));
        for (char& c : t)
            if (c == '\0') c = ' ';
        return t;
    }
    // Changes the return status record of a return.
    void SetStatus(const std::string& number, int position, int16_t integer) {
        // An ASSERT in this void helper ends only the helper. The calling test keeps running, so
        // its later checks still report.
        ASSERT_TRUE(Read(88, number));
        Area(88).SetCampoInteger(position, integer);
        ASSERT_EQ(Write(88), 0);
    }
    void SetStatusText(const std::string& number, int position, const std::string& text) {
        ASSERT_TRUE(Read(88, number));
        std::string value = text;
        // Writes text.size() characters at the position of the status record just read.
        Area(88).SetCampoString(position, static_cast<int>(value.size()), false, value);
        ASSERT_EQ(Write(88), 0);
    }
};

class SectionCases : public SampleCases {
  protected:
    // Runs with exactly these input files; expects a clean end.
    void RunFiles(const Installation& inst, const std::map<std::string, std::string>& files) {
        // The input folder is cleared first, so files written for an earlier step in the same
        // installation are not read again.
        inst.ClearInput();
        for (const auto& [name, bytes] : files) inst.WriteInput(name, bytes);
        // EXPECT rather than ASSERT: after a non-zero status the test still goes on to its archive
        // checks, and the run's stderr is printed.
        const Result r = Run(inst);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    static std::string Body(const Installation& inst) {
        const fs::path file = inst.log / "IMPOR001.TXT";
        const std::string report = ReadWholeFile(file);
        // Drops the fixed-size report header. A report no longer than the header gives "", which
        // the blank-fiscal-code step reads as "no lines".
        return report.size() > kHeaderBytes ? report.substr(kHeaderBytes) : "";
    }
    // A new return 0001 of a company (subject '0') or an entity ('1').
    Installation NewReturn(const std::string& name, char subject) {
        Installation inst = MakeInstallation(name);
        // The subject picks the fiscal code and is also written into column 34 of the front page.
        // In a fresh installation this front page makes return 0001, the number every later check
        // reads.
        const std::string& code = subject == '1' ? kEntity : kCompany;
        RunFiles(inst, {{"760-ANA", InputLine(kFrontLength, code, '1', subject)}});
        return inst;
    }
};

// ---- Section AC ------------------------------------------------------------

struct AcRow {
    // The expected province code is two characters as stored, with a one-letter code padded by a
    // blank. The name is empty when the code has none.
    std::string cf, province_code, province_name;
};
struct AcForRow {
    std::string cf, for_cf;
    double amount;
};

TEST_F(SectionCases, AcRowsAndAcForRows) {
    // Each step lists the expected rows as the whole state after its run, since all steps share
    // one installation.
    struct Step {
        const char* what;
        std::string acp, acf;  // file contents of this run
        std::vector<AcRow> rows;
        std::vector<AcForRow> for_rows;  // under the rows, in row then key order
    };
    for (char subject : {'0', '1'}) {
        SCOPED_TRACE(subject);
        const std::string code = subject == '1' ? kEntity : kCompany;
        const std::string acp_file = subject == '1' ? "ACP-ENTI" : "ACP-SOC";
        const std::string acf_file = subject == '1' ? "ACF-ENTI" : "ACF-SOC";
        // The installation name differs per subject, so each subject's loop works on its own copy.
        Installation inst = NewReturn(std::string("ac") + subject, subject);
        const std::string rows2 = Acp(code, "RSSMRA80A01H501U", "ROSSI MARIO", "MI") +
                                  Acp(code, "01234567890", "BIANCHI SRL", "ZZ") +
                                  Acp(code, "VRDLGU70B02F205X", "VERDI LUIGI", "M");
        // The steps run in order on the same return. The second and fourth show that repeating a
        // file adds no rows, and the fifth that blank codes change nothing. Reordering the steps
        // changes every expected table after the moved one.
        const Step steps[] = {
            {"two new rows; a province with and without a name; a one-letter code",
             rows2,
             "",
             {{"RSSMRA80A01H501U", "MI", "Milano"},
              {"01234567890", "ZZ", ""},
              {"VRDLGU70B02F205X", "M ", ""}},
             {}},
            {"the same ACP file again creates nothing",
             rows2,
             "",
             {{"RSSMRA80A01H501U", "MI", "Milano"},
              {"01234567890", "ZZ", ""},
              {"VRDLGU70B02F205X", "M ", ""}},
             {}},
            {"AC-For rows under rows that exist; one under a row not there yet",
             "",
             Acf(code, "RSSMRA80A01H501U", "11111111111", "100.50") +
                 Acf(code, "RSSMRA80A01H501U", "22222222222", "7") +
                 Acf(code, "NEWROW00000", "33333333333", "9"),
             {{"RSSMRA80A01H501U", "MI", "Milano"},
              {"01234567890", "ZZ", ""},
              {"VRDLGU70B02F205X", "M ", ""},
              {"NEWROW00000", "  ", ""}},
             {{"RSSMRA80A01H501U", "11111111111", 100.5},
              {"RSSMRA80A01H501U", "22222222222", 7},
              {"NEWROW00000", "33333333333", 9}}},
            {"the same ACF file with other amounts updates them, no second row",
             "",
             Acf(code, "RSSMRA80A01H501U", "11111111111", "200") +
                 Acf(code, "RSSMRA80A01H501U", "22222222222", "7") +
                 Acf(code, "NEWROW00000", "33333333333", "-4"),
             {{"RSSMRA80A01H501U", "MI", "Milano"},
              {"01234567890", "ZZ", ""},
              {"VRDLGU70B02F205X", "M ", ""},
              {"NEWROW00000", "  ", ""}},
             {{"RSSMRA80A01H501U", "11111111111", 200},
              {"RSSMRA80A01H501U", "22222222222", 7},
              {"NEWROW00000", "33333333333", -4}}},
            {"records with a blank fiscal code are left out without a line",
             Acp(code, "", "SENZA CODICE", "RM"),
             Acf(code, "RSSMRA80A01H501U", "", "5") + Acf(code, "", "44444444444", "5"),
             {{"RSSMRA80A01H501U", "MI", "Milano"},
              {"01234567890", "ZZ", ""},
              {"VRDLGU70B02F205X", "M ", ""},
              {"NEWROW00000", "  ", ""}},
             {{"RSSMRA80A01H501U", "11111111111", 200},
              {"RSSMRA80A01H501U", "22222222222", 7},
              {"NEWROW00000", "33333333333", -4}}},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            std::map<std::string, std::string> files;
            // An empty string means the file is not written at all, so a step can send ACF lines
            // without an ACP file.
            if (!s.acp.empty()) files[acp_file] = s.acp;
            if (!s.acf.empty()) files[acf_file] = s.acf;
            RunFiles(inst, files);
            const std::string body = Body(inst);
            // The step is found by the start of its description. Its skipped records leave no
            // report line, so the body is empty.
            if (std::string(s.what).rfind("records with a blank", 0) == 0) {
                EXPECT_EQ(body, "");
            } else {
                // The line names the AC-For section when the step had no ACP file, and the AC
                // section otherwise. find() lets the body hold other lines too.
                EXPECT_NE(body.find(Line("0001", 'O', code, subject == '1' ? 'E' : 'S',
                                         s.acp.empty() ? "Quadro AC-For" : "Quadro AC")),
                          std::string::npos)
                    << body;
            }
            CompanyArchives arc(inst.prefix);
            // Rows come back in stored order and are compared by index, so their order is part of
            // what is checked.
            const auto rows = arc.Rows(81, "0001081");
            ASSERT_EQ(rows.size(), s.rows.size());
            std::size_t f = 0;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                SCOPED_TRACE(s.rows[i].cf);
                EXPECT_EQ(rows[i].substr(39, 16), Pad(s.rows[i].cf, 16));
                // Row numbers follow creation order: ROSSI gets "0001", VERDI "0003", and the row
                // that the ACF line under NEWROW00000 brings in gets "0004". This zero-prefixed
                // form fits only up to nine rows.
                EXPECT_EQ(rows[i].substr(19, 4), "000" + std::to_string(i + 1));
                // Bytes 202-203 hold the province code and bytes 204-231 its name; NULs are turned
                // into blanks as in Text.
                std::string province = rows[i].substr(202, 2);
                for (char& c : province)
                    if (c == '\0') c = ' ';
                EXPECT_EQ(province, s.rows[i].province_code);
                std::string name = rows[i].substr(204, 28);
                for (char& c : name)
                    if (c == '\0') c = ' ';
                EXPECT_EQ(name, Pad(s.rows[i].province_name, 28));
                // Children in archive 82 are looked up by bytes 12 to 22 of the parent row, so
                // each for-row is checked under its own AC row.
                const auto for_rows = arc.Rows(82, rows[i].substr(12, 11));
                for (const std::string& fr : for_rows) {
                    // f runs across all parents, so the expected for-rows must be listed in parent
                    // order. The ASSERT stops the loop before it indexes past them.
                    ASSERT_LT(f, s.for_rows.size());
                    EXPECT_EQ(s.for_rows[f].cf, s.rows[i].cf);
                    EXPECT_EQ(fr.substr(68, 16), Pad(s.for_rows[f].for_cf, 16));
                    // The amount is read at its stored position 370, not the input position 332.
                    // The values 100.5, 7, 200 and -4 are exact in binary, so == is reliable here.
                    EXPECT_EQ(arc.Double(82, fr, 370), s.for_rows[f].amount);
                    EXPECT_EQ(fr.substr(193, 3), "007");  // PadZeri of 356/3
                    EXPECT_EQ(fr.substr(84, 9), "FORNITORE");
                    ++f;
                }
            }
            // Every expected for-row must have been met under some parent; none may be left over.
            EXPECT_EQ(f, s.for_rows.size());
            // The return's AC mark sits at byte 348 of the status record for entities and at 190
            // for companies.
            EXPECT_EQ(arc.Text(88, "0001", subject == '1' ? 348 : 190, 1),
                      s.rows.empty() ? " " : "X");
        }
    }
}

// ---- Advance payments ------------------------------------------------------

TEST_F(SectionCases, AdvancePayments) {
    // Read through arc.Amount, so an expected 0 also covers an archive record that does not exist.
    struct Check {
        int archive, position;
        double value;
    };
    struct Case {
        const char* what;
        char subject;
        // Maps a position in the status record (archive 88) to the integer written there before
        // the run.
        std::map<int, int16_t> status;  // status-record integers
        bool override_switch;
        // Written at position 66, that is over columns 34 and 35, replacing the blank InputLine
        // puts in column 34.
        std::string flags;  // columns 34 and 35: groups P and S off with "X"
        std::vector<Check> checks;
        // Archives in which return 0001 must have no record after the run.
        std::vector<int> absent;  // archives not written
    };
    // The same twelve amounts go to every case; only the status, the switch and the flags vary.
    // 100.50 at 70 plus 50.25 at 100 is 150.75, which the code-13 case expects rounded to 151 in
    // archive 140 at 2542, and the archive-122 case at 1160.
    const std::vector<InputField> fields = {
        Amount(70, "100.50", 15), Amount(100, "50.25", 15), Amount(130, "9"), Amount(526, "11"),
        Amount(466, "1.5", 15),   Amount(496, "2.5", 15),   Amount(154, "4"), Amount(286, "5"),
        Amount(226, "6.5", 15),   Amount(256, "7.5", 15),   Amount(442, "8"), Amount(778, "12")};
    const Case cases[] = {
        {"entities, OverrideSwitch doubles each pair",
         '1',
         {},
         true,
         "  ",
         {{27, 2450, 100.5},
          {27, 2466, 100.5},
          {27, 2482, 50.25},
          {27, 2498, 50.25},
          {27, 2274, 9},
          {27, 3270, 11},
          {27, 3286, 1.5},
          {27, 3302, 1.5},
          {63, 200, 4},
          {40, 4802, 5},
          {40, 4834, 6.5},
          {40, 4850, 6.5},
          {23, 2586, 8},
          {62, 158, 12}},
         {140}},
        {"entities with code 13 equal to 2: the rounded sum in 140",
         '1',
         {{84, 2}},
         false,
         "  ",
         {{140, 2542, 151},
          {140, 650, 9},
          {27, 2450, 0},
          {27, 2274, 0},
          {27, 3270, 11},
          {27, 3286, 1.5},
          {27, 3302, 0}},
         {}},
        {"companies: group P off, group S on",
         '0',
         {},
         false,
         "X ",
         {{29, 2118, 9},
          {29, 2230, 0},
          {29, 3882, 11},
          {29, 3898, 0},
          {40, 4802, 5},
          {40, 4834, 0},
          {23, 2586, 8},
          {17, 106, 12}},
         {39, 122, 168, 140}},
        {"companies with codes 22 = 1 and 19 not 0: archive 122 only",
         '0',
         {{106, 1}, {98, 3}, {84, 2}},
         false,
         "  ",
         {{122, 1160, 151},
          {122, 644, 9},
          {29, 2118, 0},
          {29, 2230, 0},
          {29, 3898, 1.5},
          {39, 3034, 4}},
         {168, 140}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string code = k.subject == '1' ? kEntity : kCompany;
        // &k - cases is the case's index, so the cases get installations "acc0" to "acc3".
        Installation inst = NewReturn("acc" + std::to_string(&k - cases), k.subject);
        {
            CompanyArchives arc(inst.prefix);
            for (const auto& [pos, v] : k.status) arc.SetStatus("0001", pos, v);
            // The switch is the integer 1 at position 3304 of the status record. The first case
            // then expects each value of a pair twice, e.g. 100.5 at both 2450 and 2466.
            if (k.override_switch) arc.SetStatus("0001", 3304, 1);
        }
        std::vector<InputField> f = fields;
        f.push_back({66, k.flags});
        RunFiles(inst, {{"RN-ACC", InputLine(kAccLength, code, '1', ' ', f)}});
        // The single RN-ACC record must give exactly one report line, whatever the case.
        EXPECT_EQ(Body(inst),
                  Line("0001", 'O', code, k.subject == '1' ? 'E' : 'S', "Acconti IRES/IRAP"));
        CompanyArchives arc(inst.prefix);
        for (const Check& c : k.checks)
            EXPECT_EQ(arc.Amount(c.archive, "0001", c.position), c.value)
                << c.archive << "/" << c.position;
        for (int a : k.absent) EXPECT_FALSE(arc.Read(a, "0001")) << a;
        // Records 32 and 34 must exist in every case, whatever the status and flags.
        EXPECT_TRUE(arc.Read(32, "0001"));
        EXPECT_TRUE(arc.Read(34, "0001"));
    }
}

// ---- Non-operating companies -----------------------------------------------

TEST_F(SectionCases, NonOperatingSchedule) {
    // situation goes to column 35; blocked and no361 put "X" at status positions 1012 and 1078. ab
    // and c say whether blocks A/B and C are expected to hold their amounts.
    struct Case {
        const char* what;
        char subject;
        char situation;
        bool blocked;
        bool no361;
        std::vector<InputField> inputs;
        bool ab, c;
        int field469;  // companies
    };
    // Blocks A, B and C get 5, 6 and 7, the values the checks expect back when a block is
    // transferred.
    const std::vector<InputField> blocks = {Amount(76, "5"), Amount(298, "6"), Amount(520, "7")};
    // Returns the three block amounts followed by the case's extra fields.
    auto with = [&](std::vector<InputField> more) {
        std::vector<InputField> v = blocks;
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    // Expected outcomes: code 1 keeps only block C, code 2 all three blocks, codes 0 and 3 none. A
    // blocked return loses A and B but keeps C, for companies and entities alike.
    const Case cases[] = {
        {"code 0", '0', '0', false, false, blocks, false, false, 0},
        {"code 1: block C only", '0', '1', false, false, blocks, false, true, 0},
        {"code 2", '0', '2', false, false, blocks, true, true, 0},
        {"code 3", '0', '3', false, false, blocks, false, false, 0},
        {"code 2 blocked: block C only", '0', '2', true, false, blocks, false, true, 0},
        {"code 1 blocked", '0', '1', true, false, blocks, false, true, 0},
        {"S = 10", '0', '1', false, false, with({Amount(664, "-5"), Amount(688, "5")}), false, true,
         1},
        {"block A/B inputs while blocked do not count", '0', '2', true, false,
         with({Amount(268, "-3")}), false, true, 0},
        {"1078 X leaves 361 alone", '0', '2', false, true, with({Amount(220, "1")}), true, true, 1},
        {"entities, code 2", '1', '2', false, false, blocks, true, true, 0},
        {"entities, code 2 blocked", '1', '2', true, false, blocks, false, true, 0},
        {"entities, code 0", '1', '0', false, false, blocks, false, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string code = k.subject == '1' ? kEntity : kCompany;
        const int record = k.subject == '1' ? 27 : 29;
        Installation inst = NewReturn("ope" + std::to_string(&k - cases), k.subject);
        {
            CompanyArchives arc(inst.prefix);
            if (k.blocked) arc.SetStatusText("0001", 1012, "X");
            if (k.no361) arc.SetStatusText("0001", 1078, "X");
        }
        std::vector<InputField> f = k.inputs;
        // The situation code is written at position 68 (column 35); column 34 holds the subject.
        f.push_back({68, std::string(1, k.situation)});
        // Every case sends 321 at position 736. The check below expects it at position 44 of
        // archive 361 unless position 1078 holds X.
        f.push_back(Amount(736, "321"));
        RunFiles(inst, {{"RN-OPE", InputLine(kOpeLength, code, '1', k.subject, f)}});
        EXPECT_EQ(Body(inst), Line("0001", 'O', code, k.subject == '1' ? 'E' : 'S', "Soc. no op."));
        CompanyArchives arc(inst.prefix);
        // The three blocks sit at different positions in the entity record (27) and the company
        // record (29).
        const int a = k.subject == '1' ? 5314 : 6428;
        const int b = k.subject == '1' ? 5462 : 6576;
        const int c = k.subject == '1' ? 5610 : 6724;
        EXPECT_EQ(arc.Amount(record, "0001", a), k.ab ? 5 : 0);
        EXPECT_EQ(arc.Amount(record, "0001", b), k.ab ? 6 : 0);
        EXPECT_EQ(arc.Amount(record, "0001", c), k.c ? 7 : 0);
        // A company's schedule record is made by the section (or with 361);
        // an entity's return has its record 27 from the front page on.
        if (k.subject == '0') {
            EXPECT_EQ(arc.Read(29, "0001"), k.ab || k.c || !k.no361);
        }
        if (k.subject == '0') {
            // The integer at 7012 of record 29 reads 0 when the record is missing. The "S = 10"
            // case, with -5 at 664 and 5 at 688, expects 1.
            EXPECT_EQ(arc.Int(29, "0001", 7012), k.field469);
            EXPECT_EQ(arc.Read(361, "0001"), !k.no361);
            if (!k.no361) {
                EXPECT_EQ(arc.Amount(361, "0001", 44), 321);
            }
        }
        // The change stamp, whatever the code.
        EXPECT_NE(arc.Text(88, "0001", 3506, 8), std::string(8, ' '));
    }
}

// ---- Section RX ------------------------------------------------------------

TEST_F(SectionCases, RxThenRgInALaterRun) {
    // check is the column-34 character of the RX line; stored is what position 80 of the status
    // record must hold afterwards.
    struct Case {
        const char* check;
        const char* stored;
    };
    // A lower-case x is stored as "X"; "Y" is not taken and leaves a blank.
    for (const Case k : {Case{"x", "X"}, Case{"Y", " "}}) {
        SCOPED_TRACE(k.check);
        Installation inst = NewReturn(std::string("rx") + k.stored, '1');
        // A first RG run sets 55 at 4008 and 66 at 4104, so the later RG run has values to keep or
        // replace.
        const std::string rg1 =
            InputLine(kRgLength, kEntity, '1', ' ', {Amount(4008, "55"), Amount(4104, "66")});
        RunFiles(inst, {{"RG-ENTI", rg1}});
        RunFiles(inst, {{"RX-QUA", InputLine(kRxLength, kEntity, '1', k.check[0])}});
        EXPECT_EQ(Body(inst), Line("0001", 'O', kEntity, 'E', "Quadro RX"));
        {
            CompanyArchives arc(inst.prefix);
            // After RX the status record must hold X at 1066, blanks at 1068 and 1070, and a
            // non-blank stamp at 3422.
            EXPECT_EQ(arc.Text(88, "0001", 80, 1), k.stored);
            EXPECT_EQ(arc.Text(88, "0001", 1066, 1), "X");
            EXPECT_EQ(arc.Text(88, "0001", 1068, 1), " ");
            EXPECT_EQ(arc.Text(88, "0001", 1070, 1), " ");
            EXPECT_NE(arc.Text(88, "0001", 3422, 8), std::string(8, ' '));
        }
        // The second RG run brings new values for both fields; the checks below expect only one of
        // them to change.
        const std::string rg2 =
            InputLine(kRgLength, kEntity, '1', ' ', {Amount(4008, "77"), Amount(4104, "88")});
        RunFiles(inst, {{"RG-ENTI", rg2}});
        CompanyArchives arc(inst.prefix);
        // ASSERT because reading the 244 fields assumes return 0001 has its record 44.
        ASSERT_TRUE(arc.Read(44, "0001"));             // the parent of 244
        EXPECT_EQ(arc.Amount(244, "0001", 1076), 55);  // needs a blank 1066
        // 1220 takes 88 from the second run, while 1076 keeps 55 from the first.
        EXPECT_EQ(arc.Amount(244, "0001", 1220), 88);
    }
}

// ---- Bad input -------------------------------------------------------------

TEST_F(SectionCases, BadInputGivesReportLinesNeverACrash) {
    Installation inst = NewReturn("bad", '0');
    // A fiscal code with no return; its ACP line goes first in the file.
    const std::string unknown = "01111111115";
    // Lines of the right length whose fields hold what no export should:
    // letters in amounts and codes, a situation code that is no number, an
    // amount too long for its column, a fiscal code without a return.
    std::string garbage_acp = Acp(kCompany, "RSSMRA80A01H501U", "X", "??");
    // Overwrites the four fixed characters at position 178 and the blanks after them with bytes
    // that no export holds.
    garbage_acp.replace(89, 9, "\x01\x02\xff#!%&/(");
    inst.ClearInput();
    inst.WriteInput("ACP-SOC", Acp(unknown, "RSSMRA80A01H501U", "X", "MI") + garbage_acp);
    // For-code "1" and amount "ABC,5", which Amount pads to "0000000ABC,5".
    inst.WriteInput("ACF-SOC", Acf(kCompany, "RSSMRA80A01H501U", "1", "ABC,5"));
    // Column 34 holds 'q'; fifteen nines fill a whole 15-wide field, and "--1.2.3" is not a
    // number.
    inst.WriteInput("RN-ACC", InputLine(kAccLength, kCompany, '1', 'q',
                                        {{70, std::string(15, '9')}, {100, "--1.2.3"}}));
    // Two RN-OPE lines: situation "Z" with letters as an amount, then situation "-" with "1e308"
    // in block C.
    inst.WriteInput("RN-OPE",
                    InputLine(kOpeLength, kCompany, '1', '0', {{68, "Z"}, {70, "abc"}}) +
                        InputLine(kOpeLength, kCompany, '1', '0', {{68, "-"}, {520, "1e308"}}));
    // Column 34 holds a byte outside ASCII.
    inst.WriteInput("RX-QUA", InputLine(kRxLength, kCompany, '1', '\xe0'));
    const Result r = Run(inst);
    // Despite every bad field the run must still end with status 0.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string body = Body(inst);
    // The unknown fiscal code gets a line with a message; the others their sections.
    EXPECT_NE(body.find(unknown), std::string::npos) << body;
    // The trailing blank in "Quadro AC " keeps an AC-For line from matching the AC section's line.
    for (const char* s :
         {"Quadro AC ", "Quadro AC-For", "Acconti IRES/IRAP", "Soc. no op.", "Quadro RX"})
        EXPECT_NE(body.find(s), std::string::npos) << s << "\n" << body;
}

}  // namespace
