// xfr760-admin sample end to end: the real tool lays out a sample
// installation in a temporary folder and prints how to run it; the real
// xfr760, started with exactly that environment, working folder and
// arguments, finds the installation and builds the run's paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/json.hpp"
#include "e2e/sample_runs.hpp"
#include "e2e/spawn.hpp"
#include "run/startup_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::testing::Json;
using xfr::testing::JsonReader;
using xfr::testing::ReadWholeFile;
using xfr::testing::TempPrefix;

const std::string kAdmin = XFR760_BINARY_DIR "/bin/xfr760-admin";
const std::string kXfr760 = XFR760_BINARY_DIR "/bin/xfr760";

using Result = xfr::testing::SpawnResult;

// Runs a program with exactly the given environment and working folder.
Result Spawn(const fs::path& scratch, const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& env, const fs::path& cwd) {
    return xfr::testing::SpawnProgram(scratch, argv, env, cwd);
}

std::map<std::string, std::string> Listing(const std::string& out) {
    std::map<std::string, std::string> v;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return v;
}

class SampleE2E : public ::testing::Test {
  protected:
    Result Admin(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kAdmin, "sample"};
        argv.insert(argv.end(), args.begin(), args.end());
        return Spawn(scratch.Path(), argv,
                     {{"PATH", "/usr/bin:/bin"}, {"HOME", scratch.Path().string()}}, {});
    }
    // Creates a sample in `dir` and gives the parsed JSON.
    Json Sample(const fs::path& dir, const std::vector<std::string>& options) {
        std::vector<std::string> args = {dir.string()};
        args.insert(args.end(), options.begin(), options.end());
        Result r = Admin(args);
        EXPECT_EQ(r.status, 0) << r.err;
        Json j;
        EXPECT_TRUE(JsonReader(r.out).Parse(j)) << r.out;
        return j;
    }

    TempPrefix scratch;
};

TEST_F(SampleE2E, Xfr760StartsOnTheSampleWithItsEnvironmentAndArguments) {
    const fs::path dir = scratch.Path() / "sample with blank";
    Json j = Sample(dir, {"--returns", "12", "--seed", "4"});
    ASSERT_EQ(j.kind, Json::kObject);
    for (const char* key : {"prefix", "env", "cwd", "args", "input_dir", "company_dir", "report"}) {
        ASSERT_EQ(j.members.count(key), 1u) << key;
    }
    EXPECT_EQ(fs::path(j.members["prefix"].text), dir);
    ASSERT_EQ(j.members["args"].items.size(), 10u);
    std::map<std::string, std::string> env;
    for (const auto& [k, v] : j.members["env"].members) env[k] = v.text;
    EXPECT_EQ(env["XFR760_PREFIX"], dir.string());
    EXPECT_FALSE(env["LPDEST"].empty());
    EXPECT_TRUE(fs::is_directory(env["TMPDIR"]));
    EXPECT_TRUE(fs::is_regular_file(fs::path(j.members["input_dir"].text) / "760-ANA"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(j.members["input_dir"].text) / "RG-ENTI"));
    EXPECT_TRUE(fs::is_directory(j.members["company_dir"].text));
    EXPECT_TRUE(fs::is_directory(fs::path(j.members["report"].text).parent_path()));

    // The run with nothing else in its environment.
    env["PATH"] = "/usr/bin:/bin";
    env["HOME"] = scratch.Path().string();
    env["XFR760_SHOW_OPTIONS"] = "1";
    std::vector<std::string> argv = {kXfr760};
    for (const Json& a : j.members["args"].items) argv.push_back(a.text);
    Result r = Spawn(scratch.Path(), argv, env, j.members["cwd"].text);

    auto v = Listing(r.out);
    EXPECT_EQ(v["ArgumentCount"], "10");
    EXPECT_EQ(v["QuietMode"], "false");
    EXPECT_EQ(v["RunTaxLink"], "true");
    EXPECT_FALSE(v["Root"].empty());
    // The paths the run built name the folders the tool reported.
    const fs::path drive_x = dir / "dosdevices" / "x:";
    std::string company = v["CompanyArchiveFolder"];
    ASSERT_EQ(company.rfind("X:\\", 0), 0u) << company;
    std::replace(company.begin(), company.end(), '\\', '/');
    EXPECT_EQ(drive_x / company.substr(3), fs::path(j.members["company_dir"].text));
    std::string input = v["InputFolder"];
    std::replace(input.begin(), input.end(), '\\', '/');
    EXPECT_EQ(fs::path(dir / "dosdevices" / "i:" / input.substr(1)).parent_path(),
              fs::path(j.members["input_dir"].text));
    // The whole run goes through on the sample, without a message box on the
    // way, and leaves the control report where the tool said.
    EXPECT_EQ(r.status, 0) << r.err;
    const fs::path log = dir / "log" / "messages.log";
    EXPECT_TRUE(!fs::exists(log) || ReadWholeFile(log).empty()) << ReadWholeFile(log);
    const fs::path report = j.members["report"].text;
    ASSERT_TRUE(fs::exists(report)) << report;
    EXPECT_NE(ReadWholeFile(report).find("RG/Dati x ISA"), std::string::npos);

    // The script the tool leaves in the prefix starts the same run.
    Result s = Spawn(scratch.Path(), {(dir / "run-xfr760").string(), kXfr760},
                     {{"PATH", "/usr/bin:/bin"}, {"XFR760_SHOW_OPTIONS", "1"}}, {});
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, r.out);
}

TEST_F(SampleE2E, TheRunScriptWorksAfterTheInstallationIsCopiedElsewhere) {
    const fs::path dir = scratch.Path() / "first";
    Json j = Sample(dir, {"--returns", "2", "--seed", "5"});
    ASSERT_EQ(j.kind, Json::kObject);
    // Copied with a blank and a quote in its new name; the first one is gone.
    const fs::path copy = scratch.Path() / "moved it's here";
    fs::copy(dir, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(dir);
    // Started from another folder, with a relative path to the program.
    fs::create_directories(scratch.Path() / "elsewhere");
    const std::string relative = fs::relative(kXfr760, scratch.Path() / "elsewhere").string();
    Result r = Spawn(scratch.Path(), {(copy / "run-xfr760").string(), relative},
                     {{"PATH", "/usr/bin:/bin"}, {"XFR760_SHOW_OPTIONS", "1"}},
                     scratch.Path() / "elsewhere");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir));
    const fs::path report = copy / "dosdevices" / "x:" / "SUITE" / "2020" / "760-2020" / "ARCHIVI" /
                            "LOG" / "IMPOR001.TXT";
    ASSERT_TRUE(fs::exists(report)) << r.out << r.err;
    EXPECT_NE(ReadWholeFile(report).find("RG/Dati x ISA"), std::string::npos);
}

TEST_F(SampleE2E, TheInspectExampleOfTheAdministrationPageFindsRecords) {
    // The example's command line, taken from the page itself.
    const std::string page = ReadWholeFile(XFR760_SOURCE_DIR "/docs/administration.md");
    const std::size_t at = page.find("\nxfr760-admin inspect --prefix /tmp/s ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = page.substr(at + 1, page.find('\n', at + 1) - at - 1);
    const fs::path dir = scratch.Path() / "s";
    std::vector<std::string> argv;
    std::size_t from = 0;
    while (from < line.size()) {
        std::size_t end = line.find(' ', from);
        if (end == std::string::npos) end = line.size();
        std::string word = line.substr(from, end - from);
        if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'')
            word = word.substr(1, word.size() - 2);
        if (word == "/tmp/s") word = dir.string();
        if (!word.empty()) argv.push_back(word);
        from = end + 1;
    }
    ASSERT_EQ(argv.front(), "xfr760-admin");
    argv.front() = kAdmin;

    Json j = Sample(dir, {});  // the sample with its defaults, as the page says
    ASSERT_EQ(j.kind, Json::kObject);
    Result run = Spawn(scratch.Path(), {(dir / "run-xfr760").string(), kXfr760},
                       {{"PATH", "/usr/bin:/bin"}}, {});
    ASSERT_EQ(run.status, 0) << run.err;
    Result r = Spawn(scratch.Path(), argv, {{"PATH", "/usr/bin:/bin"}}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"position\""), std::string::npos) << "no records:\n" << r.out;
}

TEST_F(SampleE2E, ArgumentSevenPrintsTheReportAsAPdfEvenWithNothingToTransfer) {
    const fs::path dir = scratch.Path() / "print";
    Json j = Sample(dir, {"--returns", "2", "--seed", "3"});
    ASSERT_EQ(j.kind, Json::kObject);
    // An empty input folder: the report holds its header only.
    for (const auto& e : fs::directory_iterator(j.members["input_dir"].text)) fs::remove(e.path());
    std::map<std::string, std::string> env;
    for (const auto& [k, v] : j.members["env"].members) env[k] = v.text;
    env["PATH"] = "/usr/bin:/bin";
    env["HOME"] = scratch.Path().string();
    fs::create_directories(scratch.Path() / "localappdata");
    env["LOCALAPPDATA"] = (scratch.Path() / "localappdata").string();  // not hosted
    const fs::path tmp = env["TMPDIR"];
    std::vector<std::string> argv = {kXfr760};
    for (const Json& a : j.members["args"].items) argv.push_back(a.text);
    argv[7] = "1";  // argument 7: print the control report
    Result r = Spawn(scratch.Path(), argv, env, j.members["cwd"].text);
    // Nothing read: status 1 with its message, the report printed all the same.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Nessun file da trasferire"), std::string::npos) << r.err;

    std::vector<fs::path> pdfs;
    for (const auto& e : fs::directory_iterator(tmp)) {
        if (e.path().extension() == ".PDF") pdfs.push_back(e.path());
    }
    ASSERT_EQ(pdfs.size(), 1u) << "no PDF in " << tmp << "; " << r.err;
    EXPECT_EQ(pdfs[0].filename().string().rfind("BZTMP LOG ", 0), 0u) << pdfs[0];
    const fs::path text = scratch.Path() / "pdf.txt";
    const std::string cmd = "pdftotext -layout '" + pdfs[0].string() + "' '" + text.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string pdf_text = ReadWholeFile(text);
    // Every line of the header-only report is in the PDF, and the summary
    // counts nothing transferred.
    const std::string report = ReadWholeFile(j.members["report"].text);
    ASSERT_FALSE(report.empty());
    std::size_t at = 0, lines = 0;
    while (at < report.size()) {
        std::size_t end = report.find("\r\n", at);
        if (end == std::string::npos) end = report.size();
        std::string line = report.substr(at, end - at);
        line.erase(line.find_last_not_of(' ') + 1);
        const std::size_t first = line.find_first_not_of(' ');
        const bool ascii = std::none_of(
            line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        if (first != std::string::npos && ascii) {
            // pdftotext may fold runs of blanks: compare the line's first word run.
            const std::string head =
                line.substr(first, std::min<std::size_t>(20, line.size() - first));
            EXPECT_NE(pdf_text.find(head), std::string::npos) << head;
            ++lines;
        }
        at = end + 2;
    }
    EXPECT_GT(lines, 0u);
    EXPECT_NE(pdf_text.find("Record trasferiti: 0"), std::string::npos) << pdf_text;
}

TEST_F(SampleE2E, SameSeedSameExportsAndRun) {
    const fs::path a = scratch.Path() / "a", b = scratch.Path() / "b", c = scratch.Path() / "c";
    Json ja = Sample(a, {"--seed", "77", "--returns", "9"});
    Json jb = Sample(b, {"--returns", "9", "--seed", "77"});
    Json jc = Sample(c, {"--returns", "9", "--seed", "78"});
    for (const char* file : {"760-ANA", "RG-ENTI"}) {
        const std::string fa = ReadWholeFile(fs::path(ja.members["input_dir"].text) / file);
        EXPECT_FALSE(fa.empty());
        EXPECT_EQ(fa, ReadWholeFile(fs::path(jb.members["input_dir"].text) / file)) << file;
        EXPECT_NE(fa, ReadWholeFile(fs::path(jc.members["input_dir"].text) / file)) << file;
    }
    std::vector<std::string> args_a, args_b;
    for (const Json& x : ja.members["args"].items) args_a.push_back(x.text);
    for (const Json& x : jb.members["args"].items) args_b.push_back(x.text);
    EXPECT_EQ(args_a, args_b);
}

TEST_F(SampleE2E, WrongUseAndAFolderInUse) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    fs::create_directories(scratch.Path() / "used");
    std::ofstream(scratch.Path() / "used" / "file") << "x";
    const std::string fresh = (scratch.Path() / "fresh").string();
    const Case cases[] = {
        {{}, 2},
        {{fresh, "--returns"}, 2},
        {{fresh, "--returns", "0"}, 2},
        {{fresh, "--returns", "-3"}, 2},
        {{fresh, "--seed", "x1"}, 2},
        {{fresh, "--types", "016"}, 2},
        {{fresh, "--types", "11"}, 2},
        {{fresh, "--types"}, 2},
        {{fresh, "--colour", "red"}, 2},
        {{fresh, fresh + "2"}, 2},
        {{fresh, "--sources", scratch.Path().string()}, 2},
        {{(scratch.Path() / "used").string()}, 1},
    };
    for (const Case& c : cases) {
        Result r = Admin(c.args);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_FALSE(fs::exists(scratch.Path() / "used" / "system.reg"));
}

}  // namespace

namespace {

// The 22 exports of the transfer, with the section name of their report
// lines.
const std::pair<const char*, const char*> kExports[] = {
    {"760-ANA", "Frontespizio"},   {"RF-QUA", "RF/Dati x ISA"},     {"RF-ALTA", "ACE-Conf."},
    {"RF-EROG", "Erog. liberali"}, {"RG-ENTI", "RG/Dati x ISA"},    {"RE-ENTI", "RE/Dati x ISA"},
    {"RD-ENTI", "Quadro RD"},      {"EC-SOC", "Ex quadro EC"},      {"EC-ENTI", "Ex quadro EC"},
    {"IC-SOC", "Quadro IC1/IE"},   {"IC2-SOC", "Quadro IC2"},       {"IE-ENTI", "Quadro IC1/IE"},
    {"IR-PUBBL", "Quadro IR EP"},  {"IS-QUA", "Quadro IS Sez. X"},  {"IS-EXP", "Quadro IS I/II"},
    {"ACP-SOC", "Quadro AC"},      {"ACF-SOC", "Quadro AC-For"},    {"ACP-ENTI", "Quadro AC"},
    {"ACF-ENTI", "Quadro AC-For"}, {"RN-ACC", "Acconti IRES/IRAP"}, {"RN-OPE", "Soc. no op."},
    {"RX-QUA", "Quadro RX"},
};

// The messages of the statuses that tell of a fault of the run rather than
// of a record: a write refused, numbers used up, a return held by another
// workstation, a conversion or a file name the run could not handle.
const char* const kFaultMessages[] = {
    "Errore in scrittura archivi",
    "Nessun numero libero",
    "Altro utente attivo",
    "E' necessario eseguire la conversione",
    "Nome file sequenziali con estensione",
};

// The records of an export: its CR LF ended lines.
std::size_t RecordCount(const fs::path& file) {
    const std::string text = ReadWholeFile(file);
    std::size_t n = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", at + 2))
        ++n;
    return n;
}

// The sample firm carries all 22 exports and the real xfr760 runs every one
// of them: exit status 0, no message box, one report line per record (the
// front page without a fiscal code is the one record passed over without a
// line; the negative-amount lines come on top, each naming its field), no
// status that tells of a fault, and every section transferred at least
// once. A second run of the same exports replaces the rows of the sections
// that clear them (IR, IS, the RF rows) and updates the rest: every archive
// keeps its number of records.
TEST_F(SampleE2E, AllTwentyTwoExportsRunEndToEndAndASecondRunAddsNoRecords) {
    const fs::path dir = scratch.Path() / "firm";
    Json j = Sample(dir, {"--returns", "20", "--seed", "1"});
    const fs::path input = j.members["input_dir"].text;
    std::size_t records = 0;
    for (const auto& [file, section] : kExports) {
        const std::size_t n = RecordCount(input / file);
        EXPECT_GT(n, 0u) << file;
        records += n;
    }
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(input)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, std::size(kExports));

    auto run = [&] {
        std::map<std::string, std::string> env;
        for (const auto& [k, v] : j.members["env"].members) env[k] = v.text;
        env["PATH"] = "/usr/bin:/bin";
        env["HOME"] = scratch.Path().string();
        std::vector<std::string> argv = {kXfr760};
        for (const Json& a : j.members["args"].items) argv.push_back(a.text);
        return Spawn(scratch.Path(), argv, env, j.members["cwd"].text);
    };
    Result r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path log = dir / "log" / "messages.log";
    EXPECT_TRUE(!fs::exists(log) || ReadWholeFile(log).empty()) << ReadWholeFile(log);

    const std::vector<std::string> lines = xfr::testing::ReportLines(j.members["report"].text);
    std::size_t negative = 0;
    std::map<std::string, int> transferred;
    for (const std::string& line : lines) {
        ASSERT_EQ(line.size(), 130u) << line;
        for (const char* fault : kFaultMessages)
            EXPECT_EQ(line.find(fault), std::string::npos) << line;
        if (line.find("' negativo.") != std::string::npos) {
            ++negative;
            EXPECT_EQ(line.find("Campo ''"), std::string::npos) << "a field without description";
            continue;
        }
        if (line[72] == 'X') ++transferred[line.substr(54, 17)];
    }
    EXPECT_GT(negative, 0u);
    EXPECT_EQ(lines.size() - negative, records - 1);
    for (const auto& [file, section] : kExports) {
        std::string name = section;
        name.resize(17, ' ');
        EXPECT_GT(transferred[name], 0) << file;
    }

    // The rows of the IRAP sections: two rows of entity kind 0 and three
    // officials' rows under two officials per public entity, two or three
    // IS rows per return.
    const fs::path company = j.members["company_dir"].text;
    const xfr::testing::ArchiveDump first = xfr::testing::DumpArchives(company);
    auto count = [](const xfr::testing::ArchiveDump& d, const std::string& file) {
        auto it = d.find(file);
        return it == d.end() ? std::size_t{0} : it->second.size();
    };
    EXPECT_EQ(count(first, "R760050.BTR"), 4u);
    EXPECT_EQ(count(first, "R760135.BTR"), 4u);
    EXPECT_EQ(count(first, "R760281.BTR"), 6u);
    EXPECT_EQ(count(first, "R760290.BTR"), 50u);
    EXPECT_GT(count(first, "R760040.BTR"), 0u);

    r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    const xfr::testing::ArchiveDump second = xfr::testing::DumpArchives(company);
    for (const auto& [file, records_of_file] : first)
        EXPECT_EQ(count(second, file), records_of_file.size()) << file;
    EXPECT_EQ(second.size(), first.size());
}

}  // namespace
