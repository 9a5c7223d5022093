// The xfr760 executable at start-up: how it splits its arguments, its start
// conditions and its early stops, run as a real process on a throw-away
// installation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/spawn.hpp"
#include "platform/instance.hpp"
#include "run/startup_fixture.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using xfr::testing::ReadWholeFile;
using xfr::testing::TempPrefix;

using Result = xfr::testing::SpawnResult;

class Xfr760 : public ::testing::Test {
  protected:
    Xfr760() {
        prefix.WriteRegistry("\"X:\"=\"R\"");
        fs::create_directories(prefix.Path() / "home");
        fs::create_directories(prefix.Path() / "cwd");
        env["XFR760_PREFIX"] = prefix.Path().string();
        env["HOME"] = (prefix.Path() / "home").string();
        env["PATH"] = "/usr/bin:/bin";
        env["LPDEST"] = "lp0";
        env["XFR760_SHOW_OPTIONS"] = "1";
    }

    Result Run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {XFR760_BINARY_DIR "/bin/xfr760"};
        argv.insert(argv.end(), args.begin(), args.end());
        return xfr::testing::SpawnProgram(prefix.Path(), argv, env, prefix.Path() / "cwd");
    }

    // The "Name=value" lines of the diagnostic listing.
    static std::map<std::string, std::string> Values(const std::string& out) {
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

    std::string MessageLog() const {
        fs::path log = prefix.Path() / "log" / "messages.log";
        return fs::exists(log) ? ReadWholeFile(log) : "";
    }

    TempPrefix prefix;
    std::map<std::string, std::string> env;
};

TEST_F(Xfr760, TenArgumentsAsTheSuitePassesThem) {
    Result r =
        Run({"C:\\PROG", "x", "C:\\DATI~CONTABILI\\EXPORT", "7", "S1", "", "1", "0", "0", "2"});
    // This installation has no user-management store: the sign-in that
    // follows the paths stops the program with its fatal message.
    EXPECT_EQ(r.status, 5);
    auto v = Values(r.out);
    EXPECT_EQ(v["ArgumentCount"], "10");
    EXPECT_EQ(v["ProgramDrive"], "C:");
    EXPECT_EQ(v["ArchiveDrive"], "x:");
    EXPECT_EQ(v["InputDrive"], "C");
    EXPECT_EQ(v["InputFolder"], "\\DATI CONTABILI\\EXPORT\\");
    EXPECT_EQ(v["CompanyCode"], "007");
    EXPECT_EQ(v["SectionSwitch1"], "S1");
    EXPECT_EQ(v["SectionSwitch2"], "");
    EXPECT_EQ(v["PrintReport"], "1");
    EXPECT_EQ(v["RunTaxLink"], "false");
    EXPECT_EQ(v["QuietMode"], "true");
    EXPECT_EQ(v["LockReturns"], "false");
    EXPECT_EQ(v["Root"], "R");
    EXPECT_EQ(v["CompanyArchiveFolder"], "x:\\R\\2020\\760-2020\\ARCHIVI\\007");
    EXPECT_NE(r.err.find("RadadevuZazera.Initialize"), std::string::npos) << r.err;
    EXPECT_NE(MessageLog().find("RadadevuZazera.Initialize"), std::string::npos);
}

TEST_F(Xfr760, OneStringCommandLineSplitsLikeTheVector) {
    // An empty vector element and two blanks in a single string are the same
    // empty argument.
    Result vec = Run({"C", "X", "", "7", "A", "B", "1", "1", "0", "1"});
    Result one = Run({"C X  7 A B 1 1 0 1"});
    Result mixed = Run({"C X", "", "7 A B", "1 1 0 1"});
    EXPECT_EQ(vec.status, 5);  // no user-management store: stopped at the sign-in
    EXPECT_EQ(one.out, vec.out);
    EXPECT_EQ(mixed.out, vec.out);
    auto v = Values(vec.out);
    EXPECT_EQ(v["Argument3"], "");
    EXPECT_EQ(v["InputFolder"], "\\");
    EXPECT_EQ(v["CompanyCode"], "007");
    EXPECT_EQ(v["RunTaxLink"], "true");
    EXPECT_EQ(v["QuietMode"], "false");
    EXPECT_EQ(v["LockReturns"], "true");

    // Beyond ten arguments the rest is dropped.
    auto many = Values(Run({"C X IN 1 2 3 4 5 6 7 8 9 10"}).out);
    EXPECT_EQ(many["ArgumentCount"], "10");
    EXPECT_EQ(many["Argument10"], "7");
}

TEST_F(Xfr760, AccentedArgumentsKeepTheirLetters) {
    // "À" comes in as UTF-8, is one Windows-1252 byte inside, and is shown
    // as UTF-8 again.
    auto v = Values(Run({"C X C:\\CONTABILIT\xC3\x80~2020 1"}).out);
    EXPECT_EQ(v["InputFolder"], "\\CONTABILIT\xC3\x80 2020\\");
}

TEST_F(Xfr760, EmbeddingGivesNoArguments) {
    for (const char* arg : {"-EMBEDDING", "-embedding"}) {
        Result r = Run({arg});
        auto v = Values(r.out);
        EXPECT_EQ(v["ArgumentCount"], "0") << arg;
        EXPECT_EQ(v["QuietMode"], "false") << arg;
        // No archive drive: the run stops at the installation root.
        EXPECT_EQ(r.status, 1) << arg;
        EXPECT_NE(r.err.find("Nel drive : non \xC3\xA8 stata eseguita"), std::string::npos)
            << r.err;
    }
}

TEST_F(Xfr760, MissingInstallRootWarnsAndStops) {
    Result r = Run({"C", "Y", "C:\\IN", "1", "0", "0", "0", "0", "0", "0"});
    EXPECT_EQ(r.status, 1);
    const std::string text =
        "Nel drive Y: non \xC3\xA8 stata eseguita nessuna installazione del programma";
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_NE(MessageLog().find(text), std::string::npos);
    EXPECT_EQ(r.err.find("not available"), std::string::npos);
    EXPECT_EQ(Values(r.out).count("Root"), 0u);
}

TEST_F(Xfr760, NoDefaultPrinter) {
    env.erase("LPDEST");
    env.erase("PRINTER");
    env["CUPS_SERVER"] = (prefix.Path() / "no-cups.sock").string();
    Result r = Run({"C", "X", "C:\\IN", "1", "0", "0", "0", "0", "0", "0"});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("Non esiste nessuna Stampante Predefinita nel Sistema"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("error"), std::string::npos);
    EXPECT_EQ(r.out, "");  // stopped before the command line was read
}

TEST_F(Xfr760, SecondInstanceSaysSoOnStandardErrorAndInTheLog) {
    xfr::platform::SingleInstanceLock first(prefix.Path() / "run" / "xfr760.lock");
    ASSERT_TRUE(first.Held());
    Result r = Run({"C", "X", "C:\\IN", "1", "0", "0", "0", "0", "0", "0"});
    EXPECT_EQ(r.status, 3);
    const std::string said = "in esecuzione su questa installazione";
    EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // stopped before the command line was read
    EXPECT_NE(MessageLog().find(said), std::string::npos) << MessageLog();
}

TEST_F(Xfr760, UnwritableRunFolderIsAnErrorNotASecondInstance) {
    // A file where the run folder should be: the lock file cannot be made.
    { std::ofstream(prefix.Path() / "run") << "not a folder"; }
    Result r = Run({"C", "X", "C:\\IN", "1", "0", "0", "0", "0", "0", "0"});
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("xfr760.lock"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(Xfr760, HelpPrintsUsage) {
    Result r = Run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: xfr760"), std::string::npos);
    EXPECT_NE(r.out.find("XFR760_SHOW_OPTIONS"), std::string::npos);
}

}  // namespace
