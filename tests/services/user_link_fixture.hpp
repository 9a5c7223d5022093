/*
 * Sets up a disposable installation for the user-link tests, and a component double that can be
 * steered. The constructor creates the Y: drive folder and X:\R\BIN. It fills a new store in X:\R
 * with two years of program 760, the shared QSBD program and user 5 with its grants. It then gives
 * the run state the R paths and archive drive X:. Env() wires the link's callbacks back to that
 * run state and to timing_log, and it can install a factory that builds a RecordingComponent over
 * the real store component.
 */
#pragma once
// A throw-away installation with a user-management store on X:\R, a run
// state whose work files and archive drive the link uses, and a component
// that records the calls made to it and can be told to fail some of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "run/run_state.hpp"
#include "run/startup.hpp"
#include "run/startup_fixture.hpp"
#include "services/user_component.hpp"
#include "services/user_link.hpp"
#include "services/user_store.hpp"

namespace xfr::services::test {

// The access code the store is created with and that Env() hands to the link; an environment with
// any other code fails at Initialize.
inline constexpr const char* kCode = "482913";
// The lowest hash cost keeps the tests quick; installations use
// DefaultHashCost().
inline HashCost QuickHash() { return {1, 8192}; }

// Forwards every call to the store's component, recording its name; a call
// named in `fail` answers as a failure instead.
class RecordingComponent : public UserComponent {
  public:
    explicit RecordingComponent(platform::Installation inst) : inner_(std::move(inst)) {}

    // Method names in call order. A call set to fail is still appended, so the last entry shows
    // where a sign-in stopped.
    std::vector<std::string> calls;
    // Names are compared whole with the literals passed to Rec. A failing call never reaches
    // inner_, so nothing it would change in the store is changed.
    std::set<std::string> fail;
    bool start_call_error = false;  // the out-argument of a failed StartProgram

    // Every override has this shape: Rec first, and the inner call only when Rec allows it, since
    // && and ?: skip their right-hand side.
    bool Initialize(const std::string& c, const std::string& p) override {
        return Rec("Initialize") && inner_.Initialize(c, p);
    }
    std::optional<ProgramCollection> GetAllPrograms() override {
        if (!Rec("GetAllPrograms")) return std::nullopt;
        return inner_.GetAllPrograms();
    }
    std::string NewUserTemp(int32_t& id) override {
        return Rec("NewUserTemp") ? inner_.NewUserTemp(id) : std::string();
    }
    bool Login(const std::string& u, const std::string& p) override {
        return Rec("Login") && inner_.Login(u, p);
    }
    std::optional<UserObject> CurrentUser() override {
        if (!Rec("CurrentUser")) return std::nullopt;
        return inner_.CurrentUser();
    }
    std::optional<UserObject> GetUserByNumber(int n) override {
        if (!Rec("GetUserByNumber")) return std::nullopt;
        return inner_.GetUserByNumber(n);
    }
    std::string GetAlias(int n) override { return Rec("GetAlias") ? inner_.GetAlias(n) : ""; }
    std::optional<ProgramCollection> GetUserPrograms(int n) override {
        if (!Rec("GetUserPrograms")) return std::nullopt;
        return inner_.GetUserPrograms(n);
    }
    std::optional<ProgramObject> GetUnknownProgram(const std::string& k) override {
        if (!Rec("GetUnknownProgram")) return std::nullopt;
        return inner_.GetUnknownProgram(k);
    }
    int GetUserBrightness(const std::string& n) override {
        // A failed brightness call answers -9999; the brightness test then expects a warning and a
        // stored brightness of 0.
        return Rec("GetUserBrightness") ? inner_.GetUserBrightness(n) : -9999;
    }
    bool GetUserResizeGrid(const std::string& n) override {
        return Rec("GetUserResizeGrid") && inner_.GetUserResizeGrid(n);
    }
    bool ReleaseLockFiles(const std::string& k) override {
        return Rec("ReleaseLockFiles") && inner_.ReleaseLockFiles(k);
    }
    bool LockFileExists(const std::string& f) override {
        // Fails as true, as if a lock file existed. A failing GetLockUserName then names the
        // holder ALTRO, which is the text the sign-in failure table expects.
        return Rec("LockFileExists") ? inner_.LockFileExists(f) : true;
    }
    std::string GetLockUserName(const std::string& f) override {
        return Rec("GetLockUserName") ? inner_.GetLockUserName(f) : "ALTRO";
    }
    bool StartProgram(bool& call_error, int pid, const std::string& k,
                      const UserObject& u) override {
        // On failure the out-argument comes from start_call_error. True gives the call-error
        // message naming StartProgram; false gives a warning carrying LastError's text.
        if (!Rec("StartProgram")) {
            call_error = start_call_error;
            return false;
        }
        return inner_.StartProgram(call_error, pid, k, u);
    }
    bool EndProgram(const std::string& k, const UserObject& u) override {
        return Rec("EndProgram") && inner_.EndProgram(k, u);
    }
    bool LockProgram(const std::string& f, int32_t id, const std::string& k) override {
        return Rec("LockProgram") && inner_.LockProgram(f, id, k);
    }
    void UnlockProgram(const std::string& k) override {
        if (Rec("UnlockProgram")) inner_.UnlockProgram(k);
    }
    bool IsEnabledCatalogue(const UserObject& u, const std::string& f,
                            const std::string& c) override {
        return Rec("IsEnabledCatalogue") && inner_.IsEnabledCatalogue(u, f, c);
    }
    // failed_ reflects only the most recent call through Rec, so the simulated text appears only
    // when that call was one set to fail.
    std::string LastError() override { return failed_ ? "errore simulato" : inner_.LastError(); }

  private:
    bool Rec(const char* name) {
        calls.push_back(name);
        failed_ = fail.count(name) > 0;
        return !failed_;
    }
    StoreUserComponent inner_;
    bool failed_ = false;
};

// The installation: drives X: and Y:, the store in X:\R with the programs
// 7602020 (archives on Y:, catalogue of companies), 7602019 and the shared
// database, user 5 "MARIO" enabled for 7602020 and its folder "001".
class UserLinkTest : public ::testing::Test {
  protected:
    // inst and sink are declared before state, so both are already built when state takes them.
    // prefix comes first, so its path exists for inst.
    UserLinkTest() : inst(prefix.Path()), state(inst, sink) {
        std::filesystem::create_directories(prefix.Path() / "dosdevices" / "y:");
        std::filesystem::create_directories(prefix.DriveX() / "R" / "BIN");
        std::string error;
        auto store = UserStore::Create(StoreFolder(), kCode, &error, QuickHash());
        EXPECT_TRUE(store) << error;
        if (!store) return;
        StoredProgram p;
        // The key the link reports is code plus year, so this record answers as 7602020, the key
        // user 5 is granted.
        p.code = "760";
        p.year = "2020";
        p.id = 76020;
        p.name = "Redditi 2020";
        p.cat_length = 3;
        p.drive = "X:";
        p.archive_drive = "Y:";
        p.dati_drive = "D:";
        p.key_drive = "K:";
        p.complete_path = "\\R\\2020\\760-2020";
        p.flag_program = 7;
        p.icon16 = "ICO760.BMP";
        p.attributes["FILELAV"] = "LAV760";
        EXPECT_TRUE(store->AddProgram(p));
        // The same record is reused for 2019 with its archives on X:, so only the 2020 record
        // moves the run's archive drive to Y:.
        p.year = "2019";
        p.id = 76019;
        p.archive_drive = "X:";
        p.complete_path = "\\R\\2019\\760-2019";
        EXPECT_TRUE(store->AddProgram(p));
        StoredProgram shared;
        shared.code = "QSBD";
        shared.id = 16;
        shared.drive = shared.archive_drive = "X:";
        shared.complete_path = "\\R\\QSBD";
        EXPECT_TRUE(store->AddProgram(shared));
        StoredUser u;
        u.number = 5;
        u.name = "MARIO";
        u.alias = "Mario R.";
        u.brightness = 12;
        EXPECT_TRUE(store->AddUser(u));
        EXPECT_TRUE(store->Grant(5, "7602020"));
        // User 5 may use only company folder 001 of program 760; folder 002 is refused in the
        // rights test.
        EXPECT_TRUE(store->GrantFolder({5, "760", "001"}));

        state.paths = run::MakeRunPaths("R");
        state.archive_drive = "X:";
        state.messages.SetAbort([this] { ++aborts; });
    }

    std::filesystem::path StoreFolder() const { return prefix.DriveX() / "R"; }

    std::unique_ptr<UserStore> OpenStore() {
        std::string error;
        auto s = UserStore::Open(StoreFolder(), &error);
        EXPECT_TRUE(s) << error;
        return s;
    }

    // Without a recorder slot, create_component stays as UserLinkEnvironment leaves it, and no
    // RecordingComponent is involved.
    UserLinkEnvironment Env(RecordingComponent** recorder = nullptr) {
        UserLinkEnvironment env;
        env.installation = inst;
        env.messages = &state.messages;
        env.access_code = kCode;
        env.current_folder = "X:\\R\\BIN";
        // Work file names, the timing switch and the archive drive all go through the fixture's
        // run state, so tests observe them on state.
        env.work_file_name = [this](int kind, std::string_view base, std::string_view ext,
                                    bool without_user) {
            return run::WorkFileName(state, kind, base, ext, without_user);
        };
        env.timing_enabled = [this] { return run::RunProfile(state).TimingEnabled(); };
        env.set_timing_log = [this](std::string name) { timing_log = std::move(name); };
        env.set_archive_drive = [this](const std::string& d) { state.archive_drive = d; };
        if (recorder) {
            // The slot receives a raw pointer while the link takes ownership, so it stays usable
            // only as long as that link lives.
            env.create_component = [this, recorder](std::string&, int&) {
                auto c = std::make_unique<RecordingComponent>(inst);
                *recorder = c.get();
                return std::unique_ptr<UserComponent>(std::move(c));
            };
        }
        return env;
    }

    // Texts and styles of the messages shown so far.
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& s : sink.shown) t.push_back(s.text);
        return t;
    }

    xfr::testing::TempPrefix prefix;
    platform::Installation inst;
    platform::CapturingMessageSink sink;
    run::RunState state;
    // Raised by the abort callback set on state's messages; each error-style message counts one in
    // the tests.
    int aborts = 0;
    std::string timing_log;
};

}  // namespace xfr::services::test
