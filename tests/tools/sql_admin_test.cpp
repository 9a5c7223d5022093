// The SQL commands of xfr760-admin: scramble, sql-catalog and odbc-drivers.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "archive/sql_scramble.hpp"

// The commands live in the admin tool's folder, which is not a library.
#include "tools/admin/cmd_odbc_drivers.cpp"
#include "tools/admin/cmd_scramble.cpp"
#include "tools/admin/cmd_sql_catalog.cpp"

namespace xfr::tools {
namespace {

namespace fs = std::filesystem;

// Each text is passed to CmdScramble, and its printed line, once the trailing newline is removed,
// must unscramble back to that text. The third text is the exception: per the comment below, it is
// expected back in its single-byte form.
TEST(CmdScramble, PrintsAFormThatDecodesToTheText) {
    for (std::string text : {"sa", "Pass w=rd;#", "caff\xC3\xA8"}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(CmdScramble({text}), 0);
        std::string out = ::testing::internal::GetCapturedStdout();
        // Checking for empty output first keeps out.back() well defined when nothing was printed.
        ASSERT_FALSE(out.empty());
        ASSERT_EQ(out.back(), '\n');
        out.pop_back();
        // The terminal's UTF-8 is stored as Windows-1252.
        EXPECT_EQ(archive::UnscrambleValue(out), text == "caff\xC3\xA8" ? "caff\xE8" : text);
    }
}

// Stderr stays captured across all four refusals, so the final check sees their messages together.
// Each refusal must return 2.
TEST(CmdScramble, RefusesWhatCannotBeStored) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CmdScramble({}), 2);
    EXPECT_EQ(CmdScramble({"a", "b"}), 2);
    // A 16-character text is one over the limit that the error messages are expected to name as
    // 15.
    EXPECT_EQ(CmdScramble({std::string(16, 'x')}), 2);
    EXPECT_EQ(CmdScramble({"\xE2\x82\xAC\xE2\x88\x9E"}), 2);  // infinity has no ANSI code
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("15"), std::string::npos);
}

TEST(CmdSqlCatalog, CreatesTheEmbeddedCatalogueFromTheSample) {
    // The process id in the folder name keeps test runs in separate processes from sharing one
    // database.
    fs::path dir = fs::temp_directory_path() / ("xfr760-sqlcat-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path db = dir / "QSBD2004TAB.sqlite";
    const std::string script = std::string(XFR760_SOURCE_DIR) + "/sample/sql/shared-tables.sql";
    ASSERT_EQ(CmdSqlCatalog({script, db.string()}), 0);
    // Run twice: the file is replaced, not appended to.
    ASSERT_EQ(CmdSqlCatalog({script, db.string()}), 0);
    sqlite3* h = nullptr;
    // Opening read-only makes a missing file fail the open instead of creating an empty database.
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // The expected counts are those of one load of the script, which is what the second run must
    // leave.
    for (auto [sql, count] : {std::pair{"SELECT COUNT(*) FROM T181Province", 107},
                              std::pair{"SELECT COUNT(*) FROM T130Regioni", 21}}) {
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(h, sql, -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), count) << sql;
        sqlite3_finalize(st);
    }
    sqlite3_close(h);

    ::testing::internal::CaptureStderr();
    // The script creates a table and then inserts into a table that does not exist. The command
    // must return 1, leave no database file and name the missing table on stderr.
    std::ofstream(dir / "bad.sql") << "CREATE TABLE t (a);\nINSERT INTO nowhere VALUES (1);\n";
    EXPECT_EQ(CmdSqlCatalog({(dir / "bad.sql").string(), (dir / "bad.db").string()}), 1);
    EXPECT_FALSE(fs::exists(dir / "bad.db"));
    // A single argument is a usage error, which returns 2.
    EXPECT_EQ(CmdSqlCatalog({"only-one"}), 2);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("nowhere"), std::string::npos);
    fs::remove_all(dir);
}

TEST(CmdOdbcDrivers, WritesTheDriverListWhereAsked) {
    // The command needs the driver libraries, so the test is skipped where no driver folder is
    // found.
    if (archive::FindOdbcDriverFolder().empty()) GTEST_SKIP() << "no ODBC driver libraries";
    fs::path dir = fs::temp_directory_path() / ("xfr760-odbccmd-" + std::to_string(::getpid()));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(CmdOdbcDrivers({dir.string()}), 0);
    // The only output is the path of the written file, followed by a newline.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), (dir / "odbcinst.ini").string() + "\n");
    std::ifstream in(dir / "odbcinst.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[MySQL ODBC 5.3 Unicode Driver]"), std::string::npos);
    ::testing::internal::CaptureStderr();
    // Two arguments are a usage error. The captured stderr is read only to end the capture.
    EXPECT_EQ(CmdOdbcDrivers({"a", "b"}), 2);
    ::testing::internal::GetCapturedStderr();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace xfr::tools
