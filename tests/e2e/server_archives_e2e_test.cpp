// A company's archives on a PostgreSQL server (the archive drive moved there
// by xfr760-admin sample --archive-server): the run gives the control report
// (apart from its date and time) and the archives (time stamps masked) of the
// same run on local files; a server that refuses the login stops the run
// before any record is read; a server stopped in the middle of a run leaves
// no half return, and the next run completes the transfer; the drive comes
// back to local files record for record; xfr760-admin inspect and xbutil
// read, check and copy server-held files. Needs the test server of
// scripts/sql-servers (XFR760_PG_*); skipped without it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "btrieve/pg_connection.hpp"
#include "btrieve/pg_store.hpp"
#include "btrieve/server_copy.hpp"
#include "btrieve/server_settings.hpp"
#include "e2e/sample_runs.hpp"
#include "platform/installation.hpp"

namespace {

namespace fs = std::filesystem;
using xfr::testing::ArchiveDump;
using xfr::testing::SampleInstallation;
using xfr::testing::SpawnResult;
using xfr::testing::TempPrefix;

constexpr int kReturns = 8;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Conninfo() {
    if (Env("XFR760_PG_HOST").empty() || Env("XFR760_PG_PASSWORD").empty()) return {};
    return "host=" + Env("XFR760_PG_HOST") + " port=" + Env("XFR760_PG_PORT") +
           " user=" + Env("XFR760_PG_USER") + " dbname=BZSTUDIO-" + Env("XFR760_SQL_OFFICE") +
           " connect_timeout=5";
}

// The sample firm, made with its archive drive on the server (or local).
bool Make(const fs::path& scratch, const fs::path& dir, bool on_server, xfr::testing::Json& json) {
    std::vector<std::string> argv = {xfr::testing::kAdminBinary,
                                     "sample",
                                     dir.string(),
                                     "--sources",
                                     XFR760_SOURCE_DIR "/sample",
                                     "--returns",
                                     std::to_string(kReturns),
                                     "--seed",
                                     "5"};
    if (on_server) {
        argv.push_back("--archive-server");
        argv.push_back(Conninfo());
    }
    const SpawnResult r = xfr::testing::SpawnProgram(scratch, argv,
                                                     {{"PATH", "/usr/bin:/bin"},
                                                      {"HOME", scratch.string()},
                                                      {"PGPASSWORD", Env("XFR760_PG_PASSWORD")}});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 && xfr::testing::JsonReader(r.out).Parse(json);
}

// The tools on the server-held files of `served`, beside the same files held
// locally by `local` (archives whose records hold no time stamp):
// xfr760-admin inspect lists them as it lists the local ones; xbutil -save
// gives the same records; xbutil -verify checks a file on the server, finds
// an index entry that went missing there, and says when it cannot reach the
// server; xbutil -copy takes a file from local files to the server and back
// record for record (the server's copy is removed at the end).
void ToolsOnServerFiles(const SampleInstallation& served, const SampleInstallation& local,
                        const ArchiveDump& archives) {
    const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                                    {"HOME", served.prefix.string()},
                                                    {"XFR760_PREFIX", served.prefix.string()},
                                                    {"PGPASSWORD", Env("XFR760_PG_PASSWORD")}};

    // inspect: the same listing, but for the installation's own paths.
    auto inspect = [&](const SampleInstallation& inst, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {xfr::testing::kAdminBinary, "inspect", "--prefix",
                                         inst.prefix.string()};
        argv.insert(argv.end(), inst.args.begin(), inst.args.end());
        argv.insert(argv.end(), options.begin(), options.end());
        const SpawnResult r = xfr::testing::SpawnProgram(inst.Scratch(), argv, env);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string out = r.out;
        const std::string prefix = inst.prefix.string();
        for (std::size_t at; (at = out.find(prefix)) != std::string::npos;) {
            out.replace(at, prefix.size(), "PREFIX");
        }
        return out;
    };
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"--archive", "1", "--return", "0002"}, {"--archive", "1", "--json"}}) {
        const std::string listing = inspect(served, options);
        EXPECT_NE(listing.find("R760001.BTR"), std::string::npos) << listing;
        EXPECT_EQ(listing, inspect(local, options));
    }

    auto xbutil = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {XFR760_BINARY_DIR "/bin/xbutil"};
        argv.insert(argv.end(), args.begin(), args.end());
        return xfr::testing::SpawnProgram(served.Scratch(), argv, env);
    };
    auto saved = [&](const fs::path& file) {
        const fs::path to = served.Scratch() / "saved";
        fs::remove(to);
        const SpawnResult r = xbutil({"-save", file.string(), to.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return xfr::testing::ReadWholeFile(to);
    };
    // -save and -verify: every archive with records and no time stamp in
    // the long mode, three otherwise.
    std::vector<std::string> names;
    for (const auto& [name, records] : archives) {
        const bool stamped = std::any_of(
            std::begin(xfr::testing::kMaskedFields), std::end(xfr::testing::kMaskedFields),
            [&](const xfr::testing::MaskedField& m) { return name == m.file; });
        if (!stamped && !records.empty()) names.push_back(name);
    }
    if (!xfr::testing::LongMode() && names.size() > 3) names.resize(3);
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string records = saved(served.company / name);
        EXPECT_FALSE(records.empty());
        EXPECT_EQ(records, saved(local.company / name));
        const SpawnResult v = xbutil({"-verify", (served.company / name).string()});
        EXPECT_EQ(v.status, 0) << v.err;
        EXPECT_NE(v.out.find("no problems found"), std::string::npos) << v.out;
    }

    // -copy: local file -> server -> local file, record for record.
    const fs::path original = local.company / "R760001.BTR";
    const fs::path there = served.company / "COPIA.BTR";
    const fs::path back = served.Scratch() / "back.BTR";
    for (const auto& [to, from] : {std::pair{there, original}, std::pair{back, there}}) {
        SpawnResult r = xbutil({"-clone", to.string(), from.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        r = xbutil({"-copy", from.string(), to.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        r = xbutil({"-verify", to.string()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    EXPECT_FALSE(fs::exists(there)) << "the copy is the server's";
    const std::string records = saved(original);
    EXPECT_EQ(saved(there), records);
    EXPECT_EQ(saved(back), records);

    // An index entry gone on the server: -verify names its record.
    const xfr::btrieve::ArchiveServer server = xfr::testing::ServersOf(served).front();
    const std::string name = xfr::btrieve::ServerName(server, there.string());
    std::unique_ptr<xfr::btrieve::PgConnection> admin;
    std::string why;
    ASSERT_EQ(xfr::btrieve::PgConnection::Connect(Conninfo(), 1000, &admin, &why), 0) << why;
    xfr::btrieve::PgResult id;
    ASSERT_EQ(admin->Simple(
                  "SELECT id FROM xbtr_files WHERE path = convert_to('" + name + "', 'UTF8')", &id),
              0)
        << admin->LastError();
    ASSERT_EQ(id.Rows(), 1) << name;
    const std::string keys = "xbtr" + id.Bytes(0, 0) + "_k0";
    ASSERT_EQ(
        admin->Simple("DELETE FROM " + keys + " WHERE pos = (SELECT min(pos) FROM " + keys + ")"),
        0)
        << admin->LastError();
    SpawnResult v = xbutil({"-verify", there.string()});
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.out.find("key 0: record 1 missing from the index"), std::string::npos) << v.out;
    EXPECT_NE(v.err.find("the file is damaged"), std::string::npos) << v.err;
    // A server that refuses the login: nothing is known of the file.
    std::map<std::string, std::string> refused = env;
    refused["PGPASSWORD"] = "wrong";
    v = xfr::testing::SpawnProgram(
        served.Scratch(), {XFR760_BINARY_DIR "/bin/xbutil", "-verify", there.string()}, refused);
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.err.find("the file could not be checked: cannot reach the server"),
              std::string::npos)
        << v.err;
    EXPECT_EQ(xfr::btrieve::PgStore::Drop(*admin, name), 0);
}

class ServerArchives : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (Conninfo().empty()) return;
        setenv("PGPASSWORD", Env("XFR760_PG_PASSWORD").c_str(), 1);
        root_ = new TempPrefix;
        local_json_ = new xfr::testing::Json;
        server_json_ = new xfr::testing::Json;
        fs::create_directories(root_->Path() / "gen");
        ASSERT_TRUE(Make(root_->Path() / "gen", root_->Path() / "local", false, *local_json_));
        ASSERT_TRUE(Make(root_->Path() / "gen", root_->Path() / "server", true, *server_json_));
        local_run_ = new SampleInstallation(xfr::testing::CopySample(
            *local_json_, root_->Path() / "local", root_->Path() / "local-run"));
        const SampleInstallation& local = *local_run_;
        const SpawnResult r = local.Run();
        ASSERT_EQ(r.status, 0) << r.err;
        local_lines_ = new std::vector<std::string>(xfr::testing::ReportLines(local.Report(1)));
        local_dump_ = new ArchiveDump(xfr::testing::DumpArchives(local.company));
    }
    static void TearDownTestSuite() {
        delete local_run_;
        delete local_lines_;
        delete local_dump_;
        delete local_json_;
        delete server_json_;
        delete root_;
    }
    void SetUp() override {
        if (Conninfo().empty()) {
            GTEST_SKIP() << "no PostgreSQL test server (XFR760_PG_*): run scripts/test";
        }
    }
    // The server sample itself (its archives are the server's, whatever the copy).
    static SampleInstallation ServerSample() { return ServerSample(*server_json_); }
    static SampleInstallation ServerSample(const xfr::testing::Json& json) {
        return xfr::testing::SampleAsMade(json);
    }

    static inline TempPrefix* root_ = nullptr;
    static inline xfr::testing::Json* local_json_ = nullptr;
    static inline xfr::testing::Json* server_json_ = nullptr;
    static inline SampleInstallation* local_run_ = nullptr;
    static inline std::vector<std::string>* local_lines_ = nullptr;
    static inline ArchiveDump* local_dump_ = nullptr;
};

TEST_F(ServerArchives, TheRunGivesTheReportAndArchivesOfARunOnLocalFiles) {
    SampleInstallation inst = ServerSample();
    // A wrong password: the run stops before it reads any record.
    {
        SampleInstallation refused = inst;
        refused.env["PGPASSWORD"] = "wrong";
        const SpawnResult r = refused.Run();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Server degli archivi non disponibile (stato 20)"), std::string::npos)
            << r.err;
        EXPECT_TRUE(xfr::testing::ReportLines(inst.Report(1)).empty());
    }
    const SpawnResult r = inst.Run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(xfr::testing::ReportLines(inst.Report(1)), *local_lines_);
    EXPECT_EQ(xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst), *local_dump_), "");
    EXPECT_FALSE(fs::exists(inst.company / "R760001.BTR")) << "the archives are the server's";
    // So is the hold on creating returns: no lock file that only this
    // machine's workstations would see.
    EXPECT_FALSE(fs::exists(inst.company / "R760001.BTR-create"));
    ToolsOnServerFiles(inst, *local_run_, *local_dump_);

    // Back to local files: the same archives, read from the folder.
    const SpawnResult back = xfr::testing::SpawnProgram(
        inst.Scratch(), {xfr::testing::kAdminBinary, "archive-server", "back", "X"},
        {{"PATH", "/usr/bin:/bin"},
         {"XFR760_PREFIX", inst.prefix.string()},
         {"PGPASSWORD", Env("XFR760_PG_PASSWORD")}});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(fs::exists(inst.company / "R760001.BTR"));
    EXPECT_EQ(xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst.company), *local_dump_),
              "");
}

// The server drops the run's connection in the middle of its transfer (as a
// server stopped or restarted does): the run shows the record manager's
// status once, goes on with report lines, and ends with the status of records
// not written; nothing half written stays: the next run completes the
// transfer, with the report and archives of two runs on local files.
TEST_F(ServerArchives, ARunWhoseServerGoesAwayIsCompletedByTheNext) {
    const SpawnResult local_second = [&] {
        SampleInstallation twin = xfr::testing::CopySample(*local_json_, root_->Path() / "local",
                                                           root_->Path() / "local-twice");
        EXPECT_EQ(twin.Run().status, 0);
        return twin.Run();
    }();
    ASSERT_EQ(local_second.status, 0) << local_second.err;

    // A second server installation, with its own name on the server.
    xfr::testing::Json json;
    ASSERT_TRUE(Make(root_->Path() / "gen", root_->Path() / "server-dropped", true, json));
    SampleInstallation inst = ServerSample(json);
    const std::string app = "xfr760-dropped-" + std::to_string(::getpid());
    {
        // The run's connection carries a name the test can find it by.
        const fs::path ini = inst.prefix / "archive-servers.ini";
        std::string text = xfr::testing::ReadWholeFile(ini);
        const std::size_t at = text.find("X=");
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = text.find_first_of("\r\n", at);
        text.insert(end == std::string::npos ? text.size() : end, " application_name=" + app);
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
    }
    const pid_t pid = inst.Start();
    // Once the transfer has written some report lines, the server lets go.
    for (int i = 0; i < 3000; ++i) {
        if (xfr::testing::ReportLines(inst.Report(1)).size() >= 3) break;
        if (::waitpid(pid, nullptr, WNOHANG) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        std::unique_ptr<xfr::btrieve::PgConnection> admin;
        std::string why;
        ASSERT_EQ(xfr::btrieve::PgConnection::Connect(Conninfo(), 1000, &admin, &why), 0) << why;
        ASSERT_EQ(admin->Simple("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                " WHERE application_name = '" +
                                app + "'"),
                  0)
            << admin->LastError();
    }
    const SpawnResult dropped = xfr::testing::FinishProgram(inst.Scratch(), pid);
    if (dropped.status != 0) {
        EXPECT_EQ(dropped.status, 7) << dropped.err;
        EXPECT_NE(dropped.err.find("Il gestore degli archivi non"), std::string::npos)
            << dropped.err;
    }
    const SpawnResult next = inst.Run();
    ASSERT_EQ(next.status, 0) << next.err;
    const fs::path twin_log =
        fs::path(root_->Path() / "local-twice") /
        fs::relative(fs::path(local_json_->members.at("report").text).parent_path(),
                     local_json_->members.at("prefix").text);
    EXPECT_EQ(xfr::testing::ReportLines(inst.Report(1)),
              xfr::testing::ReportLines(twin_log / "IMPOR001.TXT"));
    const fs::path twin_company =
        fs::path(root_->Path() / "local-twice") /
        fs::relative(fs::path(local_json_->members.at("company_dir").text),
                     local_json_->members.at("prefix").text);
    EXPECT_EQ(xfr::testing::DumpDifferences(xfr::testing::DumpArchives(inst),
                                            xfr::testing::DumpArchives(twin_company)),
              "");
}

}  // namespace
