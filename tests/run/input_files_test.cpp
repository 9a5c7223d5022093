// The input files of a transfer: the checks made before any is read, the
// reader of their records, the record head with its identity and fiscal-code
// check, and the identity key of the return search.
#include "run/input_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "run/startup_fixture.hpp"
#include "services/message_table.hpp"

namespace xfr::run {
namespace {

namespace fs = std::filesystem;
using xfr::testing::TempPrefix;

void WriteFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

class FileChecks : public ::testing::Test {
  protected:
    FileChecks() {
        folder = prefix.DriveX() / "IN";
        fs::create_directories(folder);
    }
    int Check(std::string_view name, long record_length, int status = kFilesUsable) {
        platform::Installation inst(prefix.Path());
        FolderSearch search = [&](std::string_view n) {
            return inst.FindFiles("X:\\IN\\" + std::string(n) + ".*");
        };
        CheckSequentialFile(folder, search, name, record_length, status, messages);
        return status;
    }

    TempPrefix prefix;
    fs::path folder;
    platform::CapturingMessageSink sink;
    services::MessageTable messages{sink};
};

TEST_F(FileChecks, LengthsWithAndWithoutTheEndOfFileMark) {
    // Records of 10 bytes (8 of data and the line end).
    const std::string rec = "AAAAAAAA\r\n";
    const std::string two = rec + rec;
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    } cases[] = {
        {"empty file", "", kFilesUsable},
        {"two records", two, kFilesUsable},
        {"records and one end-of-file mark", two + '\x1A', kFilesUsable},
        {"records and one other byte", two + 'Z', kFileLengthWrong},
        {"records and two end-of-file marks", two + "\x1A\x1A", kFileLengthWrong},
        {"a partial record", rec + "AAAAA", kFileLengthWrong},
        {"only an end-of-file mark", "\x1A", kFilesUsable},
        // LF line ends whose total length happens to fit: read by fixed length
        // the records would be shifted.
        {"LF line ends, length fits", "AAAAAAAAA\nAAAAAAAAA\n", kFileLengthWrong},
        {"second record without CR LF", rec + "AAAAAAAAAA", kFileLengthWrong},
        {"CR LF one byte early", rec + "AAAAAAA\r\nA", kFileLengthWrong},
        {"last record ends in LF CR", rec + "AAAAAAAA\n\r", kFileLengthWrong},
        {"one record, CR LF, end-of-file mark", rec + '\x1A', kFilesUsable},
    };
    for (const Case& c : cases) {
        WriteFile(folder / "RG-ENTI", c.bytes);
        sink.shown.clear();
        EXPECT_EQ(Check("RG-ENTI", 10), c.status) << c.what;
        // Message 95147 with the file name for a wrong length only.
        EXPECT_EQ(sink.shown.size(), c.status == kFileLengthWrong ? 1u : 0u) << c.what;
    }
}

TEST_F(FileChecks, MissingFileAndExtensions) {
    EXPECT_EQ(Check("RF-QUA", 10), kFilesUsable);                        // missing: not an error
    EXPECT_EQ(Check("RF-QUA", 10, kFileLengthWrong), kFileLengthWrong);  // left as it was

    WriteFile(folder / "RF-QUA.TXT", "AAAAAAAA\r\n");
    EXPECT_EQ(Check("RF-QUA", 10), kFileWithExtension);
    // With the file itself beside it the first match has no extension.
    WriteFile(folder / "RF-QUA", "AAAAAAAA\r\n");
    EXPECT_EQ(Check("RF-QUA", 10), kFilesUsable);
    // A longer name is another file.
    WriteFile(folder / "IC2-SOC.TXT", "x");
    EXPECT_EQ(Check("IC-SOC", 10), kFilesUsable);
    EXPECT_TRUE(sink.shown.empty());
}

TEST(InputFileTable, OrdersAndLayouts) {
    ASSERT_EQ(InputFiles().size(), 22u);
    ASSERT_EQ(CheckOrder().size(), 22u);
    EXPECT_EQ(InputFiles().front().name, "760-ANA");
    EXPECT_EQ(InputFiles().back().name, "IS-EXP");
    // Every checked file is a file of the table, each once.
    for (std::string_view name : CheckOrder()) {
        ASSERT_NE(FindInputFile(name), nullptr) << name;
        EXPECT_EQ(std::count(CheckOrder().begin(), CheckOrder().end(), name), 1) << name;
    }
    const InputFile* rg = FindInputFile("RG-ENTI");
    EXPECT_EQ(rg->archive, 806);
    EXPECT_EQ(rg->report_code, "G ");
    EXPECT_EQ(rg->subject_filter, 1);
    EXPECT_EQ(FindInputFile("RF-QUA")->subject_filter, kSubjectFromRecord);
    EXPECT_EQ(FindInputFile("RN-ACC")->subject_filter, kSubjectAny);
    EXPECT_EQ(FindInputFile("rg-enti"), nullptr);
}

TEST(SequentialReader, NulsBlankAndAPartialLastRecordIsIgnored) {
    TempPrefix prefix;
    const fs::path file = prefix.Path() / "RG-ENTI";
    std::string a = std::string("AB\0D", 4) + "\r\n";
    std::string b = "EFGH\r\n";
    WriteFile(file, a + b + "IJ");  // a partial third record
    SequentialReader reader(file, 4);
    std::string record;
    ASSERT_TRUE(reader.Next(record));
    EXPECT_EQ(record, "AB D");
    ASSERT_TRUE(reader.Next(record));
    EXPECT_EQ(record, "EFGH");
    EXPECT_FALSE(reader.Next(record));
    EXPECT_EQ(reader.RecordsRead(), 2);

    WriteFile(file, a + "\x1A");  // the end-of-file mark is not a record
    SequentialReader marked(file, 4);
    ASSERT_TRUE(marked.Next(record));
    EXPECT_FALSE(marked.Next(record));

    SequentialReader missing(prefix.Path() / "NONE", 4);
    EXPECT_FALSE(missing.Next(record));
}

// A record head: columns 1-3 anything, then the fields of the head.
std::string Record(const std::string& code, char suffix, const std::string& start,
                   const std::string& end, char sim, char type, char subject) {
    std::string r = "XXX" + code;
    r.resize(14, ' ');
    r += suffix;
    r += start + end;
    r += sim;
    r += type;
    r += subject;
    r.resize(60, ' ');
    return r;
}

TEST(RecordHead, IdentityAndPeriod) {
    RecordHead h =
        ReadRecordHead(Record("01234567890", 'A', "01012019", "31122019", 'S', '3', '1'));
    EXPECT_EQ(h.fiscal_code, "01234567890     ");
    EXPECT_EQ(h.identity, "01234567890     A");
    EXPECT_EQ(h.period_start, "01012019");
    EXPECT_EQ(h.simulation, "S");
    EXPECT_EQ(h.declaration_type, 3);
    EXPECT_EQ(h.subject, 1);

    // Leading blanks go; an empty period end replaces both dates.
    h = ReadRecordHead(Record("  123456789", ' ', "01072019", "        ", ' ', ' ', ' '));
    EXPECT_EQ(h.identity, "123456789        ");
    EXPECT_EQ(h.period_start, "01012019");
    EXPECT_EQ(h.period_end, "31122019");
    EXPECT_EQ(h.declaration_type, 0);

    // A short record reads as blanks beyond its end.
    h = ReadRecordHead("XX");
    EXPECT_EQ(h.identity, std::string(17, ' '));
}

TEST(RecordHead, FiscalCodeCheck) {
    struct Case {
        std::string code;
        bool valid;
    } cases[] = {
        {"01234567890", true},        // 11 digits
        {"0123456789", false},        // 10 digits
        {"RSSMRA80A01H501U", false},  // a personal code: only 11 characters are read
        {"RSSMRA80A01", false},       // 11 characters starting with a letter
        {"", false},
    };
    for (const Case& c : cases) {
        RecordHead h = ReadRecordHead(Record(c.code, ' ', "01012019", "31122019", ' ', '1', '0'));
        EXPECT_EQ(IsValidFiscalCode(h.identity), c.valid) << c.code;
    }
    EXPECT_TRUE(IsValidFiscalCode("RSSMRA80A01H501U "));  // 16 characters from a letter
    EXPECT_FALSE(IsValidFiscalCode("01234567890     "));  // 16 characters: no suffix
}

TEST(ReturnSearch, ProbeOrderAndIdentityKey) {
    const auto probes = ProbeSequence(3);
    const std::array<std::array<int16_t, 4>, 6> expected{
        {{2, 3, 3, 0}, {0, 3, 0, 0}, {1, 0, 3, 0}, {2, 3, 3, 3}, {0, 3, 0, 3}, {0, 0, 0, 0}}};
    EXPECT_EQ(probes, expected);

    RecordHead h =
        ReadRecordHead(Record("01234567890", 'A', "01072019", "30062020", ' ', '3', '0'));
    const std::string key = IdentityKey(probes[0], h, 7);
    const std::string want = std::string("\x02\x00\x03\x00\x03\x00\x00\x00\x00\x00", 10) + " " +
                             "20190701" + "20200630" + " " + std::string("\x00\x00", 2) +
                             std::string("\x07\x00\x07\x00", 4) + "01234567890     A";
    EXPECT_EQ(key, want);
}

}  // namespace
}  // namespace xfr::run
