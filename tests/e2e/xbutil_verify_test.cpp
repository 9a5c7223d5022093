// xbutil -verify on a sound file and on files damaged behind the record
// manager's back.
#include <sqlite3.h>

#include "e2e/small_disk.hpp"
#include "e2e/xbutil_support.hpp"

namespace xbutil_test {
namespace {

std::string Rec(const std::string& code, char n) {
    std::string rec = code;
    rec.resize(6, ' ');
    rec += std::string(1, n) + std::string(3, '\0');
    rec.resize(20, '.');
    return rec;
}

// Runs SQL on the file directly, as a careless tool would.
void Tamper(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << "\n" << sql;
    sqlite3_free(err);
    EXPECT_GT(sqlite3_changes(db), 0) << sql;
    sqlite3_close(db);
}

// The tables holding the key indexes: every table but the records and the
// file's own description.
std::vector<std::string> KeyTables(const std::string& path) {
    sqlite3* db = nullptr;
    std::vector<std::string> names;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return {};
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                       "'sqlite_%' AND name NOT IN ('btr_meta', 'btr_records') ORDER BY name",
                       -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return names;
}

TEST_F(XbutilTest, VerifyPassesASoundFile) {
    Create("f.btr", kFixedDescription);
    Insert("f.btr", {Rec("A", 1), Rec("B", 1), Rec("C", 2)});
    RunResult r = Run({"-verify", Path("f.btr")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("no problems found"), std::string::npos) << r.out;
}

// The read-only commands leave nothing beside a closed file.
TEST_F(XbutilTest, ReadOnlyCommandsLeaveNoLogFiles) {
    Create("f.btr", kFixedDescription);
    Insert("f.btr", {Rec("A", 1), Rec("B", 2)});
    const std::vector<std::vector<std::string>> commands = {
        {"-verify", Path("f.btr")},
        {"-stat", Path("f.btr")},
        {"-save", Path("f.btr"), Path("f.seq")},
        {"-save", Path("f.btr"), Path("k.seq"), "N", "1"}};
    for (const auto& args : commands) {
        RunResult r = Run(args);
        EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
        for (const char* side : {"-wal", "-shm", "-lock", "-journal", "-txj"}) {
            EXPECT_FALSE(fs::exists(Path("f.btr") + side)) << args[0] << " left " << side;
        }
    }
}

TEST_F(XbutilTest, VerifyFindsDamage) {
    struct Case {
        const char* name;
        // SQL with %K standing for the first key table.
        std::string sql;
    };
    const Case cases[] = {
        {"an index entry deleted", "DELETE FROM %K WHERE pos = (SELECT min(pos) FROM %K)"},
        {"a record changed under its index",
         "UPDATE btr_records SET data = X'5A5A5A5A5A5A090000002E2E2E2E2E2E2E2E2E2E' WHERE pos = "
         "(SELECT min(pos) FROM btr_records)"},
        {"a record deleted under its index",
         "DELETE FROM btr_records WHERE pos = (SELECT max(pos) FROM btr_records)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Path("f.btr"));
        Create("f.btr", std::string("replace=y ") + kFixedDescription);
        Insert("f.btr", {Rec("A", 1), Rec("B", 1), Rec("C", 2)});
        std::vector<std::string> tables = KeyTables(Path("f.btr"));
        ASSERT_FALSE(tables.empty());
        std::string sql = c.sql;
        for (std::size_t at; (at = sql.find("%K")) != std::string::npos;)
            sql.replace(at, 2, tables.front());
        Tamper(Path("f.btr"), sql);
        RunResult r = Run({"-verify", Path("f.btr")});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_FALSE(r.out.empty());
        EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    }
}

TEST_F(XbutilTest, VerifyRejectsFilesThatAreNotRecordManagerFiles) {
    Create("f.btr", kFixedDescription);
    Insert("f.btr", {Rec("A", 1)});
    // Overwrite the middle of the database with garbage.
    std::string bytes = ReadAll(Path("f.btr"));
    ASSERT_GT(bytes.size(), 4096u);
    for (std::size_t i = 100; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i * 31);
    WriteAll(Path("f.btr"), bytes);
    fs::remove(Path("f.btr-wal"));
    fs::remove(Path("f.btr-shm"));
    WriteAll(Path("text.btr"), "this is not a database\n");
    for (const char* name : {"f.btr", "text.btr"}) {
        SCOPED_TRACE(name);
        RunResult r = Run({"-verify", Path(name)});
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    RunResult r = Run({"-verify", Path("missing.btr")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("status 12"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("missing.btr")));
}

TEST_F(XbutilTest, VerifyOnAFullDiskSaysSoAndDoesNotCallTheFileDamaged) {
    Create("f.btr", kFixedDescription);
    Insert("f.btr", {Rec("A", 1), Rec("B", 1)});
    ASSERT_EQ(Run({"-verify", Path("f.btr")}).exit_code, 0);
    xfr::testing::SmallDisk disk(Path("disk"), 256 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a tmpfs here";
    fs::copy_file(Path("f.btr"), Path("disk/f.btr"));
    disk.FillLeaving(0);
    RunResult r = Run({"-verify", Path("disk/f.btr")});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("could not be checked: no space left"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
    // With room again the same file checks out.
    fs::remove(Path("disk/fill"));
    r = Run({"-verify", Path("disk/f.btr")});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
}  // namespace xbutil_test
