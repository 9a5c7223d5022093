// A run killed at any moment (a power cut, a scheduler's kill, a workstation
// switched off) leaves archives that verify, and the next run completes the
// transfer: its archives are those of a run that was never interrupted
// (time stamps and user names masked), for a first run on an empty company
// as for a second run on existing returns. The random kills and the kill in
// the creation of a return run on both backends: local files, and the
// archive drive moved to the test server of scripts/sql-servers, each trial
// under an installation name of its own.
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

using xfr::btrieve::test::Backend;

// A copy of the sample installation `start` for one trial; with the server
// backend its archive drive is moved to the test server, under the copy's
// own name.
SampleInstallation TrialCopy(const xfr::testing::Json& json, const fs::path& start,
                             const fs::path& to, Backend backend) {
    SampleInstallation inst = xfr::testing::CopySample(json, start, to);
    if (backend == Backend::kServer) {
        EXPECT_TRUE(xfr::testing::MoveArchivesToServer(inst, xfr::btrieve::test::ServerConninfo()));
    }
    return inst;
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

// The firm of the trials on one backend: the sample, and what runs that are
// never interrupted make of it on local files (the server's runs give the
// same archives): a first run on the empty company (and its time), then,
// when a test needs it, a second run on the returns the first made (and the
// sample as the first run left it).
struct Firm {
    TempPrefix root;
    xfr::testing::Json json;
    SampleInstallation one;
    ArchiveDump first, second;
    bool has_second = false;
    std::chrono::steady_clock::duration first_run{};

    fs::path Empty() const { return root.Path() / "empty"; }
    fs::path Existing() const { return root.Path() / "existing"; }
};

void MakeFirm(int returns, Firm& f) {
    fs::create_directories(f.root.Path() / "gen");
    ASSERT_TRUE(xfr::testing::MakeSample(f.root.Path() / "gen", f.Empty(),
                                         {"--returns", std::to_string(returns), "--seed", "3"},
                                         f.json));
    f.one = xfr::testing::CopySample(f.json, f.Empty(), f.root.Path() / "one");
    const pid_t pid = f.one.Start();
    ASSERT_TRUE(WaitForTransfer(f.one, pid));
    const auto start = std::chrono::steady_clock::now();
    SpawnResult r = xfr::testing::FinishProgram(f.one.Scratch(), pid);
    f.first_run = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.status, 0) << r.err;
    f.first = xfr::testing::DumpArchives(f.one.company);
}

void MakeSecondRun(Firm& f) {
    fs::copy(f.one.prefix, f.Existing(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const SpawnResult r = f.one.Run();
    ASSERT_EQ(r.status, 0) << r.err;
    f.second = xfr::testing::DumpArchives(f.one.company);
    f.has_second = true;
}

class KilledRuns : public ::testing::Test {
  protected:
    static void TearDownTestSuite() {
        for (Firm*& f : firms_) {
            delete f;
            f = nullptr;
        }
    }

    // The firm of `backend`'s trials, made at its first use (with its second
    // run when `existing`): 200 returns on local files; fewer on the server,
    // whose runs cost more round trips.
    static const Firm& FirmOf(Backend backend, bool existing = false) {
        Firm*& f = firms_[backend == Backend::kServer];
        if (f == nullptr) {
            f = new Firm;
            const int returns =
                backend == Backend::kSqlite ? 200 : (xfr::testing::LongMode() ? 60 : 12);
            MakeFirm(returns, *f);
        }
        if (existing && !f->has_second && !::testing::Test::HasFatalFailure()) MakeSecondRun(*f);
        return *f;
    }
    static int Kills(Backend backend) {
        if (backend == Backend::kServer) return xfr::testing::LongMode() ? 20 : 1;
        return xfr::testing::LongMode() ? 100 : 4;
    }

    // A run on a copy of `start` killed `delay` after its transfer began;
    // the archives must verify; the next run goes to its end and leaves
    // `want`.
    void KillAndRunAgain(Backend backend, const Firm& firm, const fs::path& start,
                         const ArchiveDump& want, std::chrono::microseconds delay, int trial) {
        SCOPED_TRACE("trial " + std::to_string(trial) + ", killed after " +
                     std::to_string(delay.count() / 1000) + " ms");
        TempPrefix scratch;
        SampleInstallation inst = TrialCopy(firm.json, start, scratch.Path() / "k", backend);
        fs::remove(inst.Report(1));
        const pid_t pid = inst.Start();
        ASSERT_GT(pid, 0);
        if (WaitForTransfer(inst, pid)) std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        xfr::testing::FinishProgram(inst.Scratch(), pid);
        EXPECT_EQ(xfr::testing::VerifyArchives(inst), "");
        const SpawnResult r = inst.Run();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(xfr::testing::VerifyArchives(inst), "");
        EXPECT_EQ(xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst), want), "");
        xfr::testing::DropServerArchives(inst);
    }

    // Kills at random moments of the time a run takes (a server's run takes
    // a few times a local one's).
    void Trials(Backend backend, bool existing, unsigned seed) {
        const Firm& firm = FirmOf(backend, existing);
        ASSERT_FALSE(HasFatalFailure());
        std::mt19937 random(seed);
        auto span = std::chrono::duration_cast<std::chrono::microseconds>(firm.first_run);
        if (backend == Backend::kServer) span *= 3;
        std::uniform_int_distribution<long long> at(0, span.count());
        for (int t = 1; t <= Kills(backend) && !HasFailure(); ++t) {
            KillAndRunAgain(backend, firm, existing ? firm.Existing() : firm.Empty(),
                            existing ? firm.second : firm.first,
                            std::chrono::microseconds(at(random)), t);
        }
    }

    static inline Firm* firms_[2] = {nullptr, nullptr};
};

// The same tests on local files and on the test server.
class KilledRunsOn : public KilledRuns, public ::testing::WithParamInterface<Backend> {
  protected:
    void SetUp() override { XFR760_SKIP_WITHOUT_SERVER(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Backends, KilledRunsOn,
                         ::testing::Values(Backend::kSqlite, Backend::kServer),
                         [](const auto& info) {
                             return xfr::btrieve::test::BackendName(info.param);
                         });

TEST_P(KilledRunsOn, AKilledFirstRunIsCompletedByTheNext) { Trials(GetParam(), false, 11); }

// On the server in the long mode only (a trial moves a company with returns
// there), as the kill in the creation of a return below.
TEST_P(KilledRunsOn, AKilledSecondRunIsCompletedByTheNext) {
    if (GetParam() == Backend::kServer) XFR760_LONG_ONLY();
    Trials(GetParam(), true, 12);
}

// Killed at chosen steps of the commit of a record over several archives
// (the record manager's commit hook, installed from XFR760_TEST_KILL_AT by
// the test build xfr760-killable): before its undo journal is complete,
// after the first, second or last archive's commit. Nothing of that record
// stays, and the next run (of xfr760 itself) completes the transfer.
TEST_F(KilledRuns, AKillInTheMiddleOfARecordsCommitLeavesNothingOfIt) {
    const Firm& firm = FirmOf(Backend::kSqlite);
    ASSERT_FALSE(HasFatalFailure());
    for (const char* at :
         {"journal@4", "commit:0@4", "commit:1@9", "commit:8@15", "commit:3@230"}) {
        SCOPED_TRACE(at);
        TempPrefix scratch;
        SampleInstallation inst =
            xfr::testing::CopySample(firm.json, firm.Empty(), scratch.Path() / "k");
        std::map<std::string, std::string> env = inst.env;
        env["XFR760_TEST_KILL_AT"] = at;
        std::vector<std::string> argv = inst.Argv();
        argv[0] = xfr::testing::kXfr760KillableBinary;
        const SpawnResult killed = xfr::testing::SpawnProgram(inst.Scratch(), argv, env, inst.cwd);
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        EXPECT_EQ(xfr::testing::VerifyArchives(inst), "");
        const SpawnResult r = inst.Run();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(
            xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst.company), firm.first),
            "");
    }
}

// xfr760 itself has no kill hook: with XFR760_TEST_KILL_AT set it runs to
// its end and leaves the archives of any run.
TEST_F(KilledRuns, TheProgramIgnoresTheKillPointOfTheTestBuild) {
    const Firm& firm = FirmOf(Backend::kSqlite);
    ASSERT_FALSE(HasFatalFailure());
    TempPrefix scratch;
    SampleInstallation inst =
        xfr::testing::CopySample(firm.json, firm.Empty(), scratch.Path() / "k");
    inst.env["XFR760_TEST_KILL_AT"] = "journal";
    const SpawnResult r = inst.Run();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst.company), firm.first),
              "");
}

// A run killed while it creates a return (held at the return's forced-data
// file, a FIFO): the next run creates that return under the same number,
// and the numbers have no gap.
TEST_P(KilledRunsOn, AReturnWhoseCreationWasKilledIsCreatedAgainUnderItsNumber) {
    if (GetParam() == Backend::kServer) XFR760_LONG_ONLY();
    const int returns = GetParam() == Backend::kServer ? 8 : 20;
    TempPrefix scratch;
    fs::create_directories(scratch.Path() / "gen");
    xfr::testing::Json json;
    const fs::path made = scratch.Path() / "made";
    ASSERT_TRUE(xfr::testing::MakeSample(scratch.Path() / "gen", made,
                                         {"--returns", std::to_string(returns)}, json));
    SampleInstallation inst = TrialCopy(json, made, scratch.Path() / "run", GetParam());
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
    EXPECT_EQ(xfr::testing::VerifyArchives(inst), "");

    const SpawnResult r = inst.Run();
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> numbers;
    const ArchiveDump dump = xfr::testing::DumpArchives(inst);
    xfr::testing::DropServerArchives(inst);
    for (const std::string& rec : dump.at("R760001.BTR")) {
        numbers.push_back(rec.substr(12, 4));
        EXPECT_NE(rec.substr(56, 17).find_first_not_of(std::string(" \0", 2)), std::string::npos)
            << "return " << rec.substr(12, 4) << " has no identity";
    }
    std::vector<std::string> want;
    for (int n = 1; n <= returns; ++n) {
        std::string d = "000" + std::to_string(n);
        want.push_back(d.substr(d.size() - 4));
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, want);
}

}  // namespace
