// The command line: splitting, and the run options made from the arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/startup.hpp"

namespace xfr::run {
namespace {

std::vector<std::string> Args(const CommandLineArgs& a) {
    std::vector<std::string> out;
    for (int i = 1; i <= a.count; ++i) out.push_back(a.Arg(i));
    return out;
}

struct SplitCase {
    const char* name;
    std::string text;
    int max;
    std::vector<std::string> expected;
};

TEST(SplitCommandLine, EveryBlankClosesAnArgument) {
    const std::vector<SplitCase> cases = {
        {"plain", "C X C:\\IN 7", 10, {"C", "X", "C:\\IN", "7"}},
        {"two blanks leave an empty argument", "C X  7", 10, {"C", "X", "", "7"}},
        {"leading blank", " C", 10, {"", "C"}},
        {"trailing blank", "C ", 10, {"C", ""}},
        {"only blanks", "  ", 10, {"", "", ""}},
        {"tab is no separator", "a\tb c", 10, {"a\tb", "c"}},
        {"stops beyond the maximum",
         "1 2 3 4 5 6 7 8 9 10 11 12",
         10,
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {"maximum reached by blanks", "a  b", 2, {"a", ""}},
        {"embedding upper", "-EMBEDDING", 10, {}},
        {"embedding lower", "-embedding", 10, {}},
        {"embedding mixed", "-EmBeDdInG", 10, {}},
        {"embedding with more is an argument", "-EMBEDDING 1", 10, {"-EMBEDDING", "1"}},
        {"embedding with a blank is an argument", "-EMBEDDING ", 10, {"-EMBEDDING", ""}},
        {"zero maximum", "a b", 0, {}},
    };
    for (const auto& c : cases) {
        CommandLineArgs a = SplitCommandLine(c.text, c.max);
        EXPECT_EQ(Args(a), c.expected) << c.name;
        EXPECT_EQ(a.count, static_cast<int>(c.expected.size())) << c.name;
    }
}

TEST(SplitCommandLine, MissingArgumentsAreEmpty) {
    CommandLineArgs a = SplitCommandLine("C X", 10);
    ASSERT_EQ(a.count, 2);
    for (int i = 3; i <= 12; ++i) EXPECT_EQ(a.Arg(i), "") << i;
    EXPECT_EQ(a.Arg(0), "");
    EXPECT_EQ(a.Arg(-1), "");
}

TEST(SplitCommandLine, EmptyTextTakesTheProcessCommandLine) {
    EXPECT_EQ(Args(SplitCommandLine("", 10, "P Q")), (std::vector<std::string>{"P", "Q"}));
    EXPECT_EQ(Args(SplitCommandLine("", 10, "-embedding")), std::vector<std::string>{});
    EXPECT_EQ(SplitCommandLine("", 10, "").count, 0);
    // A text of its own wins over the process command line.
    EXPECT_EQ(Args(SplitCommandLine("A", 10, "P Q")), std::vector<std::string>{"A"});
}

TEST(SplitCommandLine, RequiredArgumentsOneToEight) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"C X C:\\IN 1 A B 0 0", false},
        {"C X C:\\IN 1 A B 0 0  ", false},
        {"C X C:\\IN 1 A B 0", true},
        {"C X C:\\IN 1 A B 0 ", true},
        {"C X  1 A B 0 0 0 0", true},
        {"-EMBEDDING", true},
        {"", true},
    };
    for (const auto& [line, missing] : cases) {
        EXPECT_EQ(RequiredArgumentMissing(SplitCommandLine(line, 10)), missing) << line;
    }
}

RunOptions Options(const std::string& line) { return MakeRunOptions(SplitCommandLine(line, 10)); }

TEST(RunOptions, DrivesUseTheFirstLetterOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"D:\\ANY", "D:"}, {"D", "D:"}, {"d:", "d:"}, {"", ":"}};
    for (const auto& [arg, drive] : cases) {
        RunOptions o = Options(arg + " " + arg);
        EXPECT_EQ(o.ProgramDrive, drive) << arg;
        EXPECT_EQ(o.ArchiveDrive, drive) << arg;
    }
}

TEST(RunOptions, InputFolderFromArgumentThree) {
    struct Case {
        std::string arg, drive, folder;
    };
    const std::vector<Case> cases = {
        {"C:\\DATI~CONTABILI\\EXPORT", "C", "\\DATI CONTABILI\\EXPORT\\"},
        {"C:\\DATI\\", "C", "\\DATI\\"},
        {"C:", "C", "\\"},
        {"C:\\", "C", "\\"},
        {"~:\\A~B", " ", "\\A B\\"},
        {"", "", "\\"},
        {"EXPORT\\X", "E", "\\X\\"},
    };
    for (const auto& c : cases) {
        RunOptions o = Options("C X " + c.arg);
        EXPECT_EQ(o.InputDrive, c.drive) << c.arg;
        EXPECT_EQ(o.InputFolder, c.folder) << c.arg;
    }
}

TEST(RunOptions, CompanyCodeIsThreeDigitsOrOne) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"7", "007"},
        {"42", "042"},
        {"999", "999"},
        {"007", "007"},
        {"0007", "007"},
        {"0", "001"},
        {"1000", "001"},
        {"abc", "001"},
        {"", "001"},
        {"-5", "001"},
        {"7abc", "001"},
        {"+7", "001"},
        {"99999999999999999999999", "001"},
    };
    for (const auto& [arg, code] : cases) {
        EXPECT_EQ(Options("C X C:\\IN " + arg).CompanyCode, code) << '"' << arg << '"';
    }
}

TEST(RunOptions, QuietModeAndLocksFromArgumentsNineAndTen) {
    struct Case {
        std::string arg9, arg10;
        int user;
        bool quiet, lock;
    };
    const std::vector<Case> cases = {
        {"0", "2", 0, true, false},   {"0", "1", 0, false, true},   {"12", "", 12, true, true},
        {"12", "1", 12, true, false}, {"12", "2", 12, true, false}, {"", "", 0, false, true},
        {"abc", "2", 0, true, false}, {"0", "02", 0, true, false},  {"0", "3", 0, false, true},
        {"5x", "1", 0, false, true},
    };
    for (const auto& c : cases) {
        RunOptions o = Options("C X C:\\IN 1 A B 0 0 " + c.arg9 + " " + c.arg10);
        EXPECT_EQ(o.UserNumber, c.user) << c.arg9 << "/" << c.arg10;
        EXPECT_EQ(o.QuietMode, c.quiet) << c.arg9 << "/" << c.arg10;
        EXPECT_EQ(o.LockReturns, c.lock) << c.arg9 << "/" << c.arg10;
    }
}

TEST(RunOptions, SwitchesAndTaxLink) {
    RunOptions o = Options("C X C:\\IN 1 S1 S2 1 1 0 0");
    EXPECT_EQ(o.SectionSwitch1, "S1");
    EXPECT_EQ(o.SectionSwitch2, "S2");
    EXPECT_EQ(o.PrintReport, "1");
    EXPECT_TRUE(o.RunTaxLink);
    for (const std::string arg8 : {"01", "11", "", "true", "-1"}) {
        EXPECT_FALSE(Options("C X C:\\IN 1 S1 S2 1 " + arg8 + " 0 0").RunTaxLink) << arg8;
    }
}

TEST(RunOptions, TwoBlanksShiftTheFollowingArguments) {
    RunOptions o = Options("C X  C:\\IN 7 S1 S2 1 1 0");
    EXPECT_EQ(o.InputFolder, "\\");  // argument 3 is the empty one
    EXPECT_EQ(o.InputDrive, "");
    EXPECT_EQ(o.CompanyCode, "001");  // "C:\IN" is no company number
    EXPECT_EQ(o.SectionSwitch1, "7");
    EXPECT_EQ(o.SectionSwitch2, "S1");
    EXPECT_EQ(o.PrintReport, "S2");
    EXPECT_TRUE(o.RunTaxLink);  // the first "1" moved to argument 8
    EXPECT_EQ(o.UserNumber, 1);
    EXPECT_TRUE(o.QuietMode);
    EXPECT_TRUE(o.LockReturns);  // argument 10 is "0"
}

TEST(RunOptions, EmbeddingGivesNoArguments) {
    RunOptions o = Options("-Embedding");
    EXPECT_EQ(o.ArchiveDrive, ":");
    EXPECT_EQ(o.CompanyCode, "001");
    EXPECT_EQ(o.UserNumber, 0);
    EXPECT_FALSE(o.QuietMode);
    EXPECT_TRUE(o.LockReturns);
}

}  // namespace
}  // namespace xfr::run
