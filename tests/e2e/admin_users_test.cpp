// xfr760-admin users on a throw-away installation: a store set up from
// nothing is one the run signs in to; passwords come from standard input and
// appear nowhere; running programs of killed processes are shown as stale
// and cleared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/spawn.hpp"
#include "platform/message_box.hpp"
#include "run/startup_fixture.hpp"
#include "services/child_process.hpp"
#include "services/message_table.hpp"
#include "services/user_component.hpp"
#include "services/user_link.hpp"
#include "services/user_store.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using xfr::testing::ReadWholeFile;
using xfr::testing::TempPrefix;

using Result = xfr::testing::SpawnResult;

// Each test gets its own TempPrefix, so every test starts from an empty installation, and Run
// drives the real xfr760-admin users command against that prefix.
class AdminUsers : public ::testing::Test {
  protected:
    // Builds the command line "xfr760-admin users" followed by `args`, and feeds `input` to the
    // program as its standard input; the passwd cases rely on this.
    Result Run(const std::vector<std::string>& args, const std::string& input = "") {
        std::vector<std::string> argv = {XFR760_BINARY_DIR "/bin/xfr760-admin", "users"};
        argv.insert(argv.end(), args.begin(), args.end());
        // The child sees only these three variables, and both XFR760_PREFIX and HOME point at the
        // temporary prefix, so the tool cannot reach a real installation or the user's home.
        const std::map<std::string, std::string> env = {{"XFR760_PREFIX", prefix.Path().string()},
                                                        {"HOME", prefix.Path().string()},
                                                        {"PATH", "/usr/bin:/bin"}};
        return xfr::testing::SpawnProgram(prefix.Path(), argv, env, {}, &input);
    }

    // The folder the tests name as "X:\\R" on the command line; the assertions on the store file
    // and lock files look here.
    fs::path Store() const { return prefix.DriveX() / "R"; }

    TempPrefix prefix;
};

TEST_F(AdminUsers, SampleInstallationFromNothingSignsTheRunIn) {
    // The arguments are the store path, its drive and its folder.
    Result r = Run({"setup-sample", "X:\\R", "X:", "R"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(Store() / xfr::services::kUserStoreFile));
    // The access-code file sits at the prefix root, not in the store; masking with perms::all
    // keeps only the permission bits, so the check requires exactly owner read and write.
    const fs::path code_file = prefix.Path() / "usermgmt.ini";
    ASSERT_TRUE(fs::exists(code_file));
    EXPECT_EQ(fs::status(code_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    xfr::platform::Installation inst(prefix.Path());
    const std::string code = xfr::services::ReadAccessCode(inst);
    // The code has six characters and must not appear on standard output.
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(r.out.find(code), std::string::npos);
    // Run again: nothing breaks, the code stays.
    ASSERT_EQ(Run({"setup-sample", "X:\\R", "X:", "R"}).status, 0);
    // A second setup-sample must succeed and keep the first code rather than generate a new one.
    EXPECT_EQ(xfr::services::ReadAccessCode(inst), code);

    r = Run({"list-programs", "X:\\R"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each program row is tab-separated and starts with the program name followed by "Id=".
    EXPECT_NE(r.out.find("7602020\tId=7602020\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("7602019\tId=7602019\t"), std::string::npos);
    EXPECT_NE(r.out.find("QSBD\tId=16\t"), std::string::npos);
    EXPECT_NE(r.out.find("CompletePath=\\R\\2020\\760-2020"), std::string::npos);

    // Both sign-ins of the run work on that store.
    xfr::platform::CapturingMessageSink sink;
    xfr::services::MessageTable messages(sink);
    // Builds a fresh environment on each call, because the by-number sign-in moves its copy into
    // the UserLink.
    auto env = [&] {
        xfr::services::UserLinkEnvironment e;
        e.installation = inst;
        e.messages = &messages;
        e.access_code = code;
        return e;
    };
    xfr::services::UserLink temp(env());
    ASSERT_TRUE(temp.InitUserManagement("X:\\R"));
    ASSERT_TRUE(temp.SignInForTransfer(4, 1, "XFRCONT"));
    EXPECT_TRUE(temp.MayUseCompanyFolder("001", 4, 1, true));
    ASSERT_TRUE(temp.ProgramRecord(16, 0));
    temp.EndUserProgram();

    // The store gets a DrvUte.ini whose DbUtenti entry is X:, with CR LF line ends, before the
    // by-number sign-in; the test then expects ArchiveDrive() to report "X:".
    std::ofstream(Store() / "DrvUte.ini") << "[Drive]\r\nDbUtenti=X:\r\n";
    auto by_number = env();
    by_number.current_folder = "X:\\R\\BIN";
    xfr::services::UserLink user(std::move(by_number));
    ASSERT_TRUE(user.SignInByNumber(1, 4, 1, true));
    EXPECT_EQ(user.ArchiveDrive(), "X:");
    EXPECT_TRUE(user.MayUseCompanyFolder("002", 4, 1, true));
    // Neither sign-in may have shown any message.
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(AdminUsers, UsersAndPasswordsFromStandardInput) {
    // The second add-user reuses number 7, so it must fail with status 1 and the "Utente non
    // inserito" text.
    ASSERT_EQ(Run({"create", "X:\\R"}).status, 0);
    Result r = Run({"add-user", "X:\\R", "7", "ANNA", "--alias", "Anna B."});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"add-user", "X:\\R", "7", "OTHER"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Utente non inserito"), std::string::npos) << r.err;

    // The password arrives only on standard input, ending in a newline; it must then be absent
    // from the tool's output and from the bytes of the store file.
    const std::string password = "pw-Segreta-42";
    r = Run({"passwd", "X:\\R", "7"}, password + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ((r.out + r.err).find(password), std::string::npos);
    EXPECT_EQ(ReadWholeFile(Store() / xfr::services::kUserStoreFile).find(password),
              std::string::npos);
    std::string error;
    auto store = xfr::services::UserStore::Open(Store(), &error);
    ASSERT_TRUE(store) << error;
    const auto self = xfr::services::ProcessIdentity::Current();
    EXPECT_TRUE(store->VerifyLogin("ANNA", password, self));
    // A password that differs only in the case of one letter is refused, so the check is
    // case-sensitive.
    EXPECT_FALSE(store->VerifyLogin("ANNA", "pw-segreta-42", self));

    r = Run({"list-users", "X:\\R"});
    // The last column says whether a password is set ("password" here, "no-password" for a user
    // without one).
    EXPECT_EQ(r.out, "7\tANNA\tAnna B.\tpassword\n");

    // Status 1 marks a failure while running; status 2 marks wrong use of the command line, such
    // as a password given as an argument or an unknown subcommand.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
    };
    const std::vector<Case> errors = {
        {{"passwd", "X:\\R", "8"}, "x\n", 1},     // no such user
        {{"passwd", "X:\\R", "7"}, "", 1},        // nothing on standard input
        {{"passwd", "X:\\R", "7", "pw"}, "", 2},  // never on the command line
        {{"list-users", "X:\\NOSTORE"}, "", 1},
        {{"list-users", "Q:\\R"}, "", 1},  // unmapped drive
        {{"create", "X:\\R"}, "", 1},      // exists already
        {{"grant", "X:\\R", "7", "NOPROG"}, "", 1},
        {{"frobnicate", "X:\\R"}, "", 2},
    };
    for (const Case& c : errors) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        EXPECT_EQ(Run(c.args, c.input).status, c.status);
    }
    // None of the failed commands above may have changed Anna's password.
    EXPECT_TRUE(store->VerifyLogin("ANNA", password, self));  // unchanged
}

TEST_F(AdminUsers, StaleRunningProgramsAreShownAndCleared) {
    ASSERT_EQ(Run({"setup-sample", "X:\\R", "X:", "R"}).status, 0);
    xfr::platform::Installation inst(prefix.Path());
    const std::string code = xfr::services::ReadAccessCode(inst);
    // The sign-in and the whole-program lock happen in a separate process that the test can kill.
    // After saying "running", the child waits on Hear, so it stays signed in and keeps its lock
    // until Kill.
    xfr::services::test::Child child([&](xfr::services::test::Child& self) {
        xfr::platform::CapturingMessageSink sink;
        xfr::services::MessageTable messages(sink);
        xfr::services::UserLinkEnvironment e;
        e.installation = inst;
        e.messages = &messages;
        e.access_code = code;
        xfr::services::UserLink link(std::move(e));
        bool ok = link.InitUserManagement("X:\\R") && link.SignInForTransfer(4, 1, "XFRCONT") &&
                  link.LockWholeProgram();
        self.Say(ok ? "running" : "failed");
        self.Hear();
    });
    // Waiting for "running" ensures that the running and lock rows exist before they are listed.
    ASSERT_EQ(child.Hear(), "running");
    Result r = Run({"running", "X:\\R"});
    // Both rows name program 7602020 and the temporary user TEMP002; while the child lives they
    // end in "alive".
    EXPECT_NE(r.out.find("running\t7602020\t2\tTEMP002\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lock\t7602020\t2\tTEMP002\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\talive\n"), std::string::npos);

    // Once the owning process is gone, its rows must show as stale instead of alive.
    child.Kill();
    r = Run({"running", "X:\\R"});
    EXPECT_EQ(r.out.find("\talive\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\tstale\n"), std::string::npos);
    r = Run({"clear-stale", "X:\\R"});
    ASSERT_EQ(r.status, 0) << r.err;
    // One running entry, one temporary user and one lock are cleared. Afterwards the lock file is
    // gone and only user 1 of the sample remains.
    EXPECT_EQ(r.out, "cleared 1 running, 1 temporary users, 1 locks\n");
    EXPECT_EQ(Run({"running", "X:\\R"}).out, "");
    EXPECT_FALSE(fs::exists(Store() / "7602020.lck"));
    EXPECT_EQ(Run({"list-users", "X:\\R"}).out, "1\tUTENTE\tUTENTE\tno-password\n");
}

}  // namespace
