// Damaged export records end to end: a sample firm of 50 returns is
// transferred once, then each case damages one record of one export and
// transfers the firm again, with the real xfr760. Each case gives its report
// line, its exit status, and leaves the archives of every other return as a
// clean second transfer leaves them; a refused file leaves every archive as
// the first transfer did. The forced-data file of a return whose record held
// a control character stays well-formed for a strict XML parser.
#include <expat.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/sample_runs.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::testing::ArchiveDump;
using xfr::testing::SampleInstallation;
using xfr::testing::SpawnResult;
using xfr::testing::TempPrefix;

// Record lengths (line end excluded) of the exports the cases damage.
const std::map<std::string, std::size_t> kLengths = {
    {"760-ANA", 1634}, {"RF-QUA", 7697},  {"IC-SOC", 177},
    {"RG-ENTI", 2337}, {"IR-PUBBL", 170}, {"RF-ALTA", 73},
};

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

bool WellFormed(const std::string& xml, std::string& error) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    const bool ok =
        XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) != XML_STATUS_ERROR;
    if (!ok) error = XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    return ok;
}

// The records of an archive dump that do not belong to return `number` (the
// return's records hold its number, the parent key, after the 12 bytes of
// the record head).
ArchiveDump WithoutReturn(ArchiveDump dump, const std::string& number) {
    for (auto& [name, records] : dump) {
        std::erase_if(records, [&](const std::string& r) {
            // The record head: a letter and NULs.
            const std::size_t key = r.find_first_not_of('\0', 1);
            return key != std::string::npos && r.compare(key, 4, number) == 0;
        });
    }
    return dump;
}

// The report lines of an identity.
std::string LinesOf(const std::vector<std::string>& lines, const std::string& identity) {
    std::string out;
    for (const std::string& line : lines) {
        if (line.size() > 50 && line.substr(34, 17) == identity) out += line + "\n";
    }
    return out;
}

struct Case {
    const char* what;
    const char* file;
    // Changes the record (line end excluded), columns 1-based as the
    // exports' layouts give them.
    std::function<void(std::string&)> damage;
    const char* line;  // a text the damaged record's report line(s) hold
    int status;        // exit status
};

void Put(std::string& record, int column, const std::string& text) {
    record.replace(static_cast<std::size_t>(column - 1), text.size(), text);
}

class BadInput : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = new TempPrefix;
        json_ = new xfr::testing::Json;
        fs::create_directories(root_->Path() / "gen");
        ASSERT_TRUE(xfr::testing::MakeSample(root_->Path() / "gen", root_->Path() / "sample",
                                             {"--returns", "50", "--seed", "11"}, *json_));
        // The first transfer makes the returns; the cases transfer again on
        // a copy of what it left, so that no case shifts the numbers of the
        // returns after its own.
        SampleInstallation first =
            xfr::testing::CopySample(*json_, root_->Path() / "sample", Transferred());
        SpawnResult r = first.Run();
        ASSERT_EQ(r.status, 0) << r.err;
        first_ = new ArchiveDump(xfr::testing::DumpArchives(first.company));
        SampleInstallation clean =
            xfr::testing::CopySample(*json_, Transferred(), root_->Path() / "clean");
        r = clean.Run();
        ASSERT_EQ(r.status, 0) << r.err;
        clean_lines_ = new std::vector<std::string>(xfr::testing::ReportLines(clean.Report(1)));
        clean_ = new ArchiveDump(xfr::testing::DumpArchives(clean.company));
    }
    static void TearDownTestSuite() {
        delete first_;
        delete clean_;
        delete clean_lines_;
        delete json_;
        delete root_;
        first_ = clean_ = nullptr;
        clean_lines_ = nullptr;
        json_ = nullptr;
        root_ = nullptr;
    }
    static fs::path Transferred() { return root_->Path() / "transferred"; }

    // The return number the clean run's report gives the first record of
    // `identity` ("" when none).
    static std::string NumberOf(const std::string& identity) {
        for (const std::string& line : *clean_lines_) {
            if (line.size() > 50 && line.substr(34, 17) == identity &&
                line.substr(2, 4) != "----" && line.substr(2, 4) != "0000") {
                return line.substr(2, 4);
            }
        }
        return "";
    }

    static inline TempPrefix* root_ = nullptr;
    static inline xfr::testing::Json* json_ = nullptr;
    static inline ArchiveDump* first_ = nullptr;
    static inline ArchiveDump* clean_ = nullptr;
    static inline std::vector<std::string>* clean_lines_ = nullptr;
};

TEST_F(BadInput, EachDamagedRecordGetsItsLineAndTheOtherReturnsStayAsAfterACleanRun) {
    const Case cases[] = {
        {"fiscal code with a wrong check digit", "760-ANA",
         [](std::string& r) { Put(r, 4, "12345678901"); }, "Codice fiscale errato", 0},
        {"fiscal code with a letter", "760-ANA", [](std::string& r) { Put(r, 4, "0951426001A"); },
         "Codice fiscale errato", 0},
        {"fiscal code with a blank inside", "RG-ENTI",
         [](std::string& r) { Put(r, 4, "90 70420972"); }, "Codice fiscale errato", 0},
        {"fiscal code that is a path", "760-ANA", [](std::string& r) { Put(r, 4, "0/../../X.X"); },
         "Codice fiscale errato", 0},
        {"fiscal code of wildcards", "760-ANA", [](std::string& r) { Put(r, 4, "0**????????"); },
         "Codice fiscale errato", 0},
        {"period 32/13/2019", "760-ANA", [](std::string& r) { Put(r, 16, "32132019"); },
         "Periodo d'imposta errato", 0},
        {"declaration type A", "760-ANA", [](std::string& r) { Put(r, 33, "A"); },
         "Tipo dichiarazione non ammesso", 0},
        {"declaration type -", "RG-ENTI", [](std::string& r) { Put(r, 33, "-"); },
         "Tipo dichiarazione non ammesso", 0},
        {"subject type X on a front page", "760-ANA", [](std::string& r) { Put(r, 34, "X"); },
         "Tipo modello incongruente", 0},
        {"either subject in RF-QUA", "RF-QUA", [](std::string& r) { Put(r, 34, "2"); },
         "Tipo modello incongruente", 0},
        {"entity kind X", "IR-PUBBL", [](std::string& r) { Put(r, 34, "X"); },
         "Tipo Ente valore errato inserire 0 o 1", 0},
        {"amount with a trailing minus", "IC-SOC",
         [](std::string& r) { Put(r, 34, "      12345-"); },
         "Importo 'IC-SOC 34-45' non numerico: 12345-", 0},
        {"amount with thousands separators", "IC-SOC",
         [](std::string& r) { Put(r, 34, "1.234.567,89"); },
         "Importo 'IC-SOC 34-45' non numerico: 1.234.567,89", 0},
        {"amount behind an end-of-file byte", "IC-SOC",
         [](std::string& r) { Put(r, 34, "    \x1a-12345"); },
         "Importo 'IC-SOC 34-45' non numerico", 0},
        {"impossible date in a row", "RF-ALTA", [](std::string& r) { Put(r, 34, "32132019"); },
         "Campo 'RF-ALTA: data alle colonne 34-41' non valido.", 0},
        {"impossible birth date", "760-ANA", [](std::string& r) { Put(r, 525, "32131955"); },
         "Campo '760-ANA: data alle colonne 525-532' non valido.", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SampleInstallation inst = xfr::testing::CopySample(
            *json_, Transferred(), root_->Path() / ("case" + std::to_string(n++)));
        const fs::path file = inst.input / c.file;
        std::string bytes = ReadBytes(file);
        const std::size_t length = kLengths.at(c.file);
        ASSERT_GE(bytes.size(), length + 2);
        std::string record = bytes.substr(0, length);
        const std::string identity = record.substr(3, 11) + "     " + record.substr(14, 1);
        const std::string number = NumberOf(identity);
        ASSERT_FALSE(number.empty()) << identity;
        c.damage(record);
        ASSERT_EQ(record.size(), length);
        bytes.replace(0, length, record);
        WriteBytes(file, bytes);

        const SpawnResult r = inst.Run();
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::vector<std::string> lines = xfr::testing::ReportLines(inst.Report(1));
        bool found = false;
        for (const std::string& line : lines)
            found = found || line.find(c.line) != std::string::npos;
        EXPECT_TRUE(found) << c.line;
        // One line more at most (the field's), and no record marked X more.
        EXPECT_LE(lines.size(), clean_lines_->size() + 1);
        const ArchiveDump got = xfr::testing::DumpArchives(inst.company);
        EXPECT_EQ(xfr::testing::DumpDifferences(WithoutReturn(got, number),
                                                WithoutReturn(*clean_, number)),
                  "")
            << "return " << number;
        // No new return: the returns archive holds the same identities.
        EXPECT_EQ(xfr::testing::ReturnIdentities(got), xfr::testing::ReturnIdentities(*clean_));
    }
}

TEST_F(BadInput, AControlCharacterInATextFieldLeavesTheForcedDataFileWellFormed) {
    SampleInstallation inst =
        xfr::testing::CopySample(*json_, Transferred(), root_->Path() / "control");
    const fs::path file = inst.input / "760-ANA";
    // The second record: the sample's first return has a second front page
    // later in the file, which would write the block again.
    std::string bytes = ReadBytes(file);
    constexpr std::size_t kAt = 1634 + 2;
    std::string record = bytes.substr(kAt, 1634);
    const std::string identity = record.substr(3, 11) + "     " + record.substr(14, 1);
    const std::string number = NumberOf(identity);
    ASSERT_FALSE(number.empty());
    // The first six-field block is rewritten on an existing return when its
    // first field (columns 257-262) is above 0; columns 267-294 are a text.
    Put(record, 257, "000001");
    Put(record, 267, std::string("ROSSI\x1aSRL\r\nVIA", 15));
    bytes.replace(kAt, 1634, record);
    WriteBytes(file, bytes);
    const SpawnResult r = inst.Run();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string xml = ReadBytes(inst.company / ("COLORDATA" + number + ".XML"));
    ASSERT_FALSE(xml.empty());
    std::string error;
    EXPECT_TRUE(WellFormed(xml, error)) << error;
    EXPECT_EQ(xml.find("&#"), std::string::npos);
    EXPECT_NE(xml.find("ROSSI SRL  VIA"), std::string::npos)
        << LinesOf(xfr::testing::ReportLines(inst.Report(1)), identity) << xml;
}

TEST_F(BadInput, ARefusedFileIsExplainedInTheReportAndNothingIsWritten) {
    SampleInstallation inst =
        xfr::testing::CopySample(*json_, Transferred(), root_->Path() / "refused");
    const fs::path file = inst.input / "RG-ENTI";
    std::string bytes = ReadBytes(file);
    ASSERT_GT(bytes.size(), 2337u + 2);
    bytes.erase(2337 + 1, 1);  // the first line's LF: a byte short, and the lines shifted
    WriteBytes(file, bytes);
    const SpawnResult r = inst.Run();
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = xfr::testing::ReportLines(inst.Report(1));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 8), "| ---- |");
    EXPECT_NE(lines[0].find("|File RG-ENTI rifiutato: lunghezza record errata"), std::string::npos)
        << lines[0];
    EXPECT_EQ(xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst.company), *first_), "");
}

}  // namespace
