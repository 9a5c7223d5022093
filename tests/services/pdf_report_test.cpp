// The PDF of the control report, checked with poppler's text extraction and
// document information.
#include "services/pdf_report.hpp"

#include <cairo.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "platform/codepage.hpp"
#include "print_sample.hpp"

namespace xfr::services {
namespace {

using namespace test;

// Cairo keeps its fonts, and fontconfig its configuration, for the life of
// the process; they are given back at the end so that leak checks see only
// ours. Fontconfig is reached through cairo, hence the look-up by name.
class CairoStaticData : public ::testing::Environment {
  public:
    // Cairo's reset runs first, while fontconfig is still loaded; FcFini is called only when dlsym
    // finds it in the process, so a cairo build without fontconfig skips it.
    void TearDown() override {
        cairo_debug_reset_static_data();
        if (void* fini = ::dlsym(RTLD_DEFAULT, "FcFini")) reinterpret_cast<void (*)()>(fini)();
    }
};
// Registered during static initialisation, before main runs the tests; gtest takes ownership of
// the environment object and calls TearDown once after the last test.
const auto* const kCairoStaticData = ::testing::AddGlobalTestEnvironment(new CairoStaticData);

// Values read back from pdfinfo; pages stays -1 and the sizes stay 0 when the output has no
// matching line, for example when the file is missing.
struct PdfInfo {
    int pages = -1;
    double width = 0;
    double height = 0;
    std::string size_line;
};

// Runs poppler's pdfinfo with stderr discarded, so a failing pdfinfo gives the default PdfInfo
// instead of a message.
PdfInfo Info(const fs::path& pdf) {
    PdfInfo info;
    std::string out = Capture("pdfinfo " + Quote(pdf) + " 2>/dev/null");
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(Pages:\s+(\d+))"))) info.pages = std::stoi(m[1]);
    // Width and height are in points; the last group takes the rest of the line, which is where
    // pdfinfo names the paper, so size_line is kept whole for the A4 check.
    if (std::regex_search(out, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts(.*))"))) {
        info.width = std::stod(m[1]);
        info.height = std::stod(m[2]);
        info.size_line = m[0];
    }
    return info;
}

// The sample is Windows-1252 text while the extracted PDF text is UTF-8, so each line is converted
// and squeezed before it is compared with SqueezedLines output.
std::vector<std::string> Utf8Squeezed(const std::vector<std::string>& cp1252) {
    std::vector<std::string> out;
    for (const auto& l : cp1252) out.push_back(Squeeze(platform::Cp1252ToUtf8(l)));
    return out;
}

// True when any line holds text as a substring; false for an empty list.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(PrintPdf, EveryLineOnItsPageWithTheHeaderRepeated) {
    ScratchDir dir;
    Sample sample = MakeSample(95);
    fs::path pdf = dir.path() / "report.pdf";
    // WriteReportPdf returns no error on success, hence ASSERT_FALSE.
    ASSERT_FALSE(WriteReportPdf(sample.lines, pdf, {"Controllo", "IMPOR1.TXT", "2020"}));

    const std::vector<std::string> header = Utf8Squeezed(SampleHeader());
    const std::vector<std::string> body =
        Utf8Squeezed({sample.lines.begin() + kReportHeaderLines, sample.lines.end()});
    const std::size_t per_page = BodyLinesPerPage(kReportHeaderLines);
    ASSERT_GE(per_page, 30u) << "a landscape page holds a useful number of lines";
    // Ceiling division: with 90 body lines and 40 per page, (90 + 39) / 40 = 3 pages.
    const std::size_t report_pages = (body.size() + per_page - 1) / per_page;
    ASSERT_GE(report_pages, 3u) << "the sample spans several pages";

    PdfInfo info = Info(pdf);
    // One page more than the body needs, for the summary that follows the report pages.
    EXPECT_EQ(info.pages, static_cast<int>(report_pages + 1)) << "report pages and the summary";
    // 842 x 595 points is A4 in landscape; the tolerance of 1 absorbs rounding in pdfinfo's
    // output.
    EXPECT_NEAR(info.width, 842, 1);
    EXPECT_NEAR(info.height, 595, 1);
    EXPECT_NE(info.size_line.find("A4"), std::string::npos) << info.size_line;

    std::vector<std::string> pages = PdfPages(pdf);
    ASSERT_GE(pages.size(), report_pages + 1);
    // Carried across pages, so a line missed or repeated at a page break shows up as a mismatch on
    // the next page.
    std::size_t next = 0;  // next body line expected
    for (std::size_t p = 0; p < report_pages; ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        std::vector<std::string> got = SqueezedLines(pages[p]);
        ASSERT_GE(got.size(), header.size());
        for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(got[i], header[i]);
        std::size_t i = header.size();
        // Every page but the last holds exactly per_page body lines; the last holds what remains.
        std::size_t last = std::min(body.size(), (p + 1) * per_page);
        for (; next < last; ++next, ++i) {
            ASSERT_LT(i, got.size());
            ASSERT_EQ(got[i], body[next]) << "body line " << next;
        }
        // The line right after the body is the page footer, whose total counts the summary page as
        // well.
        ASSERT_LT(i, got.size());
        EXPECT_NE(got[i].find("Pagina " + std::to_string(p + 1) + " di " +
                              std::to_string(report_pages + 1)),
                  std::string::npos)
            << got[i];
    }
    // Every body line was found, none past the last report page.
    EXPECT_EQ(next, body.size());
    // The accented letters and the euro sign came through as themselves.
    EXPECT_NE(pages[0].find("Imposta € già versata"), std::string::npos);
}

TEST(PrintPdf, SummaryPageCountsRecordsByStatusAndSection) {
    ScratchDir dir;
    Sample sample = MakeSample(95);
    fs::path pdf = dir.path() / "report.pdf";
    ASSERT_FALSE(WriteReportPdf(sample.lines, pdf, {"Controllo", "IMPOR1.TXT", "2020"}));
    std::vector<std::string> pages = PdfPages(pdf);
    ASSERT_FALSE(pages.empty());
    // The summary is read from the last page as pdfinfo counts them.
    std::vector<std::string> last = SqueezedLines(pages[Info(pdf).pages - 1]);

    EXPECT_TRUE(Contains(last, "Record trasferiti: " + std::to_string(sample.transferred)));
    EXPECT_TRUE(Contains(last, "Record non trasferiti: " + std::to_string(sample.refused)));
    EXPECT_TRUE(Contains(last, "Valori negativi segnalati: " + std::to_string(sample.negatives)));
    EXPECT_TRUE(Contains(last, "DATA: 13/12/2026 ORA: 08:15"));
    EXPECT_TRUE(Contains(last, "Dichiarazione chiusa " + std::to_string(sample.refused)));
    for (const char* section : {"Frontespizio", "RF/Dati x ISA", "Acconti IRES/IRAP"}) {
        EXPECT_TRUE(Contains(last, section)) << section;
    }
}

TEST(PrintPdf, HeaderOnlyReportStillGivesAPage) {
    ScratchDir dir;
    fs::path pdf = dir.path() / "empty.pdf";
    ASSERT_FALSE(WriteReportPdf(SampleHeader(), pdf, {"Controllo", "IMPOR1.TXT", "2020"}));
    // A header with no body still gives one report page plus the summary page.
    EXPECT_EQ(Info(pdf).pages, 2);
    // Only the owner's read and write bits may be set, whatever the process umask would allow.
    EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "the report's data are for its user only";
    std::vector<std::string> pages = PdfPages(pdf);
    ASSERT_EQ(pages.size(), 2u);
    std::vector<std::string> first = SqueezedLines(pages[0]);
    std::vector<std::string> header = Utf8Squeezed(SampleHeader());
    ASSERT_GE(first.size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), first.begin()));
    EXPECT_TRUE(Contains(SqueezedLines(pages[1]), "Record trasferiti: 0"));
}

TEST(PrintPdf, TextThatIsNotAReportIsPrintedAsItIs) {
    // No header to repeat; a line wider than the page goes on in the next
    // line; control characters do not reach the PDF.
    ScratchDir dir;
    fs::path pdf = dir.path() / "plain.pdf";
    // 134 characters, so the expected break after 130 shows how many characters one line of the
    // page holds.
    std::string wide = std::string(130, 'A') + "CODA";
    // An empty title means the text is not treated as a report; the tab is expected back as a
    // space and the \x01 dropped.
    ASSERT_FALSE(WriteReportPdf({"prima riga\tcon tab", wide, "ultima \x01riga"}, pdf, {}));
    std::vector<std::string> pages = PdfPages(pdf);
    ASSERT_FALSE(pages.empty());
    std::vector<std::string> got = SqueezedLines(pages[0]);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], "prima riga con tab");
    EXPECT_EQ(got[1], std::string(130, 'A'));
    EXPECT_EQ(got[2], "CODA");
    EXPECT_EQ(got[3], "ultima riga");
}

TEST(PrintPdf, FailedWriteGivesAnErrorAndLeavesNoFile) {
    ScratchDir dir;
    WriteFile(dir.path() / "file", "x");
    struct Case {
        fs::path pdf;
        int number;
    };
    // Both paths have a parent that cannot hold the file: a regular file in the first, a missing
    // folder with a non-ASCII name in the second.
    for (const Case& c : {Case{dir.path() / "file" / "report.pdf", 76},
                          Case{dir.path() / "citt\u00E0" / "report.pdf", 76}}) {
        std::optional<PdfError> err = WriteReportPdf(SampleHeader(), c.pdf, {});
        ASSERT_TRUE(err) << c.pdf;
        EXPECT_EQ(err->number, c.number);
        // The description is Windows-1252 text like every message.
        EXPECT_NE(err->description.find(platform::Utf8ToCp1252(c.pdf.string())), std::string::npos)
            << err->description;
        EXPECT_FALSE(fs::exists(c.pdf));
    }
    // A name that exists already, as a file or as a link to another file, is
    // not written through.
    fs::path victim = dir.Write("victim.txt", "keep me");
    // The link points at an existing file, so the write must refuse the name, not follow it.
    fs::create_symlink(victim, dir.path() / "link.pdf");
    for (const fs::path& pdf : {dir.path() / "link.pdf", victim}) {
        std::optional<PdfError> err = WriteReportPdf(SampleHeader(), pdf, {});
        ASSERT_TRUE(err) << pdf;
        // A name that already exists gives 58 whether it is the link or the file itself.
        EXPECT_EQ(err->number, 58) << err->description;
    }
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.pdf"));
    // The disk fills up half way: a child process whose file size is limited
    // writes the PDF, and says which error it got and whether a file is left.
    fs::path big = dir.path() / "big.pdf";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing
        // the child, so WriteReportPdf sees the failure.
        std::signal(SIGXFSZ, SIG_IGN);
        // 8192 bytes, well below the size of a 300-line report, so the limit is hit part way
        // through.
        rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::optional<PdfError> err = WriteReportPdf(MakeSample(300).lines, big, {});
        ::_exit(!err ? 1 : fs::exists(big) ? 2 : err->number);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Only an error number of 75 with no file left passes.
    EXPECT_EQ(WEXITSTATUS(status), 75) << "1: no error, 2: partial file left";
}

TEST(PrintPdf, ReportLinesAreReadBackByTheirColumns) {
    struct Case {
        std::string line;
        int status;  // -1: not a body line
        std::string section;
    };
    // 17 characters, the width the body lines give the identifier.
    const std::string id = "01234567890      ";
    std::vector<Case> cases = {
        {BodyLine("0007", "Frontespizio", id, true, ""), 1, "Frontespizio"},
        {BodyLine("----", "", id, false, "Codice fiscale errato"), 3, ""},
        {BodyLine("0000", "RF/Dati x ISA", id, false, "Tipo dichiarazione non ammesso"), 13,
         "RF/Dati x ISA"},
        {BodyLine("0002", "Quadro RX", id, false,
                  "Recuperati valori non congruenti con Tipo Redditi"),
         15, "Quadro RX"},
        {BodyLine("0002", "RG/Dati x ISA", id, false, "Dati gia' recuperati da Calcolo Imposte"),
         21, "RG/Dati x ISA"},
        // A description longer than the column loses the end of the message.
        {NegativeLine("0003", id, std::string(60, 'D')), 22, "Quadro IC1/IE"},
        {BodyLine("0004", "Z", id, false, "Messaggio sconosciuto"), 0, "Z"},
        {SampleHeader()[0], -1, ""},
        {SampleHeader()[3], -1, ""},
        {SampleHeader()[4], -1, ""},
        {BodyLine("0007", "Frontespizio", id, true, "").substr(0, 129), -1, ""},
        {" " + BodyLine("0007", "Frontespizio", id, true, ""), -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A line is parsed by fixed columns; the last two cases show a line cut to 129 characters,
        // or shifted by one leading space, is not a body line.
        std::optional<ReportEntry> e = ParseReportLine(c.line);
        if (c.status < 0) {
            EXPECT_FALSE(e);
            continue;
        }
        ASSERT_TRUE(e);
        EXPECT_EQ(e->status, c.status);
        EXPECT_EQ(e->section, c.section);
    }
}

// Of the lines, two are transferred, the RF line and the "----" line are refused, the negative
// line is a warning, the XY line is unrecognised and the empty line is skipped.
TEST(PrintPdf, SummaryKeepsTransferredRefusedAndWarningsApart) {
    const std::string id = "01234567890      ";
    std::vector<std::string> lines = SampleHeader();
    lines.push_back(BodyLine("0001", "Frontespizio", id, true, ""));
    lines.push_back(BodyLine("0001", "RF/Dati x ISA", id, false, "Quadro RF bloccato"));
    lines.push_back(BodyLine("0002", "RF/Dati x ISA", id, true, ""));
    lines.push_back(NegativeLine("0002", id, "Valore"));
    lines.push_back(
        BodyLine("----", "", std::string(17, ' '), false, "Nome file sequenziali con estensione"));
    lines.push_back(BodyLine("0009", "XY", id, false, "Testo ignoto"));
    lines.push_back("");

    // Expected counts: transferred 2, refused 2, negatives 1, unrecognised 1.
    ReportSummary s = SummarizeReport(lines);
    EXPECT_EQ(s.transferred, 2);
    EXPECT_EQ(s.refused, 2);
    EXPECT_EQ(s.negatives, 1);
    EXPECT_EQ(s.unrecognised, 1);

    std::vector<std::pair<int, int>> by_status;
    for (const auto& r : s.by_status) by_status.emplace_back(r.status, r.count);
    // Expected order: ascending status numbers with 0, the unrecognised message, last; status 1
    // counts both transferred lines.
    EXPECT_EQ(by_status,
              (std::vector<std::pair<int, int>>{{1, 2}, {8, 1}, {17, 1}, {22, 1}, {0, 1}}));

    // Sections in the order of the section table, then others; warnings and
    // unrecognised lines are not records.
    std::vector<std::tuple<std::string, int, int>> by_section;
    for (const auto& r : s.by_section) by_section.emplace_back(r.name, r.transferred, r.refused);
    // The "----" line has no section and is listed under "" after the known sections.
    EXPECT_EQ(by_section, (std::vector<std::tuple<std::string, int, int>>{
                              {"Frontespizio", 1, 0}, {"RF/Dati x ISA", 1, 1}, {"", 0, 1}}));
}

TEST(PrintPdf, ReportBytesSplitIntoLines) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // CR LF and bare LF both end a line; a final terminator adds no empty line, a blank line
    // between two others is kept, and a trailing \x1A is dropped.
    for (const Case& c : std::vector<Case>{
             {"", {}},
             {"a\r\nb\r\n", {"a", "b"}},
             {"a\nb", {"a", "b"}},
             {"a\r\n\r\nb\r\n\x1A", {"a", "", "b"}},
         }) {
        EXPECT_EQ(SplitReportLines(c.bytes), c.lines);
    }
}

}  // namespace
}  // namespace xfr::services
