// Report lines built from records of damaged files: a file with one short
// line is read in fixed-length records, so the records after it hold the
// CR LF of their neighbour inside the identity, the dates or the mark. The
// report keeps one line of fixed width per record.
#include <gtest/gtest.h>

#include <string>

#include "run/control_report.hpp"
#include "run/input_files.hpp"

namespace xfr::run {
namespace {

bool HasControlByte(const std::string& s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20) return true;
    }
    return false;
}

TEST(ReportRecordBytes, ControlBytesOfTheRecordBecomeBlanks) {
    struct Case {
        const char* what;
        std::string identity;
        ReportRecord record;
        std::string expected;  // the line from column 8 to the section column
    };
    const Case cases[] = {
        {"line end in the identity",
         std::string("01 9022012\r\n    0", 17),
         {"01012019", "31122019", "", 1},
         "|01/01/2019|31/12/2019|O| |01 9022012      0|"},
        {"line end in the dates and the mark",
         "12345678901      ",
         {"0101\r\n19", "3112201\x1a", "\n", 1},
         "|01/01/  19|31/12/201 |O| |12345678901      |"},
        {"tab and form feed",
         std::string("1234\t678901\f     ", 17),
         {"01012019", "31122019", "", 0},
         "|01/01/2019|31/12/2019| | |1234 678901      |"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int status : {kReportTransferred, kReportBadFiscalCode, kReportNoReturn}) {
            const std::string line = ReportBodyLine("7", status, "A ", c.identity, "", c.record);
            ASSERT_EQ(line.size(), kReportWidth);
            EXPECT_FALSE(HasControlByte(line)) << line;
            EXPECT_EQ(line.substr(7, c.expected.size()), c.expected);
        }
    }
}

// The whole way: a front-page file whose first line is twelve characters too
// long, read as the reader reads it, gives a second record whose fiscal code
// holds the line end.
TEST(ReportRecordBytes, ShiftedRecordAfterALongLine) {
    const std::size_t length = 40;
    std::string first = "01 12345678901 0101201931122019 10";
    first.resize(length + 2, ' ');
    first += "01 9022012";
    std::string second = "01 98765432109 0101201931122019 10";
    second.resize(length, ' ');
    const std::string bytes = first + "\r\n" + second + "\r\n";

    const std::string shifted = bytes.substr(length + 2, length);
    const RecordHead head = ReadRecordHead(shifted);
    ASSERT_NE(head.identity.find("\r\n"), std::string::npos);
    ReportRecord r{head.period_start, head.period_end, head.simulation, 1};
    const std::string line = ReportBodyLine("0", kReportBadFiscalCode, "A ", head.identity, "", r);
    ASSERT_EQ(line.size(), kReportWidth);
    EXPECT_FALSE(HasControlByte(line)) << line;
    EXPECT_EQ(line.substr(34, 17), "9022012  01      ");
}

}  // namespace
}  // namespace xfr::run
