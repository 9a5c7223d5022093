// The user-management link: the two sign-ins with the calls they make and
// their failures, the drive replacement, the user database path, company
// folder rights and the end-of-program call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "services/user_link_fixture.hpp"

namespace xfr::services::test {
namespace {

namespace fs = std::filesystem;
using platform::kMbIconError;
using platform::kMbIconWarning;

// Walks a full transfer sign-in: the component calls in order, the values the link takes from the
// 2020 program and user 1, the store entries it leaves, and the end call that removes them.
TEST_F(UserLinkTest, TemporaryUserSignsInStartsTheProgramAndEndsIt) {
    // The CFG switch file turns timing on.
    fs::create_directories(prefix.Path() / "dosdevices/y:/R/2020/760-2020/ARCHIVI/CFG");
    std::ofstream(prefix.Path() / "dosdevices/y:/R/2020/760-2020/ARCHIVI/CFG/PROFILE.INI") << "";
    RecordingComponent* rec = nullptr;
    UserLink link(Env(&rec));
    ASSERT_TRUE(link.InitUserManagement("X:\\R"));
    ASSERT_TRUE(link.SignInForTransfer(4, 1, "XFRCONT"));
    // The streamed Texts()[0] is evaluated only when the expectation fails, so it never indexes an
    // empty vector.
    EXPECT_TRUE(sink.shown.empty()) << Texts()[0];

    EXPECT_EQ(rec->calls,
              (std::vector<std::string>{"Initialize", "GetAllPrograms", "NewUserTemp", "Login",
                                        "CurrentUser", "GetUserBrightness", "GetUserResizeGrid",
                                        "ReleaseLockFiles", "LockFileExists", "StartProgram"}));
    // The lowest free number (user 5 exists); the temporary user's name.
    EXPECT_EQ(link.UserNumber(), 1);
    // The temporary user's name is TEMP followed by its number in three digits, here 1 giving 001.
    EXPECT_EQ(link.Preferences().name, "TEMP001");
    EXPECT_TRUE(link.ProgramStarted());
    EXPECT_FALSE(link.ByNumberMode());
    EXPECT_TRUE(link.CompanyRights());
    EXPECT_EQ(link.ProgramKey(), "7602020");
    EXPECT_EQ(link.ProgramCode(), "760");
    // The archive drive of the run is replaced by the program's.
    EXPECT_EQ(state.archive_drive, "Y:");
    EXPECT_EQ(link.ArchiveDrive(), "Y:");
    EXPECT_EQ(link.KeyDrive(), "K:");
    EXPECT_EQ(link.DataDrive(), "D:");
    EXPECT_EQ(link.ProgramFlag(), 7);
    EXPECT_EQ(link.ProgramIcon(), "ICO760.BMP");
    EXPECT_FALSE(link.NoSpace());
    // The timing log: "\LOG_TIMING_001_<yyyymmddhhmmss>" and the user number.
    EXPECT_EQ(timing_log.rfind("Y:\\R\\2020\\760-2020\\ARCHIVI\\LOG\\\\LOG_TIMING_001_", 0), 0u)
        << timing_log;
    // The length adds 14 timestamp digits, the three-digit user 001 and the four characters of
    // .CSV to the fixed prefix.
    EXPECT_EQ(
        timing_log.size(),
        std::string("Y:\\R\\2020\\760-2020\\ARCHIVI\\LOG\\\\LOG_TIMING_001_").size() + 14 + 3 + 4);
    EXPECT_EQ(timing_log.substr(timing_log.size() - 7), "001.CSV");

    // A fresh store handle sees what the link wrote: one running entry for this process, and the
    // temporary user.
    auto store = OpenStore();
    auto running = store->Running();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].program, "7602020");
    EXPECT_EQ(running[0].user, 1);
    EXPECT_EQ(running[0].process.pid, static_cast<int>(getpid()));
    ASSERT_TRUE(store->UserByNumber(1));

    link.EndUserProgram();
    EXPECT_EQ(rec->calls.back(), "EndProgram");
    EXPECT_FALSE(link.ProgramStarted());
    EXPECT_TRUE(store->Running().empty());
    EXPECT_FALSE(store->UserByNumber(1));  // the temporary user is gone
    // A second end-of-program call makes no call.
    std::size_t calls = rec->calls.size();
    link.EndUserProgram();
    EXPECT_EQ(rec->calls.size(), calls);
    EXPECT_EQ(aborts, 0);
}

// NOSPACE.INI in the same CFG folder sets NoSpace. No PROFILE.INI is written, so timing stays off.
TEST_F(UserLinkTest, NoSpaceSwitchAndProgramRecordsFromTheCollection) {
    fs::create_directories(prefix.Path() / "dosdevices/y:/R/2020/760-2020/ARCHIVI/CFG");
    std::ofstream(prefix.Path() / "dosdevices/y:/R/2020/760-2020/ARCHIVI/CFG/NOSPACE.INI") << "";
    RecordingComponent* rec = nullptr;
    UserLink link(Env(&rec));
    ASSERT_TRUE(link.InitUserManagement("X:\\R"));
    ASSERT_TRUE(link.SignInForTransfer(4, 1, "XFRCONT"));
    EXPECT_TRUE(link.NoSpace());
    EXPECT_TRUE(timing_log.empty());  // no switch file: no timing log

    // The temporary user has only its program: the others are asked for.
    rec->calls.clear();
    // ProgramRecord(4, 2) gives the 2019 record with its attributes. Id 16 gives the shared
    // program, and id 17 gives nothing.
    auto previous = link.ProgramRecord(4, 2);
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->ProgramKey(), "7602019");
    EXPECT_EQ(previous->getAttribute("FileLav"), "LAV760");
    auto shared = link.ProgramRecord(16, 0);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->CompletePath, "\\R\\QSBD");
    EXPECT_FALSE(link.ProgramRecord(17, 0));
    // Three lookups make only two component calls, so at least one answer comes from what the link
    // already holds.
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"GetUnknownProgram", "GetUnknownProgram"}));
    // Loaded once and kept.
    link.ProgramRecord(4, 2);
    link.ProgramRecord(4, 1);
    EXPECT_EQ(rec->calls.size(), 2u);
    link.EndUserProgram();
}

// Every failure of the temporary-user sign-in: what is shown, whether the
// program stops, and which calls were made.
TEST_F(UserLinkTest, TemporarySignInFailures) {
    // fail may join several method names with '+', all set to fail at once. last_call is the entry
    // where the sign-in stopped.
    struct Case {
        std::string fail;
        bool start_call_error;
        std::string text;
        int style;  // 0: nothing shown
        std::string last_call;
    };
    // The Login row is the only silent one. The lock-holder row and StartProgram without a call
    // error warn; every other row shows an error icon, and only those rows abort.
    const std::vector<Case> cases = {
        {"GetAllPrograms", false,
         "Il programma ID ProgramKey = 4  ID ProcAnno = 1 non \xE8 presente nella Radadevu "
         "Zazera.",
         kMbIconError, "GetAllPrograms"},
        {"NewUserTemp", false, "Numero utenti superiore a 99.", kMbIconError, "NewUserTemp"},
        {"Login", false, "", 0, "Login"},
        {"ReleaseLockFiles", false,
         "Errore chiamata RadadevuZazera.ReleaseLockFiles\r\n(errore simulato)", kMbIconError,
         "ReleaseLockFiles"},
        {"LockFileExists+GetLockUserName", false,
         "E' in corso un'operazione esclusiva sugli archivi dall'utente: ALTRO", kMbIconWarning,
         "GetLockUserName"},
        {"StartProgram", true, "Errore chiamata RadadevuZazera.StartProgram\r\n(errore simulato)",
         kMbIconError, "StartProgram"},
        {"StartProgram", false, "errore simulato", kMbIconWarning, "StartProgram"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fail + (c.start_call_error ? " (call error)" : ""));
        sink.shown.clear();
        aborts = 0;
        RecordingComponent* rec = nullptr;
        UserLink link(Env(&rec));
        ASSERT_TRUE(link.InitUserManagement("X:\\R"));
        // Splits fail at each '+'. For LockFileExists+GetLockUserName, at 0 finds '+' at 14 and
        // inserts LockFileExists. At 15 there is no further '+', so min gives the size 30;
        // GetLockUserName is inserted and at becomes 31, which ends the loop. A name without '+'
        // is inserted once.
        for (std::size_t at = 0; at <= c.fail.size();) {
            std::size_t plus = std::min(c.fail.find('+', at), c.fail.size());
            rec->fail.insert(c.fail.substr(at, plus - at));
            at = plus + 1;
        }
        // Only StartProgram reads this flag, and the two StartProgram rows differ only in it.
        rec->start_call_error = c.start_call_error;
        EXPECT_FALSE(link.SignInForTransfer(4, 1, "XFRCONT"));
        // Whatever step fails, the link keeps no user number and reports nothing started.
        EXPECT_EQ(link.UserNumber(), 0);
        EXPECT_FALSE(link.ProgramStarted());
        EXPECT_EQ(state.archive_drive, "X:");  // not replaced
        EXPECT_EQ(rec->calls.back(), c.last_call);
        if (c.style == 0) {
            EXPECT_TRUE(sink.shown.empty());
        } else {
            ASSERT_EQ(sink.shown.size(), 1u);
            EXPECT_EQ(sink.shown[0].text, c.text);
            EXPECT_EQ(sink.shown[0].style, c.style);
        }
        // An abort is raised exactly for error-icon messages, never for warnings or for the silent
        // Login failure.
        EXPECT_EQ(aborts, c.style == kMbIconError ? 1 : 0);
        link.EndUserProgram();  // nothing started: no call
        EXPECT_NE(rec->calls.back(), "EndProgram");
    }
}

// A failed brightness read only warns: the sign-in still succeeds, and the preference falls back
// to 0, not the component's -9999.
TEST_F(UserLinkTest, BrightnessFailureWarnsAndSignInGoesOn) {
    RecordingComponent* rec = nullptr;
    UserLink link(Env(&rec));
    ASSERT_TRUE(link.InitUserManagement("X:\\R"));
    rec->fail = {"GetUserBrightness"};
    ASSERT_TRUE(link.SignInForTransfer(4, 1, "XFRCONT"));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text,
              "Errore chiamata RadadevuZazera.UserBrightness (Get) errore simulato");
    EXPECT_EQ(sink.shown[0].style, kMbIconWarning);
    EXPECT_EQ(link.Preferences().brightness, 0);
    link.EndUserProgram();
}

// InitUserManagement fails in three ways: the factory returns no component, the access code does
// not match the store, or the folder holds no store. Each shows one error and aborts.
TEST_F(UserLinkTest, ComponentCreationAndInitialisationFailuresStopTheProgram) {
    {
        UserLinkEnvironment env = Env();
        // The description and number set here reappear in the message as "Classe non registrata
        // 429".
        env.create_component = [](std::string& description, int& number) {
            description = "Classe non registrata";
            number = 429;
            return std::unique_ptr<UserComponent>();
        };
        UserLink link(std::move(env));
        EXPECT_FALSE(link.InitUserManagement("X:\\R"));
    }
    {
        UserLinkEnvironment env = Env();
        env.access_code = "000000";  // not the store's code
        UserLink link(std::move(env));
        EXPECT_FALSE(link.InitUserManagement("X:\\R"));
    }
    {
        UserLink link(Env());
        EXPECT_FALSE(link.InitUserManagement("X:\\NOSTORE"));
    }
    ASSERT_EQ(sink.shown.size(), 3u);
    EXPECT_EQ(sink.shown[0].text,
              "Errore chiamata Creazione oggetto RadadevuZazera.Interface\r\n(Classe non "
              "registrata 429)");
    EXPECT_EQ(sink.shown[1].text,
              "Errore chiamata RadadevuZazera.Initialize\r\n(Codice di accesso non valido)");
    // Only the prefix is fixed; the rest carries the store's own error text for the missing
    // folder.
    EXPECT_EQ(sink.shown[2].text.rfind("Errore chiamata RadadevuZazera.Initialize\r\n(Archivio "
                                       "utenti ",
                                       0),
              0u);
    for (const auto& s : sink.shown) EXPECT_EQ(s.style, kMbIconError);
    EXPECT_EQ(aborts, 3);
}

TEST_F(UserLinkTest, ProgramTheStoreDoesNotKnow) {
    // A store without the return program.
    fs::remove_all(StoreFolder());
    std::string error;
    ASSERT_TRUE(UserStore::Create(StoreFolder(), kCode, &error, QuickHash()));
    UserLink link(Env());
    ASSERT_TRUE(link.InitUserManagement("X:\\R"));
    EXPECT_FALSE(link.SignInForTransfer(4, 1, "XFRCONT"));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text,
              "Il programma ID ProgramKey = 4  ID ProcAnno = 1 non \xE8 presente nella Radadevu "
              "Zazera.");
    EXPECT_EQ(aborts, 1);
}

TEST_F(UserLinkTest, SignInByNumber) {
    // DbUtenti puts the user database on X:. SignInByNumber initializes the component itself, as
    // its first recorded call shows, so InitUserManagement is not called.
    std::ofstream(prefix.DriveX() / "R" / "DrvUte.ini") << "[Drive]\r\nDbUtenti=X:\r\n";
    RecordingComponent* rec = nullptr;
    UserLink link(Env(&rec));
    // The last argument asks for the program's drives to be applied, which moves the run's archive
    // drive to Y:.
    ASSERT_TRUE(link.SignInByNumber(5, 4, 1, true));
    EXPECT_TRUE(sink.shown.empty());
    // No NewUserTemp, StartProgram or lock calls are made: this mode reads the user and its
    // programs.
    EXPECT_EQ(rec->calls, (std::vector<std::string>{"Initialize", "GetUserByNumber", "GetAlias",
                                                    "GetUserPrograms"}));
    EXPECT_EQ(link.UserNumber(), 5);
    EXPECT_TRUE(link.ByNumberMode());
    EXPECT_FALSE(link.ProgramStarted());
    EXPECT_EQ(link.Preferences().alias, "Mario R.");
    EXPECT_EQ(state.archive_drive, "Y:");
    EXPECT_EQ(link.DataDrive(), "D:");
    EXPECT_TRUE(OpenStore()->Running().empty());  // no StartProgram in this mode
    link.EndUserProgram();
    EXPECT_EQ(rec->calls.back(), "GetUserPrograms");  // and no EndProgram

    // Without applying the drives the run's drive stays.
    state.archive_drive = "X:";
    UserLink keep(Env());
    ASSERT_TRUE(keep.SignInByNumber(5, 4, 1, false));
    EXPECT_EQ(state.archive_drive, "X:");
}

// Both refusals warn without aborting, and they leave the user number at 0 and the archive drive
// at X:.
TEST_F(UserLinkTest, SignInByNumberRefusals) {
    std::ofstream(prefix.DriveX() / "R" / "DrvUte.ini") << "[Drive]\r\nDbUtenti=X:\r\n";
    {
        UserLink link(Env());
        EXPECT_FALSE(link.SignInByNumber(42, 4, 1, true));  // no such user
        EXPECT_EQ(link.UserNumber(), 0);
    }
    {
        // User 6 is added through its own handle, which is closed at the end of the block before
        // the next link reads the store.
        auto store = OpenStore();
        StoredUser u;
        u.number = 6;
        u.name = "LUIGI";
        ASSERT_TRUE(store->AddUser(u));
    }
    {
        UserLink link(Env());
        EXPECT_FALSE(link.SignInByNumber(6, 4, 1, true));  // not enabled for 7602020
        EXPECT_EQ(link.UserNumber(), 0);
    }
    ASSERT_EQ(sink.shown.size(), 2u);
    EXPECT_EQ(sink.shown[0].text, "Utente 42 inesistente");
    EXPECT_EQ(sink.shown[0].style, kMbIconWarning);
    EXPECT_EQ(sink.shown[1].text,
              "l 'utente LUIGI non \xE8 abilitato ad utilizzare il programma 7602020.\r\n"
              "(Radadevu Zazera - Sezione Programmi)");
    EXPECT_EQ(sink.shown[1].style, kMbIconWarning);
    EXPECT_EQ(state.archive_drive, "X:");
    EXPECT_EQ(aborts, 0);
}

// The path is the chosen drive plus \R\. DbUtenti in DrvUte.ini wins when set; an empty value, an
// empty file or no file falls back to ArchiviUNC in drvArc.ini. With neither, the result is empty
// and a fatal message names the missing drvArc.ini.
TEST_F(UserLinkTest, UserDatabasePath) {
    const fs::path root = prefix.DriveX() / "R";
    struct Case {
        const char* drv_ute;  // nullptr: no file
        const char* drv_arc;
        const char* current;
        std::string path;  // empty: the fatal message naming `missing`
        std::string missing = "X:\\R\\drvArc.ini";
    };
    const std::vector<Case> cases = {
        {"[Drive]\r\nDbUtenti=Y:\r\n", nullptr, "X:\\R\\BIN\\SUB", "Y:\\R\\"},
        {"[Drive]\r\nDbUtenti=\r\n", "[Drive]\r\nArchiviUNC=Z:\r\n", "X:\\R\\BIN", "Z:\\R\\"},
        {"", "[Drive]\r\nArchiviUNC=Z:\r\n", "X:\\R\\", "Z:\\R\\"},  // empty DrvUte.ini
        {nullptr, "[Drive]\r\nArchiviUNC=W:\r\n", "X:\\R\\BIN", "W:\\R\\"},
        {"[Drive]\r\nDbUtenti=\r\n", nullptr, "X:\\R\\BIN", ""},
        {nullptr, nullptr, "X:\\R\\BIN", ""},
        // No folder level: the ini folder is empty.
        {nullptr, "[Drive]\r\nArchiviUNC=Z:\r\n", "X:\\R", "", "drvArc.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.current);
        // Both ini files are removed first, so each case sees only the files it writes.
        fs::remove(root / "DrvUte.ini");
        fs::remove(root / "drvArc.ini");
        if (c.drv_ute) std::ofstream(root / "DrvUte.ini") << c.drv_ute;
        if (c.drv_arc) std::ofstream(root / "drvArc.ini") << c.drv_arc;
        sink.shown.clear();
        aborts = 0;
        UserLinkEnvironment env = Env();
        env.current_folder = c.current;
        UserLink link(std::move(env));
        // Each case gets a fresh link whose current_folder decides where the ini files are looked
        // for.
        EXPECT_EQ(link.UserDatabasePath(), c.path);
        if (c.path.empty()) {
            ASSERT_EQ(sink.shown.size(), 1u);
            EXPECT_EQ(
                sink.shown[0].text,
                "File " + c.missing +
                    " non trovato.\r\nE' necessario disinstallare dal "
                    "pannello di controllo il programma\r\nRadadevu Zazera e reinstallare una "
                    "qualsiasi procedura.");
            EXPECT_EQ(sink.shown[0].style, kMbIconError);
            EXPECT_EQ(aborts, 1);
        } else {
            EXPECT_TRUE(sink.shown.empty());
        }
    }
}

// Folder rights depend on being signed in, on the grants of the signed-in user, and on whether the
// program has a catalogue.
TEST_F(UserLinkTest, CompanyFolderRights) {
    std::ofstream(prefix.DriveX() / "R" / "DrvUte.ini") << "[Drive]\r\nDbUtenti=X:\r\n";
    {
        UserLink link(Env());
        // Before any sign-in the answer is no, and nothing is shown.
        EXPECT_FALSE(link.MayUseCompanyFolder("001", 4, 1, true));  // not signed in
        ASSERT_TRUE(link.SignInByNumber(5, 4, 1, true));
        EXPECT_TRUE(link.MayUseCompanyFolder("001", 4, 1, true));
        EXPECT_TRUE(sink.shown.empty());
        // The last argument decides whether a refusal is shown: false refuses silently, and true
        // warns once.
        EXPECT_FALSE(link.MayUseCompanyFolder("002", 4, 1, false));
        EXPECT_TRUE(sink.shown.empty());
        EXPECT_FALSE(link.MayUseCompanyFolder("002", 4, 1, true));
        ASSERT_EQ(sink.shown.size(), 1u);
        EXPECT_EQ(sink.shown[0].text,
                  "L'utente MARIO non ha l'accesso all'archivio di lavoro nella Radadevu Zazera.");
        EXPECT_EQ(sink.shown[0].style, kMbIconWarning);
        // A program without a catalogue of companies asks nothing.
        EXPECT_TRUE(link.MayUseCompanyFolder("999", 16, 0, true));
    }
    // Temporary users have the rights given to "temp".
    sink.shown.clear();
    UserLink temp(Env());
    ASSERT_TRUE(temp.InitUserManagement("X:\\R"));
    ASSERT_TRUE(temp.SignInForTransfer(4, 1, "XFRCONT"));
    // A temporary user starts with no folder grant for 760, so folder 001 is refused.
    EXPECT_FALSE(temp.MayUseCompanyFolder("001", 4, 1, false));
    // A grant written through a separate store handle is seen by the link that is already signed
    // in, and "*" admits any folder of 760.
    ASSERT_TRUE(OpenStore()->GrantFolder({0, "760", "*"}));
    EXPECT_TRUE(temp.MayUseCompanyFolder("001", 4, 1, false));
    EXPECT_TRUE(temp.MayUseCompanyFolder("123", 4, 1, false));
    temp.EndUserProgram();
}

// Messages by number: A and B stand for the two arguments in the texts, and each number has its
// icon. An unknown number shows an empty text with the error icon.
TEST(UserMessages, TableOfTextsAndIcons) {
    platform::CapturingMessageSink sink;
    int aborts = 0;
    // Only messages is set in env; ShowUserMessage needs nothing more for these cases.
    MessageTable messages(sink, [&] { ++aborts; });
    UserLinkEnvironment env;
    env.messages = &messages;
    UserLink link(std::move(env));
    struct Case {
        int number;
        std::string text;
        int style;
    };
    const std::vector<Case> cases = {
        {90012, "Funzione non attivabile. Ci sono altri utenti!", kMbIconWarning},
        {95179,
         "Il valore della propriet\xE0 App.Title <A> \xE8 diverso dal valore <B> presente nella "
         "Radadevu Zazera.",
         kMbIconError},
        {95180, "Errore di scrittura nella Radadevu Zazera del campo A , Valore [B]", kMbIconError},
        {95223, "L'utente A non ha l'autorizzazione a B nella Radadevu Zazera.", kMbIconWarning},
        {95226,
         "l'utente A non ha l'autorizzazione a B nella Radadevu Zazera\r\n(i dati trasferiti "
         "da/verso altre procedure non sono inseriti/aggiornati).",
         kMbIconWarning},
        {12345, "", kMbIconError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        sink.shown.clear();
        aborts = 0;
        // ShowUserMessage answers true exactly for error-style messages, the same ones that abort.
        EXPECT_EQ(link.ShowUserMessage(c.number, "A", "B"), c.style == kMbIconError);
        ASSERT_EQ(sink.shown.size(), 1u);
        EXPECT_EQ(sink.shown[0].text, c.text);
        EXPECT_EQ(sink.shown[0].style, c.style);
        EXPECT_EQ(aborts, c.style == kMbIconError ? 1 : 0);
    }
}

}  // namespace
}  // namespace xfr::services::test
