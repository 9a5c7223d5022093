// Sections RE, RD and EC end to end: the real xfr760 runs on copies of one
// sample installation made by xfr760-admin sample; the returns are read back
// through the record manager and the catalogue. One table of cases holds the
// edge cases of the three sections; a whole line of each file is checked
// against the places its layout names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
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
#include "run/startup_fixture.hpp"
#include "services/message_file.hpp"
#include "services/message_table.hpp"

namespace {

using namespace xfr::testing::cases;

namespace fs = std::filesystem;
using xfr::testing::Json;
using xfr::testing::JsonReader;
using xfr::testing::ReadWholeFile;
using xfr::testing::TempPrefix;
using Result = xfr::testing::SpawnResult;

// Lengths of one line of each section file before the CR LF that InputLine appends; InputLine
// fills each line to this length with blanks.
constexpr std::size_t kReLength = 1046;  // layout 807, "RE-ENTI"
constexpr std::size_t kRdLength = 158;   // layout 818, "RD-ENTI"
constexpr std::size_t kEcLength = 841;   // layouts 812 and 813, "EC-SOC" and "EC-ENTI"

// A right-aligned number of `width` characters.
InputField Num(int position, const std::string& value, std::size_t width = 12) {
    // Pads on the left with blanks, so Num(318, "1000") gives eight blanks then "1000"; the value
    // must not be longer than width, since width - value.size() is unsigned.
    return {position, std::string(width - value.size(), ' ') + value};
}

// One line of an input file: the common head (fiscal code in columns 4-14,
// the calendar year 2019, declaration type 1), the fields given, and CR LF.
std::string InputLine(std::size_t length, const std::string& code, char subject,
                      const std::vector<InputField>& fields = {}) {
    // Starts from an all-blank line, so every place that no field names reads as blank.
    std::string r(length, ' ');
    // Offset 3 is column 4; an 11-character code fills columns 4-14.
    r.replace(3, code.size(), code);
    // Columns 16-31 hold the period start and end as DDMMYYYY, 01/01/2019 to 31/12/2019.
    r.replace(15, 16, "0101201931122019");
    // Column 33 holds the declaration type and column 34 the subject: '1' marks the entity and '0'
    // the company on front pages, and section lines use a blank.
    r[32] = '1';
    r[33] = subject;
    for (const InputField& f : fields)
        r.replace(static_cast<std::size_t>(f.position / 2), f.text.size(), f.text);
    return r + "\r\n";
}

// The expected report line of one return and section: the fixed period, the code padded to 17, the
// model letter, the section padded to 17, then an X only when no message is given, and the message
// padded to 55.
std::string Line(const std::string& number, const std::string& code, char model,
                 const std::string& section, const std::string& message = "") {
    return "| " + number + " |01/01/2019|31/12/2019|O| |" + Pad(code, 17) + "|" + model + "|" +
           Pad(section, 17) + "|" + (message.empty() ? "X" : " ") + "|" + Pad(message, 55) +
           "|\r\n";
}

// FirstRun writes the entity's front page before the company's, matching the return numbers given
// beside each code.
const std::string kEntity = "83007040971";   // return 0001
const std::string kCompany = "05905180633";  // return 0002

// Both helpers assert exit status 0; a failed ASSERT_EQ returns only from the helper, so the
// calling test goes on unless it checks for a fatal failure.
class ReRdEcCases : public SampleCases {
  protected:
    // The first run: the returns of an entity (0001) and a company (0002),
    // then the section files given.
    void FirstRun(const Installation& inst, const std::map<std::string, std::string>& files) {
        // Both front pages go into 760-ANA, so every case starts with returns 0001 and 0002
        // present.
        inst.WriteInput("760-ANA", InputLine(kFrontLength, kEntity, '1') +
                                       InputLine(kFrontLength, kCompany, '0'));
        // The map's key order decides the order in which the files are written.
        for (const auto& [name, bytes] : files) inst.WriteInput(name, bytes);
        Result r = Run(inst);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // A later run of the section files given (no front pages).
    void NextRun(const Installation& inst, const std::map<std::string, std::string>& files) {
        // Empties the input folder first, so the front pages and the files of the first run are
        // not read again; only the given files are seen.
        for (const auto& e : fs::directory_iterator(inst.input)) fs::remove(e.path());
        for (const auto& [name, bytes] : files) inst.WriteInput(name, bytes);
        Result r = Run(inst);
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

// Section lines carry a blank subject; RE and RD lines default to the entity's code.
std::string Re(const std::vector<InputField>& fields, const std::string& code = kEntity) {
    return InputLine(kReLength, code, ' ', fields);
}
std::string Rd(const std::vector<InputField>& fields) {
    return InputLine(kRdLength, kEntity, ' ', fields);
}
std::string Ec(const std::string& code, const std::vector<InputField>& fields) {
    return InputLine(kEcLength, code, ' ', fields);
}

// Reads a number from the record that the last Read loaded into that archive's area, with dec
// decimals, so a Read must come first.
double Amount(CompanyArchives& arc, int archive, int position, int dec = 0) {
    return arc.Area(archive).CampoDouble(position, dec, true);
}

// Section names as they appear in the report lines built by Line.
const std::string kReSection = "RE/Dati x ISA";
const std::string kEcSection = "Ex quadro EC";

// The RE line of the blocked-data cases: steps e, f, h and the unguarded g
// and i, with values from `base`.
std::vector<InputField> ReGuarded(const std::string& base) {
    // With base "2" the fields are 2, 21.5, 22.5, 23.5, 24.5 and 25, so each check can tell which
    // run left a value.
    return {Num(1230, base.substr(0, 1), 3), Num(1260, base + "1.5", 13),
            Num(1416, base + "2.5", 13),     Num(1390, base + "3.5", 13),
            Num(1546, base + "4.5", 13),     Num(318, base + "5")};
}

// One edge case: a first run, an optional change to the archives, an optional second run with its
// report, and a check of the archives at the end.
struct EdgeCase {
    const char* name;
    std::map<std::string, std::string> first;  // section files of the first run
    // When null, nothing is changed between the runs; when set, it gets archives opened after the
    // first run.
    std::function<void(CompanyArchives&)> between;
    // With no files, the second run is skipped and body is ignored.
    std::map<std::string, std::string> next;  // ... of the second run (none: no second run)
    std::string body;                         // the second run's report ("" not checked)
    // Always called, with archives opened after the last run.
    std::function<void(CompanyArchives&)> check;
};

// The byte images of archives 15 and 63 of return 0001 before the second run.
std::map<int, std::optional<std::string>> g_before;

TEST_F(ReRdEcCases, EdgeCasesOfTheThreeSections) {
    const EdgeCase cases[] = {
        {"a locked RE gives 20 and leaves 15 and 63 byte-identical",
         {{"RE-ENTI", Re({Num(318, "1000"), Num(1572, "5", 3), Num(1578, "700")})}},
         [](CompanyArchives& arc) {
             // Marks return 0001's archive 15 record with an X at 2730; the case name calls this a
             // locked RE.
             ASSERT_TRUE(arc.Read(15, "0001"));
             arc.SetText(15, 2730, "X");
             ASSERT_EQ(arc.Write(15), 0);
             // g_before is a global, so these lambdas, which capture nothing, can hand the images
             // to the check below.
             for (int a : {15, 63}) g_before[a] = arc.Record(a, "0001");
         },
         {{"RE-ENTI", Re({Num(318, "2000"), Num(1572, "6", 3), Num(1578, "800")})}},
         Line("0001", kEntity, 'E', kReSection, "Quadro RE bloccato"),
         [](CompanyArchives& arc) {
             // Compares the whole byte image, so any write to either archive during the second run
             // fails the case.
             for (int a : {15, 63}) EXPECT_EQ(arc.Record(a, "0001"), g_before[a]) << a;
             // Without this, two absent records would compare equal and the case would pass
             // trivially.
             ASSERT_TRUE(g_before[63].has_value());
         }},
        {"blocked data without the override keeps steps e, f and h",
         {{"RE-ENTI", Re(ReGuarded("1"))}},
         [](CompanyArchives& arc) {
             ASSERT_TRUE(arc.Read(88, "0001"));
             // An X at 1012 in archive 88 blocks the data; no override is set.
             arc.SetText(88, 1012, "X");
             ASSERT_EQ(arc.Write(88), 0);
         },
         {{"RE-ENTI", Re(ReGuarded("2"))}},
         Line("0001", kEntity, 'E', kReSection),
         [](CompanyArchives& arc) {
             ASSERT_TRUE(arc.Read(15, "0001"));
             // The first run's 1, 11.5 and 12.5 remain, while the unguarded places take the second
             // run's 23.5, 24.5 and 25.
             EXPECT_EQ(arc.Area(15).CampoInteger(1356), 1);
             EXPECT_EQ(Amount(arc, 15, 1404, 3), 11.5);
             EXPECT_EQ(Amount(arc, 15, 1420, 3), 12.5);
             EXPECT_EQ(Amount(arc, 15, 1724, 3), 23.5);
             EXPECT_EQ(Amount(arc, 15, 1740, 3), 24.5);
             EXPECT_EQ(Amount(arc, 15, 324), 25);
         }},
        {"blocked data with the override writes steps e, f and h",
         {{"RE-ENTI", Re(ReGuarded("1"))}},
         [](CompanyArchives& arc) {
             ASSERT_TRUE(arc.Read(88, "0001"));
             arc.SetText(88, 1012, "X");
             // A 1 at 3304 is the override, so the blocked steps take the second run's values.
             arc.Area(88).SetCampoInteger(3304, 1);
             ASSERT_EQ(arc.Write(88), 0);
         },
         {{"RE-ENTI", Re(ReGuarded("2"))}},
         Line("0001", kEntity, 'E', kReSection),
         [](CompanyArchives& arc) {
             ASSERT_TRUE(arc.Read(15, "0001"));
             // The values come from ReGuarded("2"): 2, 21.5 and 22.5.
             EXPECT_EQ(arc.Area(15).CampoInteger(1356), 2);
             EXPECT_EQ(Amount(arc, 15, 1404, 3), 21.5);
             EXPECT_EQ(Amount(arc, 15, 1420, 3), 22.5);
         }},
        {"a non-blank 1066 keeps its four targets",
         {{"RE-ENTI", Re({Num(1814, "100"), Num(1838, "101"), Num(1886, "102"), Num(2006, "103"),
                          Num(1910, "104")})}},
         [](CompanyArchives& arc) {
             ASSERT_TRUE(arc.Read(88, "0001"));
             // A non-blank 1066 guards the first four amounts only.
             arc.SetText(88, 1066, "X");
             ASSERT_EQ(arc.Write(88), 0);
         },
         {{"RE-ENTI", Re({Num(1814, "200"), Num(1838, "201"), Num(1886, "202"), Num(2006, "203"),
                          Num(1910, "204")})}},
         Line("0001", kEntity, 'E', kReSection),
         [](CompanyArchives& arc) {
             ASSERT_TRUE(arc.Read(15, "0001"));
             // The four guarded places keep the first run's 100 to 103; 2850 is not guarded and
             // takes the second run's 204.
             EXPECT_EQ(Amount(arc, 15, 2786), 100);
             EXPECT_EQ(Amount(arc, 15, 2802), 101);
             EXPECT_EQ(Amount(arc, 15, 2834), 102);
             EXPECT_EQ(Amount(arc, 15, 2914), 103);
             EXPECT_EQ(Amount(arc, 15, 2850), 204);
         }},
        {"EC-ENTI never writes the places of company lines",
         {{"EC-ENTI", Ec(kEntity, {Num(866, "1"),
                                   Num(366, "2"),
                                   Num(390, "3"),
                                   Num(890, "4"),
                                   {624, "X"},
                                   Num(1634, "5"),
                                   Num(1658, "6"),
                                   Num(914, "7")})},
          {"EC-SOC", Ec(kCompany, {Num(866, "1"),
                                   Num(366, "2"),
                                   Num(390, "3"),
                                   Num(890, "4"),
                                   {624, "X"},
                                   Num(1634, "5"),
                                   Num(1658, "6"),
                                   Num(914, "7")})}},
         nullptr,
         {},
         "",
         [](CompanyArchives& arc) {
             // Both returns got the same fields; only the file differs, EC-ENTI for 0001 and
             // EC-SOC for 0002.
             for (const char* number : {"0001", "0002"}) {
                 SCOPED_TRACE(number);
                 const bool company = std::string(number) == "0002";
                 ASSERT_TRUE(arc.Read(31, number));
                 // Place 80 is written from either file, so both returns read 7.
                 EXPECT_EQ(Amount(arc, 31, 80), 7);
                 const int amounts[] = {1408, 1644, 1660, 1424, 1828, 1456};
                 // Each amount must be non-zero exactly for the company return, and zero for the
                 // entity.
                 for (int pos : amounts) EXPECT_EQ(Amount(arc, 31, pos) != 0, company) << pos;
                 EXPECT_EQ(arc.Area(31).CampoString(1854, 1, false) == "X", company);
             }
         }},
        {"an existing EC record keeps the amounts of a new record",
         {{"EC-SOC", Ec(kCompany, {Num(78, "100"), Num(102, "101")})}},
         nullptr,
         {{"EC-SOC", Ec(kCompany, {Num(78, "200"), Num(102, "201")})}},
         Line("0002", kCompany, 'S', kEcSection),
         [](CompanyArchives& arc) {
             ASSERT_TRUE(arc.Read(31, "0002"));
             // 48 keeps the first run's 100 while 64 takes the second run's 201.
             EXPECT_EQ(Amount(arc, 31, 48), 100);
             EXPECT_EQ(Amount(arc, 31, 64), 201);
         }},
        {"the filled indicator goes 2 then 0",
         {{"EC-SOC", Ec(kCompany, {Num(938, "5")})}},
         [](CompanyArchives& arc) {
             ASSERT_TRUE(arc.Read(31, "0002"));
             // A non-zero amount at input 938 sets the indicator at 44 to 2.
             EXPECT_EQ(arc.Area(31).CampoInteger(44), 2);
         },
         {{"EC-SOC", Ec(kCompany, {Num(938, "000000000000")})}},
         Line("0002", kCompany, 'S', kEcSection),
         [](CompanyArchives& arc) {
             ASSERT_TRUE(arc.Read(31, "0002"));
             // After the zero amount the indicator falls to 0.
             EXPECT_EQ(arc.Area(31).CampoInteger(44), 0);
         }},
        {"RD: an existing record without the presence flag keeps its identity",
         {{"RD-ENTI", Rd({{66, "X"}, {68, "NOME"}, {160, "412000"}, Num(244, "1")})}},
         nullptr,
         {{"RD-ENTI", Rd({{68, "ALTRO"}, {160, "620100"}, Num(244, "2"), Num(268, "3")})}},
         Line("0001", kEntity, 'E', "Quadro RD"),
         [](CompanyArchives& arc) {
             ASSERT_TRUE(arc.Read(110, "0001"));
             // The second line has no X at 66, so the name stays "NOME" and "ALTRO" is not
             // written, while the amounts below take the second line's 2 and 3.
             EXPECT_EQ(arc.Area(110).CampoString(1768, 4, false), "NOME");
             EXPECT_EQ(Amount(arc, 110, 2068), 2);
             EXPECT_EQ(Amount(arc, 110, 2052), 3);
         }},
        {"RE-ENTI then RG-ENTI: archive 63 holds the later file's values",
         {{"RG-ENTI", InputLine(2337, kEntity, ' ', {Num(3258, "1", 3), Num(3570, "55")})},
          {"RE-ENTI", Re({Num(1572, "2", 3), Num(1578, "77")})}},
         nullptr,
         {},
         "",
         [](CompanyArchives& arc) {
             // Both files come in the same first run; the RG-ENTI line is 2337 characters long.
             ASSERT_TRUE(arc.Read(63, "0001"));
             // RG-ENTI is read after RE-ENTI: its values overwrite RE's.
             EXPECT_EQ(arc.Area(63).CampoInteger(120), 1);
             // RE-ENTI's 77 does not survive, and 120 and 1192 hold RG-ENTI's 1 and 55.
             EXPECT_EQ(Amount(arc, 63, 124), 0);
             EXPECT_EQ(Amount(arc, 63, 1192), 55);
         }},
    };
    int i = 0;
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own installation, edge0, edge1 and so on, so no case sees another's
        // archives.
        Installation inst = MakeInstallation("edge" + std::to_string(i++));
        FirstRun(inst, c.first);
        if (c.between) {
            // These archives live only inside this block, so they are gone before NextRun starts
            // the program again.
            CompanyArchives arc(inst.prefix);
            c.between(arc);
        }
        if (!c.next.empty()) {
            NextRun(inst, c.next);
            if (!c.body.empty()) {
                EXPECT_EQ(Body(inst), c.body);
            }
        }
        // Opened anew after the last run, so the check reads what the program wrote.
        CompanyArchives arc(inst.prefix);
        c.check(arc);
    }
}

// ---- A whole line of each file -----------------------------------------------

struct LayoutField {
    // One "field" line of a layout file; the number and the bits that follow decimals are read but
    // not kept.
    int position = 0, type = 0, length = 0, decimals = 0;
    std::string name;
};

std::vector<LayoutField> InputLayout(int archive) {
    char name[64];
    // Archive 807 gives "/sample/catalog/TCO/layouts/0807.txt" below the source folder.
    std::snprintf(name, sizeof name, "/sample/catalog/TCO/layouts/%04d.txt", archive);
    // A missing file leaves the stream failed, and the function returns an empty list.
    std::ifstream in(std::string(XFR760_SOURCE_DIR) + name);
    std::vector<LayoutField> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string word;
        int number = 0, bits = 0;
        s >> word;
        // Lines of any other kind are skipped; a field line that ends early keeps the defaults 0
        // and "" for what it lacks.
        if (word != "field") continue;
        LayoutField f;
        s >> number >> f.position >> f.type >> f.length >> f.decimals >> bits >> f.name;
        out.push_back(f);
    }
    return out;
}

// Digits, so that numeric-text places take them too, cut to the field.
std::string TextFor(int n, int length) {
    // With n = 7, length 3 gives "100" and length 8 gives "10007"; fields longer than five
    // characters get only five, and the check compares just those.
    return std::to_string(10000 + n).substr(0, static_cast<std::size_t>(length));
}

TEST_F(ReRdEcCases, AWholeLineReachesEveryPlaceItsLayoutNames) {
    // Every amount and text of a line (field names A<archive>_<position>)
    // on new returns of both subject types; then the same lines again on the
    // existing records.
    const struct {
        const char* file;
        int layout;
        std::size_t length;
        const std::string& code;
        const char* number;
    } files[] = {{"RE-ENTI", 807, kReLength, kEntity, "0001"},
                 {"RD-ENTI", 818, kRdLength, kEntity, "0001"},
                 {"EC-ENTI", 813, kEcLength, kEntity, "0001"},
                 {"EC-SOC", 812, kEcLength, kCompany, "0002"}};
    // A name such as "A031_1644" stands for archive 31, position 1644; regex_match needs the whole
    // name to fit.
    static const std::regex place("A(\\d{3})_(\\d+)");
    // EC-ENTI lines leave the places of company lines alone.
    const std::vector<std::string> company_only = {
        "A031_1644", "A031_1660", "A031_1854", "A031_1408", "A031_1424", "A031_1828", "A031_1456"};
    std::map<std::string, std::string> lines;
    for (const auto& f : files) {
        std::vector<InputField> fields;
        // n counts every field of the layout, not only the matching ones; the check loop counts in
        // the same way, so both loops give a field the same value.
        int n = 0;
        for (const LayoutField& l : InputLayout(f.layout)) {
            ++n;
            // Presence flags get an X, so every section is taken as present, even though they are
            // not checked.
            if (l.name.rfind("PRES_", 0) == 0) fields.push_back({l.position, "X"});
            if (!std::regex_match(l.name, place)) continue;
            // Amounts get 1000 + n right-aligned to the field's length; shorter numeric fields
            // fall through to the cases below.
            if (l.type == 2 && l.length >= 12) {
                fields.push_back(
                    Num(l.position, std::to_string(1000 + n), static_cast<std::size_t>(l.length)));
            } else if (l.length == 1) {
                fields.push_back({l.position, "X"});
            } else if (l.type == 1) {
                fields.push_back({l.position, TextFor(n, l.length)});
            }
        }
        lines[f.file] = InputLine(f.length, f.code, ' ', fields);
    }
    Installation inst = MakeInstallation("whole");
    // Round 0 creates the returns with front pages; round 1 sends the same lines again against the
    // records now present.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "new records" : "existing records");
        if (round == 0) {
            FirstRun(inst, lines);
        } else {
            NextRun(inst, lines);
        }
        CompanyArchives arc(inst.prefix);
        for (const auto& f : files) {
            int n = 0, checked = 0;
            for (const LayoutField& l : InputLayout(f.layout)) {
                ++n;
                std::smatch m;
                if (!std::regex_match(l.name, m, place)) continue;
                const int archive = std::stoi(m[1]);
                const int position = std::stoi(m[2]);
                SCOPED_TRACE(std::string(f.file) + " " + l.name);
                ASSERT_TRUE(arc.Read(archive, f.number));
                // For EC-ENTI the company-only places must not hold the line's value, so the
                // expectation is inverted.
                const bool skipped = std::string(f.file) == "EC-ENTI" &&
                                     std::find(company_only.begin(), company_only.end(), l.name) !=
                                         company_only.end();
                if (l.type == 2 && l.length >= 12) {
                    // The stored amount is read with the layout's decimals and must equal 1000 + n
                    // exactly.
                    EXPECT_EQ(Amount(arc, archive, position, l.decimals) == 1000 + n, !skipped);
                    ++checked;
                } else if (l.length == 1) {
                    EXPECT_EQ(arc.Area(archive).CampoString(position, 1, false) == "X", !skipped);
                    ++checked;
                } else if (l.type == 1) {
                    const std::string t = TextFor(n, l.length);
                    EXPECT_EQ(
                        arc.Area(archive).CampoString(position, static_cast<int>(t.size()), false),
                        t);
                    ++checked;
                }
            }
            // Fails when a layout gave no checkable field, as when its file is missing.
            EXPECT_GT(checked, 0) << f.file;
        }
        // The status record: the sections' own places and the common flags.
        ASSERT_TRUE(arc.Read(88, "0001"));
        // These places in return 0001's record of archive 88 are expected to hold an X after each
        // round.
        for (int pos : {308, 340, 306, 78, 124})
            EXPECT_EQ(arc.Area(88).CampoString(pos, 1, false), round == 0 ? "X" : "X") << pos;
    }
    // The second round changed nothing: every line transferred.
    const std::string body = Body(inst);
    // "bloccato" is the word of the locked-section message, so its absence shows no section was
    // refused in the last run.
    EXPECT_EQ(body.find("bloccato"), std::string::npos) << body;
}

// ---- Damaged lines -----------------------------------------------------------

TEST_F(ReRdEcCases, DamagedLinesGiveReportLinesNotCrashes) {
    Installation inst = MakeInstallation("damaged");
    // Every byte from 0 to 255 can appear in this line.
    std::string garbage(kEcLength, '\0');
    for (std::size_t k = 0; k < garbage.size(); ++k) garbage[k] = static_cast<char>(k * 37 % 256);
    // The head is laid over the garbage in the same places InputLine uses, with the company's
    // code, so the line reaches return 0002; its subject column stays garbage.
    garbage.replace(3, 11, kCompany);
    garbage.replace(15, 16, "0101201931122019");
    garbage[32] = '1';
    // "12,5xyz" goes in raw and left-aligned rather than through Num; the EC-ENTI file is a single
    // byte, shorter than one line.
    FirstRun(inst, {{"RE-ENTI", Re({{318, "12,5xyz"}, {1230, "\xff\x01-"}, {1260, "1e5"}})},
                    {"RD-ENTI", Rd({Num(172, "  1 2 3"), Num(196, "-abc")})},
                    {"EC-SOC", garbage + "\r\n"},
                    {"EC-ENTI", std::string("\x1A")}});
    const std::string body = Body(inst);
    // The damaged RE line still yields a report line of its own section.
    EXPECT_NE(body.find(kReSection), std::string::npos) << body;
    CompanyArchives arc(inst.prefix);
    ASSERT_TRUE(arc.Read(15, "0001"));
    EXPECT_EQ(Amount(arc, 15, 324), 12);  // read up to the comma
    ASSERT_TRUE(arc.Read(110, "0001"));
    // The Num field "  1 2 3" comes from RD input position 172, and "-abc" from 196.
    EXPECT_EQ(Amount(arc, 110, 2004), 123);  // blanks are skipped
    EXPECT_EQ(Amount(arc, 110, 2020), 0);    // no digits
    // The line of binary garbage reaches a report line of its own.
    EXPECT_NE(body.find(kEcSection), std::string::npos) << body;
}

}  // namespace
