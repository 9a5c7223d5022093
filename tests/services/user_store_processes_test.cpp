// The user-management store shared by real processes: entries of a killed
// process, the exclusive program lock between two processes, concurrent
// temporary users; and what the store keeps of passwords.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/system.hpp"
#include "services/child_process.hpp"
#include "services/user_link_fixture.hpp"

namespace xfr::services::test {
namespace {

namespace fs = std::filesystem;

class StoreProcessesTest : public UserLinkTest {
  protected:
    StoreProcessesTest() {
        std::ofstream(prefix.DriveX() / "R" / "DrvUte.ini") << "[Drive]\r\nDbUtenti=X:\r\n";
    }

    // A link of its own for a child process (its own message table).
    struct ChildLink {
        platform::CapturingMessageSink sink;
        MessageTable messages{sink};
        std::unique_ptr<UserLink> link;
    };
    std::unique_ptr<ChildLink> NewChildLink() {
        auto c = std::make_unique<ChildLink>();
        UserLinkEnvironment env = Env();
        env.messages = &c->messages;
        env.set_archive_drive = nullptr;
        env.timing_enabled = nullptr;
        c->link = std::make_unique<UserLink>(std::move(env));
        return c;
    }
};

TEST_F(StoreProcessesTest, EntriesOfAKilledProcessAreCleared) {
    Child child([this](Child& self) {
        auto c = NewChildLink();
        bool ok = c->link->InitUserManagement("X:\\R") &&
                  c->link->SignInForTransfer(4, 1, "XFRCONT") && c->link->LockWholeProgram();
        self.Say(ok ? std::to_string(c->link->UserNumber()) : "failed");
        self.Hear();  // until killed
    });
    ASSERT_EQ(child.Hear(), "1");

    auto store = OpenStore();
    auto running = store->Running();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].process.pid, child.Pid());
    EXPECT_TRUE(running[0].alive);
    ASSERT_TRUE(store->LockOf("7602020"));
    EXPECT_EQ(platform::ReadFileBytes(StoreFolder() / "7602020.lck").value_or(""), "TEMP001\r\n");

    // While it runs with the exclusive lock nobody else signs in.
    {
        UserLink link(Env());
        ASSERT_TRUE(link.InitUserManagement("X:\\R"));
        EXPECT_FALSE(link.SignInForTransfer(4, 1, "XFRCONT"));
        ASSERT_EQ(sink.shown.size(), 1u);
        EXPECT_EQ(sink.shown[0].text,
                  "E' in corso un'operazione esclusiva sugli archivi dall'utente: TEMP001");
        EXPECT_EQ(link.UserNumber(), 0);
    }

    child.Kill();
    running = store->Running();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_FALSE(running[0].alive);
    auto cleared = store->ClearStale();
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->running, 1);
    EXPECT_EQ(cleared->locks, 1);
    EXPECT_EQ(cleared->temporary_users, 1);  // the child's; ours is alive
    EXPECT_TRUE(store->Running().empty());
    EXPECT_TRUE(store->Locks().empty());
    EXPECT_FALSE(fs::exists(StoreFolder() / "7602020.lck"));
    EXPECT_FALSE(store->UserByNumber(1));

    // The next sign-in goes through.
    sink.shown.clear();
    UserLink link(Env());
    ASSERT_TRUE(link.InitUserManagement("X:\\R"));
    EXPECT_TRUE(link.SignInForTransfer(4, 1, "XFRCONT"));
    EXPECT_TRUE(sink.shown.empty());
    link.EndUserProgram();
}

TEST_F(StoreProcessesTest, ExclusiveLockBetweenTwoProcesses) {
    // This process runs the program.
    UserLink mine(Env());
    ASSERT_TRUE(mine.InitUserManagement("X:\\R"));
    ASSERT_TRUE(mine.SignInForTransfer(4, 1, "XFRCONT"));

    Child child([this](Child& self) {
        auto c = NewChildLink();
        if (!c->link->SignInByNumber(5, 4, 1, true)) {
            self.Say("sign-in failed");
            return;
        }
        // Another user runs the program: refused.
        self.Say(c->link->LockWholeProgram() ? "locked" : "refused");
        self.Hear();
        self.Say(c->link->LockWholeProgram() ? "locked" : "refused");
        self.Hear();
        c->link->UnlockWholeProgram();
        self.Say("unlocked");
        self.Hear();
    });
    EXPECT_EQ(child.Hear(), "refused");
    mine.EndUserProgram();
    child.Say("again");
    EXPECT_EQ(child.Hear(), "locked");

    // Now this process is refused both the lock and the sign-in.
    EXPECT_FALSE(mine.LockWholeProgram());
    UserLink second(Env());
    ASSERT_TRUE(second.InitUserManagement("X:\\R"));
    sink.shown.clear();
    EXPECT_FALSE(second.SignInForTransfer(4, 1, "XFRCONT"));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text,
              "E' in corso un'operazione esclusiva sugli archivi dall'utente: MARIO");

    child.Say("unlock");
    EXPECT_EQ(child.Hear(), "unlocked");
    EXPECT_FALSE(fs::exists(StoreFolder() / "7602020.lck"));
    UserLink third(Env());
    ASSERT_TRUE(third.InitUserManagement("X:\\R"));
    EXPECT_TRUE(third.SignInForTransfer(4, 1, "XFRCONT"));
    // Held by this process, the lock is granted although this process runs
    // the program itself.
    EXPECT_TRUE(third.LockWholeProgram());
    third.UnlockWholeProgram();
    third.EndUserProgram();
    child.Say("end");
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(StoreProcessesTest, ConcurrentSignInsGetDistinctTemporaryUsers) {
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 4; ++i) {
        children.push_back(std::make_unique<Child>([this](Child& self) {
            self.Hear();  // start together
            auto c = NewChildLink();
            bool ok =
                c->link->InitUserManagement("X:\\R") && c->link->SignInForTransfer(4, 1, "XFRCONT");
            self.Say(ok ? std::to_string(c->link->UserNumber()) : "failed");
            self.Hear();
            c->link->EndUserProgram();
        }));
    }
    for (auto& c : children) c->Say("go");
    std::set<std::string> numbers;
    for (auto& c : children) numbers.insert(c->Hear());
    EXPECT_EQ(numbers, (std::set<std::string>{"1", "2", "3", "4"}));  // 5 is MARIO
    EXPECT_EQ(OpenStore()->Running().size(), 4u);
    for (auto& c : children) c->Say("end");
    for (auto& c : children) EXPECT_EQ(c->Wait(), 0);
    auto store = OpenStore();
    EXPECT_TRUE(store->Running().empty());
    ASSERT_EQ(store->Users().size(), 1u);  // the temporary users went with their programs
}

TEST_F(UserLinkTest, PasswordsAndTheAccessCodeAreKeptOnlyAsHashes) {
    auto store = OpenStore();
    ASSERT_TRUE(store->SetPassword(5, "S3greto!lungo"));
    const auto self = ProcessIdentity::Current();
    EXPECT_TRUE(store->VerifyLogin("mario", "S3greto!lungo", self));
    EXPECT_FALSE(store->VerifyLogin("MARIO", "s3greto!lungo", self));
    EXPECT_FALSE(store->VerifyLogin("NESSUNO", "S3greto!lungo", self));
    EXPECT_EQ(store->LastError(), "Utente o password non validi");
    store.reset();
    std::string bytes = platform::ReadFileBytes(StoreFolder() / kUserStoreFile).value_or("");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("S3greto!lungo"), std::string::npos);
    EXPECT_EQ(bytes.find(kCode), std::string::npos);

    // A temporary user signs in only the process that asked for it.
    store = OpenStore();
    auto temp = store->NewTemporaryUser(76020, self);
    ASSERT_TRUE(temp);
    ProcessIdentity other = self;
    other.pid = self.pid + 1;
    EXPECT_FALSE(store->VerifyLogin(temp->name, temp->name, other));
    EXPECT_TRUE(store->VerifyLogin(temp->name, temp->name, self));
    EXPECT_FALSE(store->SetPassword(temp->number, "x"));  // no passwords for them
}

// Each hash carries the cost it was made with: a store made at a higher cost
// (as stores were before the cost was lowered) still verifies its access code
// and passwords, hashes its passwords at its own cost, and hashes temporary
// users (whose password is their name) at no more than the temporary cost.
TEST_F(UserLinkTest, HashesCarryTheirCost) {
    const fs::path folder = prefix.DriveX() / "COSTLY";
    const HashCost costly{5, std::size_t{16} << 20};
    std::string error;
    auto store = UserStore::Create(folder, kCode, &error, costly);
    ASSERT_TRUE(store) << error;
    StoredProgram p;
    p.code = "760";
    p.year = "2020";
    p.id = 76020;
    p.name = "Redditi 2020";
    ASSERT_TRUE(store->AddProgram(p));
    StoredUser mario;
    mario.number = 5;
    mario.name = "MARIO";
    ASSERT_TRUE(store->AddUser(mario));
    ASSERT_TRUE(store->SetPassword(5, "S3greto!lungo"));
    const auto self = ProcessIdentity::Current();
    auto temp = store->NewTemporaryUser(76020, self);
    ASSERT_TRUE(temp);
    store.reset();

    store = UserStore::Open(folder, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_TRUE(store->CheckAccessCode(kCode));
    EXPECT_FALSE(store->CheckAccessCode("000000"));
    EXPECT_TRUE(store->VerifyLogin("MARIO", "S3greto!lungo", self));
    EXPECT_TRUE(store->VerifyLogin(temp->name, temp->name, self));
    store.reset();

    const std::string bytes = platform::ReadFileBytes(folder / kUserStoreFile).value_or("");
    const HashCost temporary = TemporaryUserHashCost();
    const std::string temp_cost = "$argon2id$v=19$m=" + std::to_string(temporary.mem >> 10) +
                                  ",t=" + std::to_string(std::min(temporary.ops, costly.ops));
    // The access code and MARIO's password at the store's cost, the temporary user at its own.
    std::size_t at = 0, costly_hashes = 0;
    while ((at = bytes.find("$argon2id$v=19$m=16384,t=5,p=1$", at)) != std::string::npos) {
        ++costly_hashes;
        ++at;
    }
    EXPECT_EQ(costly_hashes, 2u);
    EXPECT_NE(bytes.find(temp_cost + ",p=1$"), std::string::npos) << temp_cost;
    EXPECT_LT(temporary.mem, costly.mem);
}

TEST_F(UserLinkTest, TemporaryUsersStopAtNinetyNine) {
    auto store = OpenStore();
    const auto self = ProcessIdentity::Current();
    for (int i = 1; i <= 98; ++i) ASSERT_TRUE(store->NewTemporaryUser(76020, self)) << i;
    EXPECT_FALSE(store->NewTemporaryUser(76020, self));
    EXPECT_EQ(store->LastError(), "Numero utenti superiore a 99");
    EXPECT_FALSE(store->NewTemporaryUser(99999, self));  // unknown program Id
}

}  // namespace
}  // namespace xfr::services::test

namespace xfr::services::test {
namespace {

TEST_F(UserLinkTest, ProgramKeysNameNoFileOutsideTheStore) {
    auto store = OpenStore();
    const fs::path outside = prefix.DriveX() / "victim.lck";
    std::ofstream(outside) << "keep";
    for (const char* code : {"../victim", "..\\victim", "X:", ".hidden", ""}) {
        SCOPED_TRACE(code);
        StoredProgram p;
        p.code = code;
        p.id = 99;
        EXPECT_FALSE(store->AddProgram(p));
    }
    EXPECT_FALSE(store->ReleaseStaleLocks("../victim"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(store->ReleaseStaleLocks("7602020"));
}

}  // namespace
}  // namespace xfr::services::test
