// The IRAP sections end to end: the real xfr760 on copies of one sample
// installation made by xfr760-admin sample ("IC-SOC", "IC2-SOC", "IE-ENTI",
// "IR-PUBBL", "IS-QUA", "IS-EXP"); the report is checked byte for byte and
// the returns through the record manager and the catalogue.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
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

// Each length is passed through Irap to InputLine as the width of one line of the named file, so
// the six input files are each built with their own line length.
constexpr std::size_t kIcLength = 177;     // layout 803, "IC-SOC"
constexpr std::size_t kIc2Length = 732;    // layout 804, "IC2-SOC"
constexpr std::size_t kIeLength = 883;     // layout 808, "IE-ENTI"
constexpr std::size_t kIrLength = 170;     // layout 830, "IR-PUBBL"
constexpr std::size_t kIsLength = 61;      // layout 832, "IS-QUA"
constexpr std::size_t kIsExpLength = 219;  // layout 835, "IS-EXP"

// The IRAP files' lines: column 34 is their first data field.
std::string Irap(std::size_t length, const std::string& code,
                 const std::vector<InputField>& fields = {}) {
    // The third and fourth arguments of InputLine are fixed to '1' and ' ' here, so every IRAP
    // line the tests write carries those two values. With no fields the line holds only the code,
    // as the IR-PUBBL line of the damaged-lines test does.
    return InputLine(length, code, '1', ' ', fields);
}

// The section names are matched against the report byte for byte through Line and NegativeLine, so
// a change of spelling breaks every expectation that uses them.
const std::string kFront = "Frontespizio";
const std::string kIc1Section = "Quadro IC1/IE";
const std::string kIc2Section = "Quadro IC2";
const std::string kIrSection = "Quadro IR EP";
const std::string kIsSection = "Quadro IS Sez. X";
const std::string kIsExpSection = "Quadro IS I/II";

// The line of a negative amount, named by its description.
std::string NegativeLine(const std::string& number, const std::string& code, char model,
                         const std::string& section, const std::string& description) {
    // Builds a report line by hand: a fixed period, 'O', the code padded to 17, the model letter,
    // the section padded to 17 and the message padded to 55, closed by CRLF. For example,
    // NegativeLine("0001", kCompany, 'S', kIc1Section, "IC-SOC: importo alle colonne 34-45") is
    // the line the first test expects before return 0001's IC1 line.
    return "| " + number + " |01/01/2019|31/12/2019|O| |" + Pad(code, 17) + "|" + model + "|" +
           Pad(section, 17) + "| |" + Pad("Campo '" + description + "' negativo.", 55) + "|\r\n";
}

// Entities' and companies' fiscal codes (11 digits) of the tests.
const std::string kEntity = "83007040971";
// Return numbers follow the order of the front pages. FirstIrapRun writes kCompany first, so it
// gets 0001 and kEntity gets 0002, while the public-entity test writes kEntity first and gives it
// 0001.
const std::string kCompany = "05905180633";

// IrapCases adds nothing of its own. MakeInstallation, Run, Body, Line and the input builders come
// from SampleCases or the xfr::testing::cases namespace.
class IrapCases : public SampleCases {};

// ---- Return numbers --------------------------------------------------------

// ---- Sections IC and IE --------------------------------------------------

double At(CompanyArchives& arc, int archive, int position, int dec = 0) {
    // Reads from whatever record the last arc.Read of that archive loaded, so each call must
    // follow the Read of the intended return. dec is the number of decimals, as in At(arc, 40,
    // 6514, 3) giving 1234.5.
    return arc.Area(archive).CampoDouble(position, dec, true);
}

// A company's (0001) and an entity's (0002) new returns, with their IRAP
// lines; a negative amount of each.
void FirstIrapRun(const Installation& inst) {
    // The third FrontPage argument picks the report's model letter: '0' gives 'S' and '1' gives
    // 'E'. The public-entity test shows this with kCompany under '1' reported as 'E'.
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0') + FrontPage(kEntity, '1', '1'));
    // Field positions are twice the report column less two. Position 66 is column 34 and position
    // 140 is column 71, which are the columns the two expected NegativeLine messages name.
    inst.WriteInput("IC-SOC", Irap(kIcLength, kCompany,
                                   {Amount(66, "-150"), Amount(90, "200"), Amount(330, "300")}));
    inst.WriteInput("IC2-SOC", Irap(kIc2Length, kCompany,
                                    {Amount(66, "400"),
                                     Amount(1126, "500"),
                                     Amount(978, "1"),
                                     Amount(1176, "600"),
                                     {1026, "X"},
                                     Amount(1028, "700")}));
    // The entity's -900 at position 140 gives the second negative line and is stored at archive-40
    // position 74, the same place as the company's -150. The two 15-character decimal strings are
    // read back with three decimals as 1234.5 and 2.25.
    inst.WriteInput("IE-ENTI", Irap(kIeLength, kEntity,
                                    {Amount(66, "800"),
                                     {138, "X"},
                                     Amount(140, "-900"),
                                     {380, "       1234.500"},
                                     {410, "          2.250"},
                                     Amount(560, "1000"),
                                     Amount(1428, "1100"),
                                     Amount(1478, "1200")}));
}

TEST_F(IrapCases, NewReturnsGetTheirIrapRecordAtThePlacesOfTheTables) {
    Installation inst = MakeInstallation("irap-new");
    FirstIrapRun(inst);
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    // Both front-page lines come first, then each return's section lines. A negative line precedes
    // the line of its own section, and the negative amount is still stored, as the -150 check
    // below shows.
    EXPECT_EQ(
        Body(inst),
        Line("0001", 'O', kCompany, 'S', kFront) + Line("0002", 'O', kEntity, 'E', kFront) +
            NegativeLine("0001", kCompany, 'S', kIc1Section, "IC-SOC: importo alle colonne 34-45") +
            Line("0001", 'O', kCompany, 'S', kIc1Section) +
            Line("0001", 'O', kCompany, 'S', kIc2Section) +
            NegativeLine("0002", kEntity, 'E', kIc1Section, "IE-ENTI: importo alle colonne 71-82") +
            Line("0002", 'O', kEntity, 'E', kIc1Section));
    CompanyArchives arc(inst.prefix);
    ASSERT_TRUE(arc.Read(40, "0001"));
    EXPECT_EQ(At(arc, 40, 74), -150);
    EXPECT_EQ(At(arc, 40, 90), 200);
    EXPECT_EQ(At(arc, 40, 266), 300);
    EXPECT_EQ(At(arc, 40, 770), 400);
    EXPECT_EQ(At(arc, 40, 2774), 500);
    EXPECT_EQ(arc.Area(40).CampoInteger(2770), 2);
    EXPECT_EQ(At(arc, 40, 3078), 600);
    EXPECT_EQ(At(arc, 40, 2322), 700);
    EXPECT_EQ(arc.Area(40).CampoInteger(54), 2);
    EXPECT_EQ(arc.Area(40).CampoInteger(42), 2);
    ASSERT_TRUE(arc.Read(40, "0002"));
    EXPECT_EQ(At(arc, 40, 5832), 800);
    EXPECT_EQ(arc.Area(40).CampoString(5896, 1, false), "X");
    EXPECT_EQ(At(arc, 40, 74), -900);
    EXPECT_EQ(At(arc, 40, 6514, 3), 1234.5);
    EXPECT_EQ(At(arc, 40, 6530, 3), 2.25);
    EXPECT_EQ(At(arc, 40, 770), 1000);
    EXPECT_EQ(At(arc, 40, 2774), 1100);
    EXPECT_EQ(At(arc, 40, 3078), 1200);
    // For each return, archive 88 gets an X at its own position (142 for the company, 298 for the
    // entity) and at 124 and 1084. Archive 1 gets 1 at position 252.
    for (const auto& [number, own] : {std::pair{"0001", 142}, std::pair{"0002", 298}}) {
        ASSERT_TRUE(arc.Read(88, number));
        for (int pos : {own, 124, 1084})
            EXPECT_EQ(arc.Area(88).CampoString(pos, 1, false), "X") << number << " " << pos;
        ASSERT_TRUE(arc.Read(1, number));
        EXPECT_EQ(arc.Area(1).CampoInteger(252), 1) << "IRAP declaration type";
    }
    // Only the presence of a <TAB040> element in return 0001's XML file is checked, not its
    // content.
    const std::string forced = ReadWholeFile(inst.company / "COLORDATA0001.XML");
    EXPECT_NE(forced.find("<TAB040>"), std::string::npos);
}

TEST_F(IrapCases, ALockedIrapRecordGives19AndStaysByteIdentical) {
    Installation inst = MakeInstallation("irap-locked");
    FirstIrapRun(inst);
    // This first run also writes one IS-QUA row, so archive 290 already holds a row for the second
    // run to leave alone.
    inst.WriteInput("IS-QUA", Irap(kIsLength, kCompany, {{66, "RIGA1"}, Amount(98, "10")}));
    ASSERT_EQ(Run(inst).status, 0);
    std::optional<std::string> before;
    std::vector<std::string> rows_before;
    {
        CompanyArchives arc(inst.prefix);
        ASSERT_TRUE(arc.Read(40, "0001"));
        // An X at position 40 of return 0001's archive-40 record is written back, with Write
        // returning 0. The record and its rows are then saved for the byte comparison at the end.
        arc.SetText(40, 40, "X");
        ASSERT_EQ(arc.Write(40), 0);
        before = arc.Record(40, "0001");
        // The IS rows are looked up by a key made of the return number followed by 040 and 290.
        rows_before = arc.Rows(290, "0001040290");
    }
    ASSERT_EQ(rows_before.size(), 1u);
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
    inst.WriteInput("IC-SOC", Irap(kIcLength, kCompany, {Amount(66, "-1"), Amount(90, "2")}));
    inst.WriteInput("IC2-SOC", Irap(kIc2Length, kCompany, {Amount(66, "3")}));
    // With IE-ENTI empty and only the company's front page, the second run holds nothing for the
    // entity, so every expected line is for return 0001.
    inst.WriteInput("IE-ENTI", "");
    inst.WriteInput("IS-QUA", Irap(kIsLength, kCompany, {{66, "RIGA2"}, Amount(98, "20")}));
    inst.WriteInput("IS-EXP", Irap(kIsExpLength, kCompany, {Amount(78, "30")}));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string locked = "Quadro IRAP bloccato";
    // Each IRAP section of the locked return gives only the lock message. There is no negative
    // line for the -1 written to IC-SOC, and no line for IE.
    EXPECT_EQ(Body(inst), Line("0001", 'O', kCompany, 'S', kFront) +
                              Line("0001", 'O', kCompany, 'S', kIc1Section, locked) +
                              Line("0001", 'O', kCompany, 'S', kIc2Section, locked) +
                              Line("0001", 'O', kCompany, 'S', kIsSection, locked) +
                              Line("0001", 'O', kCompany, 'S', kIsExpSection, locked));
    CompanyArchives arc(inst.prefix);
    EXPECT_EQ(arc.Record(40, "0001"), before);
    EXPECT_EQ(arc.Rows(290, "0001040290"), rows_before) << "the earlier IS rows are kept";
}

TEST_F(IrapCases, PublicEntityFlagsAndEntityKindsGiveTheirStatuses) {
    Installation inst = MakeInstallation("irap-statuses");
    // 0001: a public entity (front page column 35); 0002: an entity without it.
    inst.WriteInput("760-ANA",
                    FrontPage(kEntity, '1', '1', {{68, "X"}}) + FrontPage(kCompany, '1', '1'));
    inst.WriteInput("IE-ENTI", Irap(kIeLength, kEntity, {Amount(66, "1")}));
    // The company line falls under return 0002, whose front page lacks the flag at position 68,
    // and gets "Assente". Entity kind "2" is rejected as a wrong value. Kind "1" with no fiscal
    // code at 68 gets "Manca codice fiscale funzionario".
    inst.WriteInput("IR-PUBBL", Irap(kIrLength, kCompany, {{66, "0"}, Amount(124, "5")}) +
                                    Irap(kIrLength, kEntity, {{66, "2"}, Amount(124, "5")}) +
                                    Irap(kIrLength, kEntity, {{66, "1"}, Amount(196, "5")}));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        Body(inst),
        Line("0001", 'O', kEntity, 'E', kFront) + Line("0002", 'O', kCompany, 'E', kFront) +
            Line("0001", 'O', kEntity, 'E', kIc1Section,
                 "Presente barr. modello IRAP Enti pubblici nel front.") +
            Line("0002", 'O', kCompany, 'E', kIrSection,
                 "Assente barr. modello IRAP Enti pubblici nel front.") +
            Line("0001", 'O', kEntity, 'E', kIrSection, "Tipo Ente valore errato inserire 0 o 1") +
            Line("0001", 'O', kEntity, 'E', kIrSection, "Manca codice fiscale funzionario"));
    CompanyArchives arc(inst.prefix);
    // With every section of both returns reported as an error, neither archive 40 nor archive 49
    // holds a record for them.
    EXPECT_FALSE(arc.Read(40, "0001"));
    EXPECT_FALSE(arc.Read(49, "0001"));
    EXPECT_FALSE(arc.Read(49, "0002"));
}

TEST_F(IrapCases, IsRowsOfASecondRunReplaceThoseOfTheFirst) {
    Installation inst = MakeInstallation("irap-is-rows");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
    inst.WriteInput("IS-QUA", Irap(kIsLength, kCompany, {{66, "A"}, Amount(98, "1")}) +
                                  Irap(kIsLength, kCompany, {{66, "B"}, Amount(98, "2")}) +
                                  Irap(kIsLength, kCompany, {{66, "C"}, Amount(98, "3")}));
    ASSERT_EQ(Run(inst).status, 0);
    // Turns each archive-290 row of return 0001 into "text/amount/value at 116". Input position 66
    // comes back at 52 as 16 characters, and input position 98 comes back at 84.
    auto rows = [&] {
        CompanyArchives arc(inst.prefix);
        std::vector<std::string> out;
        for (const std::string& rec : arc.Rows(290, "0001040290")) {
            xfr::archive::ClsRs& rs = arc.Area(290);
            rs.SetValue(rec);
            std::string text = rs.CampoString(52, 16, false);
            // Trailing blanks are dropped, so "A" followed by 15 blanks becomes "A". An all-blank
            // text gives npos, and npos + 1 wraps to 0, which empties it.
            text.erase(text.find_last_not_of(' ') + 1);
            out.push_back(text + "/" +
                          std::to_string(static_cast<long>(rs.CampoDouble(84, 0, true))) + "/" +
                          std::to_string(rs.CampoInteger(116)));
        }
        return out;
    };
    EXPECT_EQ(rows(), (std::vector<std::string>{"A/1/1", "B/2/1", "C/3/1"}));
    {
        CompanyArchives arc(inst.prefix);
        ASSERT_TRUE(arc.Read(40, "0001"));
        // IS-QUA lines alone, without any IC or IE line, are enough to create return 0001's
        // archive-40 record.
        EXPECT_EQ(arc.Area(40).CampoInteger(42), 2) << "the IRAP record made for the rows";
    }
    // With no front page, the second run's IS lines must attach to the return made by the first
    // run. Its two rows replace all three earlier ones, so no C row is left.
    inst.WriteInput("760-ANA", "");
    inst.WriteInput("IS-QUA", Irap(kIsLength, kCompany, {{66, "D"}, Amount(98, "4")}) +
                                  Irap(kIsLength, kCompany, {{66, "E"}, Amount(98, "5")}));
    ASSERT_EQ(Run(inst).status, 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"D/4/1", "E/5/1"}));
}

TEST_F(IrapCases, AUsersCorrectionOfAnIrapFieldSurvivesTheNextTransfer) {
    Installation inst = MakeInstallation("irap-forced");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
    inst.WriteInput("IC-SOC", Irap(kIcLength, kCompany, {Amount(90, "200"), Amount(114, "300")}));
    ASSERT_EQ(Run(inst).status, 0);
    {
        CompanyArchives arc(inst.prefix);
        ASSERT_TRUE(arc.Read(40, "0001"));
        // The user's 250 at position 90 and the X at position 38 are written in the same Write.
        arc.Area(40).SetCampoDouble(90, 0, false, 250);
        arc.SetText(40, 38, "X");
        ASSERT_EQ(arc.Write(40), 0);
    }
    inst.WriteInput("760-ANA", "");
    inst.WriteInput("IC-SOC", Irap(kIcLength, kCompany, {Amount(90, "200"), Amount(114, "350")}));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    CompanyArchives arc(inst.prefix);
    ASSERT_TRUE(arc.Read(40, "0001"));
    EXPECT_EQ(At(arc, 40, 90), 250) << "the user's value";
    // The transfer's value at input position 90 no longer reaches archive position 90. The other
    // IC field, input 114, still updates position 106 from 300 to 350.
    EXPECT_EQ(At(arc, 40, 106), 350) << "the new transfer";
}

TEST_F(IrapCases, ShortAndDamagedIrapLinesGiveReportLinesNotCrashes) {
    Installation inst = MakeInstallation("irap-damaged");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
    std::string garbage(kIc2Length, '\0');
    // Fills the line with every kind of byte, non-printable ones included. For example, i = 0
    // gives 1 and i = 1 gives 38.
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 + 1);
    // Offsets 3 to 13 get the company's code so that the damaged line can still name a return.
    garbage.replace(3, 11, kCompany);
    inst.WriteInput("IC2-SOC", garbage + "\r\n");
    inst.WriteInput("IS-EXP", Irap(kIsExpLength, kCompany,
                                   {{66, "-x9,,1"}, {78, "1e400......."}, {186, "\xff\xfe"}}));
    inst.WriteInput("IR-PUBBL", Irap(kIrLength, "ABCDEFGHIJK"));
    Result r = Run(inst);
    // Each record is handled and reported (a damaged line names no return:
    // "Dichiarazione inesistente ..." or "Codice fiscale errato"); nothing
    // stops the run, so it ends with status 0.
    EXPECT_EQ(r.status, 0) << r.err;
    // Besides a line per field that is no number (docs/control-report.md).
    const std::string body = RecordLines(Body(inst));
    // Four lines of 132 characters each: the front page and one line each for IC2, IS-EXP and IR.
    EXPECT_EQ(body.size(), 4u * 132u) << "one line per record\n" << body;
    for (const std::string& section : {kFront, kIc2Section, kIsExpSection, kIrSection})
        EXPECT_NE(body.find(section), std::string::npos) << section << "\n" << body;
}

}  // namespace

namespace {

// An officer's line: the official (archive 135) with his fiscal code, and
// his row (archive 281).
TEST_F(IrapCases, AnOfficersLineAddsTheOfficialAndHisRow) {
    Installation inst = MakeInstallation("irap-ir-officer");
    inst.WriteInput("760-ANA", FrontPage(kEntity, '1', '1', {{68, "X"}}));
    inst.WriteInput("IR-PUBBL",
                    Irap(kIrLength, kEntity,
                         {{66, "1"}, {68, "RSSMRA80A01H501U"}, {100, "7"}, Amount(196, "30")}));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst), Line("0001", 'O', kEntity, 'E', kFront) +
                              Line("0001", 'O', kEntity, 'E', kIrSection));
    CompanyArchives arc(inst.prefix);
    // The officials are keyed by the return number followed by 135. The stored code is read from
    // position 52.
    const std::vector<std::string> officials = arc.Rows(135, "0001135");
    ASSERT_EQ(officials.size(), 1u);
    arc.Area(135).SetValue(officials[0]);
    EXPECT_EQ(arc.Area(135).CampoString(52, 16, false), "RSSMRA80A01H501U");
    const std::vector<std::string> rows = arc.Rows(281, "0001");
    ASSERT_EQ(rows.size(), 1u);
    arc.Area(281).SetValue(rows[0]);
    EXPECT_EQ(arc.Area(281).CampoDouble(186, 0, true), 30);
    // The 7 from position 100 is stored zero-padded to two characters.
    EXPECT_EQ(arc.Area(281).CampoString(52, 2, false), "07");
    ASSERT_TRUE(arc.Read(88, "0001"));
    // The officer's line sets the same archive-88 flag, at position 298, that the entity's IE line
    // set in the first test.
    EXPECT_EQ(arc.Area(88).CampoString(298, 1, false), "X");
}

// Two lines of entity kind 0 give two rows of archive 50 under the return's
// IR record (archive 49), each under its own row number; lines of kind 1
// give an official per fiscal code (compared without regard to case) and a
// row of archive 281 per line under him. A second run removes the rows of
// both kinds before it writes them again, and keeps the officials.
TEST_F(IrapCases, TwoLinesOfKind0GiveTwoRowsAndASecondRunReplacesThem) {
    Installation inst = MakeInstallation("irap-ir-rows");
    inst.WriteInput("760-ANA", FrontPage(kEntity, '1', '1', {{68, "X"}}));
    auto lines = [&](int base) {
        auto amount = [&](int k) { return Amount(124, std::to_string(base + k)); };
        // Amounts run base+1 to base+5, so each run's values tell its rows apart, e.g. 11 to 15
        // for base 10. The two upper and lower case versions of the same code must give one
        // official.
        return Irap(kIrLength, kEntity, {{66, "0"}, {100, "7"}, amount(1)}) +
               Irap(kIrLength, kEntity, {{66, "0"}, {100, "8"}, amount(2)}) +
               Irap(kIrLength, kEntity,
                    {{66, "1"}, {68, "RSSMRA80A01H501U"}, Amount(196, std::to_string(base + 3))}) +
               Irap(kIrLength, kEntity,
                    {{66, "1"}, {68, "rssmra80a01h501u"}, Amount(196, std::to_string(base + 4))}) +
               Irap(kIrLength, kEntity,
                    {{66, "1"}, {68, "BNCLCU70B02F205X"}, Amount(196, std::to_string(base + 5))});
    };
    // "row number/region code/amount" of the kind-0 rows, "parent row/row
    // number/amount" of the officials' rows, in key order.
    auto rows = [&] {
        CompanyArchives arc(inst.prefix);
        std::vector<std::string> out;
        for (const std::string& rec : arc.Rows(50, "0001049050")) {
            xfr::archive::ClsRs& rs = arc.Area(50);
            rs.SetValue(rec);
            // Characters 20 to 23 of the archive-50 key are the row number. Position 48 holds the
            // region code and position 134 the amount.
            out.push_back(rec.substr(20, 4) + "/" + rs.CampoString(48, 2, false) + "/" +
                          std::to_string(static_cast<long>(rs.CampoDouble(134, 0, true))));
        }
        for (const std::string& rec : arc.Rows(281, "0001135")) {
            xfr::archive::ClsRs& rs = arc.Area(281);
            rs.SetValue(rec);
            // Characters 15 to 18 of the archive-281 key are the official's row and characters 22
            // to 25 are the row under him.
            out.push_back(rec.substr(15, 4) + "/" + rec.substr(22, 4) + "/" +
                          std::to_string(static_cast<long>(rs.CampoDouble(186, 0, true))));
        }
        out.push_back(std::to_string(arc.Rows(135, "0001135").size()) + " officials");
        return out;
    };
    inst.WriteInput("IR-PUBBL", lines(10));
    Result r = Run(inst);
    ASSERT_EQ(r.status, 0) << r.err;
    // The first official (row 0001) gets rows 0001 and 0002 with 13 and 14. The second official
    // gets row 0001 with 15, and the two kind-0 rows carry 07 and 08.
    EXPECT_EQ(rows(), (std::vector<std::string>{"0001/07/11", "0002/08/12", "0001/0001/13",
                                                "0001/0002/14", "0002/0001/15", "2 officials"}));
    inst.WriteInput("760-ANA", "");
    inst.WriteInput("IR-PUBBL", lines(20));
    r = Run(inst);
    ASSERT_EQ(r.status, 0) << r.err;
    // With no front page the report holds only the five IR lines, one per input line.
    EXPECT_EQ(Body(inst), Line("0001", 'O', kEntity, 'E', kIrSection) +
                              Line("0001", 'O', kEntity, 'E', kIrSection) +
                              Line("0001", 'O', kEntity, 'E', kIrSection) +
                              Line("0001", 'O', kEntity, 'E', kIrSection) +
                              Line("0001", 'O', kEntity, 'E', kIrSection));
    // The same keys now carry 21 to 25, and the count of officials stays at 2.
    EXPECT_EQ(rows(), (std::vector<std::string>{"0001/07/21", "0002/08/22", "0001/0001/23",
                                                "0001/0002/24", "0002/0001/25", "2 officials"}));
}

}  // namespace
