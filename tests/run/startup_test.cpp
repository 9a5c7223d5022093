// The run's folders, work files, foreign archives, the orderly stop and the
// start conditions of Main.
#include "run/startup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/instance.hpp"
#include "platform/message_box.hpp"
#include "run/program_paths.hpp"
#include "run/run_state.hpp"
#include "run/startup_fixture.hpp"

namespace xfr::run {
namespace {

namespace fs = std::filesystem;
using testing::TempPrefix;

class StartupTest : public ::testing::Test {
  protected:
    // The initializer can pass prefix.Path() and sink to state only because both members are
    // declared above state and so are built first; moving state above them would hand it
    // unconstructed objects.
    StartupTest() : state(platform::Installation(prefix.Path()), sink) {
        state.archive_drive = "X:";
        // With root "R", every derived folder takes the form \R\2020\760-2020\…, as the next test
        // spells out.
        state.paths = MakeRunPaths("R");
    }
    TempPrefix prefix;
    platform::CapturingMessageSink sink;
    RunState state;
};

TEST_F(StartupTest, PathsAndCompanyFolder) {
    const RunPaths& p = state.paths;
    EXPECT_EQ(p.YearFolder, "\\R\\2020\\760-2020");
    EXPECT_EQ(p.ArchiveFolder, "\\R\\2020\\760-2020\\ARCHIVI");
    EXPECT_EQ(p.LogFolder, "\\R\\2020\\760-2020\\ARCHIVI\\LOG");
    EXPECT_EQ(p.ElabFolder, "\\R\\2020\\760-2020\\ARCHIVI\\ELAB");
    EXPECT_EQ(p.TmpFolder, "\\R\\2020\\760-2020\\ARCHIVI\\TMP");
    EXPECT_EQ(p.CfgFolder, "\\R\\2020\\760-2020\\ARCHIVI\\CFG");
    EXPECT_EQ(p.CompanyFolderPattern, "\\R\\2020\\760-2020\\ARCHIVI\\xxx");
    EXPECT_EQ(p.TablesFolder, "\\R\\2020\\760-2020\\TABELLE");

    EXPECT_EQ(CompanyArchiveFolder(state, "001"), "X:\\R\\2020\\760-2020\\ARCHIVI\\001");
    // An empty company code falls back to company 001 rather than leaving the xxx placeholder in
    // the folder.
    EXPECT_EQ(CompanyArchiveFolder(state, ""), "X:\\R\\2020\\760-2020\\ARCHIVI\\001");
    EXPECT_EQ(CompanyArchiveFolder(state, "042"), "X:\\R\\2020\\760-2020\\ARCHIVI\\042");

    // A root that happens to hold "xxx" keeps it; only the company placeholder changes.
    state.paths = MakeRunPaths("Sxxx");
    EXPECT_EQ(CompanyArchiveFolder(state, "007"), "X:\\Sxxx\\2020\\760-2020\\ARCHIVI\\007");
}

TEST_F(StartupTest, WorkFileNameCreatesItsFolder) {
    state.current_user = 5;
    // User 5 becomes the three-digit suffix 005, and the LOG folder is made on the host under the
    // prefix's dosdevices/x: mapping.
    std::string name = WorkFileName(state, kLogFolder, "IMPOR", ".TXT");
    EXPECT_EQ(name, "X:\\R\\2020\\760-2020\\ARCHIVI\\LOG\\IMPOR005.TXT");
    EXPECT_TRUE(fs::is_directory(prefix.DriveX() / "R" / "2020" / "760-2020" / "ARCHIVI" / "LOG"));
    auto host = state.installation.HostPath(name);
    ASSERT_TRUE(host);
    EXPECT_EQ(*host,
              prefix.DriveX() / "R" / "2020" / "760-2020" / "ARCHIVI" / "LOG" / "IMPOR005.TXT");
}

TEST_F(StartupTest, WorkFileNameKindsExtensionsAndUsers) {
    struct Case {
        int kind;
        const char* base;
        const char* ext;
        bool without_user;
        int user;
        const char* expected;
    };
    const std::string a = "X:\\R\\2020\\760-2020\\ARCHIVI\\";
    // Each extension ends up with exactly one dot: "TMP" becomes .TMP and ".X" stays .X, while an
    // empty one adds nothing. without_user drops the number, and user 1234 keeps all four digits.
    const std::vector<Case> cases = {
        {kElabFolder, "E", "TMP", false, 7, "ELAB\\E007.TMP"},
        {kTmpFolder, "T", ".X", false, 1234, "TMP\\T1234.X"},
        {kCfgFolder, "PROFILE", ".INI", true, 5, "CFG\\PROFILE.INI"},
        {kCfgFolder, "NOSPACE", "INI", true, 0, "CFG\\NOSPACE.INI"},
        {kLogFolder, "L", "", false, 0, "LOG\\L000"},
    };
    for (const auto& c : cases) {
        state.current_user = c.user;
        EXPECT_EQ(WorkFileName(state, c.kind, c.base, c.ext, c.without_user), a + c.expected)
            << c.expected;
    }
    // Only ELAB, TMP and CFG are checked because the LOG case names the file without the test
    // creating anything else it could look for.
    for (const char* folder : {"ELAB", "TMP", "CFG"}) {
        EXPECT_TRUE(fs::is_directory(prefix.DriveX() / "R/2020/760-2020/ARCHIVI" / folder))
            << folder;
    }
    // Folder kinds outside the known ones, here 4 and -1, give an empty name instead of a path.
    EXPECT_EQ(WorkFileName(state, 4, "X", ".TXT"), "");
    EXPECT_EQ(WorkFileName(state, -1, "X", ".TXT"), "");
}

TEST_F(StartupTest, WorkFileNameFindsExistingFoldersWithoutRegardToCase) {
    // A lower-case archivi tree already on disk is matched regardless of case, so LOG is added
    // inside it and no second upper-case R tree appears.
    fs::create_directories(prefix.DriveX() / "r" / "2020" / "760-2020" / "archivi");
    WorkFileName(state, kLogFolder, "IMPOR", ".TXT");
    EXPECT_TRUE(fs::is_directory(prefix.DriveX() / "r/2020/760-2020/archivi/LOG"));
    EXPECT_FALSE(fs::exists(prefix.DriveX() / "R"));
}

TEST_F(StartupTest, WorkFileNameOnAnUnmappedDriveWritesNothing) {
    // Q: has no dosdevices entry, so the name is still built in full but nothing is created on the
    // host.
    state.archive_drive = "Q:";
    EXPECT_EQ(WorkFileName(state, kLogFolder, "IMPOR", ".TXT"),
              "Q:\\R\\2020\\760-2020\\ARCHIVI\\LOG\\IMPOR000.TXT");
    EXPECT_FALSE(fs::exists(prefix.Path() / "R"));
}

TEST_F(StartupTest, TimingSwitchOfTheRun) {
    state.current_user = 5;
    // The profile is made before PROFILE.INI exists and reports timing on once the file appears,
    // so the switch is checked at each call rather than fixed when the profile is built.
    services::Profile profile = RunProfile(state);
    EXPECT_FALSE(profile.TimingEnabled());
    const fs::path archivi = prefix.DriveX() / "R/2020/760-2020/ARCHIVI";
    std::ofstream(archivi / "CFG" / "PROFILE.INI") << "";
    EXPECT_TRUE(profile.TimingEnabled());

    // WriteProfileError appends under LOG\PROFILE; the folder is made first, and the line is
    // matched only on " - [T] prova" because whatever comes before it is not fixed.
    fs::create_directories(archivi / "LOG" / "PROFILE");
    profile.WriteProfileError("prova", "T");
    std::ifstream log(archivi / "LOG" / "PROFILE" / "LogProfileError.txt");
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_NE(line.find(" - [T] prova"), std::string::npos) << line;
}

// Numbers are zero-padded to at least three digits and longer ones stay whole. The sign goes
// before the padding, so -5 gives -005.
TEST(UserNumberText, ThreeDigitsAtLeast) {
    EXPECT_EQ(UserNumberText(0), "000");
    EXPECT_EQ(UserNumberText(5), "005");
    EXPECT_EQ(UserNumberText(999), "999");
    EXPECT_EQ(UserNumberText(1000), "1000");
    EXPECT_EQ(UserNumberText(-5), "-005");
}

// The lookup records each (program, year) pair asked for; the previous-year code must ask exactly
// once, for program 4 and year index 2.
TEST(ForeignArchivePath, PreviousYearReturnProgram) {
    std::vector<std::pair<int, int>> asked;
    ProgramLookup lookup = [&](int program, int year) -> std::optional<ProgramLocation> {
        asked.emplace_back(program, year);
        if (program == 4 && year == 2) return ProgramLocation{"Y:", "\\R\\2019\\760-2019"};
        if (program == 16 && year == 0) return ProgramLocation{"Z:", "\\R\\DB"};
        return std::nullopt;
    };
    EXPECT_EQ(ForeignArchivePath(kPreviousYearProgram, "ARC201.BTR", lookup, "002"),
              "Y:\\R\\2019\\760-2019\\ARCHIVI\\002\\ARC201.BTR");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(4, 2));

    struct Case {
        const char* code;
        const char* company;
        const char* expected;
    };
    // The company code is written over the folder's x's: 12345 is cut to 123, 01 leaves one x
    // (01x), and an empty code leaves xxx. D00's folder has five x's, so 001 gives 001xx.
    const std::vector<Case> cases = {
        {"P19", "12345", "Y:\\R\\2019\\760-2019\\ARCHIVI\\123\\F.BTR"},  // cut at the x's
        {"P19", "01", "Y:\\R\\2019\\760-2019\\ARCHIVI\\01x\\F.BTR"},     // x's left over
        {"P19", "", "Y:\\R\\2019\\760-2019\\ARCHIVI\\xxx\\F.BTR"},
        {"D00", "001", "Z:\\R\\DB\\ARCHIVI\\001xx\\F.BTR"},  // the five-x folder
        {"P20", "001", ""},                                  // no program record
        {"XYZ", "001", ""},                                  // not in the table
        {"p19", "001", ""},                                  // codes are exact
        {"", "001", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ForeignArchivePath(c.code, "F.BTR", lookup, c.company), c.expected)
            << c.code << " " << c.company;
    }
    // An empty ProgramLookup finds no location and so gives an empty path instead of failing.
    EXPECT_EQ(ForeignArchivePath("P19", "F.BTR", ProgramLookup{}, "001"), "");
}

TEST(ForeignArchivePath, TableHasEightDistinctCodes) {
    auto table = ForeignPrograms();
    ASSERT_EQ(table.size(), 8u);
    int previous_year = 0;
    // Each code is three characters, and no two are equal, checked pairwise. Exactly one entry is
    // program 4 with year index 2, and it must be kPreviousYearProgram.
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].code.size(), 3u);
        for (std::size_t j = i + 1; j < table.size(); ++j) EXPECT_NE(table[i].code, table[j].code);
        if (table[i].program == 4 && table[i].year_index == 2) {
            ++previous_year;
            EXPECT_EQ(table[i].code, kPreviousYearProgram);
        }
    }
    EXPECT_EQ(previous_year, 1);
}

TEST(AbortProgram, RunsTheCleanUpOnceInOrder) {
    std::vector<std::string> done;
    CleanupSteps steps;
    int ended = 0;
    // The steps are filled in after abort is built, and the test still expects them to run, so
    // AbortProgram must read them when it is called.
    AbortProgram abort(steps, [&] { ++ended; });
    steps.end_user_program = [&] { done.push_back("user"); };
    steps.release_work_areas = [&] {
        done.push_back("areas");
        // A second call while the stop is already under way returns at once, so the remaining
        // steps are not restarted.
        abort();  // a fatal message during the stop: returns at once
    };
    steps.close_archives = [&] {
        done.push_back("archives");
        // A throwing step does not end the stop: forms still runs after it. The empty
        // release_catalogue step is passed over.
        throw std::runtime_error("close failed");
    };
    steps.unload_forms = [&] { done.push_back("forms"); };  // release_catalogue left empty

    EXPECT_FALSE(abort.Ran());
    // Calling abort twice still runs each step once and the end callback once.
    abort();
    abort();
    EXPECT_TRUE(abort.Ran());
    EXPECT_EQ(done, (std::vector<std::string>{"user", "areas", "archives", "forms"}));
    EXPECT_EQ(ended, 1);
}

TEST_F(StartupTest, StyleSixteenMessageStopsThroughTheRunsAbort) {
    int closed = 0;
    state.cleanup.close_archives = [&] { ++closed; };
    services::ClsMsg m;
    // A message with the error-icon style sends ShowMessage through the run's abort. The second
    // message is still shown, since the sink holds two, but close_archives runs only once.
    m.Id = 95158;
    m.Buttons = platform::kMbIconError;
    m.Msg = "Errore chiamata %1";
    state.messages.Add(m);
    state.messages.ShowMessage(95158, "X");
    state.messages.ShowMessage(95158, "Y");
    EXPECT_TRUE(state.abort.Ran());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(sink.shown.size(), 2u);
}

class MainTest : public StartupTest {
  protected:
    // Each environment gets its command line, a printer check that answers the given flag, and a
    // cwd folder under the prefix that is created on the spot.
    MainEnvironment Env(std::string line, bool printer = true) {
        MainEnvironment env;
        env.command_line = std::move(line);
        env.has_default_printer = [printer] { return printer; };
        env.current_folder = (prefix.Path() / "cwd").string();
        fs::create_directories(env.current_folder);
        return env;
    }
};

TEST_F(MainTest, NoDefaultPrinterShowsTheErrorAndEnds) {
    prefix.WriteRegistry("\"X:\"=\"R\"");
    MainResult r = Main(state, Env("C X C:\\IN 1 0 0 0 0 0 0", false));
    // The printer check stops Main before the run starts and before any clean-up, so abort never
    // runs.
    EXPECT_EQ(r.exit_status, kExitNoPrinter);
    EXPECT_FALSE(r.run_called);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, "Non esiste nessuna Stampante Predefinita nel Sistema");
    EXPECT_EQ(sink.shown[0].style, platform::kMbOk | platform::kMbIconError);
    EXPECT_FALSE(state.abort.Ran());
}

TEST_F(MainTest, SecondInstanceSaysSoAndEnds) {
    // Holding xfr760.lock in the installation's run folder is what makes Main see another instance
    // running here.
    platform::SingleInstanceLock first(state.installation.RunFolder() / "xfr760.lock");
    ASSERT_TRUE(first.Held());
    MainResult r = Main(state, Env("C X C:\\IN 1 0 0 0 0 0 0"));
    EXPECT_EQ(r.exit_status, kExitSecondInstance);
    EXPECT_FALSE(r.run_called);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_NE(sink.shown[0].text.find("in esecuzione su questa installazione"), std::string::npos)
        << sink.shown[0].text;
    EXPECT_EQ(sink.shown[0].style, platform::kMbOk | platform::kMbIconWarning);
}

TEST(ExitStatus, WhatTheRunCouldNotDoDecides) {
    struct Case {
        bool input_not_read;
        long not_written;
        int status;
        long held_elsewhere = 0;
    } cases[] = {
        {false, 0, kExitDone},          {false, 3, kExitNotWritten},
        {false, 1, kExitNotWritten},    {true, 0, kExitStopped},
        {true, 2, kExitStopped},        {false, 0, kExitHeldElsewhere, 4},
        {false, 1, kExitNotWritten, 4}, {true, 0, kExitStopped, 4},
    };
    // The cases fix the precedence: unread input gives Stopped whatever else happened; otherwise
    // any record not written gives NotWritten, even with four held elsewhere; otherwise records
    // held elsewhere give HeldElsewhere; otherwise Done.
    for (const Case& c : cases) {
        RunShortfalls s;
        s.input_not_read = c.input_not_read;
        s.records_not_written = c.not_written;
        s.records_held_elsewhere = c.held_elsewhere;
        EXPECT_EQ(ExitStatusOfRun(s), c.status)
            << c.input_not_read << " " << c.not_written << " " << c.held_elsewhere;
    }
}

TEST_F(MainTest, MissingInstallRootWarnsAndCleansUp) {
    // The registry names only Y:, so drive X: has no installation root. state.paths is reset first
    // so the empty Root afterwards shows that nothing was filled in.
    prefix.WriteRegistry("\"Y:\"=\"R\"");
    state.paths = RunPaths{};
    std::vector<std::string> done;
    state.cleanup.close_archives = [&] { done.push_back("archives"); };
    state.cleanup.unload_forms = [&] { done.push_back("forms"); };
    state.cleanup.end_user_program = [&] { done.push_back("user"); };
    MainResult r = Main(state, Env("C X C:\\IN 1 0 0 0 0 0 0"));
    EXPECT_EQ(r.exit_status, kExitStopped);
    EXPECT_EQ(r.outcome, RunOutcome::kNoInstallRoot);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text,
              "Nel drive X: non \xE8 stata eseguita nessuna installazione del programma");
    EXPECT_EQ(sink.shown[0].style, platform::kMbOk | platform::kMbIconWarning);
    // The clean-up steps run in the fixed order archives, forms, user, whatever order they were
    // assigned in.
    EXPECT_EQ(done, (std::vector<std::string>{"archives", "forms", "user"}));
    EXPECT_TRUE(state.paths.Root.empty());
}

TEST_F(MainTest, RunGoesFromThePathsToTheSignIn) {
    prefix.WriteRegistry("\"X:\"=\"R\"");
    std::ostringstream shown;
    state.show_options = &shown;
    // The trailing space makes a tenth, empty argument. In the input folder the "~" becomes a
    // space, the drive is dropped and a backslash is added. Company 7 becomes 007.
    MainResult r = Main(state, Env("C X C:\\DATI~CONTABILI\\EXPORT 7 A B 1 0 12 "));
    // No user-management store in this installation: the sign-in's fatal
    // message stops the program before anything is read or written.
    EXPECT_EQ(r.exit_status, kExitAborted);
    EXPECT_TRUE(state.abort.Ran());
    ASSERT_FALSE(sink.shown.empty());
    EXPECT_EQ(sink.shown.back().style & platform::kMbIconError, platform::kMbIconError);
    // The report IMPOR012.TXT for user 12 must not exist, because the stop came at sign-in before
    // any work file was written.
    EXPECT_FALSE(fs::exists(prefix.DriveX() / "R" / "2020" / "760-2020" / "ARCHIVI" / "LOG" /
                            "IMPOR012.TXT"));
    EXPECT_EQ(state.options.InputFolder, "\\DATI CONTABILI\\EXPORT\\");
    EXPECT_EQ(state.args.Arg(3), "C:\\DATI~CONTABILI\\EXPORT");  // kept as received
    EXPECT_EQ(state.paths.Root, "R");
    EXPECT_EQ(state.archive_drive, "X:");
    EXPECT_EQ(state.main_archive, 1);
    EXPECT_TRUE(state.suppress_messages);  // user 12: quiet mode
    const std::string out = shown.str();
    for (const char* line :
         {"ArgumentCount=10\n", "Argument10=\n", "InputFolder=\\DATI CONTABILI\\EXPORT\\\n",
          "CompanyCode=007\n", "QuietMode=true\n", "LockReturns=true\n", "Root=R\n",
          "CompanyArchiveFolder=X:\\R\\2020\\760-2020\\ARCHIVI\\007\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line;
    }
}

TEST_F(MainTest, DeveloperSwitchesFromTheCurrentFolder) {
    prefix.WriteRegistry("\"X:\"=\"R\"");
    MainEnvironment env = Env("C X");
    Main(state, env);
    EXPECT_FALSE(state.dev_tables_here);
    EXPECT_FALSE(state.dev_project_here);

    std::ofstream(fs::path(env.current_folder) / "tabelle.btr") << "x";
    std::ofstream(fs::path(env.current_folder) / "Prog.Vbp") << "x";
    // The second Main gets a new RunState, so the two developer flags it sets come from that call
    // alone and not from the first run's state.
    RunState again(platform::Installation(prefix.Path()), sink);
    Main(again, env);
    EXPECT_TRUE(again.dev_tables_here);
    EXPECT_TRUE(again.dev_project_here);
}

}  // namespace
}  // namespace xfr::run
