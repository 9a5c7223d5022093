// The table update from the setup folder: the build decision, the copies of
// tables and release files with their attributes, the log, the archive
// version file and the exclusive program lock around the copy.
#include "services/table_update.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ini.hpp"
#include "platform/message_box.hpp"
#include "platform/system.hpp"
#include "run/startup.hpp"
#include "run/startup_fixture.hpp"
#include "services/message_table.hpp"

namespace xfr::services {
namespace {

namespace fs = std::filesystem;
using xfr::testing::ReadWholeFile;

// The log with the time stamp after each "--- " replaced by its pattern,
// when it has the form "dd/mm/yyyy hh:mm:ss".
std::string MaskStamps(std::string log) {
    // In the pattern each '0' stands for any digit and every other character must match exactly.
    const std::string shape = "00/00/0000 00:00:00";
    // Each search starts one past the previous match; the replacement has the same length (19), so
    // later positions stay valid.
    for (std::size_t at = log.find("--- "); at != std::string::npos;
         at = log.find("--- ", at + 1)) {
        std::size_t from = at + 4;
        // Any later match lies even nearer the end, so stopping here loses nothing.
        if (from + shape.size() > log.size()) break;
        bool ok = true;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            char c = log[from + i];
            ok = ok && (shape[i] == '0' ? (c >= '0' && c <= '9') : c == shape[i]);
        }
        if (ok) log.replace(from, shape.size(), "dd/mm/yyyy hh:mm:ss");
    }
    return log;
}

// Program drive P: holds the setup folder and LASTVER.INI; the archives are
// on X:; the shared database's setup folder is on P: and its target on X:.
class CopyTablesTest : public ::testing::Test {
  protected:
    // P: is the program drive with the setup folders; the archives, tables and shared target are
    // on X:, reached through the prefix's drive mapping.
    CopyTablesTest() : inst(prefix.Path()), messages(sink) {
        fs::create_directories(P());
        setup = P() / "R/2020/760-2020/SETUP";
        fs::create_directories(setup / "SUB");
        fs::create_directories(P() / "R/QSBD_SETUP");
        archive = prefix.DriveX() / "R/2020/760-2020/ARCHIVI";
        tables = prefix.DriveX() / "R/2020/760-2020/TABELLE";
        shared = prefix.DriveX() / "R/QSBD";

        Write(setup / "TAB1.BTR", "tab1 new");
        Write(setup / "TAB2.BTR", "tab2 new");
        Write(setup / "SUB/NEW.BTR", "new in sub");
        Write(setup / "OLD.BTR", "old new");
        Write(P() / "R/QSBD_SETUP/SHARED.DB", "shared new");
        // Program build 106 against archive build 105, so every test starts with an update due.
        Write(P() / "R/2020/760-2020/LASTVER.INI",
              "[APPLICATION]\r\nVERSION=20.1.6\r\nBUILD=106\r\n");
        Write(archive / "ArcVer.Ini", "[ARCHIVE]\r\nVERSION=20.1.5\r\nBUILD=105\r\n");
        // Attribute names and Y/N values in mixed case, an empty table entry, and a release with a
        // subfolder file (overwrite, read-only), OLD.BTR without OVERWRITE, and SHARED.DB marked
        // QUARDB, which goes to the shared target.
        Write(setup / "Setup.Xml", R"(<?xml version="1.0"?>
<Files>
  <Tables>
    <Table VALUE="TAB1.BTR" READONLY="Y"/>
    <Table value="TAB2.BTR" readonly="n"/>
    <Table VALUE=""/>
  </Tables>
  <Releases>
    <Release VALUE="20.1.6">
      <File VALUE="SUB\NEW.BTR" OVERWRITE="y" READONLY="Y"/>
      <File VALUE="OLD.BTR"/>
      <File VALUE="SHARED.DB" QUARDB="Y" OVERWRITE="Y"/>
    </Release>
  </Releases>
</Files>)");

        ctx.installation = inst;
        ctx.messages = &messages;
        ctx.archive_drive = "X:";
        run::RunPaths paths = run::MakeRunPaths("R");
        ctx.year_folder = paths.YearFolder;
        ctx.archive_folder = paths.ArchiveFolder;
        ctx.tables_folder = paths.TablesFolder;
        ctx.log_file = "X:\\R\\2020\\760-2020\\ARCHIVI\\LOG\\COPYTAB.LOG";
        ctx.shared_target = "X:\\R\\QSBD";
        ctx.shared_source = "P:\\R\\QSBD_SETUP";
        // Each lock and unlock is recorded so the tests can check the pairing; lock_granted lets a
        // test refuse the lock.
        ctx.lock_program = [this] {
            calls.push_back("lock");
            return lock_granted;
        };
        ctx.unlock_program = [this] { calls.push_back("unlock"); };
    }

    fs::path P() const { return prefix.Path() / "dosdevices" / "p:"; }
    // Creates the parent folders and writes in binary so the CRLF endings reach the file
    // unchanged.
    static void Write(const fs::path& file, const std::string& content) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
    std::string ArcVer() const { return ReadWholeFile(archive / "ArcVer.Ini"); }
    std::string LogText() const { return ReadWholeFile(archive / "LOG/COPYTAB.LOG"); }

    xfr::testing::TempPrefix prefix;
    platform::Installation inst;
    platform::CapturingMessageSink sink;
    MessageTable messages;
    SetupUpdateContext ctx;
    fs::path setup, archive, tables, shared;
    std::vector<std::string> calls;
    bool lock_granted = true;
};

TEST_F(CopyTablesTest, NewerBuildCopiesEverythingAndRecordsTheBuild) {
    // A read-only table already there and a release file present without
    // OVERWRITE.
    Write(tables / "TAB1.BTR", "tab1 old");
    // A read-only target must still be overwritten; it stays read-only because Setup.Xml says
    // READONLY="Y".
    platform::SetReadOnly(tables / "TAB1.BTR", true);
    Write(archive / "OLD.BTR", "old kept");

    ASSERT_TRUE(UpdateTablesFromSetup(ctx, "P:"));
    EXPECT_TRUE(sink.shown.empty());
    // Exactly one lock around the whole copy, released afterwards.
    EXPECT_EQ(calls, (std::vector<std::string>{"lock", "unlock"}));

    EXPECT_EQ(ReadWholeFile(tables / "TAB1.BTR"), "tab1 new");
    EXPECT_TRUE(platform::IsReadOnly(tables / "TAB1.BTR"));
    EXPECT_EQ(ReadWholeFile(tables / "TAB2.BTR"), "tab2 new");
    EXPECT_FALSE(platform::IsReadOnly(tables / "TAB2.BTR"));
    EXPECT_EQ(ReadWholeFile(archive / "SUB/NEW.BTR"), "new in sub");
    EXPECT_TRUE(platform::IsReadOnly(archive / "SUB/NEW.BTR"));
    // Without OVERWRITE an existing release file keeps its content.
    EXPECT_EQ(ReadWholeFile(archive / "OLD.BTR"), "old kept");
    EXPECT_EQ(ReadWholeFile(shared / "SHARED.DB"), "shared new");

    auto arc = archive / "ArcVer.Ini";
    EXPECT_EQ(platform::ReadProfileString(arc, "ARCHIVE", "BUILD"), "106");
    EXPECT_EQ(platform::ReadProfileString(arc, "ARCHIVE", "VERSION"), "20.1.6");

    // Table lines come first, then the release framed by start and end lines; OLD.BTR and the
    // empty entry write no line.
    EXPECT_EQ(MaskStamps(LogText()),
              "OK: copia del file TAB1.BTR avvenuta correttamente\r\n"
              "OK: copia del file TAB2.BTR avvenuta correttamente\r\n"
              "--- dd/mm/yyyy hh:mm:ss - Inizio Aggiornamento versione: 20.1.6 "
              "-----------------------------\r\n"
              "OK: copia del file SUB\\NEW.BTR avvenuta correttamente\r\n"
              "OK: copia del file SHARED.DB avvenuta correttamente\r\n"
              "--- dd/mm/yyyy hh:mm:ss - Fine   Aggiornamento versione: 20.1.6 "
              "-----------------------------\r\n");

    // The next run has nothing to do; the log keeps what it had.
    const std::string log = LogText();
    calls.clear();
    // The archive now records build 106, equal to the program's, so no lock is taken and nothing
    // is appended.
    ASSERT_TRUE(UpdateTablesFromSetup(ctx, "P:"));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(LogText(), log);
}

TEST_F(CopyTablesTest, EqualOrOlderInstalledBuildCopiesNothing) {
    // Only BUILD decides: an equal build with a different version, and a higher installed build,
    // both copy nothing and leave ArcVer.Ini as it was.
    for (const char* ini : {"[ARCHIVE]\r\nVERSION=99.9.9\r\nBUILD=106\r\n",  // versions differ
                            "[ARCHIVE]\r\nVERSION=20.1.6\r\nBUILD=107\r\n"}) {
        SCOPED_TRACE(ini);
        Write(archive / "ArcVer.Ini", ini);
        ASSERT_TRUE(UpdateTablesFromSetup(ctx, "P:"));
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(fs::exists(tables / "TAB1.BTR"));
        EXPECT_FALSE(fs::exists(archive / "LOG/COPYTAB.LOG"));
        EXPECT_EQ(ArcVer(), ini);
        // The tables folder is created even when nothing is copied.
        EXPECT_TRUE(fs::is_directory(tables));  // created in any case
    }
}

TEST_F(CopyTablesTest, NothingToDoWithoutSetupOrVersions) {
    // No version files at all: both builds are 0.
    fs::remove(archive / "ArcVer.Ini");
    fs::remove(P() / "R/2020/760-2020/LASTVER.INI");
    ASSERT_TRUE(UpdateTablesFromSetup(ctx, "P:"));
    EXPECT_TRUE(calls.empty());
    // No setup description, or no setup folder.
    Write(P() / "R/2020/760-2020/LASTVER.INI", "[APPLICATION]\r\nBUILD=106\r\n");
    fs::remove(setup / "Setup.Xml");
    ASSERT_TRUE(UpdateTablesFromSetup(ctx, "P:"));
    fs::remove_all(setup);
    ASSERT_TRUE(UpdateTablesFromSetup(ctx, "P:"));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(CopyTablesTest, MissingTableFailsAndLeavesTheVersionFile) {
    fs::remove(setup / "TAB2.BTR");
    const std::string before = ArcVer();
    // One missing table makes the whole update fail: an error message, the lock released, and the
    // archive build left at 105 so the next run tries again.
    EXPECT_FALSE(UpdateTablesFromSetup(ctx, "P:"));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text,
              "Copia dei files delle tabelle non avvenuta. Riavviare tutte le postazioni "
              "client/server e riaccedere al programma.");
    EXPECT_EQ(sink.shown[0].style, platform::kMbIconError);
    EXPECT_EQ(calls, (std::vector<std::string>{"lock", "unlock"}));
    EXPECT_EQ(ArcVer(), before);
    EXPECT_NE(
        LogText().find("* Errore: il file TAB2.BTR non \xE8 presente nella cartella setup\r\n"),
        std::string::npos);
    // The other files were copied all the same; the next run repeats the
    // whole copy, appending to the log.
    EXPECT_EQ(ReadWholeFile(tables / "TAB1.BTR"), "tab1 new");
    Write(setup / "TAB2.BTR", "tab2 new");
    sink.shown.clear();
    // The rerun copies everything again and appends, so the log holds both the old error and the
    // new OK line.
    EXPECT_TRUE(UpdateTablesFromSetup(ctx, "P:"));
    EXPECT_EQ(platform::ReadProfileString(archive / "ArcVer.Ini", "ARCHIVE", "BUILD"), "106");
    const std::string log = LogText();
    EXPECT_NE(log.find("TAB2.BTR non"), std::string::npos);
    EXPECT_NE(log.find("OK: copia del file TAB2.BTR"), std::string::npos);
}

TEST_F(CopyTablesTest, RefusedLockOrUnreadableDescription) {
    lock_granted = false;
    // A refused lock fails before any copy and has no unlock to pair.
    EXPECT_FALSE(UpdateTablesFromSetup(ctx, "P:"));
    EXPECT_EQ(calls, (std::vector<std::string>{"lock"}));
    EXPECT_FALSE(fs::exists(tables / "TAB1.BTR"));

    lock_granted = true;
    calls.clear();
    // The description is read only after the lock is taken, so a truncated one still gives a lock
    // and an unlock, plus its own message.
    Write(setup / "Setup.Xml", "<Files><Tables>");
    EXPECT_FALSE(UpdateTablesFromSetup(ctx, "P:"));
    EXPECT_EQ(calls, (std::vector<std::string>{"lock", "unlock"}));
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].text, "Errore nella lettura del file Setup.Xml");
    EXPECT_EQ(sink.shown[0].style, platform::kMbIconError);
}

TEST_F(CopyTablesTest, NamesLeavingTheirFolderAreRefused) {
    Write(prefix.DriveX() / "R/2020/760-2020/SECRET.TXT", "keep");
    Write(setup / "Setup.Xml", R"(<Files><Tables><T VALUE="..\SECRET.TXT"/></Tables>
<Releases><R VALUE="1"><F VALUE="..\..\SECRET.TXT" OVERWRITE="Y"/><F VALUE="X:\A.BTR"/></R></Releases></Files>)");
    // A source file exists where "..\SECRET.TXT" would resolve from the setup folder, so the
    // refusal cannot come from a missing source.
    Write(setup / "../SECRET.TXT", "overwritten");
    // Parent steps and a drive letter are each refused with their own log line, the file outside
    // stays unchanged, and the update fails.
    EXPECT_FALSE(UpdateTablesFromSetup(ctx, "P:"));
    EXPECT_EQ(ReadWholeFile(prefix.DriveX() / "R/2020/760-2020/SECRET.TXT"), "keep");
    const std::string log = LogText();
    EXPECT_NE(log.find("* Errore: impossibile copiare il file ..\\SECRET.TXT\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("* Errore: impossibile copiare il file ..\\..\\SECRET.TXT\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("* Errore: impossibile copiare il file X:\\A.BTR\r\n"), std::string::npos);
}

TEST_F(CopyTablesTest, SharedDatabaseFilesWithoutTheSharedProgramFail) {
    // With no shared target or source, the QUARDB file is logged as missing from the setup folder
    // and the update fails.
    ctx.shared_target.clear();
    ctx.shared_source.clear();
    EXPECT_FALSE(UpdateTablesFromSetup(ctx, "P:"));
    EXPECT_NE(LogText().find("* Errore: il file SHARED.DB non \xE8 presente nella cartella setup"),
              std::string::npos);
}

TEST(BuildNumber, LeadingInteger) {
    // Leading blanks are skipped, a sign is accepted, parsing stops at the first non-digit, no
    // digits give 0, and a number too large gives 0.
    const std::vector<std::pair<std::string, long>> cases = {
        {"106", 106}, {" 106", 106}, {"106abc", 106}, {"", 0},
        {"abc", 0},   {"-3", -3},    {"1.5", 1},      {"99999999999999999999999", 0}};
    for (const auto& [text, value] : cases) EXPECT_EQ(BuildNumber(text), value) << text;
}

}  // namespace
}  // namespace xfr::services
