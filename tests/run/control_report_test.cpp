// The control report: its header, every status line byte for byte, the mask
// formatter, negative-value lines, and the file as it stands on disk after
// each line.
#include "run/control_report.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "../services/print_sample.hpp"
#include "platform/message_box.hpp"
#include "run/run_state.hpp"
#include "run/startup.hpp"
#include "run/startup_fixture.hpp"
#include "services/message_table.hpp"
#include "services/pdf_report.hpp"

namespace xfr::run {
namespace {

namespace fs = std::filesystem;
using services::test::BodyLine;
using services::test::NegativeLine;
using services::test::ReadFile;
using services::test::SampleHeader;
using services::test::ScratchDir;

const std::string kIdentity = "12345678901      ";  // 11-digit code and six blanks

ReportRecord Year2019() { return {"01012019", "31122019", "", 1}; }

std::tm At(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

class ControlReportTest : public ::testing::Test {
  protected:
    ControlReportTest()
        : messages(sink),
          report(
              messages,
              [this](int archive, int field) {
                  asked.emplace_back(archive, field);
                  return description;
              },
              [] { return At(2026, 12, 13, 8, 15); }) {}

    fs::path File() const { return dir.path() / "IMPOR005.TXT"; }
    std::string Disk() const { return ReadFile(File()); }

    ScratchDir dir;
    platform::CapturingMessageSink sink;
    services::MessageTable messages;
    std::string description;
    std::vector<std::pair<int, int>> asked;
    ControlReport report;
};

TEST(ReportLayout, HeaderMatchesTheLayoutAndThePrintedSample) {
    std::vector<std::string> header = ReportHeaderLines(At(2026, 12, 13, 8, 15));
    ASSERT_EQ(header.size(), 6u);
    EXPECT_EQ(header, SampleHeader());
    EXPECT_EQ(header[0].size(), 129u);
    for (std::size_t i = 1; i < header.size(); ++i) EXPECT_EQ(header[i].size(), 130u) << i;
    EXPECT_EQ(header[0].substr(102), "DATA: 13/12/2026 ORA: 08:15");
    // Single-digit day, month, hour and minute keep their zeros.
    EXPECT_EQ(ReportHeaderLines(At(2019, 1, 2, 3, 4))[0].substr(102),
              "DATA: 02/01/2019 ORA: 03:04");
}

TEST(ReportLayout, TransferredFrontPageLine) {
    std::string line = ReportBodyLine("7", kReportTransferred, "A ", kIdentity, "0", Year2019());
    EXPECT_EQ(line, "| 0007 |01/01/2019|31/12/2019|O| |12345678901      |S|Frontespizio     |X|" +
                        Blanks(55) + "|");
    EXPECT_EQ(line.size(), kReportWidth);
}

// Every status that writes a line: the number column, the X column and the
// message, checked against the printed sample's own line builder and read
// back by the PDF writer's parser.
TEST(ReportLayout, EveryStatusLine) {
    struct Case {
        int status;
        const char* number_column;
        const char* message;
    };
    const Case cases[] = {
        {1, "0042", ""},
        {2, "0042", "Altro utente attivo"},
        {3, "----", "Codice fiscale errato"},
        {4, "0042", "Dichiarazione chiusa"},
        {5, "----", "Dichiarazione inesistente in archivio Redditi SC/ENC"},
        {6, "0042", "Tipo modello incongruente"},
        {7, "----", "E' necessario eseguire la conversione"},
        {8, "----", "Nome file sequenziali con estensione"},
        {9, "0042", "Manca codice fiscale funzionario"},
        {10, "0042", "Assente barr. modello IRAP Enti pubblici nel front."},
        {11, "0042", "Presente barr. modello IRAP Enti pubblici nel front."},
        {12, "0042", "Tipo Ente valore errato inserire 0 o 1"},
        {13, "0042", "Tipo dichiarazione non ammesso"},
        {14, "0042", "Tipo dichiarazione incongruente"},
        {15, "0042", "Recuperati valori non congruenti con Tipo Redditi"},
        {17, "0042", "Quadro RF bloccato"},
        {18, "0042", "Quadro RG bloccato"},
        {19, "0042", "Quadro IRAP bloccato"},
        {20, "0042", "Quadro RE bloccato"},
        {21, "0042", "Dati gia' recuperati da Calcolo Imposte"},
        {23, "0042", "Errore in scrittura archivi: dati non registrati"},
        {24, "0042", "Nessun numero libero: dichiarazione non creata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::string line = ReportBodyLine("42", c.status, "G ", kIdentity, "0", Year2019());
        EXPECT_EQ(line,
                  BodyLine(c.number_column, "RG/Dati x ISA", kIdentity, c.status == 1, c.message));
        auto parsed = services::ParseReportLine(line);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->status, c.status);
        EXPECT_EQ(parsed->number, c.number_column);
        EXPECT_EQ(parsed->section, "RG/Dati x ISA");
    }
    // Status 13 is written with number 0.
    EXPECT_EQ(
        ReportBodyLine("0", kReportTypeNotAllowed, "G ", kIdentity, "", Year2019()).substr(0, 7),
        "| 0000 ");
    // The header and statuses without a line give nothing.
    for (int s : {0, 16, 25, -1, 99}) {
        EXPECT_EQ(ReportBodyLine("42", s, "G ", kIdentity, "0", Year2019()), "") << s;
    }
}

TEST(ReportLayout, SectionNames) {
    const std::pair<const char*, const char*> names[] = {
        {"A ", "Frontespizio"},
        {"F ", "RF/Dati x ISA"},
        {"Q ", "Quadro IC1/IE"},
        {"Q2", "Quadro IC2"},
        {"C1", "Quadro AC"},
        {"C2", "Quadro AC-For"},
        {"EC", "Ex quadro EC"},
        {"OP", "Soc. no op."},
        {"D ", "Quadro RD"},
        {"E ", "RE/Dati x ISA"},
        {"G ", "RG/Dati x ISA"},
        {"IR", "Quadro IR EP"},
        {"F2", "ACE-Conf."},
        {"F3", "Erog. liberali"},
        {"N ", "Acconti IRES/IRAP"},
        {"IS", "Quadro IS Sez. X"},
        {"RX", "Quadro RX"},
        {"EX", "Quadro IS I/II"},
        {"Q", "Quadro IC1/IE"},
        {"  ", ""},
        {"ZZ", "ZZ"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(SectionName(code), name) << code;

    // Two blanks (lines about files) fill the column with blanks; an unknown
    // long code is cut to the column.
    std::string files = ReportBodyLine("0", kReportFileExtension, "  ", Blanks(17), "", {});
    EXPECT_EQ(files, "| ---- |" + Blanks(10) + "|" + Blanks(10) + "| | |" + Blanks(17) + "| |" +
                         Blanks(17) + "| |" +
                         services::test::Pad("Nome file sequenziali con estensione", 55) + "|");
    std::string cut = ReportBodyLine("1", 1, "ABCDEFGHIJKLMNOPQRSTU", kIdentity, "1", Year2019());
    EXPECT_EQ(cut.substr(54, 17), "ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(cut.size(), kReportWidth);
}

TEST(ReportLayout, TypeSimulationAndSubjectColumns) {
    const std::pair<int, char> types[] = {{0, ' '}, {1, 'O'}, {2, 'C'}, {3, 'I'},
                                          {4, 'R'}, {5, 'A'}, {6, ' '}, {-1, ' '}};
    for (auto [type, shown] : types) {
        ReportRecord r = Year2019();
        r.type_code = type;
        EXPECT_EQ(ReportBodyLine("1", 1, "A", kIdentity, "0", r)[30], shown) << type;
    }
    const std::pair<const char*, char> marks[] = {
        {"", ' '}, {" ", ' '}, {"S", 'S'}, {"  SX ", 'S'}};
    for (auto [mark, shown] : marks) {
        ReportRecord r = Year2019();
        r.simulation_mark = mark;
        EXPECT_EQ(ReportBodyLine("1", 1, "A", kIdentity, "0", r)[32], shown) << '"' << mark << '"';
    }
    const std::pair<const char*, char> subjects[] = {
        {"0", 'S'}, {"1", 'E'}, {"", ' '}, {"2", ' '}, {" 0", ' '}};
    for (auto [subject, shown] : subjects) {
        EXPECT_EQ(ReportBodyLine("1", 1, "A", kIdentity, subject, Year2019())[52], shown)
            << '"' << subject << '"';
    }
    // Numbers keep their last four digits.
    EXPECT_EQ(ReportBodyLine("12345", 1, "A", kIdentity, "0", Year2019()).substr(2, 4), "2345");
    EXPECT_EQ(ReportBodyLine("0007", 1, "A", kIdentity, "0", Year2019()).substr(2, 4), "0007");
}

TEST(ReportLayout, FormatByMask) {
    const struct {
        const char* text;
        const char* mask;
        const char* out;
    } cases[] = {
        {"01012019", "##/##/####", "01/01/2019"},
        {"", "##/##/####", "          "},
        {"   31122019", "##/##/####", "31/12/2019"},  // leading blanks dropped
        {"1012019", "##/##/####", " 1/01/2019"},      // one character short
        {"112019", "##/##/####", "   11/2019"},       // the separator goes too
        {"2019", "##/##/####", "      2019"},
        {"123456789012", "##/##/####", "56/78/9012"},  // the text's start is lost
        {"1234", "##.##", "12.34"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatByMask(c.text, c.mask), c.out) << c.text;

    // Dates empty by the blank test (blanks, NULs) leave the date columns blank.
    ReportRecord r{std::string(8, ' '), std::string("\0\0\0\0\0\0\0\0", 8), "", 1};
    std::string line = ReportBodyLine("1", 1, "A", kIdentity, "0", r);
    EXPECT_EQ(line.substr(8, 21), Blanks(10) + "|" + Blanks(10));
}

TEST(ReportLayout, FieldDescriptionKeyAndRecord) {
    EXPECT_EQ(FieldDescriptionKey(808, 13), "T808.013");
    EXPECT_EQ(FieldDescriptionKey(803, 9), "T803.009");
    std::string record =
        "0001T808.013" + std::string(26, 'x') + services::test::Pad("IE-ENTI: importo", 40);
    EXPECT_EQ(FieldDescriptionFromRecord(record), services::test::Pad("IE-ENTI: importo", 40));
    EXPECT_EQ(FieldDescriptionFromRecord(record.substr(0, 45)), record.substr(38, 7));
    EXPECT_EQ(FieldDescriptionFromRecord("short"), "");
}

TEST_F(ControlReportTest, NegativeValuesWriteALineAndComeBackUnchanged) {
    ASSERT_TRUE(report.Create(File()));
    const ReportReturn ret{"0007", kIdentity, "0"};
    description = "Perdite attivit\xE0 estere                 ";  // padded, Windows-1252

    EXPECT_EQ(report.ControllaNegativo(0.0, 808, 13, Year2019(), ret), 0.0);
    EXPECT_EQ(report.ControllaNegativo(12.5, 808, 13, Year2019(), ret), 12.5);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(Disk(), "");

    EXPECT_EQ(report.ControllaNegativo(-1.25, 808, 13, Year2019(), ret), -1.25);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(808, 13));
    std::string expected = NegativeLine("0007", kIdentity, "Perdite attivit\xE0 estere") + "\r\n";
    EXPECT_EQ(Disk(), expected);

    // No description: the quotes stay empty.
    description.clear();
    report.ControllaNegativo(-3, 803, 9, Year2019(), ret);
    // A description over 37 characters loses the end of the message first.
    description = std::string(40, 'D');
    report.ControllaNegativo(-3, 803, 9, Year2019(), ret);

    auto lines = services::SplitReportLines(Disk());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], NegativeLine("0007", kIdentity, ""));
    EXPECT_EQ(lines[2].substr(71), "| |Campo '" + std::string(40, 'D') + "' negati|");
    for (const auto& l : lines) {
        EXPECT_EQ(l.size(), kReportWidth);
        auto parsed = services::ParseReportLine(l);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->status, kReportNegative);
    }
    EXPECT_EQ(report.counts().negatives(), 3);
}

TEST_F(ControlReportTest, EachLineIsOnDiskBeforeTheNextIsWritten) {
    fs::create_directories(dir.path());
    services::test::WriteFile(File(), "an older report that is replaced\r\n");
    ASSERT_TRUE(report.Create(File()));
    EXPECT_EQ(Disk(), "");

    std::string expected;
    report.WriteReportLine(0, kReportHeader, "", "", "", {});
    for (const auto& l : SampleHeader()) expected += l + "\r\n";
    EXPECT_EQ(Disk(), expected);

    const struct {
        int number;
        int status;
        const char* code;
    } lines[] = {{1, 1, "A "}, {0, 3, "G "}, {2, 4, "G "}, {3, 16, "F "}, {3, 18, "G "}};
    for (const auto& l : lines) {
        report.WriteReportLine(l.number, l.status, l.code, kIdentity, "0", Year2019());
        std::string line =
            ReportBodyLine(std::to_string(l.number), l.status, l.code, kIdentity, "0", Year2019());
        if (!line.empty()) expected += line + "\r\n";
        EXPECT_EQ(Disk(), expected) << "after status " << l.status;
    }
    // Every line ends in CR LF and nothing else breaks a line.
    std::size_t crlf = 0;
    for (std::size_t i = 0; i + 1 < expected.size(); ++i)
        crlf += expected.compare(i, 2, "\r\n") == 0;
    EXPECT_EQ(crlf, 6u + 4u);

    EXPECT_EQ(report.counts().lines, 4);
    EXPECT_EQ(report.counts().transferred(), 1);
    EXPECT_EQ(report.counts().refused(), 3);
    report.Close();
    EXPECT_FALSE(report.IsOpen());
    report.WriteReportLine(9, 1, "A ", kIdentity, "0", Year2019());
    EXPECT_EQ(Disk(), expected);
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(ControlReportTest, TheSummaryOfThePrintedReportAgreesWithTheCounts) {
    ASSERT_TRUE(report.Create(File()));
    report.WriteReportLine(0, kReportHeader, "", "", "", {});
    const ReportReturn ret{"0003", kIdentity, "1"};
    for (int s = 1; s <= 21; ++s) {
        report.WriteReportLine(s, s, s % 2 ? "G " : "F ", kIdentity, "1", Year2019());
    }
    report.ControllaNegativo(-1, 808, 13, Year2019(), ret);
    report.Close();

    auto lines = services::SplitReportLines(Disk());
    EXPECT_EQ(services::CountHeaderLines(lines), 6u);
    auto summary = services::SummarizeReport(lines);
    EXPECT_EQ(summary.transferred, report.counts().transferred());
    EXPECT_EQ(summary.refused, report.counts().refused());
    EXPECT_EQ(summary.negatives, report.counts().negatives());
    EXPECT_EQ(summary.unrecognised, 0);
    EXPECT_EQ(report.counts().lines, 20 + 1);
}

TEST_F(ControlReportTest, AReportThatCannotBeCreatedWarnsAndWritesNothing) {
    EXPECT_FALSE(report.Create(dir.path() / "missing" / "IMPOR005.TXT", "X:\\LOG\\IMPOR005.TXT"));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].style & 0xF0, platform::kMbIconWarning);
    EXPECT_NE(sink.shown[0].text.find("X:\\LOG\\IMPOR005.TXT"), std::string::npos);
    report.WriteReportLine(0, kReportHeader, "", "", "", {});
    report.WriteReportLine(1, 1, "A", kIdentity, "0", Year2019());
    EXPECT_EQ(sink.shown.size(), 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

// A file size limit stands in for a full disk: the write of the third header
// line stops half-way.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(ControlReportTest, AFailedWriteKeepsWholeLinesWarnsOnceAndTheRunGoesOn) {
    ASSERT_TRUE(report.Create(File()));
    {
        FileSizeLimit limit(300);
        report.WriteReportLine(0, kReportHeader, "", "", "", {});
        EXPECT_TRUE(report.Failed());
        report.WriteReportLine(1, 1, "A", kIdentity, "0", Year2019());
        EXPECT_EQ(report.ControllaNegativo(-2, 808, 13, Year2019(), {"0001", kIdentity, "0"}), -2);
    }
    auto header = SampleHeader();
    EXPECT_EQ(Disk(), header[0] + "\r\n" + header[1] + "\r\n");
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].style & 0xF0, platform::kMbIconWarning);
    EXPECT_EQ(report.counts().lines, 0);
}

TEST(ReportFile, NamedAfterTheUserInTheLogFolder) {
    testing::TempPrefix prefix;
    platform::CapturingMessageSink sink;
    RunState state(platform::Installation(prefix.Path()), sink);
    state.archive_drive = "X:";
    state.paths = MakeRunPaths("R");
    state.current_user = 5;
    EXPECT_EQ(ControlReportFileName(state), "X:\\R\\2020\\760-2020\\ARCHIVI\\LOG\\IMPOR005.TXT");

    services::MessageTable messages(sink);
    ControlReport report(messages);
    ASSERT_TRUE(CreateControlReport(report, state));
    report.WriteReportLine(0, kReportHeader, "", "", "", {});
    report.Close();
    fs::path file =
        prefix.DriveX() / "R" / "2020" / "760-2020" / "ARCHIVI" / "LOG" / "IMPOR005.TXT";
    EXPECT_EQ(services::SplitReportLines(ReadFile(file)).size(), 6u);

    // A drive that maps nowhere: the warning names the file, nothing is written.
    state.archive_drive = "Q:";
    EXPECT_FALSE(CreateControlReport(report, state));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_NE(sink.shown[0].text.find("Q:\\R\\2020"), std::string::npos);
}

}  // namespace
}  // namespace xfr::run
