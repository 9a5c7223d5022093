// The run's sign-in and table update: the archive drive the sign-in puts in
// place is the one the table update writes to; a refused sign-in ends the run
// before any table is touched; the orderly stop ends the program in the user
// management.
#include "run/run_sign_in.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/ini.hpp"
#include "services/child_process.hpp"
#include "services/user_link_fixture.hpp"

namespace xfr::services::test {
namespace {

namespace fs = std::filesystem;

class RunSignInTest : public UserLinkTest {
  protected:
    RunSignInTest() {
        // Writes the valid access code into the installation so the sign-in's initialisation
        // succeeds; WrongAccessCodeStopsTheProgram overwrites it with a wrong one.
        EXPECT_TRUE(WriteAccessCode(inst, kCode));
        // Points the DbUtenti entry at X:, the program's own drive, where the user database is
        // looked up.
        std::ofstream(prefix.DriveX() / "R" / "DrvUte.ini") << "[Drive]\r\nDbUtenti=X:\r\n";
        // The program's drive X: holds the setup; its archives are on Y:.
        const fs::path year = prefix.DriveX() / "R/2020/760-2020";
        fs::create_directories(year / "SETUP");
        // Build 2 here and no ArcVer.Ini on Y: means the program build is higher (a missing
        // version file counts as 0), so the first sign-in always triggers the table copy.
        std::ofstream(year / "LASTVER.INI") << "[APPLICATION]\r\nVERSION=1.2\r\nBUILD=2\r\n";
        // One table, TAB.BTR; the element is named T, and the table update accepts it because only
        // the VALUE attribute matters.
        std::ofstream(year / "SETUP/Setup.Xml")
            << "<Files><Tables><T VALUE=\"TAB.BTR\"/></Tables></Files>";
        std::ofstream(year / "SETUP/TAB.BTR") << "table";
    }

    // Rebuilds the run state from a command line; the archive drive starts as the one in the
    // options, so the tests can see the sign-in replace it with Y:.
    void Options(const std::string& command_line) {
        state.args = run::SplitCommandLine(command_line, 10);
        state.options = run::MakeRunOptions(state.args);
        state.archive_drive = state.options.ArchiveDrive;
    }

    // Y: as mapped under the prefix's dosdevices folder; the table copy and ArcVer.Ini must land
    // here, not on X:.
    fs::path YearOnY() const { return prefix.Path() / "dosdevices/y:/R/2020/760-2020"; }
};

// Without a trailing user number the sign-in takes a temporary user, expected to be number 1.
TEST_F(RunSignInTest, TemporaryUserThenTablesOnTheProgramsDrives) {
    Options("C X X:\\IN 1 0 0 0 0");
    UserLink link(run::MakeUserLinkEnvironment(state, "X:\\R\\BIN"));
    ASSERT_EQ(run::SignInAndUpdateTables(state, link), run::SignInOutcome::kReady);
    EXPECT_TRUE(sink.shown.empty());
    EXPECT_EQ(state.current_user, 1);
    EXPECT_EQ(state.archive_drive, "Y:");
    EXPECT_EQ(xfr::testing::ReadWholeFile(YearOnY() / "TABELLE/TAB.BTR"), "table");
    EXPECT_EQ(platform::ReadProfileString(YearOnY() / "ARCHIVI/ArcVer.Ini", "ARCHIVE", "BUILD"),
              "2");
    EXPECT_TRUE(fs::exists(YearOnY() / "ARCHIVI/LOG/COPYTAB.LOG"));
    // The copy took the program lock and let it go, but the temporary user stays registered as
    // running until the stop.
    auto store = OpenStore();
    EXPECT_TRUE(store->Locks().empty());  // released after the copy
    EXPECT_EQ(store->Running().size(), 1u);

    // The orderly stop makes the end-of-program call.
    state.abort();
    EXPECT_TRUE(store->Running().empty());
}

TEST_F(RunSignInTest, ByNumber) {
    // The trailing 5 signs in that user by number; unlike the temporary user it leaves no running
    // entry.
    Options("C X X:\\IN 1 0 0 0 0 5");
    UserLink link(run::MakeUserLinkEnvironment(state, "X:\\R\\BIN"));
    ASSERT_EQ(run::SignInAndUpdateTables(state, link), run::SignInOutcome::kReady);
    EXPECT_EQ(state.current_user, 5);
    EXPECT_EQ(state.archive_drive, "Y:");
    EXPECT_TRUE(fs::exists(YearOnY() / "TABELLE/TAB.BTR"));
    EXPECT_TRUE(OpenStore()->Running().empty());

    // An unknown number is refused and current_user falls back to 0.
    Options("C X X:\\IN 1 0 0 0 0 77");  // no such user
    UserLink unknown(run::MakeUserLinkEnvironment(state, "X:\\R\\BIN"));
    EXPECT_EQ(run::SignInAndUpdateTables(state, unknown), run::SignInOutcome::kRefused);
    EXPECT_EQ(state.current_user, 0);
}

TEST_F(RunSignInTest, RefusedSignInTouchesNoTable) {
    // A second process signs in user 5 and locks the whole program, then blocks on Hear so the
    // lock stays held until "end".
    Child holder([this](Child& self) {
        platform::CapturingMessageSink child_sink;
        MessageTable child_messages(child_sink);
        UserLinkEnvironment env = Env();
        env.messages = &child_messages;
        // Left null so the holder never changes the archive drive.
        env.set_archive_drive = nullptr;
        UserLink link(std::move(env));
        bool ok = link.SignInByNumber(5, 4, 1, true) && link.LockWholeProgram();
        self.Say(ok ? "locked" : "failed");
        self.Hear();
    });
    ASSERT_EQ(holder.Hear(), "locked");
    Options("C X X:\\IN 1 0 0 0 0");
    UserLink link(run::MakeUserLinkEnvironment(state, "X:\\R\\BIN"));
    EXPECT_EQ(run::SignInAndUpdateTables(state, link), run::SignInOutcome::kRefused);
    EXPECT_EQ(state.current_user, 0);
    // The refusal comes before any copy, so the tables folder stays empty; the one message names
    // the user holding the lock.
    EXPECT_FALSE(fs::exists(YearOnY() / "TABELLE/TAB.BTR"));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text,
              "E' in corso un'operazione esclusiva sugli archivi dall'utente: MARIO");
    holder.Say("end");
    EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(RunSignInTest, WrongAccessCodeStopsTheProgram) {
    // A wrong code makes the initialisation fail: the outcome is kStopped and the abort callback
    // runs once.
    ASSERT_TRUE(WriteAccessCode(inst, "111111"));
    Options("C X X:\\IN 1 0 0 0 0");
    UserLink link(run::MakeUserLinkEnvironment(state, "X:\\R\\BIN"));
    EXPECT_EQ(run::SignInAndUpdateTables(state, link), run::SignInOutcome::kStopped);
    EXPECT_EQ(aborts, 1);
    ASSERT_FALSE(sink.shown.empty());
    EXPECT_EQ(sink.shown[0].text,
              "Errore chiamata RadadevuZazera.Initialize\r\n(Codice di accesso non valido)");
    // The code itself is never shown.
    for (const auto& s : sink.shown) EXPECT_EQ(s.text.find("111111"), std::string::npos);
}

}  // namespace
}  // namespace xfr::services::test
