// A run killed at any moment (a power cut, a scheduler's kill, a workstation
// switched off) leaves archives that verify, and the next run completes the
// transfer: its archives are those of a run that was never interrupted
// (time stamps and user names masked), for a first run on an empty company
// as for a second run on existing returns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "btrieve/btrcall.hpp"
#include "e2e/sample_runs.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::testing::ArchiveDump;
using xfr::testing::SampleInstallation;
using xfr::testing::SpawnResult;
using xfr::testing::TempPrefix;

// Every archive file of the folder verifies (what xbutil -verify checks);
// gives the report of those that do not.
std::string VerifyArchives(const fs::path& folder) {
    std::string problems;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 4 || name.substr(name.size() - 4) != ".BTR") continue;
        std::string report;
        const int16_t s = xfr::btrieve::VerifyFile(entry.path().string(), &report);
        if (s != xfr::btrieve::kOk) {
            problems += name + ": status " + std::to_string(s) + "\n" + report;
        }
    }
    return problems;
}

// Waits until the run has written its report header (its transfer has
// begun); false when it ended first.
bool WaitForTransfer(const SampleInstallation& inst, pid_t pid) {
    const fs::path report = inst.Report(1);
    for (;;) {
        std::error_code ec;
        if (fs::file_size(report, ec) >= 129 + 2 + 5 * 132 && !ec) return true;
        if (::waitpid(pid, nullptr, WNOHANG) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

class KilledRuns : public ::testing::Test {
  protected:
    static constexpr int kReturns = 200;

    static void SetUpTestSuite() {
        root_ = new TempPrefix;
        json_ = new xfr::testing::Json;
        fs::create_directories(root_->Path() / "gen");
        ASSERT_TRUE(xfr::testing::MakeSample(root_->Path() / "gen", Empty(),
                                             {"--returns", std::to_string(kReturns), "--seed", "3"},
                                             *json_));
        SampleInstallation one = xfr::testing::CopySample(*json_, Empty(), root_->Path() / "one");
        const pid_t pid = one.Start();
        ASSERT_TRUE(WaitForTransfer(one, pid));
        const auto start = std::chrono::steady_clock::now();
        SpawnResult r = xfr::testing::FinishProgram(one.Scratch(), pid);
        first_run_ = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(r.status, 0) << r.err;
        first_ = new ArchiveDump(xfr::testing::DumpArchives(one.company));
        fs::copy(one.prefix, Existing(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        r = one.Run();
        ASSERT_EQ(r.status, 0) << r.err;
        second_ = new ArchiveDump(xfr::testing::DumpArchives(one.company));
    }
    static void TearDownTestSuite() {
        delete first_;
        delete second_;
        delete json_;
        delete root_;
        first_ = second_ = nullptr;
        json_ = nullptr;
        root_ = nullptr;
    }

    static fs::path Empty() { return root_->Path() / "empty"; }
    static fs::path Existing() { return root_->Path() / "existing"; }
    static int Kills() { return xfr::testing::LongMode() ? 100 : 4; }

    // A run on a copy of `start` killed `delay` after its transfer began;
    // the archives must verify; the next run goes to its end and leaves
    // `want`.
    void KillAndRunAgain(const fs::path& start, const ArchiveDump& want,
                         std::chrono::microseconds delay, int trial) {
        SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after " +
                     std::to_string(delay.count() / 1000) + " ms");
        TempPrefix scratch;
        SampleInstallation inst = xfr::testing::CopySample(*json_, start, scratch.Path() / "k");
        fs::remove(inst.Report(1));
        const pid_t pid = inst.Start();
        ASSERT_GT(pid, 0);
        if (WaitForTransfer(inst, pid)) std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        xfr::testing::FinishProgram(inst.Scratch(), pid);
        EXPECT_EQ(VerifyArchives(inst.company), "");
        const SpawnResult r = inst.Run();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(VerifyArchives(inst.company), "");
        EXPECT_EQ(xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst.company), want),
                  "");
    }

    void Trials(const fs::path& start, const ArchiveDump& want, unsigned seed) {
        std::mt19937 random(seed);
        const auto span = std::chrono::duration_cast<std::chrono::microseconds>(first_run_);
        std::uniform_int_distribution<long long> at(0, span.count());
        for (int t = 1; t <= Kills() && !HasFailure(); ++t) {
            KillAndRunAgain(start, want, std::chrono::microseconds(at(random)), t);
        }
    }

    static TempPrefix* root_;
    static xfr::testing::Json* json_;
    static ArchiveDump* first_;
    static ArchiveDump* second_;
    static std::chrono::steady_clock::duration first_run_;
};

TempPrefix* KilledRuns::root_ = nullptr;
xfr::testing::Json* KilledRuns::json_ = nullptr;
ArchiveDump* KilledRuns::first_ = nullptr;
ArchiveDump* KilledRuns::second_ = nullptr;
std::chrono::steady_clock::duration KilledRuns::first_run_{};

TEST_F(KilledRuns, AKilledFirstRunIsCompletedByTheNext) { Trials(Empty(), *first_, 11); }

TEST_F(KilledRuns, AKilledSecondRunIsCompletedByTheNext) { Trials(Existing(), *second_, 12); }

// Killed at chosen steps of the commit of a record over several archives
// (the record manager's commit hook, installed from XFR760_TEST_KILL_AT by
// the test build xfr760-killable): before its undo journal is complete,
// after the first, second or last archive's commit. Nothing of that record
// stays, and the next run (of xfr760 itself) completes the transfer.
TEST_F(KilledRuns, AKillInTheMiddleOfARecordsCommitLeavesNothingOfIt) {
    for (const char* at :
         {"journal@4", "commit:0@4", "commit:1@9", "commit:8@15", "commit:3@230"}) {
        SCOPED_TRACE(at);
        TempPrefix scratch;
        SampleInstallation inst = xfr::testing::CopySample(*json_, Empty(), scratch.Path() / "k");
        std::map<std::string, std::string> env = inst.env;
        env["XFR760_TEST_KILL_AT"] = at;
        std::vector<std::string> argv = inst.Argv();
        argv[0] = xfr::testing::kXfr760KillableBinary;
        const SpawnResult killed = xfr::testing::SpawnProgram(inst.Scratch(), argv, env, inst.cwd);
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        EXPECT_EQ(VerifyArchives(inst.company), "");
        const SpawnResult r = inst.Run();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst.company), *first_),
                  "");
    }
}

// xfr760 itself has no kill hook: with XFR760_TEST_KILL_AT set it runs to
// its end and leaves the archives of any run.
TEST_F(KilledRuns, TheProgramIgnoresTheKillPointOfTheTestBuild) {
    TempPrefix scratch;
    SampleInstallation inst = xfr::testing::CopySample(*json_, Empty(), scratch.Path() / "k");
    inst.env["XFR760_TEST_KILL_AT"] = "journal";
    const SpawnResult r = inst.Run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst.company), *first_), "");
}

// A run killed while it creates a return (held at the return's forced-data
// file, a FIFO): the next run creates that return under the same number,
// and the numbers have no gap.
TEST_F(KilledRuns, AReturnWhoseCreationWasKilledIsCreatedAgainUnderItsNumber) {
    TempPrefix scratch;
    fs::create_directories(scratch.Path() / "gen");
    xfr::testing::Json json;
    const fs::path made = scratch.Path() / "twenty";
    ASSERT_TRUE(xfr::testing::MakeSample(scratch.Path() / "gen", made, {"--returns", "20"}, json));
    SampleInstallation inst = xfr::testing::CopySample(json, made, scratch.Path() / "run");
    const fs::path fifo = inst.company / "COLORDATA0005.XML";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = inst.Start();
    ASSERT_GT(pid, 0);
    // The FIFO can be opened for writing once the run waits in it.
    int writer = -1;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while ((writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
           errno == ENXIO && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    xfr::testing::FinishProgram(inst.Scratch(), pid);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    ::close(writer);
    fs::remove(fifo);
    EXPECT_EQ(VerifyArchives(inst.company), "");

    const SpawnResult r = inst.Run();
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> numbers;
    const ArchiveDump dump = xfr::testing::DumpArchives(inst.company);
    for (const std::string& rec : dump.at("R760001.BTR")) {
        numbers.push_back(rec.substr(12, 4));
        EXPECT_NE(rec.substr(56, 17).find_first_not_of(std::string(" \0", 2)), std::string::npos)
            << "return " << rec.substr(12, 4) << " has no identity";
    }
    std::vector<std::string> want;
    for (int n = 1; n <= 20; ++n) {
        std::string d = "000" + std::to_string(n);
        want.push_back(d.substr(d.size() - 4));
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, want);
}

}  // namespace
