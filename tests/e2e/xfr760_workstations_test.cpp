// Two workstations transferring one firm into one company at the same time:
// two real xfr760 processes, each with its own installation prefix and its
// own copy of the exports, sharing the archive drive. Whatever the
// interleaving, every record gets its line in each report (the line of a
// single run, or "Altro utente attivo" when the other workstation held the
// return), archive 1 holds each return once, and the archives are those of
// a single run (time stamps and user names masked). Both on local files and
// with the archive drive moved to the test server of scripts/sql-servers (one
// installation name per trial, which both workstations share).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/sample_runs.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::btrieve::test::Backend;
using xfr::testing::ArchiveDump;
using xfr::testing::SampleInstallation;
using xfr::testing::SpawnResult;
using xfr::testing::TempPrefix;

// The line of a negative amount in a record (status 22).
bool NegativeAmountLine(const std::string& line) {
    return line.find("' negativo.") != std::string::npos;
}

struct Outcome {
    std::vector<std::string> lines;
    ArchiveDump archives;
};

// The firm, and what a single workstation makes of it on local files (the
// server's runs give the same): a first run on the empty company, then, when
// a test needs it, a second run on the returns the first made (and the
// sample as the first run left it).
struct Firm {
    TempPrefix root;
    xfr::testing::Json json;
    SampleInstallation single;
    Outcome first, second;
    bool has_second = false;

    fs::path Empty() const { return root.Path() / "empty"; }
    fs::path Existing() const { return root.Path() / "existing"; }
};

void MakeFirm(int returns, Firm& f) {
    fs::create_directories(f.root.Path() / "gen");
    ASSERT_TRUE(xfr::testing::MakeSample(f.root.Path() / "gen", f.Empty(),
                                         {"--returns", std::to_string(returns), "--seed", "7"},
                                         f.json));
    // The firm keeps the exports below (docs/transfer-run.md). Left out:
    // files that write what another file of the same return writes later
    // (RE-ENTI and RG-ENTI both write archive 63; IC-SOC and IC2-SOC both
    // set the IRAP model), where a workstation that comes to the earlier
    // record after the other one wrote the later one, and then finds the
    // return held at the later record, leaves the earlier values; RN-ACC,
    // which writes the sample catalogue's archive 17, one record for the
    // whole company, for every return; and the IRAP exports, one of whose
    // records found its return under another declaration type that a
    // later file of the other workstation had given it.
    static const std::set<std::string> kept = {
        "760-ANA", "RF-QUA",   "ACP-SOC",  "ACF-SOC", "EC-SOC",  "RN-OPE",  "RD-ENTI",
        "RG-ENTI", "ACP-ENTI", "ACF-ENTI", "EC-ENTI", "RF-ALTA", "RF-EROG", "RX-QUA"};
    std::vector<fs::path> left_out;
    for (const auto& entry : fs::recursive_directory_iterator(f.Empty())) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        // Exports have no extension; attachments (".XML") stay.
        if (entry.path().parent_path().filename() == "EXPORT" && !entry.path().has_extension() &&
            kept.count(name) == 0) {
            left_out.push_back(entry.path());
        }
    }
    for (const fs::path& file : left_out) fs::remove(file);
    f.single = xfr::testing::CopySample(f.json, f.Empty(), f.root.Path() / "one");
    const SpawnResult r = f.single.Run();
    ASSERT_EQ(r.status, 0) << r.err;
    f.first = {xfr::testing::ReportLines(f.single.Report(1)),
               xfr::testing::DumpArchives(f.single.company)};
    ASSERT_GT(f.first.lines.size(), static_cast<std::size_t>(returns));
}

void MakeSecondRun(Firm& f) {
    fs::copy(f.single.prefix, f.Existing(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const SpawnResult r = f.single.Run();
    ASSERT_EQ(r.status, 0) << r.err;
    f.second = {xfr::testing::ReportLines(f.single.Report(1)),
                xfr::testing::DumpArchives(f.single.company)};
    f.has_second = true;
}

class Workstations : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override { XFR760_SKIP_WITHOUT_SERVER(GetParam()); }
    static void TearDownTestSuite() {
        for (Firm*& f : firms_) {
            delete f;
            f = nullptr;
        }
    }

    // The firm of `backend`'s trials, made at its first use (with its second
    // run when `existing`): 500 returns on local files; fewer on the server,
    // whose runs cost more round trips.
    static const Firm& FirmOf(Backend backend, bool existing) {
        Firm*& f = firms_[backend == Backend::kServer];
        if (f == nullptr) {
            f = new Firm;
            const int returns =
                backend == Backend::kSqlite ? 500 : (xfr::testing::LongMode() ? 100 : 12);
            MakeFirm(returns, *f);
        }
        if (existing && !f->has_second && !::testing::Test::HasFatalFailure()) MakeSecondRun(*f);
        return *f;
    }

    // Both workstations run together on a copy of `start`; what they leave
    // is checked against `single`.
    void Trial(Backend backend, const Firm& firm, bool existing, int trial) {
        const fs::path start = existing ? firm.Existing() : firm.Empty();
        const Outcome& single = existing ? firm.second : firm.first;
        SCOPED_TRACE("trial " + std::to_string(trial));
        TempPrefix scratch;
        SampleInstallation a = xfr::testing::CopySample(firm.json, start, scratch.Path() / "a");
        SampleInstallation b = xfr::testing::CopySample(firm.json, start, scratch.Path() / "b");
        if (backend == Backend::kServer) {
            ASSERT_TRUE(
                xfr::testing::MoveArchivesToServer(a, xfr::btrieve::test::ServerConninfo()));
        }
        xfr::testing::ShareArchiveDrive(a, b);
        const pid_t pa = a.Start();
        const pid_t pb = b.Start();
        const SpawnResult ra = xfr::testing::FinishProgram(a.Scratch(), pa);
        const SpawnResult rb = xfr::testing::FinishProgram(b.Scratch(), pb);
        // Records left to the other workstation ("Altro utente attivo") end
        // a run with status 8, a run to do again later.
        for (const SpawnResult* r : {&ra, &rb}) {
            const bool busy = r->err.find("Altro utente attivo [2]") != std::string::npos;
            EXPECT_EQ(r->status, busy ? 8 : 0) << r->err;
            EXPECT_EQ(xfr::testing::WithoutSummary(r->err), "");
        }

        // Each report: one line per record, in the order of the records,
        // the single run's line or the busy one. A single run's line of a
        // negative amount comes before its record's line; a record refused
        // has none.
        for (int user : {1, 2}) {
            const std::vector<std::string> lines = xfr::testing::ReportLines(a.Report(user));
            const std::vector<std::string>& want = single.lines;
            int wrong = 0;
            std::size_t i = 0, j = 0;
            bool skipped = false;  // negative-amount lines of a refused record
            while (j < want.size() && wrong <= 5) {
                const bool more = i < lines.size();
                if (more && !skipped && lines[i] == want[j]) {
                    ++i, ++j;
                } else if (NegativeAmountLine(want[j])) {
                    skipped = true;
                    ++j;
                } else if (more && lines[i] == xfr::testing::BusyLine(want[j])) {
                    skipped = false;
                    ++i, ++j;
                } else {
                    ++wrong;
                    ADD_FAILURE() << "user " << user << ", line " << i << ":\n  "
                                  << (more ? lines[i] : "(none)") << "\nexpected\n  " << want[j];
                    ++i, ++j;
                }
            }
            EXPECT_EQ(wrong, 0) << "lines of user " << user << " that a single run does not give";
            EXPECT_EQ(i, lines.size()) << "lines of user " << user << " past a single run's";
        }

        // Archive 1 holds each return once; every archive is a single run's.
        const ArchiveDump dump = xfr::testing::DumpArchives(a);
        xfr::testing::DropServerArchives(a);
        std::set<std::string> seen;
        for (const std::string& id : xfr::testing::ReturnIdentities(dump)) {
            EXPECT_NE(id.find_first_not_of(' '), std::string::npos) << "a return without identity";
            EXPECT_TRUE(seen.insert(id).second) << "return created twice: " << id;
        }
        EXPECT_EQ(xfr::testing::DumpDifferences(dump, single.archives), "");
    }

    // Fewer on the server, whose trials also move the company there.
    static int TrialCount(Backend b) {
        if (b == Backend::kServer) return xfr::testing::LongMode() ? 10 : 1;
        return xfr::testing::LongMode() ? 30 : 3;
    }

    void Trials(bool existing) {
        const Firm& firm = FirmOf(GetParam(), existing);
        ASSERT_FALSE(HasFatalFailure());
        for (int t = 1; t <= TrialCount(GetParam()) && !HasFailure(); ++t) {
            Trial(GetParam(), firm, existing, t);
        }
    }

    static inline Firm* firms_[2] = {nullptr, nullptr};
};

INSTANTIATE_TEST_SUITE_P(Backends, Workstations,
                         ::testing::Values(Backend::kSqlite, Backend::kServer),
                         [](const auto& info) {
                             return xfr::btrieve::test::BackendName(info.param);
                         });

TEST_P(Workstations, OnAnEmptyCompanyEachReturnIsCreatedOnce) { Trials(false); }

// On the server in the long mode only (a trial moves a company with returns
// there).
TEST_P(Workstations, OnExistingReturnsTheArchivesAreThoseOfASingleRun) {
    if (GetParam() == Backend::kServer) XFR760_LONG_ONLY();
    Trials(true);
}

}  // namespace
