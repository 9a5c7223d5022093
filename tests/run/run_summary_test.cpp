// The run summary's pieces that no end-to-end run reaches easily: the
// history's names and limit, the setting of the limit, the JSON of texts
// that need escaping.
#include "run/run_summary.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "run/startup.hpp"
#include "run/startup_fixture.hpp"

namespace xfr::run {
namespace {

namespace fs = std::filesystem;
using xfr::testing::ReadWholeFile;
using xfr::testing::TempPrefix;

TEST(ReportHistory, NamesByCompanyDateAndTimeAndKeepsTheNewestPerCompany) {
    TempPrefix dir;
    const fs::path report = dir.Path() / "IMPOR001.TXT";
    const fs::path pdf = dir.Path() / "print.PDF";
    std::ofstream(pdf) << "pdf";
    const fs::path folder = HistoryFolder(report);
    fs::create_directories(folder);
    // Another company's report, and a file that is no report of the history.
    std::ofstream(folder / "002-20200101-000000.TXT") << "2";
    std::ofstream(folder / "001-notes.TXT") << "kept";

    std::ostringstream err;
    const auto second = std::chrono::system_clock::now();
    std::vector<fs::path> copies;
    for (int run = 1; run <= 5; ++run) {
        std::ofstream(report, std::ios::trunc) << "report " << run;
        // Runs 1 to 4 in one second (-2, -3, -4 after the first), run 5 a second later.
        const auto when = run == 5 ? second + std::chrono::seconds(1) : second;
        auto copy = KeepInHistory(report, run == 2 ? pdf : fs::path(), "001", when, 3, err);
        ASSERT_TRUE(copy.has_value()) << err.str();
        EXPECT_EQ(ReadWholeFile(*copy), "report " + std::to_string(run));
        copies.push_back(*copy);
    }
    EXPECT_EQ(err.str(), "");
    const std::string stem = copies[0].stem().string();
    ASSERT_EQ(stem.size(), 3u + 1 + 8 + 1 + 6) << stem;
    EXPECT_EQ(copies[1].stem().string(), stem + "-2");
    EXPECT_EQ(copies[3].stem().string(), stem + "-4");
    // The newest three of the company stay (the second's copies in their order);
    // the older ones go with their PDF.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fs::exists(copies[i]), i >= 2) << copies[i];
    EXPECT_FALSE(fs::exists(fs::path(copies[1]).replace_extension(".PDF")));
    EXPECT_TRUE(fs::exists(folder / "002-20200101-000000.TXT"));
    EXPECT_TRUE(fs::exists(folder / "001-notes.TXT"));

    // No history at all with the limit 0.
    EXPECT_FALSE(KeepInHistory(report, {}, "001", second, 0, err).has_value());
}

TEST(ReportHistory, TheLimitSettingIsAWholeNumber) {
    struct Case {
        const char* text;
        int limit;
    } cases[] = {
        {nullptr, SummarySettings::kDefaultHistoryLimit},
        {"", SummarySettings::kDefaultHistoryLimit},
        {"0", 0},
        {"5", 5},
        {"-1", SummarySettings::kDefaultHistoryLimit},
        {"5x", SummarySettings::kDefaultHistoryLimit},
        {"99999999999999999999", SummarySettings::kDefaultHistoryLimit},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SummarySettings::HistoryLimit(c.text), c.limit) << (c.text ? c.text : "null");
    }
}

TEST(RunSummaryJson, TextsAreEscapedAndStatusesNamed) {
    RunSummary s;
    s.exit_status = kExitHeldElsewhere;
    s.outcome = "done";
    s.company = "007";
    s.input_folder = "C:\\DATI \"A\"\\";
    s.not_transferred = {{kReportOtherUser, 4}, {kReportBadFiscalCode, 1}};
    s.report = "/r/IMPOR001.TXT";
    const std::string json = SummaryJson(s);
    EXPECT_NE(json.find("\"input_folder\": \"C:\\\\DATI \\\"A\\\"\\\\\""), std::string::npos)
        << json;
    EXPECT_NE(json.find("\"not_transferred\": [{\"status\": 2, \"text\": \"Altro utente attivo\", "
                        "\"records\": 4}, {\"status\": 3, \"text\": \"Codice fiscale errato\", "
                        "\"records\": 1}]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"records_not_transferred\": 5"), std::string::npos) << json;
    EXPECT_NE(json.find("\"pdf\": null"), std::string::npos) << json;
    EXPECT_NE(SummaryLine(s).find("exit status 8 (done)"), std::string::npos);
    EXPECT_NE(SummaryLine(s).find("not transferred 5 (Altro utente attivo [2]: 4, Codice fiscale "
                                  "errato [3]: 1)"),
              std::string::npos)
        << SummaryLine(s);
}

}  // namespace
}  // namespace xfr::run
