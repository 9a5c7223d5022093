// The access layer against real record-manager files in a temporary
// installation: paths, creation on first open, reads, writes and messages.
#include "archive/access_layer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "archive/archive_fixture.hpp"
#include "archive/work_area_ops.hpp"
#include "btrieve/btrcall.hpp"
#include "btrieve/child.hpp"
#include "platform/codepage.hpp"

namespace xfr::archive::test {
namespace {

using namespace std::string_literals;

using AccessLayer = ArchiveFixture;
using AccessVariant = VariantFixture;

// Each case traces a catalogue location to a path. Archive 902's Dxxx.BTR stays under the company
// pattern folder \xxx, with its xxx taking company code 001. The temporary names use user number 5
// and process id 1234: W_xx.BTR becomes W_05_1234.BTR and Wxx_T.BTR becomes W05_T_1234.BTR.
// MULTI_T.BTR, which has no xx, keeps its name. Archive 903 goes to the shared database folder and
// 904 to the folder the hook below returns. 905 and 906 come back as bare names.
TEST_F(AccessVariant, ArchivePathByLocation) {
    // The hook answers only for location code RED; every other code gets an empty string.
    ctx->settings.foreign_archive_path = [](std::string_view code, std::string_view name) {
        return code == "RED" ? "X:\\OLDYEAR\\ARCHIVI\\007\\" + std::string(name) : std::string();
    };
    const std::string arc = "X:\\ROOT\\2020\\760-2020\\ARCHIVI";
    struct Case {
        int file;
        std::string path;
    } cases[] = {
        {1, arc + "\\001\\R760001.BTR"},
        {70, arc + "\\001\\W_05_1234.BTR"},
        {907, arc + "\\001\\W05_T_1234.BTR"},
        {901, arc + "\\001\\MULTI_T.BTR"},
        {902, arc + "\\xxx\\D001.BTR"},
        {903, "X:\\ROOT\\DBCOMUNE\\SHARED.BTR"},
        {904, "X:\\OLDYEAR\\ARCHIVI\\007\\R19001.BTR"},
        {905, "NOWHERE.BTR"},
        {906, "TABELLE.BTR"},
        {955, "X:\\ROOT\\2020\\760-2020\\TABELLE\\DESCAMPI.BTR"},
    };
    for (const Case& c : cases) EXPECT_EQ(ArchivePath(*ctx, c.file), c.path) << c.file;
}

// The switch file of the free-space check is looked up without regard to
// letter case, which reads its folder; a lookup that did not find it is
// taken again only while the folder is as it was, so the file made or
// removed in the middle of a run is seen by the next insert.
TEST_F(AccessLayer, TheFreeSpaceSwitchIsSeenAsSoonAsItIsMadeOrRemoved) {
    const fs::path cfg = Host("X:\\ROOT\\2020\\760-2020\\ARCHIVI\\CFG");
    const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    EXPECT_FALSE(FreeSpaceCheckOff(*ctx)) << "no CFG folder";
    fs::create_directories(cfg);
    // The folder's time is set an hour back, so it counts as settled and a failed lookup may be
    // reused.
    fs::last_write_time(cfg, an_hour_ago);
    EXPECT_FALSE(FreeSpaceCheckOff(*ctx));
    EXPECT_FALSE(FreeSpaceCheckOff(*ctx)) << "taken again, the folder unchanged";
    // Making the file changes the folder's time, which is what makes the next call look again.
    std::ofstream(cfg / "nospace.ini") << "";
    EXPECT_TRUE(FreeSpaceCheckOff(*ctx)) << "made after the lookup";
    fs::remove(cfg / "nospace.ini");
    EXPECT_FALSE(FreeSpaceCheckOff(*ctx)) << "removed";
    // A folder changed in the last seconds is not taken as it was: a file made
    // within the clock's resolution could leave its time as it was (here it
    // is put back by hand).
    const auto recent = fs::last_write_time(cfg);
    // The removal just above left the folder changed within seconds, so this lookup is not reused.
    // Resetting the time after the next file is made leaves only that recency rule to make the
    // file seen, under a mixed-case name.
    EXPECT_FALSE(FreeSpaceCheckOff(*ctx));
    std::ofstream(cfg / "NoSpace.Ini") << "";
    fs::last_write_time(cfg, recent);
    EXPECT_TRUE(FreeSpaceCheckOff(*ctx));
    // A folder put in place of the one looked at (another identity) is read.
    fs::remove(cfg / "NoSpace.Ini");
    fs::last_write_time(cfg, an_hour_ago);
    EXPECT_FALSE(FreeSpaceCheckOff(*ctx));
    const fs::path other = Host("X:\\ROOT\\2020\\760-2020\\ARCHIVI\\CFG2");
    fs::create_directories(other);
    std::ofstream(other / "NOSPACE.INI") << "";
    fs::last_write_time(other, an_hour_ago);
    // The replacement folder has the same name and an old time; only its identity differs from the
    // one looked at.
    fs::remove_all(cfg);
    fs::rename(other, cfg);
    fs::last_write_time(cfg, an_hour_ago);
    EXPECT_TRUE(FreeSpaceCheckOff(*ctx));
}

TEST_F(AccessLayer, FirstOpenCreatesTheFileWithItsFolders) {
    ctx->current_archive = 5;
    const fs::path file = Host("X:\\ROOT\\2020\\760-2020\\ARCHIVI\\001\\R760005.BTR");
    ASSERT_FALSE(fs::exists(file));
    EXPECT_EQ(OpenCurrentArchive(*ctx), 0);
    EXPECT_TRUE(fs::exists(file));
    // Opening the first archive also makes the year's TABELLE folder and the shared DBCOMUNE
    // folder.
    EXPECT_TRUE(fs::is_directory(Host("X:\\ROOT\\2020\\760-2020\\TABELLE")));
    EXPECT_TRUE(fs::is_directory(Host("X:\\ROOT\\DBCOMUNE")));
    EXPECT_TRUE(ctx->IsOpen(5));
    // Opening again is a no-op; the record operations find it open.
    EXPECT_EQ(OpenCurrentArchive(*ctx), 0);
    EXPECT_TRUE(Shown().empty());
    CloseAllArchives(*ctx);
    EXPECT_FALSE(ctx->IsOpen(5));
    EXPECT_TRUE(fs::exists(file)) << "only temporary files are deleted";
}

TEST_F(AccessLayer, FolderThatCannotBeMadeIsReported) {
    // The fixture makes dosdevices entries only for x: and c:, so Q: cannot be resolved and the
    // open fails. At least two messages follow, the first naming the folder.
    ctx->settings.company_archive_folder = "Q:\\NOWHERE";  // a drive without a mapping
    ctx->current_archive = 5;
    EXPECT_NE(OpenCurrentArchive(*ctx), 0);
    EXPECT_FALSE(ctx->IsOpen(5));
    ASSERT_GE(Shown().size(), 2u);
    EXPECT_NE(Shown()[0].find("Q:\\NOWHERE"), std::string::npos) << Shown()[0];
}

TEST_F(AccessLayer, CreateWithFailIfExists) {
    ctx->current_archive = 5;
    bool flag = true;
    EXPECT_EQ(CreateArchiveFile(*ctx, 5, flag), 0);
    // The flag is cleared when the file was made and left true when kFileExists comes back; that
    // status shows no message.
    EXPECT_FALSE(flag);
    flag = true;
    EXPECT_EQ(CreateArchiveFile(*ctx, 5, flag), btrieve::kFileExists);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(Shown().empty());
}

// Inserts a record of archive 10 for return `ret` with text `text` in field 5.
void Insert10(ArchiveContext& ctx, const std::string& ret, const std::string& text) {
    // Record layout used here: bytes 12 to 15 hold the return number, 16 to 18 hold "010", and the
    // text starts at 19. Key 1 is therefore return + "010", for example "0001010", and the
    // position comes back as 4 bytes.
    ctx.current_archive = 10;
    ClsRs& rs = ctx.Area(10);
    std::string record(300, '\0');
    record.replace(12, 4, ret);
    record.replace(16, 3, "010");
    record.replace(19, text.size(), text);
    rs.SetValue(record);
    std::string pos, key;
    ASSERT_EQ(InsertRecord(ctx, pos, 1, key), 0);
    EXPECT_EQ(key, ret + "010");
    EXPECT_EQ(pos.size(), 4u);
}

// The return numbers of the records of archive 10, in key order, as another
// process reads them.
std::string Stored10(const fs::path& file) {
    // A separate engine opened read-only stands for another process, so it sees only committed
    // records.
    btrieve::Engine e;
    uint8_t pb[btrieve::kPositionBlockSize] = {};
    std::string key = file.string() + '\0';
    uint32_t len = 0;
    if (e.Call(btrieve::kOpOpen, pb, nullptr, &len, key.data(), static_cast<uint8_t>(key.size()),
               btrieve::kOpenReadOnly) != 0) {
        return "(cannot open)";
    }
    std::string out;
    std::string data(4096, '\0'), k(255, '\0');
    for (uint16_t op = btrieve::kOpGetFirst;; op = btrieve::kOpGetNext) {
        // The length is reset before every call because Call writes back the length actually read.
        len = static_cast<uint32_t>(data.size());
        if (e.Call(op, pb, data.data(), &len, k.data(), 255, 0) != 0) break;
        // Bytes 12 to 15 are the return number, each followed by a blank; a non-zero status ends
        // the walk.
        out += data.substr(12, 4) + " ";
    }
    return out;
}

TEST_F(AccessLayer, TransactionsKeepOrUndoTheWritesOfEveryArchive) {
    const fs::path file10 = Host("X:\\ROOT\\2020\\760-2020\\ARCHIVI\\001\\R760010.BTR");
    // Abort: nothing of archive 10 nor of archive 5 stays.
    ASSERT_EQ(BeginTransaction(*ctx), 0);
    Insert10(*ctx, "0001", "FIRST");
    ctx->current_archive = 5;
    ctx->Area(5).SetValue(std::string(200, 'x'));
    std::string pos, key;
    ASSERT_EQ(InsertRecord(*ctx, pos, 1, key), 0);
    // Empty while the transaction is open: the insert is not visible to another reader before End.
    EXPECT_EQ(Stored10(file10), "") << "not seen before End";
    ASSERT_EQ(AbortTransaction(*ctx), 0);
    EXPECT_EQ(Stored10(file10), "");
    ctx->current_archive = 10;
    // After the abort, the work area's own read no longer finds the record either.
    EXPECT_EQ(ReadEqual(*ctx, pos, 1, "0001010", key), btrieve::kKeyNotFound);
    // End: both stay.
    ASSERT_EQ(BeginTransaction(*ctx), 0);
    Insert10(*ctx, "0002", "SECOND");
    ctx->current_archive = 5;
    ASSERT_EQ(InsertRecord(*ctx, pos, 1, key), 0);
    ASSERT_EQ(EndTransaction(*ctx), 0);
    EXPECT_EQ(Stored10(file10), "0002 ");
    EXPECT_TRUE(Shown().empty());
    // Out of turn: the engine's status, shown as for the client calls.
    EXPECT_EQ(EndTransaction(*ctx), btrieve::kNoTransaction);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_NE(Shown()[0].find("39"), std::string::npos) << Shown()[0];
    CloseAllArchives(*ctx);
}

// Two workstations (processes) opening the same missing archive at once: the
// one that loses the creation opens the winner's file, and neither's record
// is lost.
TEST_F(AccessLayer, TwoProcessesCreatingTheSameArchiveKeepBothRecords) {
    // Each round uses a fresh company folder, 002 to 009 (round 7 gives "00" + "9"), so the file
    // is missing when both children start.
    for (int round = 0; round < 8; ++round) {
        const std::string company = "00" + std::to_string(round + 2);
        ctx->settings.company_archive_folder = "X:\\ROOT\\2020\\760-2020\\ARCHIVI\\" + company;
        const fs::path file = Host(ctx->settings.company_archive_folder + "\\R760010.BTR");
        ASSERT_FALSE(fs::exists(file));
        auto writer = [&](const std::string& ret) {
            // Each child waits at Next until the parent's Tell, then inserts and closes. The
            // insert status it returns is what Wait gives back.
            return [&, ret](btrieve::test::Child& ch) {
                ch.Next();  // both start together
                ctx->current_archive = 10;
                std::string record(300, '\0');
                record.replace(12, 4, ret);
                record.replace(16, 3, "010");
                ctx->Area(10).SetValue(record);
                std::string pos, key;
                const int16_t st = InsertRecord(*ctx, pos, 1, key);
                CloseAllArchives(*ctx);
                return st;
            };
        };
        btrieve::test::Child a(writer("0001"));
        btrieve::test::Child b(writer("0002"));
        a.Tell('g');
        b.Tell('g');
        EXPECT_EQ(a.Wait(), 0) << round;
        EXPECT_EQ(b.Wait(), 0) << round;
        // Both records present, in key order, whichever child made the file.
        EXPECT_EQ(Stored10(file), "0001 0002 ") << "round " << round;
    }
}

// Key bytes "00\0" "1" are stored with the NUL turned into a blank, so key 1 reads "00 1010".
TEST_F(AccessLayer, InsertStoresBlanksForNulsOfTextFields) {
    ctx->current_archive = 10;
    ClsRs& rs = ctx->Area(10);
    std::string record(300, '\0');
    record.replace(12, 4,
                   "00\0"s
                   "1");  // a NUL under a key segment
    record.replace(16, 3, "010");
    record.replace(19, 3, "A\0B"s);
    rs.SetValue(record);
    std::string pos, key;
    ASSERT_EQ(InsertRecord(*ctx, pos, 1, key), 0);
    EXPECT_EQ(key, "00 1010");
    // The work area's key bytes were cleaned as well.
    EXPECT_EQ(rs.CampoMemo(24, 4), "00 1");

    rs.SetValue("");
    std::string pos2, key2;
    ASSERT_EQ(ReadEqual(*ctx, pos2, 1, "00 1010", key2), 0);
    EXPECT_EQ(pos2, pos);
    EXPECT_EQ(rs.CampoMemo(38, 16), "A B             ");  // text field: blanks
    EXPECT_EQ(rs.CampoMemo(0, 1), " ");
    // Bytes of the type-12 field keep their NULs; only text fields get blanks.
    EXPECT_EQ(rs.CampoMemo(2, 11), std::string(11, '\0'));  // type 12 left as it is
}

TEST_F(AccessLayer, ReadsByKeyAndPosition) {
    Insert10(*ctx, "0001", "FIRST");
    Insert10(*ctx, "0002", "SECOND");
    ClsRs& rs = ctx->Area(10);
    std::string pos, key;
    ASSERT_EQ(ReadEqual(*ctx, pos, 1, "0002010", key), 0);
    EXPECT_EQ(rs.CampoString(38, 6), "SECOND");
    const std::string pos2 = pos;

    ASSERT_EQ(ReadFirst(*ctx, pos, 1, key), 0);
    EXPECT_EQ(key, "0001010");
    EXPECT_EQ(rs.CampoString(38, 5), "FIRST");
    ASSERT_EQ(ReadNext(*ctx, pos, 1, key, key), 0);
    EXPECT_EQ(key, "0002010");
    EXPECT_EQ(pos, pos2);
    std::string k2 = key;
    EXPECT_EQ(ReadNext(*ctx, pos, 1, k2, key), btrieve::kEndOfFile);
    EXPECT_EQ(ReadEqual(*ctx, pos, 1, "0009010", key), btrieve::kKeyNotFound);
    EXPECT_EQ(key, "");
    // Neither the key-not-found nor the end-of-file status produces a message.
    EXPECT_TRUE(Shown().empty()) << "4 and 9 are never reported";

    ASSERT_EQ(ReadByPosition(*ctx, pos2, 1, key), 0);
    EXPECT_EQ(rs.CampoString(38, 6), "SECOND");
    rs.SetValue("");
    ASSERT_EQ(ReadByPosition(*ctx, pos2, 1, key, btrieve::kMultipleNoWaitLock), 0);
    EXPECT_EQ(rs.CampoString(38, 6), "SECOND") << "with a lock bias";
    EXPECT_EQ(UnlockAll(*ctx), 0);
    // Worked keys: at or below "0001999" gives "0001010"; at or above "0001011" gives "0002010";
    // strictly below "0002010" gives "0001010".
    ASSERT_EQ(ReadLessOrEqual(*ctx, pos, 1, "0001999", key), 0);
    EXPECT_EQ(key, "0001010");
    ASSERT_EQ(ReadGreaterOrEqual(*ctx, pos, 1, "0001011", key), 0);
    EXPECT_EQ(key, "0002010");
    ASSERT_EQ(ReadLess(*ctx, pos, 1, "0002010", key), 0);
    EXPECT_EQ(key, "0001010");
}

TEST_F(AccessLayer, KeyOnlyReadsLoadNoRecord) {
    Insert10(*ctx, "0001", "FIRST");
    Insert10(*ctx, "0003", "THIRD");
    ClsRs& rs = ctx->Area(10);
    // The value is emptied first, so the final check shows that no key-only read loaded a record.
    rs.SetValue("");
    std::string key;
    EXPECT_EQ(KeyEqual(*ctx, 1, "0003010", key), 0);
    EXPECT_EQ(key, "0003010");
    EXPECT_EQ(KeyGreaterOrEqual(*ctx, 1, "0002", key), 0);
    EXPECT_EQ(key, "0003010");
    EXPECT_EQ(KeyLessOrEqual(*ctx, 1, "0002999", key), 0);
    EXPECT_EQ(key, "0001010");
    // Below the first key comes end of file, and the returned key is emptied.
    EXPECT_EQ(KeyLess(*ctx, 1, "0001010", key), btrieve::kEndOfFile);
    EXPECT_EQ(key, "");
    EXPECT_EQ(KeyEqual(*ctx, 1, "0002010", key), btrieve::kKeyNotFound);
    EXPECT_EQ(rs.Value(), "");
}

TEST_F(AccessLayer, UpdateAndDelete) {
    Insert10(*ctx, "0001", "FIRST");
    ClsRs& rs = ctx->Area(10);
    std::string pos, key;
    ASSERT_EQ(ReadEqual(*ctx, pos, 1, "0001010", key), 0);
    std::string v = "CHANGED";
    rs.SetCampoString(38, 16, false, v);
    int len = 0;
    ASSERT_EQ(UpdateRecord(*ctx, pos, 1, key, len), 0);
    // The length given back is the 300-byte record written.
    EXPECT_EQ(len, 300);
    rs.SetValue("");
    ASSERT_EQ(ReadEqual(*ctx, pos, 1, "0001010", key), 0);
    EXPECT_EQ(rs.CampoString(38, 7), "CHANGED");
    ASSERT_EQ(DeleteRecord(*ctx, pos, 1), 0);
    EXPECT_EQ(ReadEqual(*ctx, pos, 1, "0001010", key), btrieve::kKeyNotFound);
}

// Archive 70's segments got flag 32 in VariantCatalogue. Keys come back upper-cased on insert and
// on both kinds of read, while the stored record keeps "abc".
TEST_F(AccessVariant, CaseInsensitiveSegmentsComeBackUpperCased) {
    ctx->current_archive = 70;
    ClsRs& rs = ctx->Area(70);
    std::string record(200, '\0');
    record.replace(12, 3, "abc");
    rs.SetValue(record);
    std::string pos, key;
    ASSERT_EQ(InsertRecord(*ctx, pos, 1, key), 0);
    EXPECT_EQ(key, "ABC");
    ASSERT_EQ(ReadEqual(*ctx, pos, 1, "aBc", key), 0);
    EXPECT_EQ(key, "ABC");
    EXPECT_EQ(rs.CampoMemo(24, 3), "abc") << "the record keeps its case";
    EXPECT_EQ(KeyEqual(*ctx, 1, "abc", key), 0);
    EXPECT_EQ(key, "ABC");
}

TEST_F(AccessVariant, CloseAllDeletesThisProcessTemporaryFiles) {
    ctx->current_archive = 70;
    ASSERT_EQ(OpenCurrentArchive(*ctx), 0);
    ASSERT_EQ(OpenArchiveFile(*ctx, 901, 0), 0);
    const fs::path tmp = Host("X:\\ROOT\\2020\\760-2020\\ARCHIVI\\001\\W_05_1234.BTR");
    const fs::path multi = Host("X:\\ROOT\\2020\\760-2020\\ARCHIVI\\001\\MULTI_T.BTR");
    ASSERT_TRUE(fs::exists(tmp));
    ASSERT_TRUE(fs::exists(multi));
    // Of the two TMP files, only W_05_1234.BTR, named with this process's id, is deleted;
    // MULTI_T.BTR stays.
    CloseAllArchives(*ctx);
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_TRUE(fs::exists(multi));
    EXPECT_TRUE(ctx->OpenFiles().empty());
}

TEST_F(AccessLayer, ExclusiveOpenFailsWhileAnotherUserHasTheFile) {
    ctx->current_archive = 5;
    ASSERT_EQ(OpenCurrentArchive(*ctx), 0);
    ASSERT_EQ(CloseCurrentArchive(*ctx), 0);
    // Another user of the suite (another client) keeps the file open.
    btrieve::Engine other;
    char block[128] = {};
    std::string path = Host("X:\\ROOT\\2020\\760-2020\\ARCHIVI\\001\\R760005.BTR").string();
    path += '\0';
    uint32_t len = 0;
    // A plain open from a second engine stands for another client holding the file.
    ASSERT_EQ(other.Call(btrieve::kOpOpen, block, nullptr, &len, path.data(),
                         static_cast<uint8_t>(path.size()), 0),
              0);
    // An exclusive open then fails with kIncompatibleMode and one "in use" message; after the
    // other client closes, the same open succeeds.
    EXPECT_EQ(OpenArchiveFile(*ctx, 5, btrieve::kOpenExclusive), btrieve::kIncompatibleMode);
    EXPECT_FALSE(ctx->IsOpen(5));
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_NE(Shown()[0].find("in uso"), std::string::npos) << Shown()[0];
    other.Call(btrieve::kOpClose, block, nullptr, &len, nullptr, 0, 0);
    sink.shown.clear();
    EXPECT_EQ(OpenArchiveFile(*ctx, 5, btrieve::kOpenExclusive), 0);
}

// Statuses 0, 4, 9, 25 and 59 are silent. Status 20 gives the manager message without an operation
// line. File 0 gives the general message. Status 85 gives the in-use message with path and table.
// Any other status gives the generic one with path, operation and status. suppress_errors silences
// all of them.
TEST_F(AccessLayer, ReportArchiveErrorChoosesTheMessage) {
    ctx->current_archive = 5;
    struct Case {
        int file, status;
        bool suppressed;
        std::string shown;  // "" = nothing
    } cases[] = {
        {5, 0, false, ""},
        {5, 4, false, ""},
        {5, 9, false, ""},
        {5, 25, false, ""},
        {5, 59, false, ""},
        {5, 20, false, "Il gestore degli archivi non è attivo."},
        {0, 3, false, "Errore del gestore degli archivi.\r\nOperazione 28, stato 3."},
        {5, 85, false,
         "L'archivio X:\\ROOT\\2020\\760-2020\\ARCHIVI\\001\\R760005.BTR (tabella 5) è in uso da "
         "parte di un altro utente.\r\nOperazione 28, stato 85."},
        {5, 2, false,
         "Errore sull'archivio X:\\ROOT\\2020\\760-2020\\ARCHIVI\\001\\R760005.BTR (tabella "
         "5).\r\nOperazione 28, stato 2."},
        {5, 2, true, ""},
        {5, 20, true, ""},
    };
    for (const Case& c : cases) {
        sink.shown.clear();
        ctx->suppress_errors = c.suppressed;
        ReportArchiveError(*ctx, c.file, 28, c.status);
        if (c.shown.empty()) {
            EXPECT_TRUE(Shown().empty()) << c.status;
        } else {
            ASSERT_EQ(Shown().size(), 1u) << c.status;
            EXPECT_EQ(platform::Cp1252ToUtf8(Shown()[0]), c.shown);
        }
    }
}

// Messages are deduplicated by file, operation and status, except status 20, which is shown once
// whatever the operation.
TEST_F(AccessLayer, EachArchiveErrorIsShownOncePerFileOperationAndStatus) {
    ctx->current_archive = 5;
    struct Call {
        int file, operation, status;
        bool shown;
    } calls[] = {
        {5, 28, 2, true},  {5, 28, 2, false}, {5, 28, 2, false},  // the same error again
        {5, 5, 2, true},                                          // another operation
        {5, 28, 46, true},                                        // another status
        {1, 28, 2, true},                                         // another file
        {0, 28, 3, true},  {0, 28, 3, false},                     // a client call
        {5, 1, 20, true},  {5, 2, 20, false},                     // the manager is down
    };
    for (const Call& c : calls) {
        sink.shown.clear();
        ReportArchiveError(*ctx, c.file, c.operation, c.status);
        EXPECT_EQ(Shown().size(), c.shown ? 1u : 0u)
            << c.file << " " << c.operation << " " << c.status;
    }
    // A suppressed error is not counted as shown.
    ctx->suppress_errors = true;
    // A suppressed report is not remembered, so the same triple reported afterwards still shows
    // one message.
    ReportArchiveError(*ctx, 5, 6, 2);
    ctx->suppress_errors = false;
    sink.shown.clear();
    ReportArchiveError(*ctx, 5, 6, 2);
    EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(AccessLayer, UnlockWithoutPositionShowsItsMessage) {
    ctx->current_archive = 5;
    ASSERT_EQ(OpenCurrentArchive(*ctx), 0);
    // With the position cleared, UnlockRecord shows a message naming archive 5, while UnlockAll
    // needs no position and shows nothing.
    ClearAreaPosition(*ctx, 5);
    UnlockRecord(*ctx);
    ASSERT_FALSE(Shown().empty());
    EXPECT_NE(Shown()[0].find("Archivio 5"), std::string::npos);
    sink.shown.clear();
    EXPECT_EQ(UnlockAll(*ctx), 0);
    EXPECT_TRUE(Shown().empty());
}

}  // namespace
}  // namespace xfr::archive::test
