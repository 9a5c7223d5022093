// The command-line conventions of every tool and subcommand, run as real
// processes: --help and -h print the usage on standard output and exit 0 with
// nothing done; an unknown option exits 2 with the usage on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/spawn.hpp"
#include "platform/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::platform::test_support::TempDir;

// The words of one tool or subcommand and the texts its usage must contain.
// takes_unknown_option_check is false only for xfr760, whose arguments are positional (see
// XfrTakesHelpOnlyAsItsExactFirstArgument).
struct Command {
    std::vector<std::string> argv;            // program and subcommand words
    std::vector<std::string> usage_mentions;  // texts the usage must list
    bool takes_unknown_option_check = true;
};

// The full path of a built tool under the build tree's bin folder.
std::string Bin(const std::string& tool) { return std::string(XFR760_BINARY_DIR "/bin/") + tool; }

const std::vector<Command> kCommands = {
    {{"xfr760"}, {"PROGDRIVE", "MODE", "Exit status", "XFR760_SUMMARY_FILE", "STORICO"}, false},
    {{"xfr760-admin"},
     {"catalog", "users", "scramble", "sql-catalog", "odbc-drivers", "sample", "inspect", "check",
      "batch", "archive-server", "--types", "--sources"}},
    {{"xfr760-admin", "catalog"}, {"build", "dump", "check"}},
    {{"xfr760-admin", "catalog", "build"}, {"build"}},
    {{"xfr760-admin", "users"},
     {"create", "add-user", "--alias", "--brightness", "--visually-impaired", "--external",
      "--attr", "setup-sample", "--access-code-stdin"}},
    {{"xfr760-admin", "users", "add-user"}, {"add-user"}},
    {{"xfr760-admin", "scramble"}, {"TEXT"}},
    {{"xfr760-admin", "sql-catalog"}, {"SCRIPT", "DBFILE"}},
    {{"xfr760-admin", "odbc-drivers"}, {"FOLDER"}},
    {{"xfr760-admin", "sample"},
     {"--returns", "--seed", "--types", "--sources", "--archive-server"}},
    {{"xfr760-admin", "inspect"}, {"--prefix", "--archive", "--return", "--json"}},
    {{"xfr760-admin", "check"}, {"--prefix", "ARGS", "mend"}},
    {{"xfr760-admin", "batch"}, {"--companies", "--all", "--keep-going"}},
    {{"xbutil"}, {"-stat", "-save", "-load", "-create", "-copy", "-clone", "-verify"}},
    {{"xbutil", "-stat"}, {"-stat"}},
    {{"xbutil", "-save"}, {"-save"}},
    {{"xbutil", "-load"}, {"-load"}},
    {{"xbutil", "-create"}, {"-create"}},
    {{"xbutil", "-copy"}, {"-copy"}},
    {{"xbutil", "-clone"}, {"-clone"}},
    {{"xbutil", "-VERIFY"}, {"-verify"}},
};

// Joins the command words with single spaces, for failure messages and traces.
std::string Name(const Command& c) {
    std::string n;
    for (const auto& w : c.argv) n += (n.empty() ? "" : " ") + w;
    return n;
}

// Every run gets a scratch folder with empty "prefix", "cwd" and "out" subfolders and an
// environment of three variables only.
class CommandLine : public ::testing::Test {
  protected:
    // "prefix" and "cwd" must exist and start empty, because ExpectNothingDone tests them with
    // fs::is_empty.
    CommandLine() {
        fs::create_directories(scratch.path() / "prefix");
        fs::create_directories(scratch.path() / "cwd");
        fs::create_directories(scratch.path() / "out");
        env["XFR760_PREFIX"] = (scratch.path() / "prefix").string();
        env["HOME"] = scratch.path().string();
        env["PATH"] = "/usr/bin:/bin";
    }

    // Replaces the tool word with its full path and appends `extra`; the program runs with "cwd"
    // as its working folder.
    xfr::testing::SpawnResult Run(const Command& c, const std::vector<std::string>& extra) {
        std::vector<std::string> argv = c.argv;
        argv[0] = Bin(argv[0]);
        argv.insert(argv.end(), extra.begin(), extra.end());
        return xfr::testing::SpawnProgram(scratch.path() / "out", argv, env,
                                          scratch.path() / "cwd");
    }

    // Nothing was created: no folder named after the option, no installation.
    void ExpectNothingDone(const std::string& what) {
        EXPECT_TRUE(fs::is_empty(scratch.path() / "cwd")) << what;
        EXPECT_TRUE(fs::is_empty(scratch.path() / "prefix")) << what;
    }

    TempDir scratch;
    std::map<std::string, std::string> env;
};

TEST_F(CommandLine, HelpAndShortHelpPrintTheUsageOnStandardOutput) {
    for (const Command& c : kCommands) {
        // Checks both the long and the short help option for every command.
        for (const std::string help : {"--help", "-h"}) {
            const std::string what = Name(c) + " " + help;
            auto r = Run(c, {help});
            EXPECT_EQ(r.status, 0) << what << "\n" << r.err;
            // rfind with start position 0 is a prefix test: standard output must begin with
            // "usage:".
            EXPECT_EQ(r.out.rfind("usage:", 0), 0u) << what << "\n" << r.out;
            EXPECT_EQ(r.err, "") << what;
            for (const auto& m : c.usage_mentions) {
                EXPECT_NE(r.out.find(m), std::string::npos) << what << " does not list " << m;
            }
            ExpectNothingDone(what);
        }
    }
}

// Help placed after other arguments must still only print the usage. For example, "scramble secret
// --help" must not print a scrambled text, and "users create X:\\ROOT --help" must leave the
// prefix empty.
TEST_F(CommandLine, HelpAfterOtherArgumentsStillOnlyPrintsTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"xfr760-admin", "scramble", "secret", "--help"},
        {"xfr760-admin", "odbc-drivers", "--help"},
        {"xfr760-admin", "sample", "somewhere", "--returns", "3", "-h"},
        {"xfr760-admin", "users", "create", "X:\\ROOT", "--help"},
        {"xbutil", "-stat", "FILE.BTR", "--help"},
        {"xbutil", "-create", "NEW.BTR", "DESC", "-h"},
    };
    for (const auto& argv : cases) {
        // No usage mentions here, so only the "usage:" prefix, the empty standard error and the
        // empty folders are checked.
        Command c{argv, {}};
        auto r = Run(c, {});
        EXPECT_EQ(r.status, 0) << Name(c) << "\n" << r.err;
        EXPECT_EQ(r.out.rfind("usage:", 0), 0u) << Name(c);
        EXPECT_EQ(r.err, "") << Name(c);
        ExpectNothingDone(Name(c));
    }
}

TEST_F(CommandLine, UnknownOptionExitsTwoWithTheUsageOnStandardError) {
    for (const Command& c : kCommands) {
        if (!c.takes_unknown_option_check) continue;
        // An unknown long option and an unknown short option.
        for (const std::string bad : {"--no-such-option", "-q"}) {
            const std::string what = Name(c) + " " + bad;
            auto r = Run(c, {bad});
            EXPECT_EQ(r.status, 2) << what << "\n" << r.out << r.err;
            EXPECT_EQ(r.out, "") << what;
            // find rather than a prefix test: the usage only has to appear somewhere in standard
            // error.
            EXPECT_NE(r.err.find("usage:"), std::string::npos) << what << "\n" << r.err;
            ExpectNothingDone(what);
        }
    }
}

TEST_F(CommandLine, XfrTakesHelpOnlyAsItsExactFirstArgument) {
    // The ten positional arguments are the suite's: "--help" elsewhere is an
    // argument like any other, and the run goes on (here to its stop for want
    // of an installation).
    Command xfr{{"xfr760"}, {}};
    // "--help" is the third of ten arguments here. No usage may be printed, and the run must end
    // with a non-zero status.
    auto r = Run(xfr, {"C:", "X:", "--help", "1", "0", "0", "0", "0", "0", "0"});
    EXPECT_EQ(r.out.find("usage:"), std::string::npos);
    EXPECT_NE(r.status, 0);
}

TEST_F(CommandLine, DoubleDashEndsTheOptions) {
    Command scramble{{"xfr760-admin", "scramble"}, {}};
    // "--" ends the options, so "-abc" is scrambled as text. Its output must differ from that of
    // "abc", which shows the leading dash was kept as part of the text.
    auto r = Run(scramble, {"--", "-abc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
    auto plain = Run(scramble, {"abc"});
    EXPECT_NE(r.out, plain.out);
}

}  // namespace
