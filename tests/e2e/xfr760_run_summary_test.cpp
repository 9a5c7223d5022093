// What a run tells a scheduler, run as real processes on copies of one
// sample installation: the summary line and its JSON, the exit statuses of
// runs that read nothing, the earlier report kept by a run that stops, the
// history of reports and its limit, and xfr760-admin batch over three
// companies.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/json.hpp"
#include "e2e/run_cases_support.hpp"

namespace {

using namespace xfr::testing::cases;
using xfr::testing::Json;
using xfr::testing::JsonReader;
using xfr::testing::ReadWholeFile;
using xfr::testing::WithoutSummary;

const std::string kCompany = "05905180633";
const std::string kEntity = "83007040971";
const std::string kEntity2 = "94988980150";

class RunSummaryCases : public SampleCases {
  protected:
    static Json ReadJson(const fs::path& file) {
        Json j;
        EXPECT_TRUE(fs::exists(file)) << file;
        const std::string text = fs::exists(file) ? ReadWholeFile(file) : "";
        EXPECT_TRUE(JsonReader(text).Parse(j)) << text;
        return j;
    }
    static std::string Field(Json& j, const std::string& name) { return j.members[name].text; }

    // The summary lines of standard error.
    static std::vector<std::string> SummaryLines(const std::string& err) {
        std::vector<std::string> lines;
        for (std::size_t at = 0; (at = err.find("xfr760 summary: ", at)) != std::string::npos;) {
            const std::size_t end = err.find('\n', at);
            lines.push_back(err.substr(at, end - at));
            at = end;
        }
        return lines;
    }

    // The reports of a company in the history folder, oldest first.
    static std::vector<std::string> History(const Installation& inst, const std::string& company) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inst.log / "STORICO", ec)) {
            const std::string n = e.path().filename().string();
            if (n.rfind(company + "-", 0) == 0 && e.path().extension() == ".TXT")
                names.push_back(n);
        }
        // In the order the runs were made: by date and time, then by the
        // sequence number that a second report of the same second gets
        // ("-2", "-3" ...; "-2" sorts before "." as text).
        auto key = [](const std::string& n) {
            const std::string stem = n.substr(0, n.size() - 4);  // without ".TXT"
            if (std::count(stem.begin(), stem.end(), '-') < 3) return std::make_pair(stem, 1);
            const std::size_t dash = stem.rfind('-');
            return std::make_pair(stem.substr(0, dash), std::stoi(stem.substr(dash + 1)));
        };
        std::sort(names.begin(), names.end(),
                  [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
        return names;
    }
};

TEST_F(RunSummaryCases, EveryRunSaysWhatItDidOnOneLineAndInJsonAndKeepsItsReport) {
    Installation inst = MakeInstallation("summary");
    inst.env["XFR760_SUMMARY_FILE"] = (inst.prefix / "scheduler.json").string();
    inst.env["XFR760_REPORT_HISTORY"] = "2";
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0') + FrontPage(kEntity, '1', '1') +
                                   FrontPage("ABCDEFGHIJK", '1', '0'));
    // A report of another company in the history: the limit is per company.
    fs::create_directories(inst.log / "STORICO");
    std::ofstream(inst.log / "STORICO" / "002-20200101-000000.TXT") << "company 2";

    struct Step {
        long long created, updated;
        bool print;  // argument 7: the report printed, as a PDF
    } steps[] = {{2, 0, false}, {0, 2, false}, {0, 2, true}};
    std::vector<std::string> history;
    for (const Step& step : steps) {
        SCOPED_TRACE("run " + std::to_string(history.size() + 1));
        Result r = Run(inst, {{7, step.print ? "1" : "0"}});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = SummaryLines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - lines[0].size() - 1), lines[0] + "\n")
            << "the summary is the last line";
        const std::string report = (inst.log / "IMPOR001.TXT").string();
        const std::string json_file = (inst.log / "IMPOR001.json").string();
        EXPECT_NE(lines[0].find("xfr760 summary: company 001, input I:\\EXPORT\\, exit status 0 "
                                "(done); returns created " +
                                std::to_string(step.created) + ", updated " +
                                std::to_string(step.updated) +
                                "; records transferred 2, not transferred 1 (Codice fiscale "
                                "errato [3]: 1); warnings 0; report " +
                                report + "; pdf "),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find("; json " + json_file), std::string::npos) << lines[0];

        // The JSON beside the report, and the same in the scheduler's file.
        Json j = ReadJson(json_file);
        EXPECT_EQ(ReadWholeFile(json_file), ReadWholeFile(inst.prefix / "scheduler.json"));
        EXPECT_EQ(Field(j, "exit_status"), "0");
        EXPECT_EQ(Field(j, "outcome"), "done");
        EXPECT_EQ(Field(j, "company"), "001");
        EXPECT_EQ(Field(j, "input_folder"), "I:\\EXPORT\\");
        EXPECT_EQ(Field(j, "returns_created"), std::to_string(step.created));
        EXPECT_EQ(Field(j, "returns_updated"), std::to_string(step.updated));
        EXPECT_EQ(Field(j, "records_read"), "3");
        EXPECT_EQ(Field(j, "records_transferred"), "2");
        EXPECT_EQ(Field(j, "records_not_transferred"), "1");
        Json& by_status = j.members["not_transferred"];
        ASSERT_EQ(by_status.items.size(), 1u);
        EXPECT_EQ(Field(by_status.items[0], "status"), "3");
        EXPECT_EQ(Field(by_status.items[0], "text"), "Codice fiscale errato");
        EXPECT_EQ(Field(by_status.items[0], "records"), "1");
        EXPECT_EQ(Field(j, "report"), report);
        const std::string pdf = Field(j, "pdf");
        if (step.print) {
            EXPECT_TRUE(fs::is_regular_file(pdf)) << pdf;
            EXPECT_NE(lines[0].find("; pdf " + pdf + "; history "), std::string::npos) << lines[0];
        } else {
            EXPECT_EQ(pdf, "null");
            EXPECT_NE(lines[0].find("; pdf none; history "), std::string::npos) << lines[0];
        }

        // The report's copy in the history, named by company, date and time.
        const fs::path copy = Field(j, "history");
        EXPECT_EQ(copy.parent_path(), inst.log / "STORICO");
        EXPECT_EQ(copy.filename().string().rfind("001-", 0), 0u) << copy;
        EXPECT_EQ(ReadWholeFile(copy), ReadWholeFile(report));
        EXPECT_EQ(ReadWholeFile(fs::path(copy).replace_extension(".json")),
                  ReadWholeFile(json_file));
        EXPECT_EQ(fs::exists(fs::path(copy).replace_extension(".PDF")), step.print);
        history.push_back(copy.filename().string());
    }
    // The limit: the last two reports of the company stay, with their JSON;
    // the other company's report is not counted.
    EXPECT_EQ(History(inst, "001"), std::vector<std::string>(history.begin() + 1, history.end()));
    EXPECT_FALSE(
        fs::exists(inst.log / "STORICO" / fs::path(history[0]).replace_extension(".json")));
    EXPECT_TRUE(fs::exists(inst.log / "STORICO" / "002-20200101-000000.TXT"));
}

TEST_F(RunSummaryCases, RunsThatStopBeforeTheirReportSaySoAndKeepTheEarlierReport) {
    struct Case {
        const char* what;
        std::map<int, std::string> args;
        bool no_prefix;
        const char* message;  // on standard error
    } cases[] = {
        {"a drive without installation",
         {{2, "Q:"}},
         false,
         "Nel drive Q: non \xc3\xa8 stata eseguita nessuna installazione del programma"},
        {"an installation prefix that does not exist",
         {},
         true,
         "/nowhere inesistente (XFR760_PREFIX): nessuna esecuzione."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst = MakeInstallation("early" + std::to_string(n++));
        inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
        std::ofstream(inst.log / "IMPOR001.TXT", std::ios::binary) << "an earlier run's report";
        if (c.no_prefix) inst.env["XFR760_PREFIX"] = (inst.prefix / "nowhere").string();
        Result r = Run(inst, c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        const std::vector<std::string> lines = SummaryLines(r.err);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find("exit status 1"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("; report none;"), std::string::npos) << lines[0];
        EXPECT_EQ(ReadWholeFile(inst.log / "IMPOR001.TXT"), "an earlier run's report");
        EXPECT_FALSE(fs::exists(inst.company / "R760001.BTR"));
        EXPECT_FALSE(fs::exists(inst.prefix / "nowhere"));
    }
}

// Gives the installation to an unprivileged user, for whom file permissions
// hold (they do not for root): the owner of every file, and a way through
// the folders above it.
void GiveTo(const fs::path& prefix, uid_t uid, gid_t gid) {
    EXPECT_EQ(::lchown(prefix.c_str(), uid, gid), 0);
    for (const auto& e : fs::recursive_directory_iterator(prefix)) {
        EXPECT_EQ(::lchown(e.path().c_str(), uid, gid), 0) << e.path();
    }
    for (fs::path p = prefix.parent_path(); p != p.root_path(); p = p.parent_path()) {
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    }
}

TEST_F(RunSummaryCases, InputThatCannotBeReadIsNamedWithItsCauseAndReadsNothing) {
    struct Case {
        const char* what;
        const char* unreadable;  // below the input folder; "" the folder itself
        const char* message;
    } cases[] = {
        {"an input folder the user may not read", "",
         "Cartella di input I:\\EXPORT\\ non leggibile, nessun file trasferito: Permission "
         "denied (errno 13)"},
        {"an export the user may not read", "760-ANA", "760-ANA: Permission denied (errno 13)"},
    };
    // Root reads every file: the runs are made as user "nobody" then.
    const bool root = ::geteuid() == 0;
    if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root, and no setpriv";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst = MakeInstallation("unreadable" + std::to_string(n++));
        inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
        inst.WriteInput("RG-ENTI", "");
        std::vector<std::string> argv = Argv(inst);
        if (root) {
            GiveTo(inst.prefix, 65534, 65534);
            argv.insert(argv.begin(),
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        const fs::path target = inst.input / c.unreadable;
        fs::permissions(target, fs::perms::none);
        Result r = xfr::testing::SpawnProgram(inst.prefix / "spawn", argv, inst.env, inst.cwd);
        fs::permissions(target, fs::perms::owner_all);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Not taken for a file of the wrong length.
        EXPECT_EQ(r.err.find("non corrisponde"), std::string::npos) << r.err;
        ASSERT_EQ(SummaryLines(r.err).size(), 1u) << r.err;
        EXPECT_NE(SummaryLines(r.err)[0].find("exit status 1 (done)"), std::string::npos);
        // The report: its header only; no return written.
        EXPECT_EQ(Body(inst), "");
        EXPECT_FALSE(fs::exists(inst.company / "R760001.BTR"));
    }
}

TEST_F(RunSummaryCases, BatchRunsEachCompanyOfTheInputTreeAndTabulatesTheRuns) {
    Installation inst = MakeInstallation("batch");
    // Exports of three companies below I:\TREE, a folder without exports.
    const fs::path tree = inst.input.parent_path() / "TREE";
    const std::string codes[] = {kCompany, kEntity, kEntity2};
    for (int c = 1; c <= 3; ++c) {
        const fs::path folder = tree / ("00" + std::to_string(c));
        fs::create_directories(folder);
        std::string front = FrontPage(codes[c - 1], '1', c == 1 ? '0' : '1');
        if (c == 3) front += FrontPage("ABCDEFGHIJK", '1', '1');
        std::ofstream(folder / "760-ANA", std::ios::binary) << front;
    }
    fs::create_directories(tree / "004");
    std::ofstream(tree / "004" / "NOTES.TXT") << "no exports here";
    fs::create_directories(tree / "005");  // empty

    auto batch = [&](const std::vector<std::string>& options) {
        std::vector<std::string> argv = {kAdmin, "batch"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("--");
        for (std::size_t i = 0; i < inst.args.size(); ++i)
            argv.push_back(i == 2 ? "I:\\TREE" : inst.args[i]);
        return xfr::testing::SpawnProgram(inst.prefix / "spawn", argv, inst.env, inst.cwd);
    };
    Result r = batch({"--all"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "COMPANY  RETURNS  TRANSFERRED  REFUSED  EXIT\n"
              "    001        1            1        0     0\n"
              "    002        1            1        0     0\n"
              "    003        1            1        1     0\n")
        << r.err;
    EXPECT_EQ(SummaryLines(r.err).size(), 3u) << r.err;
    for (const char* company : {"001", "002", "003"}) {
        SCOPED_TRACE(company);
        EXPECT_TRUE(fs::exists(inst.ArchivesFolder() / company / "R760001.BTR"));
        ASSERT_EQ(History(inst, company).size(), 1u);
        EXPECT_NE(
            ReadWholeFile(inst.log / "STORICO" / History(inst, company)[0]).find("|Frontespizio"),
            std::string::npos);
    }

    // A run that stops ends the batch, unless told to go on: company 5 has
    // no exports (exit status 1), company 1 its own again.
    const fs::path list = inst.prefix / "companies.txt";
    std::ofstream(list) << "# the firm's list\n5\n\n1 I:\\TREE\\001\n";
    r = batch({"--companies", list.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "COMPANY  RETURNS  TRANSFERRED  REFUSED  EXIT\n"
              "    005        0            0        0     1\n")
        << r.err;
    EXPECT_NE(r.err.find("the batch stops here"), std::string::npos) << r.err;
    r = batch({"--keep-going", "--companies", list.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "COMPANY  RETURNS  TRANSFERRED  REFUSED  EXIT\n"
              "    005        0            0        0     1\n"
              "    001        1            1        0     0\n")
        << r.err;
    EXPECT_EQ(History(inst, "001").size(), 2u);
}

}  // namespace
