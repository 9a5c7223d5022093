// The checks of an input record before it reaches a return: the head
// (fiscal code, period, declaration type, subject type) and the data fields
// (numeric text, dates).
#include "run/record_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/control_report.hpp"
#include "run/input_files.hpp"

namespace xfr::run {
namespace {

// A record of `length` characters with the common head.
std::string Head(const std::string& code, const std::string& period, char type, char subject,
                 std::size_t length = 80) {
    // Blank record with the code from index 3, the 16-character period (start and end, ddmmyyyy)
    // from index 15, the declaration type at index 32 and the subject at index 33.
    std::string r(length, ' ');
    r.replace(3, code.size(), code);
    r.replace(15, period.size(), period);
    r[32] = type;
    r[33] = subject;
    return r;
}

TEST(RecordChecks, HeadsThatMakeNoReturn) {
    // Start 01/01/2019 and end 31/12/2019, each as ddmmyyyy.
    const std::string year = "0101201931122019";
    struct Case {
        const char* what;
        const char* file;
        std::string record;
        int status;
    };
    // Status 0 means the head is accepted; otherwise it is the report code of the first rule
    // broken. The fiscal code must be 11 digits with a right check digit; 29/02 is accepted in
    // 2020 and refused in 2019. An empty end date is accepted. Which subject values pass depends
    // on the file: 760-ANA refuses 2, X and blank, RF-QUA and RN-OPE refuse 2, while RG-ENTI and
    // IR-PUBBL accept X.
    const Case cases[] = {
        {"a sound front page", "760-ANA", Head("05905180633", year, '1', '0'), 0},
        {"type not given, blank period", "760-ANA", Head("05905180633", "", ' ', '1'), 0},
        {"leap day", "RG-ENTI", Head("83007040971", "2902202028022021", '1', ' '), 0},
        {"wrong check digit", "760-ANA", Head("12345678901", year, '1', '0'), kReportBadFiscalCode},
        {"letter as check digit", "RG-ENTI", Head("0951426001a", year, '1', '0'),
         kReportBadFiscalCode},
        {"blank inside", "RG-ENTI", Head("90 70420972", year, '1', '0'), kReportBadFiscalCode},
        {"path", "760-ANA", Head("0/../../x.x", year, '1', '0'), kReportBadFiscalCode},
        {"wildcards", "760-ANA", Head("0**????????", year, '1', '0'), kReportBadFiscalCode},
        {"personal code cut to 11", "760-ANA", Head("RSSMRA85T10", year, '1', '0'),
         kReportBadFiscalCode},
        {"period 32/13/2019", "760-ANA", Head("05905180633", "3213201931122019", '1', '0'),
         kReportBadPeriod},
        {"end 29/02/2019", "RF-ALTA", Head("05905180633", "0101201929022019", '1', ' '),
         kReportBadPeriod},
        {"half a period", "RF-ALTA", Head("05905180633", "0101201931 22019", '1', ' '),
         kReportBadPeriod},
        {"an empty end: the calendar year", "RF-ALTA", Head("05905180633", "01072019", '1', ' '),
         0},
        {"type A", "760-ANA", Head("05905180633", year, 'A', '0'), kReportTypeNotAllowed},
        {"type -", "RG-ENTI", Head("05905180633", year, '-', '0'), kReportTypeNotAllowed},
        {"type 6", "RG-ENTI", Head("05905180633", year, '6', '0'), kReportTypeNotAllowed},
        {"subject X on a front page", "760-ANA", Head("05905180633", year, '1', 'X'),
         kReportSubjectMismatch},
        {"subject 2 on a front page", "760-ANA", Head("05905180633", year, '1', '2'),
         kReportSubjectMismatch},
        {"subject blank on a front page", "760-ANA", Head("05905180633", year, '1', ' '),
         kReportSubjectMismatch},
        {"either subject in RF-QUA", "RF-QUA", Head("05905180633", year, '1', '2'),
         kReportSubjectMismatch},
        {"either subject in RN-OPE", "RN-OPE", Head("05905180633", year, '1', '2'),
         kReportSubjectMismatch},
        {"column 34 is data in RG-ENTI", "RG-ENTI", Head("83007040971", year, '1', 'X'), 0},
        {"the entity kind is the section's", "IR-PUBBL", Head("83007040971", year, '1', 'X'), 0},
    };
    for (const Case& c : cases) {
        // The file's table entry carries the rules the head is checked against, so a name missing
        // from the table stops the case.
        const InputFile* file = FindInputFile(c.file);
        ASSERT_NE(file, nullptr) << c.file;
        EXPECT_EQ(CheckRecordHead(*file, c.record, ReadRecordHead(c.record)), c.status) << c.what;
    }
    // Among the values tried, only subject 0 and 1 count as an entity kind.
    EXPECT_TRUE(IsEntityKind(Head("83007040971", year, '1', '0')));
    EXPECT_TRUE(IsEntityKind(Head("83007040971", year, '1', '1')));
    for (char kind : {'2', 'X', ' ', '-'}) {
        EXPECT_FALSE(IsEntityKind(Head("83007040971", year, '1', kind))) << kind;
    }
}

TEST(RecordChecks, FieldsThatAreNotWhatTheirKindAsks) {
    // Columns 34-45 and 46-57 numeric, a date in columns 58-65.
    const std::vector<FieldSpan> numeric = {{66, 12}, {90, 12}};
    const std::vector<int> dates = {114};
    // Places the three fields at indices 33, 45 and 57, which are columns 34, 46 and 58.
    auto record = [](const std::string& first, const std::string& second, const std::string& date) {
        std::string r(80, ' ');
        r.replace(33, first.size(), first);
        r.replace(45, second.size(), second);
        r.replace(57, date.size(), date);
        return r;
    };
    struct Case {
        std::string record;
        std::vector<std::string> messages;
    };
    // Leading blanks, one leading minus and a dot before the decimals pass; all blanks, all zeros
    // and a zero date pass. A trailing or inner minus, a double minus, thousand separators, a
    // control byte or a lone minus fail, as do 32/13 and 29/02/2019. The message shows the value
    // without its leading blanks, one per field, amounts before dates.
    const Case cases[] = {
        {record("       12345", "    -1234.50", "31122019"), {}},
        {record("            ", "000000000000", "        "), {}},
        {record("", "", "00000000"), {}},  // zeros: an empty date
        {record("      12345-", "", ""), {"Importo 'IC-SOC 34-45' non numerico: 12345-"}},
        {record("     123-456", "1.234.567,89", ""),
         {"Importo 'IC-SOC 34-45' non numerico: 123-456",
          "Importo 'IC-SOC 46-57' non numerico: 1.234.567,89"}},
        {record("      --1234", "", "32132019"),
         {"Importo 'IC-SOC 34-45' non numerico: --1234",
          "Campo 'IC-SOC: data alle colonne 58-65' non valido."}},
        {record("     \x1a-1234", "           -", "29022019"),
         {"Importo 'IC-SOC 34-45' non numerico: \x1a-1234",
          "Importo 'IC-SOC 46-57' non numerico: -",
          "Campo 'IC-SOC: data alle colonne 58-65' non valido."}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> messages;
        for (const FieldProblem& p : FindFieldProblems("IC-SOC", c.record, numeric, dates)) {
            messages.push_back(p.message);
            // The status follows the message kind: "Importo" messages are not-numeric, the rest
            // bad dates.
            EXPECT_EQ(p.status,
                      p.message.starts_with("Importo") ? kReportNotNumeric : kReportBadDate);
        }
        EXPECT_EQ(messages, c.messages) << c.record;
    }
    // The date's position is what the rules are told not to write.
    const auto problems = FindFieldProblems("IC-SOC", record("", "", "31022019"), numeric, dates);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].position, 114);
}

TEST(RecordChecks, LinesInTheReportsFrame) {
    ReportRecord rec{"01012019", "31122019", "", 1};
    const std::string identity = "05905180633      ";
    // Position 66 names columns 34-41, the eight columns of a date.
    const std::string date_line = ReportBodyLine("0007", kReportBadDate, "F2", identity, "0", rec,
                                                 BadDateMessage("RF-ALTA", 66));
    EXPECT_EQ(date_line.size(), kReportWidth);
    EXPECT_EQ(date_line.substr(71), "| |Campo 'RF-ALTA: data alle colonne 34-41' non valido.   |");
    // Position 12904 is column 6453, and 12 wide ends at 6464.
    const std::string amount_line =
        ReportBodyLine("0007", kReportNotNumeric, "F ", identity, "0", rec,
                       NotNumericMessage("RF-QUA", FieldSpan{12904, 12}, "1.234.567,89"));
    EXPECT_EQ(amount_line.size(), kReportWidth);
    EXPECT_EQ(amount_line.substr(0, 8), "| 0007 |");
    EXPECT_NE(amount_line.find("|Importo 'RF-QUA 6453-6464' non numerico: 1.234.567,89"),
              std::string::npos)
        << amount_line;
    // A record number of "0" prints as "----" in the number column, while "0007" is printed as it
    // is.
    const std::string file_line =
        ReportBodyLine("0", kReportFileRefused, "  ", std::string(17, ' '), "", ReportRecord{},
                       FileRefusedMessage("IR-PUBBL"));
    EXPECT_EQ(file_line.size(), kReportWidth);
    EXPECT_EQ(file_line.substr(0, 8), "| ---- |");
    EXPECT_NE(file_line.find("|File IR-PUBBL rifiutato: lunghezza record errata"),
              std::string::npos);
    // With no message given, the bad-period line carries its own text; the dates are laid out as
    // dd/mm/yyyy even when they are not real dates, as 32/13/2019 shows.
    const std::string period_line = ReportBodyLine("0", kReportBadPeriod, "A ", identity, "",
                                                   ReportRecord{"32132019", "31122019", "", 0});
    EXPECT_NE(period_line.find("| ---- |32/13/2019|31/12/2019|"), std::string::npos) << period_line;
    EXPECT_NE(period_line.find("| |Periodo d'imposta errato "), std::string::npos) << period_line;
}

}  // namespace
}  // namespace xfr::run
