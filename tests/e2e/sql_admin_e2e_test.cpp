// xfr760-admin's SQL commands run as the installer runs them: the scrambled
// form of a password, and the embedded catalogue built from the sample data
// source and then read through the SQL access layer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "archive/sql_access.hpp"
#include "archive/sql_scramble.hpp"
#include "platform/installation.hpp"
#include "platform/message_box.hpp"
#include "services/message_table.hpp"
#include "transfer/description_lookups.hpp"

namespace {

namespace fs = std::filesystem;

// SetUp skips every test of the fixture when this built binary is missing.
const fs::path kAdmin = fs::path(XFR760_BINARY_DIR) / "bin" / "xfr760-admin";

// code stays -1 when popen fails or the child ends by a signal; out keeps stdout only, since
// stderr is not captured.
struct Result {
    int code = -1;
    std::string out;
};

// Runs the command line (arguments quoted by the caller) and keeps stdout.
Result RunCommand(const std::string& command) {
    Result r;
    // popen runs the line through the shell, so callers wrap each argument in single quotes to
    // keep spaces, `=`, `;` and `#` inside one argument.
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose gives a wait status, decoded like waitpid's.
    int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class SqlAdmin : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(kAdmin)) GTEST_SKIP() << "xfr760-admin is not built";
        // The folder name carries the process id, and it is removed first so leftovers of an
        // earlier process with the same id cannot leak in.
        prefix = fs::temp_directory_path() / ("xfr760-e2e-sql-" + std::to_string(::getpid()));
        fs::remove_all(prefix);
        // dosdevices/x:/ROOT is where the X: drive root lives, which the next test fills.
        fs::create_directories(prefix / "dosdevices" / "x:" / "ROOT");
    }
    void TearDown() override {
        std::error_code ec;
        if (!prefix.empty()) fs::remove_all(prefix, ec);
    }
    fs::path prefix;
};

TEST_F(SqlAdmin, ScrambleGivesAValueTheAccessLayerDecodes) {
    Result r = RunCommand("'" + kAdmin.string() + "' scramble 'Pa ss=w;rd#1'");
    ASSERT_EQ(r.code, 0) << r.out;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // The trailing newline is dropped before decoding.
    r.out.pop_back();
    EXPECT_EQ(xfr::archive::UnscrambleValue(r.out), "Pa ss=w;rd#1");
    // Both a missing password and the 16-character argument must end with exit code 2.
    EXPECT_EQ(RunCommand("'" + kAdmin.string() + "' scramble 2>/dev/null").code, 2);
    EXPECT_EQ(RunCommand("'" + kAdmin.string() + "' scramble 0123456789abcdef 2>/dev/null").code,
              2);
}

TEST_F(SqlAdmin, SqlCatalogBuildsTheEmbeddedDefault) {
    const fs::path db = prefix / "dosdevices" / "x:" / "ROOT" / "QSBD2004TAB.sqlite";
    Result r = RunCommand("'" + kAdmin.string() + "' sql-catalog '" + XFR760_SOURCE_DIR +
                          "/sample/sql/shared-tables.sql' '" + db.string() + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    fs::copy_file(fs::path(XFR760_SOURCE_DIR) / "sample" / "sql" / "ServerConfig.ini",
                  prefix / "dosdevices" / "x:" / "ROOT" / "ServerConfig.ini");

    xfr::platform::CapturingMessageSink sink;
    xfr::services::MessageTable messages(sink);
    // The callback gives the same program info whatever pair of ints it is asked about.
    auto context = xfr::archive::SqlContextForInstallation(
        xfr::platform::Installation(prefix), messages,
        [](int, int) -> std::optional<xfr::archive::SqlProgramInfo> {
            return xfr::archive::SqlProgramInfo{"X:", "\\ROOT\\2020\\DATI", "Tabelle"};
        });
    xfr::archive::ClsAccessoAdo run_sql(context);
    run_sql.SetApplication(37, 0);
    std::string code = "RM";
    EXPECT_EQ(xfr::transfer::DesProvincia(run_sql, code), "Roma");
    EXPECT_EQ(xfr::transfer::DescrizioneRegione(context, "10"), "Lombardia");
    // No message may have been shown while the lookups ran.
    EXPECT_TRUE(sink.shown.empty());
}

}  // namespace
