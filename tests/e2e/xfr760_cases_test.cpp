// Edge cases of the transfer run, end to end: the real xfr760 runs on copies
// of one sample installation made by xfr760-admin sample; the control report
// is checked byte for byte and the returns through the record manager and
// the catalogue, the way the return program reads and changes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/access_layer.hpp"
#include "archive/archive_context.hpp"
#include "archive/catalogue.hpp"
#include "archive/documents.hpp"
#include "archive/field_register.hpp"
#include "archive/keys.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "e2e/json.hpp"
#include "e2e/long_mode.hpp"
#include "e2e/run_cases_support.hpp"
#include "e2e/small_disk.hpp"
#include "e2e/spawn.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "run/archives_fixture.hpp"
#include "run/startup_fixture.hpp"
#include "services/message_file.hpp"
#include "services/message_table.hpp"
#include "transfer/value_checks.hpp"

namespace {

using namespace xfr::testing::cases;

namespace fs = std::filesystem;
using xfr::testing::Json;
using xfr::testing::JsonReader;
using xfr::testing::ReadWholeFile;
using xfr::testing::TempPrefix;
using Result = xfr::testing::SpawnResult;

constexpr std::size_t kRgLength = 2337;    // layout 806, "RG-ENTI"
constexpr std::size_t kRfLength = 7697;    // layout 802, "RF-QUA"
constexpr std::size_t kRfAltaLength = 73;  // layout 831, "RF-ALTA"
constexpr std::size_t kRfErogLength = 56;  // layout 833, "RF-EROG"

// Column 34 of an RG record is its first data field (the activity flag).
std::string Rg(const std::string& code, char type, const std::vector<InputField>& fields = {}) {
    return InputLine(kRgLength, code, type, ' ', fields);
}

// A VAT number: ten digits and their check digit.
std::string WithCheckDigit(const std::string& first10) {
    return first10 + xfr::transfer::VatCheckDigit(first10);
}

const std::string kFront = "Frontespizio";
const std::string kRgSection = "RG/Dati x ISA";

// Entities' and companies' fiscal codes (11 digits) of the tests.
const std::string kEntity = "83007040971";
const std::string kEntity2 = "94988980150";
const std::string kCompany = "05905180633";
const std::string kCompany2 = "09514260018";
const std::string kCompany3 = "06236501000";

class RunCases : public SampleCases {
  protected:
    // A run in which return 0001's forced-data file can be neither loaded nor
    // saved: the save's warning is shown, the return is written all the same
    // and the run goes on with the next record.
    void RunWithForcedDataProblem(const Installation& inst) {
        inst.WriteInput("760-ANA", FrontPage(kEntity2, '1', '1'));
        inst.WriteInput("RG-ENTI", Rg(kEntity, '1', {Amount(318, "1000")}) +
                                       Rg(kEntity2, '1', {Amount(318, "2000")}));
        Result r = Run(inst);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Rilevata una mancanza di autorizzazioni nella scrittura su disco"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(Body(inst), Line("0002", 'O', kEntity2, 'E', kFront) +
                                  Line("0001", 'O', kEntity, 'E', kRgSection) +
                                  Line("0002", 'O', kEntity2, 'E', kRgSection));
        CompanyArchives arc(inst.prefix);
        ASSERT_TRUE(arc.Read(44, "0001"));
        EXPECT_EQ(arc.Value(44, 21), 1000.0);
        ASSERT_TRUE(arc.Read(44, "0002"));
        EXPECT_EQ(arc.Value(44, 21), 2000.0);
    }
};

// ---- Return numbers --------------------------------------------------------

TEST_F(RunCases, ANewReturnFollowsTheHighestNumberBelow9999) {
    Installation inst = MakeInstallation("numbers");
    std::string front;
    for (int i = 1; i <= 5; ++i)
        front += FrontPage(WithCheckDigit("010000000" + std::to_string(i)), '1', '0');
    inst.WriteInput("760-ANA", front);
    ASSERT_EQ(Run(inst).status, 0);
    std::string before9999;
    {
        CompanyArchives arc(inst.prefix);
        ASSERT_EQ(arc.AddReturn("0005", "9999", "09999999990"), 0);
        before9999 = arc.Record(1, "9999").value_or("");
    }

    // Of type 0 (not given): the open search finds nothing, and the new
    // return is an ordinary one.
    inst.WriteInput("760-ANA", FrontPage(kCompany, '0', '0'));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst), Line("0006", 'O', kCompany, 'S', kFront));

    CompanyArchives arc(inst.prefix);
    const auto returns = arc.Returns();
    ASSERT_EQ(returns.size(), 7u);
    EXPECT_EQ(returns[5], std::make_pair(std::string("0006"), Pad(kCompany, 17)));
    EXPECT_EQ(returns[6].first, "9999");
    EXPECT_EQ(arc.Record(1, "9999").value_or(""), before9999);
}

TEST_F(RunCases, With9998And9999TakenNoReturnIsCreatedAndTheLineSaysSo) {
    // The next number is 9999, which the lock finds already there: nothing is
    // written over it and the record's line says that no number was free.
    Installation inst = MakeInstallation("full");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
    ASSERT_EQ(Run(inst).status, 0);
    std::string before9999;
    {
        CompanyArchives arc(inst.prefix);
        ASSERT_EQ(arc.AddReturn("0001", "9998", "09999999980"), 0);
        ASSERT_EQ(arc.AddReturn("0001", "9999", "09999999990"), 0);
        before9999 = arc.Record(1, "9999").value_or("");
    }

    inst.WriteInput("760-ANA", FrontPage(kCompany2, '1', '0'));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 7) << r.err;  // a record could not be written
    EXPECT_EQ(Body(inst), Line("9999", 'O', kCompany2, 'S', kFront,
                               "Nessun numero libero: dichiarazione non creata"));

    CompanyArchives arc(inst.prefix);
    const auto returns = arc.Returns();
    ASSERT_EQ(returns.size(), 3u);
    EXPECT_EQ(returns[1].first, "9998");
    EXPECT_EQ(returns[2].first, "9999");
    EXPECT_EQ(arc.Record(1, "9999").value_or(""), before9999);
    EXPECT_FALSE(arc.Read(88, "9999"));
    EXPECT_FALSE(fs::exists(inst.company / "COLORDATA9999.XML"));
}

TEST_F(RunCases, ASimulatedReturnIsAReturnOfItsOwn) {
    // The simulation mark (column 32) is part of the identity: the simulated
    // return and the real one of the same entity and period are two returns,
    // and each record reaches the one of its own mark.
    Installation inst = MakeInstallation("simulation");
    auto marked = [](std::string line, char mark) {
        line[31] = mark;
        return line;
    };
    inst.WriteInput("760-ANA",
                    marked(FrontPage(kEntity, '1', '1'), 'x') + FrontPage(kEntity, '1', '1'));
    inst.WriteInput("RG-ENTI", marked(Rg(kEntity, '1', {Amount(318, "1000")}), 'X') +
                                   Rg(kEntity, '1', {Amount(318, "2000")}));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    auto simulated = [](std::string line) {
        line[32] = 'X';
        return line;
    };
    EXPECT_EQ(Body(inst), simulated(Line("0001", 'O', kEntity, 'E', kFront)) +
                              Line("0002", 'O', kEntity, 'E', kFront) +
                              simulated(Line("0001", 'O', kEntity, 'E', kRgSection)) +
                              Line("0002", 'O', kEntity, 'E', kRgSection));
    CompanyArchives arc(inst.prefix);
    ASSERT_TRUE(arc.Read(44, "0001"));
    EXPECT_EQ(arc.Value(44, 21), 1000.0);
    ASSERT_TRUE(arc.Read(44, "0002"));
    EXPECT_EQ(arc.Value(44, 21), 2000.0);
}

// ---- Closed returns and declaration types ----------------------------------

TEST_F(RunCases, ClosedReturnsOfOtherTypesGive14AndAClosedOneOfItsOwnType4) {
    Installation inst = MakeInstallation("closed");
    auto close = [&](const std::string& number) {
        CompanyArchives arc(inst.prefix);
        arc.Read(88, number);
        arc.SetText(88, 76, "X");
        ASSERT_EQ(arc.Write(88), 0);
    };
    // A corrective return (type 2) with RG data, whose transfer gives the
    // return its declaration type, closed; then an additional one (type 3) of the same
    // entity: a new return, since the only one found is closed. (A return
    // without a declaration type yet is found by every type.)
    inst.WriteInput("760-ANA", FrontPage(kEntity, '2', '1'));
    inst.WriteInput("RG-ENTI", Rg(kEntity, '2', {Amount(318, "1000")}));
    ASSERT_EQ(Run(inst).status, 0);
    close("0001");
    inst.WriteInput("760-ANA", FrontPage(kEntity, '3', '1'));
    inst.WriteInput("RG-ENTI", Rg(kEntity, '3', {Amount(318, "1000")}));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst), Line("0002", 'I', kEntity, 'E', kFront) +
                              Line("0002", 'I', kEntity, 'E', kRgSection));
    close("0002");
    std::map<std::string, std::optional<std::string>> before;
    {
        CompanyArchives arc(inst.prefix);
        for (const char* n : {"0001", "0002"}) before[n] = arc.Record(44, n);
    }

    // Front page of type 2: its own return, closed. RG of type 1: only closed
    // returns of other types, the last one found named. RG of type 3: its own
    // return, closed.
    inst.WriteInput("760-ANA", FrontPage(kEntity, '2', '1'));
    inst.WriteInput("RG-ENTI", Rg(kEntity, '1', {Amount(318, "1000")}) +
                                   Rg(kEntity, '3', {Amount(318, "1000")}));
    r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst),
              Line("0001", 'C', kEntity, 'E', kFront, "Dichiarazione chiusa") +
                  Line("0002", ' ', kEntity, 'E', kRgSection, "Tipo dichiarazione incongruente") +
                  Line("0002", 'I', kEntity, 'E', kRgSection, "Dichiarazione chiusa"));
    CompanyArchives arc(inst.prefix);
    EXPECT_EQ(arc.Returns().size(), 2u);
    for (const char* n : {"0001", "0002"}) EXPECT_EQ(arc.Record(44, n), before[n]) << n;
}

TEST_F(RunCases, ReturnsTakenFromTheTaxCalculationOrOfTheOtherModelAreNotWritten) {
    Installation inst = MakeInstallation("checks");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0') + FrontPage(kEntity, '1', '1'));
    ASSERT_EQ(Run(inst).status, 0);
    std::map<std::string, std::optional<std::string>> before;
    {
        // The tax-calculation program has taken over the entity's return.
        CompanyArchives arc(inst.prefix);
        arc.Read(72, "0002");
        arc.Area(72).SetCampoInteger(38, 3);
        ASSERT_EQ(arc.Write(72), 0);
        for (const char* n : {"0001", "0002"}) before[n] = arc.Record(1, n);
    }

    // The company's front page as an entity's; the entity's front page and RG.
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '1', {{512, "123456"}}) +
                                   FrontPage(kEntity, '1', '1', {{512, "123456"}}));
    inst.WriteInput("RG-ENTI", Rg(kEntity, '1', {Amount(318, "1000")}));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        Body(inst),
        Line("0001", 'O', kCompany, 'S', kFront, "Tipo modello incongruente") +
            Line("0002", 'O', kEntity, 'E', kFront, "Dati gia' recuperati da Calcolo Imposte") +
            Line("0002", 'O', kEntity, 'E', kRgSection, "Dati gia' recuperati da Calcolo Imposte"));
    CompanyArchives arc(inst.prefix);
    for (const char* n : {"0001", "0002"}) EXPECT_EQ(arc.Record(1, n), before[n]) << n;
    EXPECT_FALSE(arc.Read(44, "0002"));
}

// ---- Quiet mode -------------------------------------------------------------

TEST_F(RunCases, QuietModeLeavesExistingReturnsAloneAndStillCreatesNewOnes) {
    Installation inst = MakeInstallation("quiet");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
    ASSERT_EQ(Run(inst).status, 0);
    std::string front_before, stamp_before;
    {
        CompanyArchives arc(inst.prefix);
        front_before = arc.Record(1, "0001").value_or("");
        stamp_before = arc.Record(100, "0001").value_or("");
    }
    const std::string forced_before = ReadWholeFile(inst.company / "COLORDATA0001.XML");

    // The first block of the seat (column 257, a positive code) is rewritten
    // on every update.
    const std::string input =
        FrontPage(kCompany, '1', '0', {{512, "123456"}}) + FrontPage(kCompany2, '1', '0');
    inst.WriteInput("760-ANA", input);
    inst.WriteInput(kCompany + "______.XML", "<allegato/>");
    Result r = Run(inst, {{10, "2"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst), Line("0002", 'O', kCompany2, 'S', kFront));
    // Only the return's attachment is taken.
    EXPECT_EQ(ReadWholeFile(inst.company / (kCompany + "______.XML")), "<allegato/>");
    {
        CompanyArchives arc(inst.prefix);
        EXPECT_EQ(arc.Record(1, "0001").value_or(""), front_before);
        EXPECT_EQ(arc.Record(100, "0001").value_or(""), stamp_before);
        EXPECT_TRUE(arc.Read(1, "0002"));
    }
    EXPECT_EQ(ReadWholeFile(inst.company / "COLORDATA0001.XML"), forced_before);

    // The same input outside quiet mode updates the return.
    r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst),
              Line("0001", 'O', kCompany, 'S', kFront) + Line("0002", 'O', kCompany2, 'S', kFront));
    CompanyArchives arc(inst.prefix);
    ASSERT_TRUE(arc.Read(1, "0001"));
    EXPECT_EQ(arc.Area(1).CampoString(4918, 6, true), "123456");
}

// ---- Section RG locked ------------------------------------------------------

TEST_F(RunCases, ALockedRgGives18AndLeavesItsRecordsUntouched) {
    Installation inst = MakeInstallation("locked");
    inst.WriteInput("760-ANA", FrontPage(kEntity, '1', '1'));
    inst.WriteInput("RG-ENTI",
                    Rg(kEntity, '1', {Amount(318, "1000"), Amount(3694, "5"), Amount(4266, "7")}));
    ASSERT_EQ(Run(inst).status, 0);
    std::map<int, std::optional<std::string>> before;
    {
        CompanyArchives arc(inst.prefix);
        ASSERT_TRUE(arc.Read(44, "0001"));
        EXPECT_EQ(arc.Value(44, 21), 1000.0);
        arc.SetText(44, 44, "X");
        ASSERT_EQ(arc.Write(44), 0);
        for (int a : {44, 63, 315, 244}) before[a] = arc.Record(a, "0001");
    }

    inst.WriteInput("760-ANA", "");
    inst.WriteInput("RG-ENTI",
                    Rg(kEntity, '1', {Amount(318, "2000"), Amount(3694, "6"), Amount(4266, "8")}));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst), Line("0001", 'O', kEntity, 'E', kRgSection, "Quadro RG bloccato"));
    CompanyArchives arc(inst.prefix);
    for (int a : {44, 63, 315, 244}) {
        EXPECT_EQ(arc.Record(a, "0001"), before[a]) << "archive " << a;
    }
}

// ---- Forced data ---------------------------------------------------------

TEST_F(RunCases, AUsersCorrectionSurvivesTheNextTransfer) {
    Installation inst = MakeInstallation("forced");
    inst.WriteInput("760-ANA", FrontPage(kEntity, '1', '1'));
    inst.WriteInput("RG-ENTI", Rg(kEntity, '1', {Amount(318, "1000"), Amount(368, "2000")}));
    Result r = Run(inst);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string forced = ReadWholeFile(inst.company / "COLORDATA0001.XML");
    ASSERT_NE(forced.find("<TAB044>"), std::string::npos) << forced;
    ASSERT_NE(forced.find("<IP021"), std::string::npos) << forced;
    ASSERT_NE(forced.find("<IP024"), std::string::npos) << forced;

    // In the return program the user corrects line 21 by hand and marks the
    // section's data as forced; the forced-data file still holds what the
    // transfer wrote.
    {
        CompanyArchives arc(inst.prefix);
        ASSERT_TRUE(arc.Read(44, "0001"));
        EXPECT_EQ(arc.Value(44, 21), 1000.0);
        EXPECT_EQ(arc.Value(44, 24), 2000.0);
        arc.Area(44).SetCampoDouble(328, 0, false, 1500.0);
        arc.SetText(44, 42, "X");
        ASSERT_EQ(arc.Write(44), 0);
    }

    inst.WriteInput("760-ANA", "");
    inst.WriteInput("RG-ENTI", Rg(kEntity, '1', {Amount(318, "3000"), Amount(368, "4000")}));
    r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst), Line("0001", 'O', kEntity, 'E', kRgSection));
    CompanyArchives arc(inst.prefix);
    ASSERT_TRUE(arc.Read(44, "0001"));
    EXPECT_EQ(arc.Value(44, 21), 1500.0) << "the user's correction";
    EXPECT_EQ(arc.Value(44, 24), 4000.0) << "a value the user left alone";
}

TEST_F(RunCases, AUsersCorrectionOfTheFrontPageSurvivesTheNextUpdate) {
    // The seat's first block: town code (column 263), address (column 267),
    // rewritten on an update when its code (column 257) is positive.
    Installation inst = MakeInstallation("forced-front");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0',
                                         {{512, "123456"}, {524, "H501"}, {532, "VIA ROMA 1"}}));
    ASSERT_EQ(Run(inst).status, 0);
    auto text = [](CompanyArchives& arc, int position, int length) {
        std::string t = arc.Area(1).CampoString(position, length, false);
        return t.substr(0, t.find_last_not_of(' ') + 1);
    };
    {
        CompanyArchives arc(inst.prefix);
        ASSERT_TRUE(arc.Read(1, "0001"));
        ASSERT_EQ(text(arc, 816, 28), "VIA ROMA 1");
        arc.SetText(1, 816, Pad("VIA ROMA 1 INT. 3", 28));
        arc.SetText(1, 4112, "X");
        ASSERT_EQ(arc.Write(1), 0);
    }

    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0',
                                         {{512, "654321"}, {524, "F205"}, {532, "VIA MILANO 2"}}));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst), Line("0001", 'O', kCompany, 'S', kFront));
    CompanyArchives arc(inst.prefix);
    ASSERT_TRUE(arc.Read(1, "0001"));
    EXPECT_EQ(text(arc, 816, 28), "VIA ROMA 1 INT. 3") << "the user's correction";
    EXPECT_EQ(text(arc, 808, 4), "F205") << "a value the user left alone";
    EXPECT_EQ(text(arc, 4918, 6), "654321");
}

TEST_F(RunCases, AForcedDataFileThatCannotBeSavedIsReportedAndTheRunGoesOn) {
    // A link into a folder that does not exist: nothing to load, and the
    // save cannot create the file.
    Installation inst = MakeInstallation("unsaveable");
    inst.WriteInput("760-ANA", FrontPage(kEntity, '1', '1'));
    ASSERT_EQ(Run(inst).status, 0);
    const fs::path forced = inst.company / "COLORDATA0001.XML";
    fs::remove(forced);
    fs::create_symlink(inst.prefix / "missing" / "COLORDATA0001.XML", forced);
    RunWithForcedDataProblem(inst);
    EXPECT_FALSE(fs::exists(inst.prefix / "missing"));
}

TEST_F(RunCases, AForcedDataFileThatCannotBeReadIsTakenAsEmpty) {
    // A folder where the file should be: opened, but every read fails.
    Installation inst = MakeInstallation("unreadable");
    inst.WriteInput("760-ANA", FrontPage(kEntity, '1', '1'));
    ASSERT_EQ(Run(inst).status, 0);
    const fs::path forced = inst.company / "COLORDATA0001.XML";
    fs::remove(forced);
    fs::create_directory(forced);
    RunWithForcedDataProblem(inst);
    EXPECT_TRUE(fs::is_directory(forced));
}

// ---- Runs stopped while they hold a return ----------------------------------

// Kills a started program that a failing test leaves behind.
struct ProcessGuard {
    pid_t pid = -1;
    ~ProcessGuard() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// A run is stopped while it holds a return by making the return's
// forced-data file a FIFO: the run opens it after taking the return's lock,
// and the open blocks until a writer comes. Opens the FIFO for writing once
// the run waits in it (-1, with a failure, when the run ends first or never
// gets there); the run goes on when the writer's end is closed.
int OpenWhenWaiting(const fs::path& fifo, ProcessGuard& run, const fs::path& run_stderr) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (;;) {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) return writer;
        if (errno != ENXIO) {
            ADD_FAILURE() << "the FIFO cannot be opened: " << std::strerror(errno);
            return -1;
        }
        if (::waitpid(run.pid, nullptr, WNOHANG) != 0) {
            run.pid = -1;
            ADD_FAILURE() << "the run ended before it opened its forced-data file: "
                          << ReadWholeFile(run_stderr);
            return -1;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the run never got to its forced-data file";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A run of `inst` on the given exports, held while it holds return 0001:
// the return's forced-data file is set aside (`kept`) and a FIFO put in its
// place. Gives the FIFO's writer end once the run waits in it (-1, with a
// failure, otherwise).
struct HeldRun {
    fs::path forced;
    fs::path kept;
    ProcessGuard process;
    int writer = -1;
};
void HoldAtReturn0001(Installation& inst, const std::vector<std::string>& argv,
                      const std::string& front_page, const std::string& rg, HeldRun& held) {
    held.forced = inst.company / "COLORDATA0001.XML";
    held.kept = inst.prefix / "COLORDATA0001.kept";
    fs::rename(held.forced, held.kept);
    ASSERT_EQ(::mkfifo(held.forced.c_str(), 0600), 0);
    inst.WriteInput("760-ANA", front_page);
    inst.WriteInput("RG-ENTI", rg);
    held.process.pid = xfr::testing::StartProgram(inst.prefix / "spawn", argv, inst.env, inst.cwd);
    ASSERT_GT(held.process.pid, 0);
    held.writer = OpenWhenWaiting(held.forced, held.process, inst.prefix / "spawn" / "stderr");
}

TEST_F(RunCases, AKilledRunLeavesItsLinesAndTheReturnFree) {
    Installation inst = MakeInstallation("killed");
    inst.WriteInput("760-ANA", FrontPage(kEntity, '1', '1'));
    inst.WriteInput("RG-ENTI", Rg(kEntity, '1', {Amount(318, "1000")}));
    ASSERT_EQ(Run(inst).status, 0);

    // Killed while it holds return 0001, after the line of a new return.
    HeldRun held;
    HoldAtReturn0001(inst, Argv(inst), FrontPage(kEntity2, '1', '1'),
                     Rg(kEntity, '1', {Amount(318, "2000")}), held);
    ASSERT_GE(held.writer, 0);
    ::kill(held.process.pid, SIGKILL);
    Result r = xfr::testing::FinishProgram(inst.prefix / "spawn", held.process.pid);
    held.process.pid = -1;
    ::close(held.writer);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(Body(inst), Line("0002", 'O', kEntity2, 'E', kFront));

    // The next run gets the return (the lock went with the process) and the
    // same temporary user (the dead run's sign-in is cleared).
    fs::rename(held.kept, held.forced);
    inst.WriteInput("760-ANA", "");
    inst.WriteInput("RG-ENTI", Rg(kEntity, '1', {Amount(318, "3000")}));
    r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst), Line("0001", 'O', kEntity, 'E', kRgSection));
    CompanyArchives arc(inst.prefix);
    ASSERT_TRUE(arc.Read(44, "0001"));
    EXPECT_EQ(arc.Value(44, 21), 3000.0);
}

TEST_F(RunCases, ASecondWorkstationGetsAltroUtenteAttivoForTheReturnTheFirstHolds) {
    // Two workstations: each its own prefix (drive mapping, registry, single
    // instance lock), drive X: of both the same shared folder, which holds
    // the archives, the user store and the LOG folder.
    Installation first = MakeInstallation("first");
    Installation second = MakeInstallation("second");
    fs::remove_all(second.prefix / "dosdevices" / "x:");
    fs::create_directory_symlink(first.prefix / "dosdevices" / "x:",
                                 second.prefix / "dosdevices" / "x:");
    first.WriteInput("760-ANA", FrontPage(kEntity, '1', '1'));
    first.WriteInput("RG-ENTI", Rg(kEntity, '1', {Amount(318, "1000")}));
    ASSERT_EQ(Run(first).status, 0);

    // The first workstation stops while it holds return 0001 (its forced-data
    // file a FIFO).
    HeldRun held;
    HoldAtReturn0001(first, Argv(first), FrontPage(kEntity2, '1', '1'),
                     Rg(kEntity, '1', {Amount(318, "2000")}), held);
    ASSERT_GE(held.writer, 0);

    // Held in its second record, the first run has already written the line
    // of its first one.
    EXPECT_EQ(Body(first, 1), Line("0002", 'O', kEntity2, 'E', kFront));

    second.WriteInput("760-ANA", FrontPage(kEntity, '1', '1') + FrontPage(kCompany, '1', '0'));
    second.WriteInput("RG-ENTI", Rg(kEntity, '1', {Amount(318, "3000")}));
    Result r = Run(second);
    // Records refused only because another workstation held their return:
    // the status a scheduler retries later.
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_NE(r.err.find("exit status 8 (done); returns created 1, updated 0; records transferred "
                         "1, not transferred 2 (Altro utente attivo [2]: 2);"),
              std::string::npos)
        << r.err;
    // The second workstation's temporary user is user 2 while user 1 runs.
    EXPECT_EQ(Body(second, 2),
              Line("0001", 'O', kEntity, 'E', kFront, "Altro utente attivo") +
                  Line("0003", 'O', kCompany, 'S', kFront) +
                  Line("0001", 'O', kEntity, 'E', kRgSection, "Altro utente attivo"));

    // Release the first: the file is a plain one again for its second load
    // and its save, and the writer's end lets the first load finish.
    fs::rename(held.kept, held.forced);
    ::close(held.writer);
    r = xfr::testing::FinishProgram(first.prefix / "spawn", held.process.pid);
    held.process.pid = -1;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(first, 1), Line("0002", 'O', kEntity2, 'E', kFront) +
                                  Line("0001", 'O', kEntity, 'E', kRgSection));
    EXPECT_TRUE(fs::is_regular_file(held.forced));
    EXPECT_NE(ReadWholeFile(held.forced).find("<TAB044>"), std::string::npos);
    CompanyArchives arc(first.prefix);
    ASSERT_TRUE(arc.Read(44, "0001"));
    EXPECT_EQ(arc.Value(44, 21), 2000.0);
    EXPECT_EQ(arc.Returns().size(), 3u);
}

// ---- Bad input ------------------------------------------------------------

TEST_F(RunCases, FileLengthsWithAndWithoutTheEndOfFileMark) {
    const std::string record = FrontPage(kCompany, '1', '0');
    std::string shorter = record;
    shorter.erase(100, 1);  // a line one character short
    std::string longer = record;
    longer.insert(100, "X");  // a line one character too long
    // LF line ends: two records one character short each, and a last line
    // that makes the length a whole number of records.
    std::string lf = record;
    lf.erase(lf.size() - 2, 1);
    struct Case {
        const char* what;
        std::string bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"whole records", record + record, true},
        {"and the end-of-file mark", record + "\x1a", true},
        {"and another byte", record + "X", false},
        {"and two end-of-file marks", record + "\x1a\x1a", false},
        {"a line too short", shorter + record, false},
        {"a line too long", longer + record, false},
        // The lengths fit, the line ends do not: read by fixed length the
        // records would be shifted.
        {"LF line ends whose length fits", lf + lf + "X\n", false},
        {"a line too short, then one too long", shorter + longer, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst = MakeInstallation("length" + std::to_string(n++));
        inst.WriteInput("760-ANA", c.bytes);
        Result r = Run(inst);
        // A refused file is not read: the run did not handle its records.
        EXPECT_EQ(r.status, c.accepted ? 0 : 1) << r.err;
        const std::string message =
            "La lunghezza del file 760-ANA non corrisponde al tracciato record";
        if (c.accepted) {
            const std::string line = Line("0001", 'O', kCompany, 'S', kFront);
            EXPECT_EQ(Body(inst), c.bytes.size() > 2 * kFrontLength ? line + line : line);
            EXPECT_EQ(r.err.find(message), std::string::npos) << r.err;
        } else {
            // The report says why nothing was transferred.
            EXPECT_EQ(Body(inst), "| ---- |          |          | | |                 | |" +
                                      Pad("", 17) + "| |" +
                                      Pad("File 760-ANA rifiutato: lunghezza record errata", 55) +
                                      "|\r\n");
            EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(inst.company / "R760001.BTR"));
        }
    }
}

TEST_F(RunCases, NulsAndBinaryGarbageInRecords) {
    Installation inst = MakeInstallation("garbage");
    // Every byte value, CR, LF, NUL and the end-of-file mark included, all
    // over the data of a front page and of an RG record.
    auto garbage = [](std::string line, std::size_t from) {
        for (std::size_t i = from; i + 2 < line.size(); ++i) {
            line[i] = static_cast<char>((i * 37 + 11) % 256);
        }
        return line;
    };
    // NULs read as blanks: before a fiscal code they leave it too short.
    std::string nul_code = FrontPage("    0123456", '1', '0');
    for (std::size_t i = 3; i < 7; ++i) nul_code[i] = '\0';
    std::string all_nul(kFrontLength, '\0');
    all_nul += "\r\n";
    std::string nul_data = FrontPage(kCompany2, '1', '0');
    for (std::size_t i = 34; i < kFrontLength; ++i) nul_data[i] = '\0';
    // Head fields that are not what they should be: a declaration type that
    // is not a digit is not allowed, a period that is no date is refused
    // (and shown as it stands); neither makes a return.
    std::string odd_period = FrontPage("83007040963", '1', '1');
    odd_period.replace(15, 16, std::string("3A\x01#99ZZ-1-2-3-4", 16));
    const std::string odd_head =
        FrontPage("83007040922", 'x', 'q') + odd_period + FrontPage("83007040914", '-', '9');
    inst.WriteInput("760-ANA", garbage(FrontPage(kEntity, '1', '1'), 34) +
                                   FrontPage("\x80\xff\xfe\x01\x1a\r\n\x90\xe0\xa0\x7f", '1', '0') +
                                   nul_code + all_nul + nul_data + odd_head);
    inst.WriteInput("RG-ENTI", garbage(Rg(kEntity, '1'), 33));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    // The record head is read through the record object, which upper-cases
    // text the Windows-1252 way: the fiscal code's \xff \xfe \xe0 come back
    // as \x9f \xde \xc0. Control bytes are shown as blanks, so that every
    // record keeps its one report line.
    // The garbage in the data fields gives lines of their own (amounts that
    // are no numbers, dates that do not exist) before the record's line.
    const std::string body = Body(inst);
    EXPECT_NE(body.find("|Importo '760-ANA "), std::string::npos) << body;
    EXPECT_NE(body.find("|Importo 'RG-ENTI "), std::string::npos) << body;
    EXPECT_EQ(RecordLines(body),
              Line("0001", 'O', kEntity, 'E', kFront) +
                  Line("----", ' ', "\x80\x9f\xde    \x90\xc0\xa0\x7f", ' ', kFront,
                       "Codice fiscale errato") +
                  Line("----", ' ', "0123456", ' ', kFront, "Codice fiscale errato") +
                  Line("0002", 'O', kCompany2, 'S', kFront) +
                  Line("0000", ' ', "83007040922", ' ', kFront, "Tipo dichiarazione non ammesso") +
                  "| ---- |3A/ #/99ZZ|-1/-2/-3-4| | |83007040963      | |" + Pad(kFront, 17) +
                  "| |" + Pad("Periodo d'imposta errato", 55) + "|\r\n" +
                  Line("0000", ' ', "83007040914", ' ', kFront, "Tipo dichiarazione non ammesso") +
                  Line("0001", 'O', kEntity, 'E', kRgSection));
    CompanyArchives arc(inst.prefix);
    EXPECT_EQ(arc.Returns().size(), 2u);
    EXPECT_TRUE(arc.Read(44, "0001"));
}

// ---- Section RF --------------------------------------------------------

// Column 34 of an RF-QUA record is the subject type the record is meant for.
std::string Rf(const std::string& code, char type, char subject,
               const std::vector<InputField>& fields = {}) {
    return InputLine(kRfLength, code, type, subject, fields);
}
// An RF-ALTA line: a date (column 34) and an amount (column 42).
std::string RfAlta(const std::string& code, const std::string& date, const std::string& amount) {
    return InputLine(kRfAltaLength, code, '1', ' ', {{66, date}, Amount(82, amount)});
}
// An RF-EROG line: a fiscal code (column 34) and an amount (column 45).
std::string RfErog(const std::string& code, const std::string& body, const std::string& amount) {
    return InputLine(kRfErogLength, code, '1', ' ', {{66, body}, Amount(88, amount)});
}

const std::string kRfSection = "RF/Dati x ISA";
const std::string kAltaSection = "ACE-Conf.";
const std::string kErogSection = "Erog. liberali";

// One value in each record of the RF group: 428 (RF record 72/8874), 452
// and 453 (the subject's model record: 39/2954 and 2958 or 63/120 and 124),
// 557 (302/46), 567 (92/102), 575 (280/894).
std::vector<InputField> RfValues(const std::string& base) {
    return {Amount(9770, base + "1"),  {10270, "  7"},
            Amount(10276, base + "2"), Amount(12520, base + "3"),
            Amount(12760, base + "4"), Amount(12930, base + "5")};
}

double Amount72(CompanyArchives& arc, int archive, int position) {
    return arc.Area(archive).CampoDouble(position, 0, true);
}

TEST_F(RunCases, NewReturnsGetTheirRfGroupAtThePlacesOfTheTables) {
    Installation inst = MakeInstallation("rf-new");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0') + FrontPage(kEntity, '1', '1'));
    inst.WriteInput("RF-QUA",
                    Rf(kCompany, '1', '0', RfValues("10")) + Rf(kEntity, '1', '1', RfValues("20")));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst), Line("0001", 'O', kCompany, 'S', kFront) +
                              Line("0002", 'O', kEntity, 'E', kFront) +
                              Line("0001", 'O', kCompany, 'S', kRfSection) +
                              Line("0002", 'O', kEntity, 'E', kRfSection));
    CompanyArchives arc(inst.prefix);
    const struct {
        const char* number;
        const char* base;
        int model;
        int integer_at, amount_at;
        int own, model_own;
    } returns[] = {{"0001", "10", 39, 2954, 2958, 144, 146},
                   {"0002", "20", 63, 120, 124, 310, 340}};
    for (const auto& c : returns) {
        SCOPED_TRACE(c.number);
        const std::string b = c.base;
        ASSERT_TRUE(arc.Read(72, c.number));
        EXPECT_EQ(Amount72(arc, 72, 8874), std::stod(b + "1"));
        EXPECT_EQ(arc.Area(72).CampoInteger(38), 2);
        ASSERT_TRUE(arc.Read(c.model, c.number));
        EXPECT_EQ(arc.Area(c.model).CampoInteger(c.integer_at), 7);
        EXPECT_EQ(Amount72(arc, c.model, c.amount_at), std::stod(b + "2"));
        ASSERT_TRUE(arc.Read(302, c.number));
        EXPECT_EQ(arc.Area(302).CampoDouble(46, 3, true), std::stod(b + "3"));
        ASSERT_TRUE(arc.Read(92, c.number));
        EXPECT_EQ(Amount72(arc, 92, 102), std::stod(b + "4"));
        ASSERT_TRUE(arc.Read(280, c.number));
        EXPECT_EQ(Amount72(arc, 280, 894), std::stod(b + "5"));
        ASSERT_TRUE(arc.Read(88, c.number));
        for (int pos : {c.own, c.model_own, 78, 124})
            EXPECT_EQ(arc.Area(88).CampoString(pos, 1, false), "X") << pos;
        // The return takes its declaration type from the section.
        ASSERT_TRUE(arc.Read(1, c.number));
        EXPECT_EQ(arc.Area(1).CampoInteger(240), 1);
    }
    // A company's return has no entities' model record, and the reverse.
    EXPECT_FALSE(arc.Read(63, "0001"));
    EXPECT_FALSE(arc.Read(39, "0002"));
    // The forced-data file records what the group wrote.
    const std::string forced = ReadWholeFile(inst.company / "COLORDATA0001.XML");
    for (const char* tab : {"<TAB072>", "<TAB039>", "<TAB302>", "<TAB092>", "<TAB280>"})
        EXPECT_NE(forced.find(tab), std::string::npos) << tab;
}

TEST_F(RunCases, ALockedRfGives17AndLeavesTheGroupByteIdentical) {
    Installation inst = MakeInstallation("rf-locked");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
    inst.WriteInput("RF-QUA", Rf(kCompany, '1', '0', RfValues("10")));
    inst.WriteInput("RF-ALTA", RfAlta(kCompany, "01012019", "500"));
    inst.WriteInput("RF-EROG", RfErog(kCompany, "80012345678", "50"));
    ASSERT_EQ(Run(inst).status, 0);
    const int group[] = {72, 39, 63, 302, 92, 280};
    std::map<int, std::optional<std::string>> before;
    std::map<std::string, std::string> files;
    {
        CompanyArchives arc(inst.prefix);
        ASSERT_TRUE(arc.Read(72, "0001"));
        arc.SetText(72, 44, "X");
        ASSERT_EQ(arc.Write(72), 0);
        for (int a : group) before[a] = arc.Record(a, "0001");
    }
    for (const char* f : {"R760326.BTR", "R760128.BTR"}) files[f] = ReadWholeFile(inst.company / f);

    inst.WriteInput("760-ANA", "");
    inst.WriteInput("RF-QUA", Rf(kCompany, '1', '0', RfValues("30")));
    inst.WriteInput("RF-ALTA", RfAlta(kCompany, "02022019", "600"));
    inst.WriteInput("RF-EROG", RfErog(kCompany, "80012345679", "60"));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst), Line("0001", 'O', kCompany, 'S', kRfSection, "Quadro RF bloccato") +
                              Line("0001", 'O', kCompany, 'S', kAltaSection, "Quadro RF bloccato") +
                              Line("0001", 'O', kCompany, 'S', kErogSection, "Quadro RF bloccato"));
    {
        CompanyArchives arc(inst.prefix);
        for (int a : group) EXPECT_EQ(arc.Record(a, "0001"), before[a]) << "archive " << a;
    }
    // The rows files too: the earlier rows are kept while section RF is locked.
    for (const auto& [f, bytes] : files) EXPECT_EQ(ReadWholeFile(inst.company / f), bytes) << f;
}

TEST_F(RunCases, AValueTheSubjectTypeDoesNotAllowGives15) {
    // Field 460 (column 5196) belongs to entities' returns; on a company's
    // return it is dropped. The RF record, committed before it was met,
    // stays written; the later records of the group are not.
    Installation inst = MakeInstallation("rf-15");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
    std::vector<InputField> fields = RfValues("10");
    fields.push_back(Amount(10390, "999"));
    inst.WriteInput("RF-QUA", Rf(kCompany, '1', '0', fields));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst), Line("0001", 'O', kCompany, 'S', kFront) +
                              Line("0001", 'O', kCompany, 'S', kRfSection,
                                   "Recuperati valori non congruenti con Tipo Redditi"));
    CompanyArchives arc(inst.prefix);
    ASSERT_TRUE(arc.Read(72, "0001"));
    EXPECT_EQ(Amount72(arc, 72, 8874), 101.0);
    for (int a : {63, 302, 92, 280}) EXPECT_FALSE(arc.Read(a, "0001")) << a;
    ASSERT_TRUE(arc.Read(39, "0001"));
    EXPECT_EQ(arc.Area(39).CampoInteger(2954), 0);
}

TEST_F(RunCases, TheSkipMarkTransfersArchive280Only) {
    Installation inst = MakeInstallation("rf-skip");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
    std::vector<InputField> fields = RfValues("10");
    fields.push_back({12928, "x"});
    inst.WriteInput("RF-QUA", Rf(kCompany, '1', '0', fields));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst), Line("0001", 'O', kCompany, 'S', kFront) +
                              Line("0001", 'O', kCompany, 'S', kRfSection));
    CompanyArchives arc(inst.prefix);
    ASSERT_TRUE(arc.Read(280, "0001"));
    EXPECT_EQ(Amount72(arc, 280, 894), 105.0);
    // The RF record and the model record exist as 280's parents, empty.
    ASSERT_TRUE(arc.Read(72, "0001"));
    EXPECT_EQ(Amount72(arc, 72, 8874), 0.0);
    ASSERT_TRUE(arc.Read(39, "0001"));
    EXPECT_EQ(Amount72(arc, 39, 2958), 0.0);
    for (int a : {63, 302, 92}) EXPECT_FALSE(arc.Read(a, "0001")) << a;
}

TEST_F(RunCases, RfRowsOfASecondRunReplaceThoseOfTheFirst) {
    Installation inst = MakeInstallation("rf-rows");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
    inst.WriteInput("RF-ALTA",
                    RfAlta(kCompany, "01012019", "100") + RfAlta(kCompany, "01022019", "200"));
    inst.WriteInput("RF-EROG", RfErog(kCompany, "80012345678", "30"));
    ASSERT_EQ(Run(inst).status, 0);
    EXPECT_EQ(Body(inst), Line("0001", 'O', kCompany, 'S', kFront) +
                              Line("0001", 'O', kCompany, 'S', kAltaSection) +
                              Line("0001", 'O', kCompany, 'S', kAltaSection) +
                              Line("0001", 'O', kCompany, 'S', kErogSection));
    // The return's rows: date or code / amount / origin.
    auto rows = [&](int archive, int text_at, int text_len, int amount_at) {
        CompanyArchives arc(inst.prefix);
        std::vector<std::string> out;
        for (const std::string& rec : arc.Rows(archive, "0001039" + std::to_string(archive))) {
            xfr::archive::ClsRs& rs = arc.Area(archive);
            rs.SetValue(rec);
            std::string text = rs.CampoString(text_at, text_len, false);
            text.erase(text.find_last_not_of(' ') + 1);
            out.push_back(text + "/" +
                          std::to_string(static_cast<long>(rs.CampoDouble(amount_at, 0, true))) +
                          "/" + std::to_string(rs.CampoInteger(archive == 326 ? 148 : 82)));
        }
        return out;
    };
    EXPECT_EQ(rows(326, 52, 8, 68), (std::vector<std::string>{"01012019/100/2", "01022019/200/2"}));
    EXPECT_EQ(rows(128, 44, 11, 66), (std::vector<std::string>{"80012345678/30/1"}));

    // A row the user typed in (origin 0) stays; the transferred ones go.
    {
        CompanyArchives arc(inst.prefix);
        std::vector<std::string> recs = arc.Rows(326, "0001039326");
        ASSERT_FALSE(recs.empty());
        std::string rec = recs.front();
        rec.replace(22, 4, "0009");
        rec[74] = 0;
        ASSERT_EQ(arc.Insert(326, rec), 0);
    }
    inst.WriteInput("760-ANA", "");
    inst.WriteInput("RF-ALTA",
                    RfAlta(kCompany, "01032019", "300") + RfAlta(kCompany, "01042019", "400"));
    inst.WriteInput("RF-EROG", "");
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows(326, 52, 8, 68),
              (std::vector<std::string>{"01012019/100/0", "01032019/300/2", "01042019/400/2"}));
    EXPECT_EQ(rows(128, 44, 11, 66), (std::vector<std::string>{"80012345678/30/1"}));
}

TEST_F(RunCases, AUsersCorrectionOfAnRfFieldSurvivesTheNextTransfer) {
    // Source fields 21 and 23 (columns 161 and 188) go to fields 179 (2404)
    // and 26 (340) of the RF record, both recorded in the forced-data file.
    Installation inst = MakeInstallation("rf-forced");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
    inst.WriteInput("RF-QUA", Rf(kCompany, '1', '0', {Amount(320, "1000"), Amount(374, "2000")}));
    ASSERT_EQ(Run(inst).status, 0);
    const std::string forced = ReadWholeFile(inst.company / "COLORDATA0001.XML");
    ASSERT_NE(forced.find("<TAB072>"), std::string::npos) << forced;
    ASSERT_NE(forced.find("<IP179"), std::string::npos) << forced;
    {
        CompanyArchives arc(inst.prefix);
        ASSERT_TRUE(arc.Read(72, "0001"));
        EXPECT_EQ(Amount72(arc, 72, 2404), 1000.0);
        arc.Area(72).SetCampoDouble(2404, 0, false, 1500.0);
        arc.SetText(72, 42, "X");
        ASSERT_EQ(arc.Write(72), 0);
    }
    inst.WriteInput("760-ANA", "");
    inst.WriteInput("RF-QUA", Rf(kCompany, '1', '0', {Amount(320, "3000"), Amount(374, "4000")}));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Body(inst), Line("0001", 'O', kCompany, 'S', kRfSection));
    CompanyArchives arc(inst.prefix);
    ASSERT_TRUE(arc.Read(72, "0001"));
    EXPECT_EQ(Amount72(arc, 72, 2404), 1500.0) << "the user's correction";
    EXPECT_EQ(Amount72(arc, 72, 340), 4000.0) << "a value the user left alone";
}

TEST_F(RunCases, ShortAndDamagedRfLinesGiveReportLinesNotCrashes) {
    Installation inst = MakeInstallation("rf-bad");
    inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
    // Garbage over the whole data part of a line of each RF file: every
    // record gets its one report line and the run goes to its end.
    auto garbage = [](std::string line) {
        for (std::size_t i = 34; i + 2 < line.size(); ++i)
            line[i] = static_cast<char>((i * 37 + 11) % 256);
        return line;
    };
    inst.WriteInput("RF-QUA", garbage(Rf(kCompany, '1', '0')));
    inst.WriteInput("RF-ALTA", garbage(RfAlta(kCompany, "", "")) + RfAlta(kCompany, "X", "ABC"));
    inst.WriteInput("RF-EROG", garbage(RfErog(kCompany, "", "")));
    Result r = Run(inst);
    EXPECT_EQ(r.status, 0) << r.err;
    // Besides a line per field of the garbage that is no number or no date.
    EXPECT_NE(Body(inst).find("|Importo 'RF-QUA "), std::string::npos);
    const std::string body = RecordLines(Body(inst));
    ASSERT_EQ(body.size(), 5u * 132) << body;
    EXPECT_EQ(body.substr(0, 132), Line("0001", 'O', kCompany, 'S', kFront));
    EXPECT_NE(body.find(kRfSection), std::string::npos);
    EXPECT_NE(body.find(kAltaSection), std::string::npos);
    EXPECT_NE(body.find(kErogSection), std::string::npos);
}

// ---- Stops -------------------------------------------------------------------

TEST_F(RunCases, ACatalogueThatDoesNotLoadStopsTheRunWithOneMessage) {
    struct Case {
        const char* file;
        const char* bytes;  // nullptr: removed
        const char* message;
    } cases[] = {
        {"FIL_760.BTR", nullptr, "FIL_760.BTR non trovato"},
        {"TAB_TCO.BTR", nullptr, "TAB_TCO.BTR non trovato"},
        {"FIL_760.BTR", "garbage", "Errore nel caricamento del file "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.bytes ? " damaged" : " missing"));
        Installation inst = MakeInstallation("catalogue" + std::to_string(n++));
        inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
        const fs::path tables = inst.ArchivesFolder().parent_path() / "TABELLE";
        ASSERT_TRUE(fs::exists(tables / c.file));
        fs::remove(tables / c.file);
        if (c.bytes) std::ofstream(tables / c.file, std::ios::binary) << c.bytes;
        // A run that stops before it creates its report leaves the earlier
        // run's where it was (its summary says it wrote none).
        std::ofstream(inst.log / "IMPOR001.TXT", std::ios::binary) << "an earlier run's report";
        Result r = Run(inst);
        EXPECT_EQ(r.status, 5) << r.err;  // the orderly stop after a fatal message
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Errore sull'archivio"), std::string::npos) << r.err.substr(0, 2000);
        EXPECT_LT(r.err.size(), 2000u) << r.err.substr(0, 2000);
        EXPECT_FALSE(fs::exists(inst.company / "R760001.BTR"));
        EXPECT_EQ(ReadWholeFile(inst.log / "IMPOR001.TXT"), "an earlier run's report");
        EXPECT_NE(r.err.find("xfr760 summary: company 001, input I:\\EXPORT\\, exit status 5 "
                             "(aborted);"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("; report none;"), std::string::npos) << r.err;
    }
}

TEST_F(RunCases, AMissingAccessCodeFileIsNamed) {
    Installation inst = MakeInstallation("accesscode");
    fs::remove(inst.prefix / "usermgmt.ini");
    Result r = Run(inst);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find((inst.prefix / "usermgmt.ini").string() + " non trovato"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Codice di accesso non valido"), std::string::npos) << r.err;
}

TEST_F(RunCases, AMissingInputFolderOrUnmappedDriveIsNamedAndTheHeaderWritten) {
    struct Case {
        const char* folder;
        const char* warning;
        int status;
    } cases[] = {
        {"I:\\EXPORT", "Nessun file da trasferire nella cartella di input I:\\EXPORT\\", 1},
        // there, empty: no input read
        {"I:\\NOPE", "Cartella di input I:\\NOPE\\ non trovata", 1},
        {"Q:\\EXPORT", "Unit\xc3\xa0 Q: non collegata: cartella di input Q:\\EXPORT\\", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Installation inst = MakeInstallation("input" + std::to_string(n++));
        Result r = Run(inst, {{3, c.folder}});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.warning) {
            EXPECT_NE(r.err.find(std::string("xfr760 warning: ") + c.warning), std::string::npos)
                << r.err;
        } else {
            EXPECT_EQ(xfr::testing::WithoutSummary(r.err), "");
        }
        // The report header, as for an empty folder.
        EXPECT_EQ(Body(inst), "");
    }
}

// ---- Archives that cannot be used ---------------------------------------------

// The lines of `text` that start with `prefix`, each with the line after it
// (an archive error is two lines: the archive, then operation and status).
std::vector<std::string> MessagePairs(const std::string& text, const std::string& prefix) {
    std::vector<std::string> pairs;
    std::size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : text.find('\n', end + 1);
        if (end == std::string::npos) end = text.size();
        pairs.push_back(text.substr(at, end - at));
        at = end;
    }
    return pairs;
}

TEST_F(RunCases, AnArchiveThatCannotBeUsedShowsEachErrorOnce) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
    } cases[] = {
        {"cut in half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
        {"bad header",
         [](const fs::path& f) {
             std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
             io.write(std::string(100, 'Z').data(), 100);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst = MakeInstallation("unusable" + std::to_string(n++));
        // Four entities; in the long mode a firm of 300, where a message per
        // call would make hundreds of thousands of lines.
        std::vector<std::string> codes = {kEntity, kEntity2, "83007040922", "83007040963"};
        for (int i = 0; xfr::testing::LongMode() && i < 296; ++i) {
            codes.push_back(WithCheckDigit("840" + std::to_string(1000000 + i)));
        }
        std::string front, rg;
        for (const std::string& code : codes) {
            front += FrontPage(code, '1', '1');
            rg += Rg(code, '1', {Amount(318, "1000")});
        }
        inst.WriteInput("760-ANA", front);
        ASSERT_EQ(Run(inst).status, 0);
        const fs::path returns = inst.company / "R760001.BTR";
        for (const char* side : {"-wal", "-shm"}) fs::remove(returns.string() + side);
        c.damage(returns);

        inst.WriteInput("RG-ENTI", rg);
        Result r = Run(inst);
        // One message per archive and kind of error, not one per call of
        // every record (thousands of lines before).
        const auto pairs = MessagePairs(r.err, "xfr760 warning: Errore sull'archivio");
        EXPECT_GE(pairs.size(), 1u) << r.err;
        EXPECT_LE(pairs.size(), 4u) << r.err.substr(0, 4000);
        std::set<std::string> distinct(pairs.begin(), pairs.end());
        EXPECT_EQ(distinct.size(), pairs.size()) << r.err.substr(0, 4000);
        EXPECT_LT(r.err.size(), 4000u) << r.err.substr(0, 4000);
        EXPECT_LT(r.status, 128) << "no crash";
        // Every record still gets its line.
        const std::string body = Body(inst);
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = body.find("\r\n", at)) != std::string::npos; at += 2)
            ++lines;
        EXPECT_GE(lines, 4u) << body;
    }
}

// ---- Free space --------------------------------------------------------------

TEST_F(RunCases, TooLittleFreeSpaceStopsTheRunBeforeItWritesAnything) {
    // The company folder on a small disk of its own, filled to what each case
    // leaves free.
    struct Case {
        const char* what;
        std::uint64_t leave;
        bool nospace_file;  // CFG\NOSPACE.INI switches the check off
        bool stops;
    } cases[] = {
        {"almost nothing free", 16 * 1024, false, true},
        {"less than 2 MB free", 1024 * 1024, false, false},
        {"almost nothing free, check off", 16 * 1024, true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Installation inst = MakeInstallation("space" + std::to_string(n++));
        inst.WriteInput("760-ANA", FrontPage(kCompany, '1', '0'));
        ASSERT_EQ(Run(inst).status, 0);
        std::ofstream(inst.log / "IMPOR001.TXT", std::ios::binary) << "an earlier run's report";
        if (c.nospace_file) {
            std::ofstream(inst.ArchivesFolder() / "CFG" / "NOSPACE.INI") << "";
        }
        xfr::testing::SmallDisk disk(inst.company, 4 * 1024 * 1024);
        if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
        disk.FillLeaving(c.leave);
        const std::string returns_before = ReadWholeFile(inst.company / "R760001.BTR");

        inst.WriteInput("760-ANA", FrontPage(kCompany2, '1', '0'));
        Result r = Run(inst);
        const std::string none = "Lo spazio libero sul disco X: \xc3\xa8 quasi esaurito.";
        const std::string low = "Sul disco X: restano ";
        const std::string stop = "Trasferimento non eseguito: spazio libero insufficiente";
        auto count = [&](const std::string& text) {
            std::size_t k = 0;
            for (std::size_t at = 0; (at = r.err.find(text, at)) != std::string::npos; ++at) ++k;
            return k;
        };
        if (c.stops) {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(count(none), 1u) << r.err;
            EXPECT_EQ(count(low), 1u) << r.err;
            EXPECT_EQ(count(stop), 1u) << r.err;
            // Nothing written: the returns as they were, no report of its
            // own (the earlier run's stays).
            EXPECT_EQ(ReadWholeFile(inst.company / "R760001.BTR"), returns_before);
            EXPECT_EQ(ReadWholeFile(inst.log / "IMPOR001.TXT"), "an earlier run's report");
        } else if (!c.nospace_file) {
            // A warning, once, however many records are written.
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(count(none), 0u) << r.err;
            EXPECT_EQ(count(low), 1u) << r.err;
            EXPECT_EQ(count(stop), 0u) << r.err;
            EXPECT_EQ(Body(inst), Line("0002", 'O', kCompany2, 'S', kFront));
        } else {
            EXPECT_EQ(count(none) + count(low) + count(stop), 0u) << r.err;
        }
    }
}

}  // namespace
